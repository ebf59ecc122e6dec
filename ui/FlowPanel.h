#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "PrefixSums.h"

class QTimer;

namespace tavrel {

// A container that places its items one after another from left to right in
// the order they were added, wrapping to a new line when the width is used up;
// lines are justified left. An item is a child widget, which keeps its own
// size (the space kept around it is set with SetFlowMargins), or a place: room
// of a given size and margins whose widget is made only while the place is
// near the part of the panel that can be seen (the part inside its parent, as
// in a scroll area, and as much again above and below), so that a long list
// costs only what is near the view. The widget made for a place stands in its
// place; once the place leaves that reach the widget is freed (after
// OnReleaseWidget, so that its owner can keep what it must show again; one
// that holds the keyboard focus stays), the place keeps the widget's last
// size, and a new widget is made when the place comes back. Between
// BeginUpdate and EndUpdate nothing is laid out or made, so a rebuild is laid
// out once. Line heights are kept as running sums, so placing or freeing one
// widget costs the same wherever it lies, and moves of the panel (scrolling)
// that stay within the part made are handled once per turn of the event loop
// however many pile up; a move past it (a jump of the scroll bar) is handled
// at once, so that no empty place is ever painted.
// Tab and Shift+Tab go from a widget made for a place to that of the next or
// previous place, made again if it was freed.
class TFlowPanel : public QWidget {
  Q_OBJECT
public:
  // Makes the widget of place APlace (counted from 0 in the order added) as a
  // new child of the panel.
  using TMakeWidgetEvent = std::function<void(int APlace)>;
  // The widget of place APlace is about to be freed.
  using TReleaseWidgetEvent = std::function<void(int APlace, QWidget* AWidget)>;

  explicit TFlowPanel(QWidget* AParent = nullptr);

  static void SetFlowMargins(QWidget* AChild, const QMargins& AMargins);

  void BeginUpdate();
  void EndUpdate();
  bool IsUpdating() const { return FUpdateCount > 0; }
  // Lays the items out now and makes the places that came near the part seen
  // and frees those that left it (unless an update is open).
  void Realign();
  // The height the items need at the current width, margins included.
  int ContentHeight() const;
  // The panel moved (scrolled), and the places near the part seen are yet to
  // be made and freed, at the next turn of the event loop.
  bool PlacesPending() const;

  const TMakeWidgetEvent& OnMakeWidget() const { return FOnMakeWidget; }
  void SetOnMakeWidget(TMakeWidgetEvent AValue) { FOnMakeWidget = std::move(AValue); }
  const TReleaseWidgetEvent& OnReleaseWidget() const { return FOnReleaseWidget; }
  void SetOnReleaseWidget(TReleaseWidgetEvent AValue) { FOnReleaseWidget = std::move(AValue); }
  // Adds a place after the items so far; returns its number.
  int AddPlace(const QSize& ASize, const QMargins& AMargins);
  // Frees every child widget and forgets every place.
  void Clear();
  // The room of place APlace in the panel, margins left out; empty when there
  // is no such place or it takes no room.
  QRect PlaceRect(int APlace) const;
  // The place on the line at APoint's height: the one whose room with margins
  // holds APoint's x, else the first on that line; -1 when none.
  int PlaceAt(const QPoint& APoint) const;
  // The first place whose top is at AY or below; -1 when none.
  int FirstPlaceFrom(int AY) const;

protected:
  bool event(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  bool focusNextPrevChild(bool ANext) override;

private:
  struct TItem {
    QWidget* Widget = nullptr;  // the child; none for a place without its widget
    int Place = -1;             // the place's number; -1 for a child added as such
    bool Absent = false;        // takes no room: hidden on purpose, or a place whose widget was freed elsewhere
    QSize Size;                 // the room it takes: its widget's while it has one
    QMargins Margins;
    int Line = -1;  // where the flow put it
    int X = 0;

    // The room it takes with its margins.
    int OuterWidth() const { return Size.width() + Margins.left() + Margins.right(); }
    int OuterHeight() const { return Size.height() + Margins.top() + Margins.bottom(); }
  };

  // Reads a held item's room from its widget.
  void ReadItem(std::size_t AItem);
  void ItemChanged(std::size_t AItem);
  void Flow();
  void FitLineHeight(int ALine);
  QRect ItemRect(std::size_t AItem) const;
  std::ptrdiff_t ItemOfPlace(int APlace) const;  // -1 when there is no such place
  std::size_t LineEnd(int ALine) const;
  void PlaceHeld();
  // The part of the panel seen: inside its parent.
  QRect Seen() const;
  void Moved();
  void ScheduleReach();
  void UpdateReach();
  void ReleaseOutOfReach(int ATop, int ABottom);
  bool MakeInReach(int ATop, int ABottom);
  bool MakePlace(std::size_t AItem);
  void Hold(std::size_t AItem, QWidget* AWidget);
  void KeepTabOrder(std::size_t AItem);
  void MakeNeighbour(std::size_t AItem, bool ANext);
  // The item whose widget is or holds AWidget.
  std::optional<std::size_t> HeldItemOf(const QWidget* AWidget) const;
  void WatchParent();

  // Marks the widgets being made, until it is left.
  class TMaking {
  public:
    explicit TMaking(TFlowPanel* APanel) : FPanel(APanel) { FPanel->FMaking = true; }
    ~TMaking() {
      FPanel->FMaking = false;
      FPanel->FMakingItem = -1;
    }
    TMaking(const TMaking&) = delete;
    TMaking& operator=(const TMaking&) = delete;

  private:
    TFlowPanel* FPanel;
  };

  std::vector<TItem> FItems;
  std::unordered_map<const QObject*, std::size_t> FItemOf;  // held widget -> its item
  std::set<std::size_t> FHeld;                              // the items that have a widget
  std::vector<std::size_t> FLineStarts;                     // the first item of each line
  TPrefixSums FLineHeights;
  bool FFlowStale = false;  // the lines must be found again
  int FPlaceCount = 0;
  TMakeWidgetEvent FOnMakeWidget;
  TReleaseWidgetEvent FOnReleaseWidget;
  int FUpdateCount = 0;
  bool FArranging = false;
  bool FMaking = false;
  std::ptrdiff_t FMakingItem = -1;  // the item whose widget is being made
  QWidget* FWatchedParent = nullptr;
  QTimer* FReachTimer = nullptr;
  // The part whose places were all made at the last update; empty when none.
  int FReachTop = 0;
  int FReachBottom = -1;
};

}  // namespace tavrel
