#include "FlowPanel.h"

#include <QChildEvent>
#include <QEvent>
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

}  // namespace

TFlowPanel::TFlowPanel(QWidget* AParent) : QWidget(AParent) { WatchParent(); }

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
  if (IsUpdating() || FArranging || FMaking) return;
  Arrange(true);
  MakePlacesInReach();
}

int TFlowPanel::ContentHeight() const { return const_cast<TFlowPanel*>(this)->Arrange(false); }

int TFlowPanel::AddPlace(const QSize& ASize, const QMargins& AMargins) {
  TItem Item;
  Item.Place = FPlaceCount++;
  Item.Size = ASize;
  Item.Margins = AMargins;
  FItems.push_back(Item);
  Realign();
  return Item.Place;
}

void TFlowPanel::Clear() {
  FItems.clear();
  FPlaceCount = 0;
  const QList<QWidget*> Children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // From the last: each child leaves its parent's list of children, which is
  // searched from the front.
  for (auto Child = Children.rbegin(); Child != Children.rend(); ++Child) delete *Child;
  Realign();
}

int TFlowPanel::Arrange(bool AApply) {
  FArranging = AApply;
  int X = 0, Y = 0, LineHeight = 0;
  for (TItem& Item : FItems) {
    QSize Size = Item.Size;
    QMargins Margins = Item.Margins;
    if (Item.Widget) {
      // A child counts unless it was hidden on purpose: one that was merely
      // never shown yet appears with its parent.
      QWidget* Child = Item.Widget;
      if (Child->isWindow() || (Child->isHidden() && Child->testAttribute(Qt::WA_WState_ExplicitShowHide)))
        continue;
      Size = Child->size();
      // A place's widget keeps the place's margins unless it set its own.
      const QVariant OwnMargins = Child->property("flowMargins");
      if (OwnMargins.isValid()) Margins = OwnMargins.value<QMargins>();
    } else if (Item.Made) {
      continue;  // a place whose widget was never made or is gone
    }
    const int ItemWidth = Size.width() + Margins.left() + Margins.right();
    const int ItemHeight = Size.height() + Margins.top() + Margins.bottom();
    if (X > 0 && X + ItemWidth > width()) {
      Y += LineHeight;
      X = 0;
      LineHeight = 0;
    }
    if (AApply) {
      Item.Rect = QRect(QPoint(X + Margins.left(), Y + Margins.top()), Size);
      if (Item.Widget && Item.Widget->pos() != Item.Rect.topLeft()) Item.Widget->move(Item.Rect.topLeft());
    }
    X += ItemWidth;
    LineHeight = std::max(LineHeight, ItemHeight);
  }
  FArranging = false;
  return Y + LineHeight;
}

void TFlowPanel::MakePlacesInReach() {
  if (!FOnMakeWidget || IsUpdating() || FMaking) return;
  FMaking = true;
  struct TDone {
    TFlowPanel* Panel;
    ~TDone() {
      Panel->FMaking = false;
      Panel->FMakingItem = -1;
    }
  } Done{this};
  for (int Pass = 0; Pass < cMakePasses; ++Pass) {
    // Vertically only: the part seen may be narrow while the window slides.
    const QRect Seen = parentWidget() ? QRect(-pos(), parentWidget()->size()) : rect();
    const int Top = Seen.top() - Seen.height();
    const int Bottom = Seen.bottom() + Seen.height();
    bool Made = false;
    for (std::size_t i = 0; i < FItems.size(); ++i) {
      TItem& Item = FItems[i];
      if (Item.Widget || Item.Made || Item.Rect.bottom() < Top || Item.Rect.top() > Bottom) continue;
      Item.Made = true;
      FMakingItem = static_cast<std::ptrdiff_t>(i);
      FOnMakeWidget(Item.Place);
      FMakingItem = -1;
      if (FItems[i].Widget) KeepTabOrder(i);
      Made = true;
    }
    if (!Made) break;
    Arrange(true);
  }
}

// A place made after others that follow it would otherwise come last in the
// Tab order; its stops go right after those of the nearest item before it.
void TFlowPanel::KeepTabOrder(std::size_t AItem) {
  const std::vector<QWidget*> Stops = TabStops(FItems[AItem].Widget);
  if (Stops.empty()) return;
  QWidget* After = nullptr;
  for (std::size_t i = AItem; i-- > 0 && !After;)
    if (FItems[i].Widget) {
      const std::vector<QWidget*> Before = TabStops(FItems[i].Widget);
      if (!Before.empty()) After = Before.back();
    }
  for (std::size_t i = AItem + 1; i < FItems.size() && !After; ++i)
    if (FItems[i].Widget) {
      const std::vector<QWidget*> Next = TabStops(FItems[i].Widget);
      if (!Next.empty()) After = Next.front()->previousInFocusChain();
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
        Child->installEventFilter(this);
        if (FMakingItem >= 0 && !FItems[static_cast<std::size_t>(FMakingItem)].Widget) {
          FItems[static_cast<std::size_t>(FMakingItem)].Widget = Child;
        } else {
          TItem Item;
          Item.Widget = Child;
          FItems.push_back(Item);
        }
      }
      Realign();
      break;
    case QEvent::ChildRemoved: {
      QObject* Child = static_cast<QChildEvent*>(AEvent)->child();
      const auto Item = std::find_if(FItems.rbegin(), FItems.rend(),
                                     [Child](const TItem& AItem) { return AItem.Widget == Child; });
      if (Item != FItems.rend()) {
        // A freed place's widget stays out, like a freed child.
        if (Item->Place >= 0) Item->Widget = nullptr;
        else FItems.erase(std::next(Item).base());
      }
      Realign();
      break;
    }
    case QEvent::ParentChange:
      WatchParent();
      break;
    case QEvent::Resize:
      Realign();
      break;
    case QEvent::Move:
    case QEvent::Show:
      MakePlacesInReach();
      break;
    default:
      break;
  }
  return QWidget::event(AEvent);
}

bool TFlowPanel::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FWatchedParent) {
    if (AEvent->type() == QEvent::Resize) MakePlacesInReach();
  } else if (AWatched->parent() == this) {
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
