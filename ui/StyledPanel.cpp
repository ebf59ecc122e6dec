/*
 * Paints the panel: a white fill, then a grey one-pixel outline.
 */
#include "StyledPanel.h"

#include <QPainter>

namespace tavrel {

TStyledPanel::TStyledPanel(QWidget* AParent) : QFrame(AParent) {}

void TStyledPanel::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.fillRect(rect(), Qt::white);
  Painter.setPen(cOutline);
  // Shrunk by one, so the right and bottom lines stay inside.
  Painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tavrel
