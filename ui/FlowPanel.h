#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <vector>

namespace tavrel {

// A container that places its items one after another from left to right in
// the order they were added, wrapping to a new line when the width is used up;
// lines are justified left. An item is a child widget, which keeps its own
// size (the space kept around it is set with SetFlowMargins), or a place: room
// of a given size and margins whose widget is made only when the place comes
// near the part of the panel that can be seen (the part inside its parent, as
// in a scroll area, and as much again above and below), so that a long list
// costs only what is seen. The widget made for a place stands in its place
// and is kept until it is freed. Between BeginUpdate and EndUpdate nothing is
// laid out or made, so a rebuild is laid out once.
class TFlowPanel : public QWidget {
  Q_OBJECT
public:
  // Makes the widget of place APlace (counted from 0 in the order added) as a
  // new child of the panel.
  using TMakeWidgetEvent = std::function<void(int APlace)>;

  explicit TFlowPanel(QWidget* AParent = nullptr);

  static void SetFlowMargins(QWidget* AChild, const QMargins& AMargins);

  void BeginUpdate();
  void EndUpdate();
  bool IsUpdating() const { return FUpdateCount > 0; }
  // Lays the items out now and makes the places that came near the part seen
  // (unless an update is open).
  void Realign();
  // The height the items need at the current width, margins included.
  int ContentHeight() const;

  const TMakeWidgetEvent& OnMakeWidget() const { return FOnMakeWidget; }
  void SetOnMakeWidget(TMakeWidgetEvent AValue) { FOnMakeWidget = std::move(AValue); }
  // Adds a place after the items so far; returns its number.
  int AddPlace(const QSize& ASize, const QMargins& AMargins);
  // Frees every child widget and forgets every place.
  void Clear();

protected:
  bool event(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  struct TItem {
    QWidget* Widget = nullptr;  // the child; none for a place not made yet
    int Place = -1;             // the place's number; -1 for a child added as such
    bool Made = false;          // the place's widget was asked for
    QSize Size;                 // a place's room until it is made
    QMargins Margins;
    QRect Rect;  // where the item lay at the last layout
  };

  int Arrange(bool AApply);
  void MakePlacesInReach();
  void KeepTabOrder(std::size_t AItem);
  void WatchParent();

  std::vector<TItem> FItems;
  int FPlaceCount = 0;
  TMakeWidgetEvent FOnMakeWidget;
  int FUpdateCount = 0;
  bool FArranging = false;
  bool FMaking = false;
  std::ptrdiff_t FMakingItem = -1;  // the item whose widget is being made
  QWidget* FWatchedParent = nullptr;
};

}  // namespace tavrel
