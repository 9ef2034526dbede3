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

  // Sets the caption only when it changes, so that an unchanged figure costs no repaint.
  void set_caption(QLatin1StringView text);
  void set_caption(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool border_;
};

}  // namespace probix::viewer
