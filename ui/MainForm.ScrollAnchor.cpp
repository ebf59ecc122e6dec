// A rebuild keeps the jobs in view where they were, as browsers anchor a
// scrolled page: one entry stays at its place on screen while its job is
// still listed, so that what changes above the view (jobs dropped or added,
// details closed) moves nothing under the pointer. The entry is the one under
// the pointer when the pointer is over the list, else the first one whose top
// is in view; when its job is gone, the nearest following job still listed
// takes its place. A list at its very top stays there, so that new jobs at the
// head are seen.
#include "MainForm.h"

#include <QCursor>
#include <QScrollArea>
#include <QScrollBar>

namespace tavrel {

TfrmMain::TListAnchor TfrmMain::ListAnchor() const {
  const int ScrollPosition = sbItems->verticalScrollBar()->value();
  TListAnchor Result{ScrollPosition, 0, {}};
  if (ScrollPosition == 0) return Result;
  const QWidget* View = sbItems->viewport();
  const QPoint Pointer = View->mapFromGlobal(QCursor::pos());
  int Place = -1;
  if (isVisible() && View->rect().contains(Pointer)) Place = pnlJobItems->PlaceAt(pnlJobItems->mapFrom(View, Pointer));
  if (Place < 0) Place = pnlJobItems->FirstPlaceFrom(ScrollPosition);
  if (Place < 0 || static_cast<std::size_t>(Place) >= FJobEntries.size()) return Result;
  Result.Offset = pnlJobItems->PlaceRect(Place).top() - ScrollPosition;
  // Only the ids outlive the rebuild, not the entries' data beside the new.
  Result.Jobs.reserve(FJobEntries.size() - static_cast<std::size_t>(Place));
  for (std::size_t i = static_cast<std::size_t>(Place); i < FJobEntries.size(); ++i)
    Result.Jobs.push_back(FJobEntries[i].PrintJobID);
  return Result;
}

void TfrmMain::KeepListAnchor(const TListAnchor& AAnchor) {
  QScrollBar* ScrollBar = sbItems->verticalScrollBar();
  const auto NewPlaceOf = [this](std::int32_t APrintJobID) {
    for (std::size_t i = 0; i < FJobEntries.size(); ++i)
      if (FJobEntries[i].PrintJobID == APrintJobID) return static_cast<int>(i);
    return -1;
  };
  int Place = -1;
  if (!AAnchor.Jobs.empty()) {
    Place = NewPlaceOf(AAnchor.Jobs.front());
    if (Place < 0) {
      // Gone: the first of the jobs after it that is still listed.
      std::unordered_map<std::int32_t, int> Listed;
      Listed.reserve(FJobEntries.size());
      for (std::size_t i = 0; i < FJobEntries.size(); ++i)
        Listed.emplace(FJobEntries[i].PrintJobID, static_cast<int>(i));
      for (std::size_t i = 1; i < AAnchor.Jobs.size() && Place < 0; ++i)
        if (const auto Found = Listed.find(AAnchor.Jobs[i]); Found != Listed.end()) Place = Found->second;
    }
  }
  // With no job to keep in place the list keeps its scroll position.
  const QRect Rect = Place >= 0 ? pnlJobItems->PlaceRect(Place) : QRect();
  ScrollBar->setValue(Rect.isNull() ? AAnchor.ScrollPosition : Rect.top() - AAnchor.Offset);
}

}  // namespace tavrel
