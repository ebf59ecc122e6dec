// The job list's entries: job entries and message entries, with the text
// rules that decide what they show.
#include "MainForm.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QPixmapCache>

#include <algorithm>

#include "TavrelLog.h"
#include "TavrelUtils.h"

namespace tavrel {

namespace {

constexpr std::size_t cMaxShownName = 40;
constexpr int cJobListMinHeight = 100;

// The first ACount code units of a text, the whole text when it is shorter.
std::u16string_view Head(std::u16string_view AText, std::size_t ACount) {
  return AText.substr(0, std::min(ACount, AText.size()));
}

std::vector<std::u16string> ItemTexts(const QComboBox* ACombo) {
  std::vector<std::u16string> Result;
  Result.reserve(static_cast<std::size_t>(ACombo->count()));
  for (int i = 0; i < ACombo->count(); ++i) Result.push_back(ACombo->itemText(i).toStdU16String());
  return Result;
}

TElidedLabel* MakeEntryLabel(QWidget* AParent, int AX, int AY, int AW, int AH, int APixelSize) {
  auto* Label = new TElidedLabel(AParent);
  Label->setGeometry(AX, AY, AW, AH);
  Label->setFont(WindowFont(APixelSize));
  QPalette Palette = Label->palette();
  Palette.setColor(QPalette::WindowText, Qt::black);
  Label->setPalette(Palette);
  Label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A label leaves the mouse's clicks to the entry (a double-click on one
  // toggles the details); it takes only the tooltip of a text cut short.
  Label->setVisible(true);
  return Label;
}

TClickableImage* MakeEntryImage(QWidget* AParent, int AX, int AY, int AW, int AH,
                                const char* APicture, bool AClickable) {
  auto* Image = new TClickableImage(AParent);
  Image->setGeometry(AX, AY, AW, AH);
  Image->SetPicture(EntryPicture(APicture));
  // An icon without a click lets the mouse through to the entry.
  if (!AClickable) Image->setAttribute(Qt::WA_TransparentForMouseEvents);
  Image->setVisible(true);
  return Image;
}

// Keeps the job list's update bracket open for a scope, also when it is left
// by an exception.
class TUpdateBracket {
public:
  explicit TUpdateBracket(QWidget* AParent) : FList(qobject_cast<TFlowPanel*>(AParent)) {
    if (FList) FList->BeginUpdate();
  }
  ~TUpdateBracket() {
    if (FList) FList->EndUpdate();
  }
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

private:
  TFlowPanel* FList;
};

}  // namespace

std::u16string DocumentNameExtension(std::u16string_view AName) {
  const std::size_t Pos = AName.find_last_of(u"./");
  if (Pos == std::u16string_view::npos || AName[Pos] == u'/') return {};
  return std::u16string(AName.substr(Pos));
}

std::u16string ShownDocumentName(std::u16string_view AName) {
  if (AName.size() <= cMaxShownName) return std::u16string(AName);
  const std::u16string Extension = DocumentNameExtension(AName);
  const std::size_t Keep =
      Extension.size() < cMaxShownName ? cMaxShownName - Extension.size() : 0;
  return std::u16string(AName.substr(0, Keep)) + u"..." + Extension;
}

const char* MimePictureName(std::u16string_view AName) {
  const std::u16string Extension = DocumentNameExtension(AName);
  if (Extension.empty()) {
    if (SameTextAscii(Head(AName, 16), u"Microsoft Word -")) return "png_mime_word";
    if (SameTextAscii(Head(AName, 22), u"Microsoft PowerPoint -")) return "png_mime_powerpoint";
    if (SameTextAscii(Head(AName, 5), u"Libro") || SameTextAscii(Head(AName, 5), u"Mappe") ||
        SameTextAscii(Head(AName, 4), u"Book") || SameTextAscii(Head(AName, 3), u"Map"))
      return "png_mime_excel";
    return "png_mime_text";
  }
  const std::u16string_view Kind = Head(Extension, 4);
  if (SameTextAscii(Kind, u".doc")) return "png_mime_word";
  if (SameTextAscii(Kind, u".pdf")) return "png_mime_pdf";
  if (SameTextAscii(Kind, u".xls")) return "png_mime_excel";
  if (SameTextAscii(Kind, u".ppt")) return "png_mime_powerpoint";
  if (SameTextAscii(Kind, u".png") || SameTextAscii(Kind, u".bmp") ||
      SameTextAscii(Kind, u".jpg"))
    return "png_mime_image";
  return "png_mime_text";
}

int IndexOfSameText(const std::vector<std::u16string>& AItems, std::u16string_view AText) {
  for (std::size_t i = 0; i < AItems.size(); ++i)
    if (SameTextAscii(AItems[i], AText)) return static_cast<int>(i);
  return -1;
}

int CostCenterItemIndex(const TTavrelClientCostCenters& ACostCenters,
                        const std::vector<std::u16string>& AItems, std::int32_t ACostCenterID) {
  std::u16string Name;
  for (const TTavrelClientCostcenter& CostCenter : ACostCenters)
    if (CostCenter.CostCenterID == ACostCenterID) {
      Name = CostCenterName(CostCenter);
      break;
    }
  return IndexOfSameText(AItems, Name);
}

std::int32_t CostCenterIDOfItem(const TTavrelClientCostCenters& ACostCenters,
                                const std::vector<std::u16string>& AItems, int AIndex) {
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= AItems.size()) return 0;
  for (const TTavrelClientCostcenter& CostCenter : ACostCenters)
    if (SameTextAscii(CostCenterName(CostCenter), AItems[static_cast<std::size_t>(AIndex)]))
      return CostCenter.CostCenterID;
  return 0;
}

QPixmap EntryPicture(const char* AName) {
  // Every rebuild creates all entries anew; decoding each picture once keeps
  // a rebuild of many entries quick.
  const QString Key = QStringLiteral("tavrel-entry:") + QLatin1String(AName);
  QPixmap Result;
  if (QPixmapCache::find(Key, &Result)) return Result;
  Result = LoadPicture(QLatin1String(AName));
  if (!Result.isNull()) QPixmapCache::insert(Key, Result);
  return Result;
}

void FitJobListHeight(TFlowPanel* AJobList) {
  if (!AJobList) return;
  AJobList->resize(AJobList->width(), std::max(AJobList->ContentHeight(), cJobListMinHeight));
}

TPrintJobEntry::TPrintJobEntry(QWidget* AOwner) : TVirtualPrintJobEntry(AOwner) {
  FEntryHeightDetails = cHeightDetails;
  FEntryHeightNoDetails = cHeightNoDetails;
  FState = stNoDetails;
  resize(cWidth, FEntryHeightNoDetails);
  TFlowPanel::SetFlowMargins(this, cMargins);

  FMimeImage = MakeEntryImage(this, 5, 5, 50, 50, "png_mime_text", true);
  FCostCenterImage = MakeEntryImage(this, 60, 22, 19, 22, "png_costcenter", false);
  FApplySettingsImage = MakeEntryImage(this, 315, 5, 50, 50, "png_accept", true);
  FDeleteImage = MakeEntryImage(this, 370, 5, 50, 50, "png_delete", true);
  FPriceImage = MakeEntryImage(this, 60, 49, 22, 19, "png_coins", false);
  FPriceImage->setVisible(false);
  FSubmittedImage = MakeEntryImage(this, 60, 74, 16, 21, "png_time", false);
  FSubmittedImage->setVisible(false);
  FJobNameLabel = MakeEntryLabel(this, 60, 5, 248, 14, 14);
  FPriceLabel = MakeEntryLabel(this, 88, 53, 150, 14, 14);
  FPriceLabel->setVisible(false);
  FSubmittedLabel = MakeEntryLabel(this, 88, 78, 150, 14, 14);
  FSubmittedLabel->setVisible(false);
  FCostCenterComboBox = new TComboBox(this);
  FCostCenterComboBox->setGeometry(86, 22, 145, 22);
  FCostCenterComboBox->setVisible(true);

  connect(FMimeImage, &TClickableImage::Clicked, this, &TPrintJobEntry::GetPreview);
  connect(FApplySettingsImage, &TClickableImage::Clicked, this, &TPrintJobEntry::ApplySettingsClick);
  connect(FDeleteImage, &TClickableImage::Clicked, this, &TPrintJobEntry::DeleteClick);
  setVisible(true);
}

TPrintJobEntry::~TPrintJobEntry() = default;

void TPrintJobEntry::SetDocumentName(const std::u16string& AValue) {
  FDocumentName = AValue;
  SetMimeImage(FDocumentName);
  FJobNameLabel->setText(QString::fromStdU16String(ShownDocumentName(FDocumentName)));
  FJobNameLabel->SetFullText(QString::fromStdU16String(FDocumentName));
}

void TPrintJobEntry::SetMimeImage(std::u16string_view AName) {
  const char* Name = MimePictureName(AName);
  const QPixmap Picture = EntryPicture(Name);
  if (Picture.isNull()) {
    LogError(0, u"SetMimeImage --> Exception: picture resource " +
                    QString::fromLatin1(Name).toStdU16String() + u" could not be loaded");
    return;
  }
  FMimeImage->SetPicture(Picture);
}

void TPrintJobEntry::SetPrice(const std::u16string& AValue) {
  FPrice = AValue;
  FPriceLabel->setText(QString::fromStdU16String(FPrice));
}

void TPrintJobEntry::SetSubmitted(const std::u16string& AValue) {
  FSubmitted = AValue;
  FSubmittedLabel->setText(QString::fromStdU16String(FSubmitted));
}

void TPrintJobEntry::SetCostCenters(const TTavrelClientCostCenters& AValue) {
  FCostCenters = AValue;
  FCostCenterComboBox->clear();
  for (const TTavrelClientCostcenter& CostCenter : FCostCenters)
    FCostCenterComboBox->addItem(QString::fromStdU16String(CostCenterName(CostCenter)));
  FCostCenterComboBox->setCurrentIndex(-1);
}

void TPrintJobEntry::SetSelectedCostCenterID(std::int32_t AValue) {
  const int Index = CostCenterItemIndex(FCostCenters, ItemTexts(FCostCenterComboBox), AValue);
  if (Index >= 0) FCostCenterComboBox->setCurrentIndex(Index);
}

std::int32_t TPrintJobEntry::GetSelectedCostCenterID() const {
  return CostCenterIDOfItem(FCostCenters, ItemTexts(FCostCenterComboBox),
                            FCostCenterComboBox->currentIndex());
}

void TPrintJobEntry::ShowDetails() {
  resize(width(), FEntryHeightDetails);
  FPriceImage->setVisible(true);
  FPriceLabel->setVisible(true);
  FSubmittedImage->setVisible(true);
  FSubmittedLabel->setVisible(true);
  FState = stDetails;
}

void TPrintJobEntry::HideDetails() {
  resize(width(), FEntryHeightNoDetails);
  FPriceImage->setVisible(false);
  FPriceLabel->setVisible(false);
  FSubmittedImage->setVisible(false);
  FSubmittedLabel->setVisible(false);
  FState = stNoDetails;
}

void TPrintJobEntry::ShowOrHideDetails() {
  {
    TUpdateBracket Bracket(parentWidget());
    if (FState == stNoDetails) ShowDetails();
    else HideDetails();
  }
  FitJobListHeight(qobject_cast<TFlowPanel*>(parentWidget()));
}

void TPrintJobEntry::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton) {
    AEvent->accept();
    ShowOrHideDetails();
    return;
  }
  TVirtualPrintJobEntry::mouseDoubleClickEvent(AEvent);
}

void TPrintJobEntry::GetPreview() {
  if (FOnGetPreview) FOnGetPreview(FPrintJobID);
}

void TPrintJobEntry::ApplySettingsClick() {
  if (FOnSaveCostCenter) FOnSaveCostCenter(FPrintJobID, GetSelectedCostCenterID());
}

void TPrintJobEntry::DeleteClick() {
  if (FOnDelete) FOnDelete(FPrintJobID);
}

TPrintJobMessageEntry::TPrintJobMessageEntry(QWidget* AOwner, TMessageType AMessageType)
    : TPrintJobEntry(AOwner) {
  FEntryHeightDetails = cHeightDetails;
  FEntryHeightNoDetails = cHeightNoDetails;
  resize(width(), FEntryHeightNoDetails);

  FAcceptImage = MakeEntryImage(this, 315, 185, 50, 50, "png_accept", true);
  FDeclineImage = MakeEntryImage(this, 370, 185, 50, 50, "png_decline", true);
  FDeclineImage->setVisible(AMessageType == mtAcceptDecline);
  FMessageLabel = MakeEntryLabel(this, 5, 60, 415, 120, 18);
  FMessageLabel->setWordWrap(true);

  connect(FAcceptImage, &TClickableImage::Clicked, this, &TPrintJobMessageEntry::AcceptClick);
  connect(FDeclineImage, &TClickableImage::Clicked, this, &TPrintJobMessageEntry::DeclineClick);
}

TPrintJobMessageEntry::~TPrintJobMessageEntry() = default;

void TPrintJobMessageEntry::SetMessageText(const std::u16string& AValue) {
  FMessageText = AValue;
  FMessageLabel->setText(QString::fromStdU16String(FMessageText));
}

void TPrintJobMessageEntry::MoveMessageControls(int ALabelTop, int APicturesTop) {
  FMessageLabel->move(FMessageLabel->x(), ALabelTop);
  FAcceptImage->move(FAcceptImage->x(), APicturesTop);
  FDeclineImage->move(FDeclineImage->x(), APicturesTop);
}

void TPrintJobMessageEntry::ShowDetails() {
  MoveMessageControls(100, 225);
  TPrintJobEntry::ShowDetails();
}

void TPrintJobMessageEntry::HideDetails() {
  MoveMessageControls(60, 185);
  TPrintJobEntry::HideDetails();
}

void TPrintJobMessageEntry::AcceptClick() {
  if (FOnAccept) FOnAccept(PrintJobID());
}

void TPrintJobMessageEntry::DeclineClick() {
  if (FOnDecline) FOnDecline(PrintJobID());
}

}  // namespace tavrel
