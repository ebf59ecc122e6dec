// The Tab order of widgets made for places out of order, and the way of the
// Tab key to places whose widgets were freed.
#include "FlowPanel.h"

#include <QApplication>
#include <QScrollArea>

#include <algorithm>
#include <iterator>

namespace tavrel {

namespace {

// The widgets inside AWidget that the Tab key stops at, in creation order.
std::vector<QWidget*> TabStops(QWidget* AWidget) {
  std::vector<QWidget*> Result;
  if (AWidget->focusPolicy() & Qt::TabFocus) Result.push_back(AWidget);
  for (QWidget* Child : AWidget->findChildren<QWidget*>())
    if ((Child->focusPolicy() & Qt::TabFocus) && !Child->isWindow()) Result.push_back(Child);
  return Result;
}

// The nearest widget before AWidget in the focus order that the order can be
// set after: one that takes the focus (the order is not set after others) and
// does not hold AWidget (the order would go after AWidget's last stop).
QWidget* StopBefore(QWidget* AWidget) {
  for (QWidget* Before = AWidget->previousInFocusChain(); Before != AWidget; Before = Before->previousInFocusChain())
    if (Before->focusPolicy() != Qt::NoFocus && !Before->isAncestorOf(AWidget)) return Before;
  return nullptr;
}

}  // namespace

// A place made after others that follow it would otherwise come last in the
// Tab order; its stops go right after those of the nearest item before it.
void TFlowPanel::KeepTabOrder(std::size_t AItem) {
  const std::vector<QWidget*> Stops = TabStops(FItems[AItem].Widget);
  if (Stops.empty()) return;
  QWidget* After = nullptr;
  const auto Self = FHeld.find(AItem);
  for (auto Before = std::make_reverse_iterator(Self); Before != FHeld.rend() && !After; ++Before) {
    const std::vector<QWidget*> Earlier = TabStops(FItems[*Before].Widget);
    if (!Earlier.empty()) After = Earlier.back();
  }
  for (auto Next = std::next(Self); Next != FHeld.end() && !After; ++Next) {
    const std::vector<QWidget*> Later = TabStops(FItems[*Next].Widget);
    if (!Later.empty()) After = StopBefore(Later.front());
  }
  if (!After) return;
  for (QWidget* Stop : Stops) {
    if (Stop != After) QWidget::setTabOrder(After, Stop);
    After = Stop;
  }
}

// The focus may rest in a widget kept far from the view while the places
// around it were freed; Tab would then skip them and go on to the view. So the
// neighbouring place in the key's direction is made first, and KeepTabOrder
// puts it next in the order; the scroll area around then shows the widget
// that takes the focus.
bool TFlowPanel::focusNextPrevChild(bool ANext) {
  if (!IsUpdating() && !FMaking && !FArranging)
    if (const std::optional<std::size_t> From = HeldItemOf(QApplication::focusWidget())) MakeNeighbour(*From, ANext);
  if (!QWidget::focusNextPrevChild(ANext)) return false;
  // The scroll area shows the widget that took the focus; the whole of its
  // item is shown, where it fits.
  if (const std::optional<std::size_t> To = HeldItemOf(QApplication::focusWidget()))
    if (auto* Area = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr)) {
      const TItem& Item = FItems[*To];
      Area->ensureWidgetVisible(Item.Widget, 0, std::max(Item.Margins.top(), Item.Margins.bottom()));
    }
  return true;
}

std::optional<std::size_t> TFlowPanel::HeldItemOf(const QWidget* AWidget) const {
  for (const QWidget* Widget = AWidget; Widget; Widget = Widget->parentWidget()) {
    if (Widget->parentWidget() != this) continue;
    if (const auto Item = FItemOf.find(Widget); Item != FItemOf.end()) return Item->second;
    break;
  }
  return std::nullopt;
}

// Makes the nearest place after (or before) AItem that has a stop for the Tab
// key, unless the nearest item with a stop is held already.
void TFlowPanel::MakeNeighbour(std::size_t AItem, bool ANext) {
  if (!FOnMakeWidget) return;
  const TMaking Making(this);
  // Going back from the first item, the index wraps past the end.
  for (std::size_t i = ANext ? AItem + 1 : AItem - 1; i < FItems.size(); ANext ? ++i : --i) {
    if (FItems[i].Absent) continue;
    if (!FItems[i].Widget) {
      if (FItems[i].Place < 0) continue;
      MakePlace(i);
      if (!FItems[i].Widget) continue;
    }
    if (!TabStops(FItems[i].Widget).empty()) break;
  }
  if (FFlowStale) {
    // A widget of another width moved the places: those near the view are
    // made again once the focus has moved on.
    Flow();
    FReachTop = 0;
    FReachBottom = -1;
    ScheduleReach();
  }
  PlaceHeld();
}

}  // namespace tavrel
