#include "ComboBox.h"

#include <QWheelEvent>

namespace tavrel {

TComboBox::TComboBox(QWidget* AParent) : QComboBox(AParent) { setFocusPolicy(Qt::StrongFocus); }

void TComboBox::wheelEvent(QWheelEvent* AEvent) {
  // Ignored, the event travels on to the parents: the list's scroll area takes it.
  AEvent->ignore();
}

}  // namespace tavrel
