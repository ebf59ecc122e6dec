#include "FlowPanel.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QVariant>

#include <algorithm>

namespace tavrel {

namespace {

// Passes over the places near the part seen: a widget made larger than its
// place pushes others away, which may bring more places near.
constexpr int cMakePasses = 4;

// The widgets inside AWidget that the Tab key stops at, in creation order.
std::vector<QWidget*> TabStops(QWidget* AWidget) {
  std::vector<QWidget*> Result;
  if (AWidget->focusPolicy() & Qt::TabFocus) Result.push_back(AWidget);
  for (QWidget* Child : AWidget->findChildren<QWidget*>())
    if ((Child->focusPolicy() & Qt::TabFocus) && !Child->isWindow()) Result.push_back(Child);
  return Result;
}

int OuterWidth(const QSize& ASize, const QMargins& AMargins) {
  return ASize.width() + AMargins.left() + AMargins.right();
}
int OuterHeight(const QSize& ASize, const QMargins& AMargins) {
  return ASize.height() + AMargins.top() + AMargins.bottom();
}

}  // namespace

TFlowPanel::TFlowPanel(QWidget* AParent) : QWidget(AParent) {
  FReachTimer = new QTimer(this);
  FReachTimer->setSingleShot(true);
  FReachTimer->setInterval(0);
  connect(FReachTimer, &QTimer::timeout, this, &TFlowPanel::UpdateReach);
  WatchParent();
}

void TFlowPanel::SetFlowMargins(QWidget* AChild, const QMargins& AMargins) {
  AChild->setProperty("flowMargins", QVariant::fromValue(AMargins));
  auto* Panel = qobject_cast<TFlowPanel*>(AChild->parentWidget());
  if (!Panel) return;
  const auto Item = Panel->FItemOf.find(AChild);
  if (Item != Panel->FItemOf.end()) Panel->ItemChanged(Item->second);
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
  if (IsUpdating() || FArranging || FMaking) return;
  if (FFlowStale) Flow();
  PlaceHeld();
  UpdateReach();
}

int TFlowPanel::ContentHeight() const {
  if (FFlowStale) const_cast<TFlowPanel*>(this)->Flow();
  return FLineHeights.Total();
}

bool TFlowPanel::PlacesPending() const { return FReachTimer->isActive(); }

int TFlowPanel::AddPlace(const QSize& ASize, const QMargins& AMargins) {
  TItem Item;
  Item.Place = FPlaceCount++;
  Item.Size = ASize;
  Item.Margins = AMargins;
  FItems.push_back(Item);
  FFlowStale = true;
  Realign();
  return Item.Place;
}

void TFlowPanel::Clear() {
  FItems.clear();
  FItemOf.clear();
  FHeld.clear();
  FLineStarts.clear();
  FLineHeights.Assign({});
  FFlowStale = false;
  FPlaceCount = 0;
  const QList<QWidget*> Children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // From the last: each child leaves its parent's list of children, which is
  // searched from the front.
  for (auto Child = Children.rbegin(); Child != Children.rend(); ++Child) delete *Child;
  Realign();
}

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
  if (After.Absent != Before.Absent || OuterWidth(After.Size, After.Margins) != OuterWidth(Before.Size, Before.Margins))
    FFlowStale = true;
  else if (!FFlowStale && !After.Absent && OuterHeight(After.Size, After.Margins) != OuterHeight(Before.Size, Before.Margins))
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
    const int ItemWidth = OuterWidth(Item.Size, Item.Margins);
    if (FLineStarts.empty() || (X > 0 && X + ItemWidth > width())) {
      FLineStarts.push_back(i);
      Heights.push_back(0);
      X = 0;
    }
    Item.Line = static_cast<int>(FLineStarts.size()) - 1;
    Item.X = X;
    X += ItemWidth;
    Heights.back() = std::max(Heights.back(), OuterHeight(Item.Size, Item.Margins));
  }
  FLineHeights.Assign(std::move(Heights));
  FFlowStale = false;
}

void TFlowPanel::FitLineHeight(int ALine) {
  if (ALine < 0) return;
  int Height = 0;
  for (std::size_t i = FLineStarts[static_cast<std::size_t>(ALine)]; i < LineEnd(ALine); ++i)
    if (!FItems[i].Absent) Height = std::max(Height, OuterHeight(FItems[i].Size, FItems[i].Margins));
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
      if (FFlowStale || After.Absent || OuterWidth(After.Size, After.Margins) != OuterWidth(Room.Size, Room.Margins)) {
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

void TFlowPanel::WatchParent() {
  if (FWatchedParent == parentWidget()) return;
  if (FWatchedParent) FWatchedParent->removeEventFilter(this);
  FWatchedParent = parentWidget();
  if (FWatchedParent) FWatchedParent->installEventFilter(this);
}

bool TFlowPanel::event(QEvent* AEvent) {
  switch (AEvent->type()) {
    case QEvent::ChildAdded:
      if (auto* Child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(AEvent)->child())) {
        if (FMakingItem >= 0 && !FItems[static_cast<std::size_t>(FMakingItem)].Widget) {
          Hold(static_cast<std::size_t>(FMakingItem), Child);
        } else {
          FItems.push_back(TItem{});
          Hold(FItems.size() - 1, Child);
          FFlowStale = true;
        }
        Realign();
      }
      break;
    case QEvent::ChildRemoved: {
      const auto Found = FItemOf.find(static_cast<QChildEvent*>(AEvent)->child());
      if (Found == FItemOf.end()) break;  // freed by the panel, or never held
      const std::size_t Index = Found->second;
      FItemOf.erase(Found);
      FHeld.erase(Index);
      if (FItems[Index].Place >= 0) {
        // A place whose widget was freed elsewhere stays out, like a freed child.
        FItems[Index].Widget = nullptr;
        FItems[Index].Absent = true;
      } else {
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Index));
        FHeld.clear();
        FItemOf.clear();
        for (std::size_t i = 0; i < FItems.size(); ++i)
          if (FItems[i].Widget) {
            FHeld.insert(i);
            FItemOf[FItems[i].Widget] = i;
          }
      }
      FFlowStale = true;
      Realign();
      break;
    }
    case QEvent::ParentChange:
      WatchParent();
      break;
    case QEvent::Resize:
      // A new width may wrap the lines anew.
      if (static_cast<QResizeEvent*>(AEvent)->oldSize().width() != width()) FFlowStale = true;
      Realign();
      break;
    case QEvent::Move:
      // Scrolling: moves that pile up are handled once.
      if (!IsUpdating()) ScheduleReach();
      break;
    case QEvent::Show:
      UpdateReach();
      break;
    default:
      break;
  }
  return QWidget::event(AEvent);
}

bool TFlowPanel::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FWatchedParent) {
    if (AEvent->type() == QEvent::Resize) UpdateReach();
  } else {
    switch (AEvent->type()) {
      case QEvent::Resize:
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
        if (const auto Item = FItemOf.find(AWatched); Item != FItemOf.end()) ItemChanged(Item->second);
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

}  // namespace tavrel
