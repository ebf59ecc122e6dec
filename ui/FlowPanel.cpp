#include "FlowPanel.h"

#include <QChildEvent>
#include <QEvent>
#include <QVariant>

#include <algorithm>

namespace tavrel {

TFlowPanel::TFlowPanel(QWidget* AParent) : QWidget(AParent) {}

void TFlowPanel::SetFlowMargins(QWidget* AChild, const QMargins& AMargins) {
  AChild->setProperty("flowMargins", QVariant::fromValue(AMargins));
  if (auto* Panel = qobject_cast<TFlowPanel*>(AChild->parentWidget())) Panel->Realign();
}

void TFlowPanel::BeginUpdate() {
  if (FUpdateCount++ == 0) setUpdatesEnabled(false);
}

void TFlowPanel::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) {
    Realign();
    setUpdatesEnabled(true);
  }
}

void TFlowPanel::Realign() {
  if (!IsUpdating() && !FArranging) Arrange(true);
}

int TFlowPanel::ContentHeight() const { return const_cast<TFlowPanel*>(this)->Arrange(false); }

int TFlowPanel::Arrange(bool AApply) {
  FArranging = AApply;
  int X = 0, Y = 0, LineHeight = 0;
  for (QObject* Object : children()) {
    auto* Child = qobject_cast<QWidget*>(Object);
    // A child counts unless it was hidden on purpose: one that was merely
    // never shown yet appears with its parent.
    if (!Child || Child->isWindow() ||
        (Child->isHidden() && Child->testAttribute(Qt::WA_WState_ExplicitShowHide)))
      continue;
    const QMargins Margins = Child->property("flowMargins").value<QMargins>();
    const int ItemWidth = Child->width() + Margins.left() + Margins.right();
    const int ItemHeight = Child->height() + Margins.top() + Margins.bottom();
    if (X > 0 && X + ItemWidth > width()) {
      Y += LineHeight;
      X = 0;
      LineHeight = 0;
    }
    if (AApply) Child->move(X + Margins.left(), Y + Margins.top());
    X += ItemWidth;
    LineHeight = std::max(LineHeight, ItemHeight);
  }
  FArranging = false;
  return Y + LineHeight;
}

bool TFlowPanel::event(QEvent* AEvent) {
  switch (AEvent->type()) {
    case QEvent::ChildAdded:
      if (auto* Child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(AEvent)->child()))
        Child->installEventFilter(this);
      Realign();
      break;
    case QEvent::ChildRemoved:
    case QEvent::Resize:
      Realign();
      break;
    default:
      break;
  }
  return QWidget::event(AEvent);
}

bool TFlowPanel::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched->parent() == this) {
    switch (AEvent->type()) {
      case QEvent::Resize:
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
        Realign();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

}  // namespace tavrel
