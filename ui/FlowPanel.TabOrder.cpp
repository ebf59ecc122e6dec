// The Tab order of widgets made for places out of order.
#include "FlowPanel.h"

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
    if (!Later.empty()) After = Later.front()->previousInFocusChain();
  }
  if (!After) return;
  for (QWidget* Stop : Stops) {
    if (Stop != After) QWidget::setTabOrder(After, Stop);
    After = Stop;
  }
}

}  // namespace tavrel
