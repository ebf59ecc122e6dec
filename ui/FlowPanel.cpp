// The panel's items, its update bracket and the events that keep it in step
// with its children and its parent.
#include "FlowPanel.h"

#include <QChildEvent>
#include <QEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QVariant>

namespace tavrel {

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
      Moved();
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
