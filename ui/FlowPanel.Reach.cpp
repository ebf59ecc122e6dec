// Making the widgets of the places near the part seen and freeing those that
// left it.
#include "FlowPanel.h"

#include <QApplication>
#include <QTimer>

namespace tavrel {

namespace {

// Passes over the places near the part seen: a widget made larger than its
// place pushes others away, which may bring more places near.
constexpr int cMakePasses = 4;

}  // namespace

QRect TFlowPanel::Seen() const { return parentWidget() ? QRect(-pos(), parentWidget()->size()) : rect(); }

// Scrolling. The window paints what a move uncovered at the next turn of the
// event loop, before a timer's turn: a view that left the part whose places
// were made must have them made now, or that frame shows them empty. Moves
// within it pile up and are handled once.
void TFlowPanel::Moved() {
  if (IsUpdating()) return;
  const QRect View = Seen();
  if (View.top() >= FReachTop && View.bottom() <= FReachBottom) ScheduleReach();
  else UpdateReach();
}

void TFlowPanel::ScheduleReach() {
  if (!FReachTimer->isActive()) FReachTimer->start();
}

void TFlowPanel::UpdateReach() {
  if (IsUpdating() || FMaking || !FReachTimer) return;
  FReachTimer->stop();
  const TMaking Making(this);
  FReachTop = 0;
  FReachBottom = -1;
  for (int Pass = 0; Pass < cMakePasses; ++Pass) {
    if (FFlowStale) Flow();
    // Vertically only: the part seen may be narrow while the window slides.
    const QRect View = Seen();
    const int Top = View.top() - View.height();
    const int Bottom = View.bottom() + View.height();
    ReleaseOutOfReach(Top, Bottom);
    if (!MakeInReach(Top, Bottom)) {
      FReachTop = Top;
      FReachBottom = Bottom;
      break;
    }
  }
  if (FFlowStale) Flow();
  PlaceHeld();
}

void TFlowPanel::ReleaseOutOfReach(int ATop, int ABottom) {
  const QWidget* Focus = QApplication::focusWidget();
  std::vector<std::size_t> Leaving;
  for (std::size_t Held : FHeld) {
    const TItem& Item = FItems[Held];
    if (Item.Place < 0 || Item.Absent) continue;
    const QRect Rect = ItemRect(Held);
    if (Rect.bottom() >= ATop && Rect.top() <= ABottom) continue;
    // The keyboard stays where the user left it.
    if (Focus && (Item.Widget == Focus || Item.Widget->isAncestorOf(Focus))) continue;
    Leaving.push_back(Held);
  }
  for (std::size_t i : Leaving) {
    TItem& Item = FItems[i];
    QWidget* Widget = Item.Widget;
    if (FOnReleaseWidget) FOnReleaseWidget(Item.Place, Widget);
    ReadItem(i);
    Widget->removeEventFilter(this);
    FItemOf.erase(Widget);
    FHeld.erase(i);
    Item.Widget = nullptr;
    // Later: the widget may be the one whose event moved the panel.
    Widget->hide();
    Widget->deleteLater();
  }
}

bool TFlowPanel::MakeInReach(int ATop, int ABottom) {
  if (!FOnMakeWidget) return false;
  bool Made = false;
  for (int Line = FLineHeights.IndexAt(ATop);
       Line < FLineHeights.Count() && FLineHeights.SumBefore(Line) <= ABottom; ++Line) {
    for (std::size_t i = FLineStarts[static_cast<std::size_t>(Line)]; i < LineEnd(Line); ++i) {
      TItem& Item = FItems[i];
      if (Item.Place < 0 || Item.Widget || Item.Absent) continue;
      const QRect Rect = ItemRect(i);
      if (Rect.bottom() < ATop || Rect.top() > ABottom) continue;
      Made = true;
      if (MakePlace(i)) return true;
    }
  }
  return Made;
}

// Makes the widget of a place; true when the lines must be found again.
bool TFlowPanel::MakePlace(std::size_t AItem) {
  const TItem Room = FItems[AItem];
  FMakingItem = static_cast<std::ptrdiff_t>(AItem);
  FOnMakeWidget(Room.Place);
  FMakingItem = -1;
  if (!FItems[AItem].Widget) {
    // Nothing was made: the place stays empty until the next rebuild.
    FItems[AItem].Absent = true;
    FFlowStale = true;
    return true;
  }
  KeepTabOrder(AItem);
  ReadItem(AItem);
  const TItem& After = FItems[AItem];
  if (FFlowStale || After.Absent || After.OuterWidth() != Room.OuterWidth()) {
    FFlowStale = true;
    return true;
  }
  FitLineHeight(After.Line);
  return false;
}

void TFlowPanel::Hold(std::size_t AItem, QWidget* AWidget) {
  FItems[AItem].Widget = AWidget;
  FItemOf[AWidget] = AItem;
  FHeld.insert(AItem);
  AWidget->installEventFilter(this);
}

}  // namespace tavrel
