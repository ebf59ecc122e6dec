#include "StyledPanel.h"

#include <QVariant>

namespace tavrel {

TStyledPanel::TStyledPanel(QWidget* AParent) : QFrame(AParent) {
  setProperty("tavrelStyle", QStringLiteral("panel"));
  setAttribute(Qt::WA_StyledBackground);
}

}  // namespace tavrel
