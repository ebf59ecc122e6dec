#include "ClickableImage.h"

#include <QMouseEvent>
#include <QPainter>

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
  if (AEvent->button() == Qt::LeftButton) AEvent->accept();
  else QWidget::mousePressEvent(AEvent);
}

void TClickableImage::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()))
    emit Clicked();
  QWidget::mouseReleaseEvent(AEvent);
}

void TClickableImage::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton) emit DoubleClicked();
  QWidget::mouseDoubleClickEvent(AEvent);
}

}  // namespace tavrel
