// Presses on the pictures that answer (delete, apply, accept, decline, apply
// to all). The server drops an answered job at once and the rebuild that
// follows puts the next job under the pointer, so a press acts only on what
// the user aimed at:
// - an entry whose job has been answered takes no further press until the
//   rebuild;
// - the picture must have stood still where it is on screen for at least the
//   double-click interval. Every move is seen as it happens, whatever makes
//   it (a rebuild, a scroll, opened details, the window's slide or a resize),
//   through the moves of the entries and of the widgets that hold them;
// - a run of clicks at one spot lasts twice the double-click interval from
//   its first press, and within a run a press acts only on a picture that
//   stood there since before the run's first press: the later clicks of a
//   slow double or a triple click never reach the job that moved in after
//   the first. A press at another spot is aimed anew.
#include "MainForm.h"

#include <QApplication>
#include <QMouseEvent>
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
  if (Type == QEvent::Move || Type == QEvent::Show || Type == QEvent::Hide) {
    if (auto* Widget = qobject_cast<QWidget*>(AWatched); Widget && Widget->window() == this)
      NoteMove(Widget, Type == QEvent::Hide);
    return false;
  }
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
  const QPointF Place = AEvent.globalPosition();
  if (FPressSeen && Stamp == FLastPressStamp && Place == FLastPressPlace) return;
  FPressSeen = true;
  FLastPressStamp = Stamp;
  FLastPressPlace = Place;
  const auto SinceRun = std::chrono::milliseconds(Stamp - FRunStartStamp);
  const bool Elsewhere =
      (Place - FRunPlace).manhattanLength() > QApplication::styleHints()->startDragDistance();
  if (FRunOpen && SinceRun < 2 * DoubleClickInterval() && !Elsewhere) return;
  FRunOpen = true;
  FRunStartStamp = Stamp;
  FRunPlace = Place;
  FRunStart = std::chrono::steady_clock::now();
}

bool TfrmMain::PressActs(QWidget* APicture) {
  QWidget* Standing = nullptr;
  const std::optional<std::int64_t> Target = AnswerTarget(APicture, &Standing);
  if (!Target) return true;
  if (*Target != cApplyToAll && FAnsweredJobs.count(static_cast<std::int32_t>(*Target)) > 0) return false;
  const auto Now = std::chrono::steady_clock::now();
  const QPoint Where = ScreenPlace(Standing);
  const auto Found = FStanding.find(*Target);
  if (Found == FStanding.end() || Found->second.Where != Where) {
    // Every move is seen as it happens; one that was not is taken as just made.
    FStanding.insert_or_assign(*Target, TStanding{Where, Now});
    return false;
  }
  const TStanding& Place = Found->second;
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

void TfrmMain::NoteStanding(std::int64_t ATarget, const QWidget* AWidget,
                            std::chrono::steady_clock::time_point ANow) {
  const QPoint Where = ScreenPlace(AWidget);
  const auto [Found, Made] = FStanding.try_emplace(ATarget, TStanding{Where, ANow});
  if (!Made && Found->second.Where != Where) Found->second = TStanding{Where, ANow};
}

void TfrmMain::WatchPresses() {
  // The apply-to-all picture has stood still since the start.
  FStanding.insert_or_assign(cApplyToAll, TStanding{ScreenPlace(imgApplyCostCentersAll), {}});
  qApp->installEventFilter(this);
}

void TfrmMain::NoteMove(QWidget* AWidget, bool AGone) {
  // A rebuild's entries are compared with the old ones' places at its end.
  if (!pnlJobItems || !imgApplyCostCentersAll || pnlJobItems->IsUpdating()) return;
  const auto Now = std::chrono::steady_clock::now();
  if (AWidget->parentWidget() == pnlJobItems) {
    // An entry leaves the screen when it is hidden; back, it stands anew.
    if (const auto* Entry = qobject_cast<const TPrintJobEntry*>(AWidget)) {
      if (AGone) FStanding.erase(Entry->PrintJobID());
      else NoteStanding(Entry->PrintJobID(), Entry, Now);
    }
    return;
  }
  if (AWidget == imgApplyCostCentersAll || AWidget->isAncestorOf(imgApplyCostCentersAll)) {
    if (AGone) FStanding.erase(cApplyToAll);
    else NoteStanding(cApplyToAll, imgApplyCostCentersAll, Now);
  }
  if (AWidget == pnlJobItems || AWidget->isAncestorOf(pnlJobItems)) {
    if (AGone) std::erase_if(FStanding, [](const auto& AItem) { return AItem.first != cApplyToAll; });
    else NoteStandingPlaces();
  }
}

void TfrmMain::NoteStandingPlaces() {
  // Only the entries that exist can be pressed; the jobs of the others are
  // forgotten, and stand anew where they are made.
  const auto Now = std::chrono::steady_clock::now();
  std::unordered_map<std::int64_t, TStanding> Standing;
  const auto Entries = pnlJobItems->findChildren<TPrintJobEntry*>(QString(), Qt::FindDirectChildrenOnly);
  for (const TPrintJobEntry* Entry : Entries) {
    if (Entry->isHidden()) continue;
    const auto Old = FStanding.find(Entry->PrintJobID());
    const QPoint Where = ScreenPlace(Entry);
    const bool Stayed = Old != FStanding.end() && Old->second.Where == Where;
    Standing.insert_or_assign(Entry->PrintJobID(), Stayed ? Old->second : TStanding{Where, Now});
  }
  if (const auto Apply = FStanding.find(cApplyToAll); Apply != FStanding.end()) Standing.insert(*Apply);
  FStanding = std::move(Standing);
}

}  // namespace tavrel
