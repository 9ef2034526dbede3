// A label as the forms runtime draws it: transparent over the window's picture (back style 0),
// its caption in its fore colour, and optionally a single thin border (border style 1).
#pragma once

#include <QLabel>

#include "form_design.h"

namespace probix::viewer {

class FormLabel : public QLabel {
  Q_OBJECT

 public:
  FormLabel(const LabelDesign& design, QWidget* parent);

  bool has_border() const { return border_; }

  // Makes this a value label for assistive technology: read as `spoken` and its caption, and
  // labelled by `caption`.
  void set_caption_label(QLabel* caption, const char* spoken);
  QLabel* caption_label() const { return caption_label_; }
  QLatin1StringView spoken_caption() const { return spoken_; }

  // Sets the caption only when it changes, so that an unchanged figure costs no repaint.
  void set_caption(QLatin1StringView text);
  void set_caption(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool border_;
  QLabel* caption_label_ = nullptr;
  QLatin1StringView spoken_;
};

}  // namespace probix::viewer
