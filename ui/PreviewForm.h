#pragma once

#include <QDialog>

#include "MainForm.h"

namespace tavrel {

// The preview window: a borderless modal window, centred on the main window
// and kept inside the free area of its screen, that shows a job's preview
// picture scaled to fit. A click on the picture closes it; a click beside the
// picture does nothing.
class TfrmPreview : public QDialog {
  Q_OBJECT
public:
  explicit TfrmPreview(QWidget* AParent = nullptr);

  void FormCreate();
  // Ends the modal display with the result OK.
  void imgPreviewClick();
  // Does the same as imgPreviewClick; no event calls it.
  void FormClick();

  TClickableImage* imgPreview = nullptr;
};

// Where a window of ASize stands: centred on AAround, moved the least needed
// to lie inside AAvailable (a screen's free area). Along a side where it is
// larger than AAvailable it keeps its size and stands at AAvailable's start.
QPoint PreviewPosition(const QRect& AAround, const QSize& ASize, const QRect& AAvailable);

}  // namespace tavrel
