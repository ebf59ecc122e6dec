/*
 * Builds a fixed-size, borderless dialog that stays on top. PreviewPosition places it centred on
 * the main window, or on the primary screen when there is none, inside that screen's free area. A
 * click on its picture ends it as accepted.
 */
#include "PreviewForm.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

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

  // Centred on the main window, but never partly off the main window's
  // screen: a window taller than the screen's free area would hide its top.
  const QScreen* Screen = frmMain ? frmMain->screen() : QGuiApplication::primaryScreen();
  QRect Around;
  if (frmMain) Around = frmMain->geometry();
  else if (Screen) Around = Screen->geometry();
  // With no main window and no screen, Around stays an empty, invalid rectangle and the dialog is
  // not moved.
  if (Around.isValid())
    move(PreviewPosition(Around, size(), Screen ? Screen->availableGeometry() : QRect()));
  FormCreate();
}

QPoint PreviewPosition(const QRect& AAround, const QSize& ASize, const QRect& AAvailable) {
  const QPoint Centred = AAround.center() - QPoint(ASize.width() / 2, ASize.height() / 2);
  if (!AAvailable.isValid()) return Centred;
  const auto Inside = [](int AStart, int ALength, int AAreaStart, int AAreaLength) {
    // For example, a height of 584 in a free area 500 high starting at y 40 stands at 40, with its
    // lower part off the area.
    if (ALength >= AAreaLength) return AAreaStart;
    return std::clamp(AStart, AAreaStart, AAreaStart + AAreaLength - ALength);
  };
  return {Inside(Centred.x(), ASize.width(), AAvailable.x(), AAvailable.width()),
          Inside(Centred.y(), ASize.height(), AAvailable.y(), AAvailable.height())};
}

void TfrmPreview::FormCreate() {}

void TfrmPreview::imgPreviewClick() { done(QDialog::Accepted); }

void TfrmPreview::FormClick() { done(QDialog::Accepted); }

}  // namespace tavrel
