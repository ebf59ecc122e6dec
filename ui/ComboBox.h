#pragma once

#include <QComboBox>

namespace tavrel {

// A combo box of the window: its choice changes only by a click or the
// keyboard. A turn of the mouse wheel over it goes on to what lies beneath,
// so the job list scrolls wherever the pointer is, and the wheel does not
// take the keyboard focus either.
class TComboBox : public QComboBox {
  Q_OBJECT
public:
  explicit TComboBox(QWidget* AParent = nullptr);

protected:
  void wheelEvent(QWheelEvent* AEvent) override;
};

}  // namespace tavrel
