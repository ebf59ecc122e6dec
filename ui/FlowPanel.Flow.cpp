// The flow: which line each item lies on, the lines' running heights, and
// where the held widgets stand.
#include "FlowPanel.h"

#include <QVariant>

#include <algorithm>

namespace tavrel {

void TFlowPanel::ReadItem(std::size_t AItem) {
  TItem& Item = FItems[AItem];
  QWidget* Child = Item.Widget;
  // A child counts unless it was hidden on purpose: one that was merely never
  // shown yet appears with its parent.
  Item.Absent = Child->isWindow() || (Child->isHidden() && Child->testAttribute(Qt::WA_WState_ExplicitShowHide));
  Item.Size = Child->size();
  // A place's widget keeps the place's margins unless it set its own.
  const QVariant OwnMargins = Child->property("flowMargins");
  if (OwnMargins.isValid()) Item.Margins = OwnMargins.value<QMargins>();
}

// A change of height moves only what lies below, through the line's running
// sum; a change of width or of presence may wrap the lines anew.
void TFlowPanel::ItemChanged(std::size_t AItem) {
  // A widget being made is measured against its place once it is made.
  if (static_cast<std::ptrdiff_t>(AItem) == FMakingItem) {
    ReadItem(AItem);
    return;
  }
  const TItem Before = FItems[AItem];
  ReadItem(AItem);
  const TItem& After = FItems[AItem];
  if (After.Absent != Before.Absent || After.OuterWidth() != Before.OuterWidth())
    FFlowStale = true;
  else if (!FFlowStale && !After.Absent && After.OuterHeight() != Before.OuterHeight())
    FitLineHeight(After.Line);
  Realign();
}

void TFlowPanel::Flow() {
  for (std::size_t Held : FHeld) ReadItem(Held);
  FLineStarts.clear();
  std::vector<int> Heights;
  int X = 0;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    TItem& Item = FItems[i];
    if (Item.Absent) {
      Item.Line = static_cast<int>(FLineStarts.size()) - 1;
      continue;
    }
    const int ItemWidth = Item.OuterWidth();
    if (FLineStarts.empty() || (X > 0 && X + ItemWidth > width())) {
      FLineStarts.push_back(i);
      Heights.push_back(0);
      X = 0;
    }
    Item.Line = static_cast<int>(FLineStarts.size()) - 1;
    Item.X = X;
    X += ItemWidth;
    Heights.back() = std::max(Heights.back(), Item.OuterHeight());
  }
  FLineHeights.Assign(std::move(Heights));
  FFlowStale = false;
}

void TFlowPanel::FitLineHeight(int ALine) {
  if (ALine < 0) return;
  int Height = 0;
  for (std::size_t i = FLineStarts[static_cast<std::size_t>(ALine)]; i < LineEnd(ALine); ++i)
    if (!FItems[i].Absent) Height = std::max(Height, FItems[i].OuterHeight());
  FLineHeights.Set(ALine, Height);
}

std::size_t TFlowPanel::LineEnd(int ALine) const {
  const auto Next = static_cast<std::size_t>(ALine) + 1;
  return Next < FLineStarts.size() ? FLineStarts[Next] : FItems.size();
}

QRect TFlowPanel::ItemRect(std::size_t AItem) const {
  const TItem& Item = FItems[AItem];
  return QRect(QPoint(Item.X + Item.Margins.left(), FLineHeights.SumBefore(Item.Line) + Item.Margins.top()),
               Item.Size);
}

void TFlowPanel::PlaceHeld() {
  FArranging = true;
  for (std::size_t Held : FHeld) {
    const TItem& Item = FItems[Held];
    if (Item.Absent) continue;
    const QPoint Where = ItemRect(Held).topLeft();
    if (Item.Widget->pos() != Where) Item.Widget->move(Where);
  }
  FArranging = false;
}

}  // namespace tavrel
