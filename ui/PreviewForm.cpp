#include "PreviewForm.h"

#include <QGuiApplication>
#include <QScreen>

namespace tavrel {

namespace {
constexpr int cPreviewWidth = 421;
constexpr int cPreviewHeight = 584;
}  // namespace

TfrmPreview::TfrmPreview(QWidget* AParent) : QDialog(AParent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setFixedSize(cPreviewWidth, cPreviewHeight);
  imgPreview = new TClickableImage(this);
  imgPreview->setGeometry(65, 75, 297, 423);
  connect(imgPreview, &TClickableImage::Clicked, this, &TfrmPreview::imgPreviewClick);

  QRect Around;
  if (frmMain) Around = frmMain->geometry();
  else if (const QScreen* Screen = QGuiApplication::primaryScreen()) Around = Screen->geometry();
  if (Around.isValid()) move(Around.center() - QPoint(cPreviewWidth / 2, cPreviewHeight / 2));
  FormCreate();
}

void TfrmPreview::FormCreate() {}

void TfrmPreview::imgPreviewClick() { done(QDialog::Accepted); }

void TfrmPreview::FormClick() { done(QDialog::Accepted); }

}  // namespace tavrel
