// Dialogs in Qt Widgets: a fixed-size window laid out as its template says.
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "ui_dialog.h"

namespace {

class TemplateDialog : public QDialog {
 public:
  TemplateDialog(const ProbixUiDialog& dialog, QWidget* parent)
      : QDialog(parent), cancel_id_(dialog.cancel_id) {
    setWindowTitle(QString::fromUtf8(dialog.caption));
    setFixedSize(dialog.width, dialog.height);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);
    for (std::size_t i = 0; i < dialog.count; ++i) add_item(dialog.items[i]);
    if (dialog.timeout_ms > 0) {
      QTimer::singleShot(dialog.timeout_ms, this, [this] { reject(); });
    }
  }

  // Closed from the title bar, with Escape or by the timeout.
  void reject() override { done(cancel_id_); }

 private:
  void add_item(const ProbixUiItem& item) {
    QRect rect(item.x, item.y, item.width, item.height);
    switch (item.kind) {
      case kProbixUiText:
      case kProbixUiCentredText: {
        auto* label = new QLabel(QString::fromUtf8(item.text), this);
        label->setGeometry(rect);
        label->setWordWrap(true);
        label->setAlignment(item.kind == kProbixUiCentredText ? Qt::AlignCenter
                                                              : Qt::AlignLeft | Qt::AlignTop);
        break;
      }
      case kProbixUiPicture: {
        QImage image(reinterpret_cast<const uchar*>(item.pixels), item.pixels_width,
                     item.pixels_height, item.pixels_width * 4, QImage::Format_ARGB32);
        auto* label = new QLabel(this);
        label->setPixmap(QPixmap::fromImage(image.copy()));
        label->setGeometry(item.x, item.y, item.pixels_width, item.pixels_height);
        break;
      }
      case kProbixUiButton: {
        auto* button = new QPushButton(QString::fromUtf8(item.text), this);
        button->setGeometry(rect);
        button->setDefault(item.is_default != 0);
        button->setAutoDefault(item.is_default != 0);
        const int id = item.id;
        connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
        break;
      }
      default:
        break;
    }
  }

  int cancel_id_;
};

// The process's application object: the host's own, or one made here for a process that has
// none (it then lives as long as the process).
QApplication* application() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "probix";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication*>(QCoreApplication::instance());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int probix_ui_has_application() {
  return QCoreApplication::instance() ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int probix_ui_run_dialog(
    const ProbixUiDialog* dialog) {
  QApplication* app = application();
  // Widgets live on the thread of the application object.
  if (!dialog || !app || QThread::currentThread() != app->thread()) return -1;
  TemplateDialog window(*dialog, QApplication::activeWindow());
  return window.exec();
}
