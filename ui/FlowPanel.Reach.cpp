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

void TFlowPanel::ScheduleReach() {
  if (!FReachTimer->isActive()) FReachTimer->start();
}

void TFlowPanel::UpdateReach() {
  if (IsUpdating() || FMaking || !FReachTimer) return;
  FReachTimer->stop();
  FMaking = true;
  struct TDone {
    TFlowPanel* Panel;
    ~TDone() {
      Panel->FMaking = false;
      Panel->FMakingItem = -1;
    }
  } Done{this};
  for (int Pass = 0; Pass < cMakePasses; ++Pass) {
    if (FFlowStale) Flow();
    // Vertically only: the part seen may be narrow while the window slides.
    const QRect Seen = parentWidget() ? QRect(-pos(), parentWidget()->size()) : rect();
    const int Top = Seen.top() - Seen.height();
    const int Bottom = Seen.bottom() + Seen.height();
    ReleaseOutOfReach(Top, Bottom);
    if (!MakeInReach(Top, Bottom)) break;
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
      const TItem Room = Item;
      FMakingItem = static_cast<std::ptrdiff_t>(i);
      FOnMakeWidget(Item.Place);
      FMakingItem = -1;
      Made = true;
      if (!FItems[i].Widget) {
        // Nothing was made: the place stays empty until the next rebuild.
        FItems[i].Absent = true;
        FFlowStale = true;
        return true;
      }
      KeepTabOrder(i);
      ReadItem(i);
      const TItem& After = FItems[i];
      if (FFlowStale || After.Absent || After.OuterWidth() != Room.OuterWidth()) {
        FFlowStale = true;
        return true;
      }
      FitLineHeight(Line);
    }
  }
  return Made;
}

void TFlowPanel::Hold(std::size_t AItem, QWidget* AWidget) {
  FItems[AItem].Widget = AWidget;
  FItemOf[AWidget] = AItem;
  FHeld.insert(AItem);
  AWidget->installEventFilter(this);
}

}  // namespace tavrel
