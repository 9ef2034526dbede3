#include "form_label.h"

#include <QPainter>

namespace probix::viewer {

FormLabel::FormLabel(const LabelDesign& design, QWidget* parent)
    : QLabel(parent), border_(design.border) {
  setObjectName(QString::fromLatin1(design.name));
  setGeometry(twips_rect(design.left, design.top, design.width, design.height));
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, form_colour(design.fore_colour));
  colours.setColor(QPalette::Window, form_colour(design.back_colour));
  setPalette(colours);
  setAutoFillBackground(false);  // back style 0: the window's picture shows through
  setAlignment((design.alignment == Alignment::kCenter ? Qt::AlignHCenter : Qt::AlignLeft) |
               Qt::AlignTop);
  // The forms runtime breaks a caption at word boundaries when it is wider than its label.
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
  if (border_) setContentsMargins(2, 1, 1, 1);
  // Set once the label is whole: the change tells assistive technology, which then asks for the
  // label's interface, and it must find a FormLabel.
  setText(QString::fromLatin1(design.caption));
}

void FormLabel::set_caption_label(QLabel* caption, const char* spoken) {
  caption_label_ = caption;
  spoken_ = QLatin1StringView(spoken);
}

void FormLabel::set_caption(QLatin1StringView text) {
  if (this->text() != text) setText(QString(text));
}

void FormLabel::set_caption(const QString& text) {
  if (this->text() != text) setText(text);
}

void FormLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!border_) return;
  QPainter painter(this);
  painter.setPen(Qt::black);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace probix::viewer
