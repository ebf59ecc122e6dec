// Presses on the pictures that answer (delete, apply, accept, decline, apply
// to all). The server drops an answered job at once and the rebuild that
// follows puts the next job under the pointer, so a press acts only on what
// the user aimed at:
// - an entry that has been answered takes no further press until the rebuild;
// - the picture must have stood still where it is on screen for at least the
//   double-click interval, whatever moved it there (a rebuild, a scroll, the
//   window's slide);
// - presses less than twice the double-click interval apart are one run of
//   clicks, and within a run a press acts only on a picture that stood there
//   since before the run's first press: the later clicks of a slow double or
//   a triple click never reach the job that moved in after the first.
#include "MainForm.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>

namespace tavrel {

namespace {

// The apply-to-all picture's key among the jobs' ids.
constexpr std::int64_t cApplyToAll = std::int64_t{1} << 40;

std::chrono::milliseconds DoubleClickInterval() {
  return std::chrono::milliseconds(QApplication::styleHints()->mouseDoubleClickInterval());
}

}  // namespace

bool TfrmMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
  const QEvent::Type Type = AEvent->type();
  if (Type != QEvent::MouseButtonPress && Type != QEvent::MouseButtonDblClick)
    return QWidget::eventFilter(AWatched, AEvent);
  auto* Widget = qobject_cast<QWidget*>(AWatched);
  const auto* Mouse = static_cast<const QMouseEvent*>(AEvent);
  if (!Widget || Widget->window() != this || Mouse->button() != Qt::LeftButton) return false;
  TakePress(*Mouse);
  // A press that is not to act never reaches the picture, so its release
  // clicks nothing; the second press of a double click only double-clicks.
  return Type == QEvent::MouseButtonPress && !PressActs(Widget);
}

void TfrmMain::TakePress(const QMouseEvent& AEvent) {
  // A press passed on from a child to its parent, and the double-click that
  // follows the second press of a double click, are the same press.
  const auto Stamp = static_cast<std::uint32_t>(AEvent.timestamp());
  if (FPressSeen && Stamp == FLastPressStamp && AEvent.globalPosition() == FLastPressPlace) return;
  const auto Apart = std::chrono::milliseconds(Stamp - FLastPressStamp);
  if (!FPressSeen || Apart >= 2 * DoubleClickInterval()) FRunStart = std::chrono::steady_clock::now();
  FPressSeen = true;
  FLastPressStamp = Stamp;
  FLastPressPlace = AEvent.globalPosition();
}

bool TfrmMain::PressActs(QWidget* APicture) {
  QWidget* Standing = nullptr;
  const std::optional<std::int64_t> Target = AnswerTarget(APicture, &Standing);
  if (!Target) return true;
  if (*Target != cApplyToAll && FAnsweredJobs.count(static_cast<std::int32_t>(*Target)) > 0) return false;
  const auto Now = std::chrono::steady_clock::now();
  const QPoint Where = ScreenPlace(Standing);
  const auto Found = FStanding.find(*Target);
  if (Found == FStanding.end()) {
    FStanding.emplace(*Target, TStanding{Where, true, Now});
    return false;
  }
  TStanding& Place = Found->second;
  if (!Place.Known) {
    // Made since the last move, and standing where it was made.
    Place.Where = Where;
    Place.Known = true;
  } else if (Place.Where != Where) {
    Place = TStanding{Where, true, Now};
  }
  return Place.Since <= FRunStart && Now - Place.Since >= DoubleClickInterval();
}

std::optional<std::int64_t> TfrmMain::AnswerTarget(QWidget* APicture, QWidget** AStanding) const {
  if (APicture == imgApplyCostCentersAll) {
    *AStanding = APicture;
    return cApplyToAll;
  }
  auto* Entry = qobject_cast<TPrintJobEntry*>(APicture->parentWidget());
  if (!Entry || Entry->parentWidget() != pnlJobItems) return std::nullopt;
  const auto* Message = qobject_cast<TPrintJobMessageEntry*>(Entry);
  if (APicture == Entry->DeleteImage() || APicture == Entry->ApplySettingsImage() ||
      (Message && (APicture == Message->AcceptImage() || APicture == Message->DeclineImage()))) {
    *AStanding = Entry;
    return Entry->PrintJobID();
  }
  return std::nullopt;
}

QPoint TfrmMain::ScreenPlace(const QWidget* AWidget) const {
  // As the slide places the window, whatever a window manager makes of it.
  return QPoint(FLeft, FTop) + AWidget->mapTo(this, QPoint(0, 0));
}

void TfrmMain::StandingFrom(std::int64_t ATarget, std::chrono::steady_clock::time_point ASince) {
  FStanding.try_emplace(ATarget, TStanding{QPoint(), false, ASince});
}

void TfrmMain::WatchPresses() {
  // The apply-to-all picture has stood still since the start.
  StandingFrom(cApplyToAll, {});
  qApp->installEventFilter(this);
  // After the scroll area's own handler: the list has moved by then.
  connect(sbItems->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { NoteStandingPlaces(); });
}

template <typename TNote>
void TfrmMain::ForEachStanding(TNote ANote) {
  // Only the entries that exist can be pressed; one made later is noted
  // when it is made.
  for (const TPrintJobEntry* Entry : pnlJobItems->findChildren<TPrintJobEntry*>(QString(), Qt::FindDirectChildrenOnly))
    if (!Entry->isHidden()) ANote(Entry->PrintJobID(), Entry);
  ANote(cApplyToAll, imgApplyCostCentersAll);
}

void TfrmMain::NoteStandingPlaces() {
  if (!pnlJobItems || pnlJobItems->IsUpdating()) return;
  const auto Now = std::chrono::steady_clock::now();
  std::unordered_map<std::int64_t, TStanding> Standing;
  ForEachStanding([&](std::int64_t ATarget, const QWidget* AWidget) {
    const QPoint Where = ScreenPlace(AWidget);
    const auto Old = FStanding.find(ATarget);
    // One made since the last move may have been moved now.
    const bool Stayed = Old != FStanding.end() && Old->second.Known && Old->second.Where == Where;
    Standing.insert_or_assign(ATarget, Stayed ? Old->second : TStanding{Where, true, Now});
  });
  FStanding = std::move(Standing);
}

void TfrmMain::FixStandingPlaces() {
  ForEachStanding([&](std::int64_t ATarget, const QWidget* AWidget) {
    const auto Found = FStanding.find(ATarget);
    if (Found == FStanding.end() || Found->second.Known) return;
    Found->second.Where = ScreenPlace(AWidget);
    Found->second.Known = true;
  });
}

}  // namespace tavrel
