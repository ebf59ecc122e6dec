#pragma once

#include <QDialog>

#include "MainForm.h"

namespace tavrel {

// The preview window: a borderless modal window, centred on the main window,
// that shows a job's preview picture scaled to fit. A click on the picture
// closes it; a click beside the picture does nothing.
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

}  // namespace tavrel
