#include "ClickableImage.h"

#include <QMouseEvent>
#include <QPainter>

#include <utility>

namespace tavrel {

TClickableImage::TClickableImage(QWidget* AParent) : QWidget(AParent) {}

void TClickableImage::SetPicture(const QPixmap& APicture) {
  FPicture = APicture;
  update();
}

void TClickableImage::paintEvent(QPaintEvent*) {
  if (FPicture.isNull() || width() <= 0 || height() <= 0) return;
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF Source = FPicture.deviceIndependentSize();
  QSizeF Target = Source.scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF Rect(QPointF((width() - Target.width()) / 2.0, (height() - Target.height()) / 2.0),
                    Target);
  Painter.drawPixmap(Rect, FPicture, QRectF(FPicture.rect()));
}

void TClickableImage::mousePressEvent(QMouseEvent* AEvent) {
  // Taking the press makes the release come here, so a click is complete.
  if (AEvent->button() == Qt::LeftButton) {
    FPressed = true;
    AEvent->accept();
  } else {
    QWidget::mousePressEvent(AEvent);
  }
}

void TClickableImage::mouseReleaseEvent(QMouseEvent* AEvent) {
  // Only a release that ends a press taken here is a click: a press on a
  // picture that a rebuild has freed since does not click the one now here.
  const bool Pressed = AEvent->button() == Qt::LeftButton && std::exchange(FPressed, false);
  if (Pressed && rect().contains(AEvent->position().toPoint())) emit Clicked();
  QWidget::mouseReleaseEvent(AEvent);
}

void TClickableImage::hideEvent(QHideEvent* AEvent) {
  // A picture hidden between a press and its release, as a rebuild hides the
  // entries it frees, takes no click from that press.
  FPressed = false;
  QWidget::hideEvent(AEvent);
}

void TClickableImage::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  // The second press of a double click is a double-click and never a second
  // click: the first one may have answered the job, and a rebuild may have
  // put another job's picture under the pointer since.
  if (AEvent->button() == Qt::LeftButton) {
    AEvent->accept();
    emit DoubleClicked();
    return;
  }
  QWidget::mouseDoubleClickEvent(AEvent);
}

}  // namespace tavrel
