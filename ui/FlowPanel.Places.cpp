// Where the places lie, for an owner that keeps a place where the user sees
// it while the list changes around it.
#include "FlowPanel.h"

namespace tavrel {

std::ptrdiff_t TFlowPanel::ItemOfPlace(int APlace) const {
  if (APlace < 0) return -1;
  // Places are numbered in the order added; with no plain child before it, a
  // place's item has its number.
  const auto Direct = static_cast<std::size_t>(APlace);
  if (Direct < FItems.size() && FItems[Direct].Place == APlace) return static_cast<std::ptrdiff_t>(Direct);
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Place == APlace) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

QRect TFlowPanel::PlaceRect(int APlace) const {
  if (FFlowStale) const_cast<TFlowPanel*>(this)->Flow();
  const std::ptrdiff_t Item = ItemOfPlace(APlace);
  if (Item < 0 || FItems[static_cast<std::size_t>(Item)].Absent) return {};
  return ItemRect(static_cast<std::size_t>(Item));
}

int TFlowPanel::PlaceAt(const QPoint& APoint) const {
  if (FFlowStale) const_cast<TFlowPanel*>(this)->Flow();
  if (APoint.y() < 0) return -1;
  const int Line = FLineHeights.IndexAt(APoint.y());
  if (Line >= FLineHeights.Count()) return -1;
  int First = -1;
  for (std::size_t i = FLineStarts[static_cast<std::size_t>(Line)]; i < LineEnd(Line); ++i) {
    const TItem& Item = FItems[i];
    if (Item.Place < 0 || Item.Absent) continue;
    if (First < 0) First = Item.Place;
    if (APoint.x() >= Item.X && APoint.x() < Item.X + Item.OuterWidth()) return Item.Place;
  }
  return First;
}

int TFlowPanel::FirstPlaceFrom(int AY) const {
  if (FFlowStale) const_cast<TFlowPanel*>(this)->Flow();
  for (int Line = FLineHeights.IndexAt(AY); Line < FLineHeights.Count(); ++Line)
    for (std::size_t i = FLineStarts[static_cast<std::size_t>(Line)]; i < LineEnd(Line); ++i) {
      const TItem& Item = FItems[i];
      if (Item.Place >= 0 && !Item.Absent && ItemRect(i).top() >= AY) return Item.Place;
    }
  return -1;
}

}  // namespace tavrel
