#include "form_accessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QProgressBar>

#include "form_label.h"
#include "probix_window.h"

namespace probix::viewer {

namespace {

// What a control shows, offered as read-only text.
class ShownText : public QAccessibleTextInterface {
 public:
  virtual QString shown() const = 0;

  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override {
    const QString all = shown();
    if (end < 0 || end > all.size()) end = static_cast<int>(all.size());
    return start < 0 || start >= end ? QString() : all.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(shown().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = *end = 0;
    return {};
  }
};

// A label: its caption as it reads. A value label is read as the words of its caption and its
// figure, and is labelled by its caption label. The name is joined only when it is read, so a
// tick that changes a figure costs no more than the caption's own change, and a figure that does
// not change sends nothing.
class LabelAccessible : public QAccessibleWidget {
 public:
  explicit LabelAccessible(FormLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
    return QString(label()->spoken_caption()).append(label()->text());
  }

  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    auto related = QAccessibleWidget::relations(match);
    if ((match & QAccessible::Label) && label()->caption_label()) {
      if (QAccessibleInterface* caption =
              QAccessible::queryAccessibleInterface(label()->caption_label())) {
        related.append({caption, QAccessible::Label});
      }
    }
    return related;
  }

 private:
  const FormLabel* label() const { return static_cast<const FormLabel*>(widget()); }
};

// The drive list, named by its caption (Qt names a combo box on Linux by its current entry), its
// current entry its value and text, its popup list its one child.
class DriveListAccessible : public QAccessibleWidget, public ShownText {
 public:
  explicit DriveListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

  QString shown() const override { return list()->currentText(); }
  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Value ? shown() : QAccessibleWidget::text(kind);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == list()->view() ? 0 : -1;
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = list()->view()->isVisible();
    return s;
  }

  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& action) override {
    if (action != showMenuAction() && action != pressAction()) return;
    if (list()->view()->isVisible()) {
      list()->hidePopup();
    } else {
      list()->showPopup();
    }
  }

 private:
  QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

// The processor bar, named by its caption; its figure its value and, as the label beside it
// shows it, its text.
class UsageBarAccessible : public QAccessibleWidget,
                           public QAccessibleValueInterface,
                           public ShownText {
 public:
  explicit UsageBarAccessible(QProgressBar* bar)
      : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  QString shown() const override { return QString::number(bar()->value()); }
  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Value ? shown() : QAccessibleWidget::text(kind);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QVariant currentValue() const override { return bar()->value(); }
  void setCurrentValue(const QVariant&) override {}  // the bar shows; it takes no input
  QVariant maximumValue() const override { return bar()->maximum(); }
  QVariant minimumValue() const override { return bar()->minimum(); }
  QVariant minimumStepSize() const override { return 1; }

 private:
  QProgressBar* bar() const { return static_cast<QProgressBar*>(widget()); }
};

// Only the window's own controls; their kind elsewhere (a dialog's combo box) keeps Qt's own.
QAccessibleInterface* form_interface(const QString&, QObject* object) {
  if (auto* label = qobject_cast<FormLabel*>(object)) return new LabelAccessible(label);
  // A plain top-level widget reads as a filler; the window is a frame, named by its caption.
  if (auto* window = qobject_cast<ProbixWindow*>(object)) {
    return new QAccessibleWidget(window, QAccessible::Window);
  }
  if (!qobject_cast<ProbixWindow*>(object->parent())) return nullptr;
  if (auto* list = qobject_cast<QComboBox*>(object)) return new DriveListAccessible(list);
  if (auto* bar = qobject_cast<QProgressBar*>(object)) return new UsageBarAccessible(bar);
  return nullptr;
}

}  // namespace

void install_form_accessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(form_interface);
    return true;
  }();
  (void)installed;
}

}  // namespace probix::viewer
