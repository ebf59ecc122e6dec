// A job's preview: asked for by the document picture, decoded when it
// arrives and shown in its own modal window.
#include "MainForm.h"

#include <QByteArray>

#include <memory>

#include "PreviewForm.h"
#include "PrintJobActionManager.h"

namespace tavrel {

void TfrmMain::GetPreview(std::int32_t APrintJobID) { GPrintJobActionManager().GetPreview(APrintJobID); }

void TfrmMain::Preview(std::span<const std::uint8_t> APreviewStream) {
  if (APreviewStream.empty()) return;
  // The caller's bytes live only during this call; decoding is the window's work.
  const QByteArray Bytes(reinterpret_cast<const char*>(APreviewStream.data()),
                         static_cast<qsizetype>(APreviewStream.size()));
  FDispatcher->Post([this, Bytes] {
    QPixmap Picture;
    if (!Picture.loadFromData(Bytes)) return;
    FPreviewImage->SetPicture(Picture);
    FWaitingToPreview = true;
  });
}

void TfrmMain::ShowPreview() {
  const auto Form = std::make_unique<TfrmPreview>();
  Form->imgPreview->SetPicture(FPreviewImage->Picture());
  Form->exec();
}

}  // namespace tavrel
