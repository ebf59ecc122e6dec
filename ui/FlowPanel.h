#pragma once

#include <QMargins>
#include <QWidget>

namespace tavrel {

// A container that places its child widgets one after another from left to
// right in creation order, wrapping to a new line when the width is used up;
// lines are justified left. Each child keeps its own size; the space kept
// around a child is set with SetFlowMargins. Between BeginUpdate and EndUpdate
// nothing is laid out, so a rebuild is laid out once.
class TFlowPanel : public QWidget {
  Q_OBJECT
public:
  explicit TFlowPanel(QWidget* AParent = nullptr);

  static void SetFlowMargins(QWidget* AChild, const QMargins& AMargins);

  void BeginUpdate();
  void EndUpdate();
  bool IsUpdating() const { return FUpdateCount > 0; }
  // Lays the children out now (unless an update is open).
  void Realign();
  // The height the visible children need at the current width, margins included.
  int ContentHeight() const;

protected:
  bool event(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  int Arrange(bool AApply);
  int FUpdateCount = 0;
  bool FArranging = false;
};

}  // namespace tavrel
