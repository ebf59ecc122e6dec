#pragma once

#include <QComboBox>

namespace tavrel {

// A combo box of the window, in the window's look drawn in code: a box with
// 5-pixel rounded corners and a light gradient, one for normal, one for hot or
// focused and one for pressed, a drop-down arrow of 11 x 9 at the right and
// black text inset by 4, 3, 23 and 3 (left, top, right, bottom). Its choice
// changes only by a click or the keyboard: a turn of the mouse wheel over it
// goes on to what lies beneath, so the job list scrolls wherever the pointer
// is, and the wheel does not take the keyboard focus either. The drop-down
// list highlights its item in a light blue under black text.
class TComboBox : public QComboBox {
  Q_OBJECT
public:
  explicit TComboBox(QWidget* AParent = nullptr);

  void showPopup() override;
  // The current text as drawn: cut at its end with "..." when it does not
  // fit, and then shown whole in a tooltip.
  QString ShownText() const;

protected:
  bool event(QEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
};

}  // namespace tavrel
