#pragma once

#include <QPixmap>
#include <QWidget>

namespace tavrel {

// An image control: draws its picture scaled to fit with its proportions kept
// (pictures are made at twice the shown size, so they stay sharp on scaled
// screens), and reports clicks and double-clicks. A double click is one click
// and one double-click.
class TClickableImage : public QWidget {
  Q_OBJECT
public:
  explicit TClickableImage(QWidget* AParent = nullptr);
  void SetPicture(const QPixmap& APicture);
  const QPixmap& Picture() const { return FPicture; }

signals:
  void Clicked();
  void DoubleClicked();

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

private:
  QPixmap FPicture;
  bool FPressed = false;  // a left press was taken here and not yet released
};

}  // namespace tavrel
