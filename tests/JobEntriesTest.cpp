// The job list's entries: their text rules as tables, and the entries on an
// offscreen display, clicked and double-clicked through their window as a
// user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QWindow>

#include <cstdio>
#include <functional>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MainForm.h"
#include "PrintJobActionManager.h"
#include "TextConv.h"

using namespace tavrel;

namespace {

std::string Utf8(const std::u16string& AText) { return ToUtf8(AText); }

// Builds a cost-center record for the cases. It copies at most as many code units as ShortName
// holds. Because the count comes from the string_view, an inner NUL such as the one in "A\0B" is
// copied too.
TTavrelClientCostcenter CostCenter(std::int32_t AID, std::u16string_view AName) {
  TTavrelClientCostcenter Result;
  Result.CostCenterID = AID;
  for (std::size_t i = 0; i < AName.size() && i < Result.ShortName.size(); ++i)
    Result.ShortName[i] = AName[i];
  return Result;
}

std::u16string Repeat(char16_t AChar, std::size_t ACount) { return std::u16string(ACount, AChar); }

// ---------------------------------------------------------------- text rules

TEST(EntryTextRules, ShownNameKeepsTheExtensionOfALongName) {
  // ShownDocumentName keeps names of up to 40 code units whole. A longer name keeps its stem up to
  // 40 less the extension's length, then "...", then the extension. For "41 with .pdf", 40 - 4 =
  // 36 letters "a", then "...", then ".pdf". With no extension the stem keeps all 40. If the
  // extension alone is 40 or longer, no stem is left.
  const std::u16string Stem41 = Repeat(u'a', 37);  // 37 + ".pdf" = 41
  const std::u16string LongExtension = u"." + Repeat(u'e', 44);  // 45 code units
  struct TCase {
    const char* Name;
    std::u16string Document;
    std::u16string Shown;
  };
  const TCase Cases[] = {
      {"empty", u"", u""},
      {"exactly 40", Repeat(u'x', 40), Repeat(u'x', 40)},
      {"41 with .pdf", Stem41 + u".pdf", Repeat(u'a', 36) + u"....pdf"},
      {"45 without extension", Repeat(u'n', 45), Repeat(u'n', 40) + u"..."},
      {"extension longer than 40", Repeat(u'b', 5) + LongExtension, u"..." + LongExtension},
      {"extension of exactly 40", u"ab." + Repeat(u'e', 39), u"...." + Repeat(u'e', 39)},
      {"ends in a dot", Repeat(u'd', 44) + u".", Repeat(u'd', 39) + u"...."},
      {"slash after the last dot", u"dir.v2/" + Repeat(u's', 40), u"dir.v2/" + Repeat(u's', 33) + u"..."},
      {"path with an extension", u"/home/user/" + Repeat(u'r', 30) + u".docx",
       u"/home/user/" + Repeat(u'r', 24) + u"....docx"},
  };
  // Both sides go through UTF-8 so that a failing case shows readable text next to its trace name.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Utf8(ShownDocumentName(Case.Document)), Utf8(Case.Shown));
  }
}

// The cases show that a trailing dot is an extension of its own ("name." gives "."), and that any
// slash after the last dot, as in "v1.2/notes", leaves no extension at all.
TEST(EntryTextRules, ExtensionRunsFromTheLastDotUnlessASlashFollows) {
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"report.pdf", u".pdf"},  {u"archive.tar.gz", u".gz"}, {u"name.", u"."},
      {u"README", u""},          {u"v1.2/notes", u""},        {u"a/b.c", u".c"},
      {u"", u""},
  };
  for (const auto& [Name, Extension] : Cases)
    EXPECT_EQ(Utf8(DocumentNameExtension(Name)), Utf8(Extension)) << Utf8(Name);
}

// The cases pin down the rules. Extensions are matched on their first four code units regardless
// of case, so ".jpeg" (".jpe") falls to text while ".Document" (".Doc") counts as word, and ".do"
// is too short for any. Prefixes are likewise matched regardless of case. A name shorter than a
// prefix ("Boo", "Ma", "Microsoft Word" without " -") gets the text picture.
TEST(EntryTextRules, DocumentPictureByPrefixOrExtension) {
  const std::pair<std::u16string, const char*> Cases[] = {
      // Names without extension: the prefixes.
      {u"microsoft word - letter", "png_mime_word"},
      {u"Microsoft Word -", "png_mime_word"},
      {u"Microsoft Word", "png_mime_text"},
      {u"Microsoft PowerPoint - talk", "png_mime_powerpoint"},
      {u"Mapping", "png_mime_excel"},
      {u"MAPPE1", "png_mime_excel"},
      {u"Libro1", "png_mime_excel"},
      {u"book", "png_mime_excel"},
      {u"Boo", "png_mime_text"},
      {u"Ma", "png_mime_text"},
      {u"", "png_mime_text"},
      // Names with an extension: its first four code units, the dot included.
      {u"photo.JPG", "png_mime_image"},
      {u"photo.jpeg", "png_mime_text"},
      {u"scan.bmp", "png_mime_image"},
      {u"shot.Png", "png_mime_image"},
      {u"letter.docx", "png_mime_word"},
      {u"LETTER.DOC", "png_mime_word"},
      {u"a.Document", "png_mime_word"},
      {u"invoice.pdf", "png_mime_pdf"},
      {u"sheet.xlsx", "png_mime_excel"},
      {u"talk.pptx", "png_mime_powerpoint"},
      {u"anim.gif", "png_mime_text"},
      {u"notes.txt", "png_mime_text"},
      {u"short.do", "png_mime_text"},
      // A name with an extension is never tested for the prefixes.
      {u"Microsoft Word - report 1.2", "png_mime_text"},
      {u"Book.", "png_mime_text"},
      // A slash after the last dot: no extension, so the prefixes count.
      {u"Mappe.v2/sheet", "png_mime_excel"},
  };
  for (const auto& [Name, Picture] : Cases)
    EXPECT_STREQ(MimePictureName(Name), Picture) << Utf8(Name);
}

// Blanks, tabs and line breaks go from both ends. The inner NUL of "A\0B" is kept, so all three
// code units survive.
TEST(EntryTextRules, CostCenterNamesAreTrimmedOfControlCharacters) {
  const std::pair<TTavrelClientCostcenter, std::u16string> Cases[] = {
      {CostCenter(1, u"Sales"), u"Sales"},
      {CostCenter(2, u"   Sales  "), u"Sales"},
      {CostCenter(3, u"\t\r\nIT"), u"IT"},
      {CostCenter(4, std::u16string_view(u"A\0B", 3)), std::u16string(u"A\0B", 3)},
      {CostCenter(5, u""), u""},
      {CostCenter(6, u"FifteenCharsXYZ"), u"FifteenCharsXYZ"},
  };
  for (const auto& [Record, Name] : Cases) EXPECT_EQ(Utf8(CostCenterName(Record)), Utf8(Name));
}

// Choosing an item by id looks up that id's name and takes the first item equal to it regardless
// of case. Reading an item back gives the id of the first record with that name. So id 20
// ("SALES") selects item 0 and reads back as 10. An unknown id looks for an empty name, which here
// matches the blank record 30. An index of -1 reads back as 0.
TEST(EntryTextRules, CostCenterItemChoice) {
  const TTavrelClientCostCenters CaseOnly = {CostCenter(10, u"  Sales"), CostCenter(20, u"SALES")};
  const TTavrelClientCostCenters WithBlankName = {CostCenter(10, u"Sales"), CostCenter(30, u"   ")};
  const TTavrelClientCostCenters Ordinary = {CostCenter(10, u"Sales"), CostCenter(20, u"Admin")};
  struct TCase {
    const char* Name;
    TTavrelClientCostCenters List;
    std::int32_t SelectID;
    int Index;                // item selected for SelectID, -1 none
    std::int32_t IDOfIndex;   // id read back from that item
  };
  const TCase Cases[] = {
      {"empty list", {}, 10, -1, 0},
      {"plain match", Ordinary, 20, 1, 20},
      {"unknown id", Ordinary, 99, -1, 0},
      {"names differing in case select the first", CaseOnly, 20, 0, 10},
      {"unknown id selects an empty name", WithBlankName, 99, 1, 30},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The items are built from the trimmed names, as the entry's combo box shows them.
    std::vector<std::u16string> Items;
    for (const TTavrelClientCostcenter& Record : Case.List) Items.push_back(CostCenterName(Record));
    const int Index = CostCenterItemIndex(Case.List, Items, Case.SelectID);
    EXPECT_EQ(Index, Case.Index);
    EXPECT_EQ(CostCenterIDOfItem(Case.List, Items, Index), Case.IDOfIndex);
  }
}

// ------------------------------------------------------------------ entries

// A shown window holding a job list, so that clicks go through the window
// and reach whatever control lies under the mouse.
class EntryTest : public ::testing::Test {
protected:
  // The host must be exposed before any test sends mouse events to its window handle. The list
  // starts 100 high, and Add refits it.
  void SetUp() override {
    Host = std::make_unique<QWidget>();
    Host->resize(450, 800);
    List = new TFlowPanel(Host.get());
    List->setGeometry(0, 0, 450, 100);
    Host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Host.get(), 20000));
  }

  // The entry is made between BeginUpdate and EndUpdate, and the list height is fitted afterwards.
  // Positions read after Add, such as a second entry at y 75, are therefore the laid-out ones.
  template <typename TEntry, typename... TArgs>
  TEntry* Add(TArgs... AArgs) {
    List->BeginUpdate();
    auto* Entry = new TEntry(List, AArgs...);
    List->EndUpdate();
    FitJobListHeight(List);
    return Entry;
  }

  // Points are mapped into the host because the QTest calls below take coordinates in the window.
  QPoint InWindow(QWidget* AWidget, QPoint APoint) const { return AWidget->mapTo(Host.get(), APoint); }
  QPoint CentreOf(QWidget* AWidget) const { return InWindow(AWidget, AWidget->rect().center()); }

  // The click goes to the window, not to a widget, so Qt delivers it to whatever child lies at the
  // point. An overlapping or hidden control therefore changes the outcome as it would for a user.
  void Click(QPoint AWindowPoint) {
    QTest::mouseClick(Host->windowHandle(), Qt::LeftButton, {}, AWindowPoint);
  }
  void DoubleClick(QPoint AWindowPoint) {
    QTest::mouseDClick(Host->windowHandle(), Qt::LeftButton, {}, AWindowPoint);
  }

  // Which event an entry raised, and with what.
  struct TRaised {
    // Events that carry no cost center, such as preview and delete, leave CostCenterID at 0, and
    // accept, decline, preview and delete all compare against that 0.
    std::string Event;
    std::int32_t PrintJobID = 0;
    std::int32_t CostCenterID = 0;
  };
  void Wire(TPrintJobEntry* AEntry) {
    AEntry->SetOnGetPreview([this](std::int32_t AID) { Raised.push_back({"preview", AID}); });
    AEntry->SetOnDelete([this](std::int32_t AID) { Raised.push_back({"delete", AID}); });
    AEntry->SetOnSaveCostCenter(
        [this](std::int32_t AID, std::int32_t ACC) { Raised.push_back({"save", AID, ACC}); });
    // Only message entries have accept and decline handlers, so plain job entries skip them.
    if (auto* Message = dynamic_cast<TPrintJobMessageEntry*>(AEntry)) {
      Message->SetOnAccept([this](std::int32_t AID) { Raised.push_back({"accept", AID}); });
      Message->SetOnDecline([this](std::int32_t AID) { Raised.push_back({"decline", AID}); });
    }
  }

  std::unique_ptr<QWidget> Host;
  TFlowPanel* List = nullptr;
  std::vector<TRaised> Raised;
};

// One expected control: its geometry inside the entry and whether it would be visible once its
// parent is shown.
struct TControlLayout {
  const char* Name;
  QWidget* Control;
  QRect Geometry;
  bool Visible;
};

void ExpectLayout(const std::vector<TControlLayout>& AControls) {
  for (const TControlLayout& Item : AControls) {
    SCOPED_TRACE(Item.Name);
    EXPECT_EQ(Item.Control->geometry(), Item.Geometry);
    // isVisibleTo the parent ignores whether the host window itself is shown, so only the entry's
    // own hide and show decisions are checked.
    EXPECT_EQ(Item.Control->isVisibleTo(Item.Control->parentWidget()), Item.Visible);
  }
}

// Of these controls, the coins, time, price and submitted ones appear only with details; the rest
// are always visible at the same geometry.
std::vector<TControlLayout> JobEntryLayout(TPrintJobEntry* AEntry, bool ADetails) {
  return {
      {"mime", AEntry->MimeImage(), QRect(5, 5, 50, 50), true},
      {"cost-center icon", AEntry->CostCenterImage(), QRect(60, 22, 19, 22), true},
      {"apply", AEntry->ApplySettingsImage(), QRect(315, 5, 50, 50), true},
      {"delete", AEntry->DeleteImage(), QRect(370, 5, 50, 50), true},
      {"coins", AEntry->PriceImage(), QRect(60, 49, 22, 19), ADetails},
      {"time", AEntry->SubmittedImage(), QRect(60, 74, 16, 21), ADetails},
      {"name", AEntry->JobNameLabel(), QRect(60, 5, 248, 14), true},
      {"price", AEntry->PriceLabel(), QRect(88, 53, 150, 14), ADetails},
      {"submitted", AEntry->SubmittedLabel(), QRect(88, 78, 150, 14), ADetails},
      {"combo", AEntry->CostCenterComboBox(), QRect(86, 22, 145, 22), true},
  };
}

// Details push the message label and the accept and decline pictures down by 40 (60 to 100, and
// 185 to 225). This matches the entry growing from 240 to 280.
std::vector<TControlLayout> MessageEntryLayout(TPrintJobMessageEntry* AEntry, bool ADetails,
                                               bool ADecline) {
  std::vector<TControlLayout> Result = JobEntryLayout(AEntry, ADetails);
  const int PicturesTop = ADetails ? 225 : 185;
  Result.push_back({"message", AEntry->MessageLabel(), QRect(5, ADetails ? 100 : 60, 415, 120), true});
  Result.push_back({"accept", AEntry->AcceptImage(), QRect(315, PicturesTop, 50, 50), true});
  Result.push_back({"decline", AEntry->DeclineImage(), QRect(370, PicturesTop, 50, 50), ADecline});
  return Result;
}

bool ShowsPicture(TClickableImage* AImage, const char* AName) {
  // Equal cache keys mean the same loaded picture as EntryPicture returns. The null check keeps a
  // match between two null pictures from passing.
  return AImage->Picture().cacheKey() == EntryPicture(AName).cacheKey() && !AImage->Picture().isNull();
}

TEST_F(EntryTest, ANewJobEntry) {
  auto* Entry = Add<TPrintJobEntry>();
  // The entry starts at (5, 5) with its controls laid out without details.
  EXPECT_EQ(Entry->size(), QSize(425, 60));
  EXPECT_EQ(Entry->pos(), QPoint(5, 5));
  EXPECT_EQ(Entry->State(), stNoDetails);
  ExpectLayout(JobEntryLayout(Entry, false));
  EXPECT_TRUE(ShowsPicture(Entry->MimeImage(), "png_mime_text"));
  EXPECT_TRUE(ShowsPicture(Entry->ApplySettingsImage(), "png_accept"));
  EXPECT_TRUE(ShowsPicture(Entry->DeleteImage(), "png_delete"));
  EXPECT_TRUE(Entry->JobNameLabel()->text().isEmpty());
  EXPECT_EQ(Entry->CostCenterComboBox()->count(), 0);
  EXPECT_EQ(Entry->CostCenterComboBox()->currentIndex(), -1);
  EXPECT_EQ(Entry->JobNameLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));

  // Unassigned events: clicks do nothing.
  Click(CentreOf(Entry->ApplySettingsImage()));
  // Nothing is wired yet, so these clicks must pass without any handler to call.
  Click(CentreOf(Entry->DeleteImage()));
  Click(CentreOf(Entry->MimeImage()));

  Wire(Entry);
  // With no cost center chosen, save carries 0 for both the job and the cost center.
  Click(CentreOf(Entry->ApplySettingsImage()));
  ASSERT_EQ(Raised.size(), 1u);
  EXPECT_EQ(Raised[0].Event, "save");
  EXPECT_EQ(Raised[0].PrintJobID, 0);
  EXPECT_EQ(Raised[0].CostCenterID, 0);
}

TEST_F(EntryTest, SetDocumentNameShowsTheShortNameAndItsPicture) {
  auto* Entry = Add<TPrintJobEntry>();
  const std::u16string Name = Repeat(u'q', 50) + u".PDF";
  // 50 letters "q" plus ".PDF" is 54 code units, so 36 letters remain before "...", and the
  // upper-case extension still picks the pdf picture.
  Entry->SetDocumentName(Name);
  EXPECT_EQ(Entry->DocumentName(), Name);
  EXPECT_EQ(Entry->JobNameLabel()->text().toStdU16String(), Repeat(u'q', 36) + u"....PDF");
  EXPECT_TRUE(ShowsPicture(Entry->MimeImage(), "png_mime_pdf"));
  // An empty name clears the label and falls back to the text picture.
  Entry->SetDocumentName(u"");
  EXPECT_TRUE(Entry->JobNameLabel()->text().isEmpty());
  EXPECT_TRUE(ShowsPicture(Entry->MimeImage(), "png_mime_text"));
}

TEST_F(EntryTest, PicturesRaiseTheirEventsWithTheJobId) {
  auto* Entry = Add<TPrintJobMessageEntry>(mtAcceptDecline);
  Entry->SetPrintJobID(42);
  Entry->SetCostCenters({CostCenter(5, u"Sales"), CostCenter(6, u"Admin")});
  // Only save carries the selected cost center, 6 here; every other picture reports 0.
  Entry->SetSelectedCostCenterID(6);
  Wire(Entry);
  struct TCase {
    const char* Event;
    QWidget* Picture;
    std::int32_t CostCenterID;
  };
  const TCase Cases[] = {
      {"preview", Entry->MimeImage(), 0},    {"save", Entry->ApplySettingsImage(), 6},
      {"delete", Entry->DeleteImage(), 0},   {"accept", Entry->AcceptImage(), 0},
      {"decline", Entry->DeclineImage(), 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Event);
    Raised.clear();
    Click(CentreOf(Case.Picture));
    ASSERT_EQ(Raised.size(), 1u);
    EXPECT_EQ(Raised[0].Event, Case.Event);
    EXPECT_EQ(Raised[0].PrintJobID, 42);
    EXPECT_EQ(Raised[0].CostCenterID, Case.CostCenterID);
  }
  // Icons and labels raise nothing on a single click.
  Raised.clear();
  // These three controls raise no event on a single click, even though Wire has set every handler.
  Click(CentreOf(Entry->CostCenterImage()));
  Click(CentreOf(Entry->JobNameLabel()));
  Click(CentreOf(Entry->MessageLabel()));
  EXPECT_TRUE(Raised.empty());
}

TEST_F(EntryTest, APressThatLeavesThePictureIsNoClick) {
  auto* Entry = Add<TPrintJobEntry>();
  Wire(Entry);
  // The press lands on the delete picture, but the release is at (200, 50) in the entry, outside
  // it.
  QTest::mousePress(Host->windowHandle(), Qt::LeftButton, {}, CentreOf(Entry->DeleteImage()));
  QTest::mouseRelease(Host->windowHandle(), Qt::LeftButton, {}, InWindow(Entry, QPoint(200, 50)));
  EXPECT_TRUE(Raised.empty());
}

// A double click is one click and a double-click; the second press never
// makes a click of its own, on the same entry or on one that a rebuild put
// under the pointer in the meantime.
TEST_F(EntryTest, ADoubleClickOnAPictureActsOnceOnTheJobUnderThePointer) {
  struct TCase {
    const char* Name;
    bool Message;         // the accept picture of a message entry, else a job entry's delete picture
    bool RebuildBetween;  // between the first click and the second press
  };
  const TCase Cases[] = {
      {"delete", false, false},
      {"accept", true, false},
      {"delete, rebuilt between the clicks", false, true},
      {"accept, rebuilt between the clicks", true, true},
  };
  QWindow* Window = Host->windowHandle();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Raised.clear();
    // Each call makes a fresh entry for the given job, wires it and returns the picture to click,
    // so the rebuilt case puts job 2's picture at the same point.
    const auto Make = [&](std::int32_t AID) -> QWidget* {
      TPrintJobEntry* Entry = Case.Message ? Add<TPrintJobMessageEntry>(mtAcceptDecline) : Add<TPrintJobEntry>();
      Entry->SetPrintJobID(AID);
      Wire(Entry);
      return Case.Message ? static_cast<TPrintJobMessageEntry*>(Entry)->AcceptImage() : Entry->DeleteImage();
    };
    const QPoint Point = CentreOf(Make(1));
    if (!Case.RebuildBetween) {
      DoubleClick(Point);
    } else {
      QTest::mouseClick(Window, Qt::LeftButton, {}, Point);
      // The cleared list places the new entry in the first slot, at the same point as the old one.
      List->Clear();  // as the job list's rebuild: job 2 takes the first place
      ASSERT_EQ(CentreOf(Make(2)), Point);
      // The second press follows the first within the double-click time.
      QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
      QTest::mouseClick(Window, Qt::LeftButton, {}, Point);
    }
    std::vector<std::pair<std::string, std::int32_t>> Events;
    for (const TRaised& Item : Raised) Events.emplace_back(Item.Event, Item.PrintJobID);
    // In every case the single expected event names job 1. Job 2, now under the pointer at the
    // second press, must raise nothing.
    EXPECT_EQ(Events, (std::vector<std::pair<std::string, std::int32_t>>{{Case.Message ? "accept" : "delete", 1}}));
    List->Clear();
  }
}

// A press on one picture and a release after a rebuild that freed the entry,
// or only hid it to free it later, is no click: neither on the old job nor on
// the one now under the pointer.
TEST_F(EntryTest, APressBeforeARebuildAndAReleaseAfterItIsNoClick) {
  struct TCase {
    const char* Name;
    bool Free;
  };
  QWindow* Window = Host->windowHandle();
  for (const TCase& Case : {TCase{"freed", true}, TCase{"hidden", false}}) {
    SCOPED_TRACE(Case.Name);
    Raised.clear();
    auto* Entry = Add<TPrintJobEntry>();
    Entry->SetPrintJobID(1);
    Wire(Entry);
    const QPoint Point = CentreOf(Entry->DeleteImage());
    QTest::mousePress(Window, Qt::LeftButton, {}, Point);
    // Freed entries leave through Clear. The hidden entry stays alive, and the list lays out again
    // without it.
    if (Case.Free) {
      List->Clear();
    } else {
      List->BeginUpdate();
      Entry->hide();
      List->EndUpdate();
    }
    Entry = Add<TPrintJobEntry>();
    Entry->SetPrintJobID(2);
    Wire(Entry);
    ASSERT_EQ(CentreOf(Entry->DeleteImage()), Point);
    QTest::mouseRelease(Window, Qt::LeftButton, {}, Point);
    EXPECT_TRUE(Raised.empty());
    // The next click is one.
    Click(Point);
    ASSERT_EQ(Raised.size(), 1u);
    EXPECT_EQ(Raised[0].PrintJobID, 2);
    List->Clear();
  }
}

TEST_F(EntryTest, CostCenterChoiceWithBlanksAndCase) {
  auto* Entry = Add<TPrintJobEntry>();
  // "   Sales" is shown trimmed as "Sales", and the two names differ only in case.
  TTavrelClientCostCenters Mine = {CostCenter(10, u"   Sales"), CostCenter(20, u"SALES")};
  Entry->SetCostCenters(Mine);
  Mine[0].CostCenterID = 99;  // the entry keeps its own copy
  QComboBox* Combo = Entry->CostCenterComboBox();
  ASSERT_EQ(Combo->count(), 2);
  EXPECT_EQ(Combo->itemText(0), QStringLiteral("Sales"));
  EXPECT_EQ(Combo->itemText(1), QStringLiteral("SALES"));
  EXPECT_EQ(Combo->currentIndex(), -1);
  EXPECT_EQ(Entry->GetSelectedCostCenterID(), 0);

  Entry->SetSelectedCostCenterID(20);
  // Id 20's name "SALES" matches "Sales" regardless of case, so the first item is chosen and reads
  // back as 10.
  EXPECT_EQ(Combo->currentIndex(), 0);
  EXPECT_EQ(Entry->GetSelectedCostCenterID(), 10);
  Entry->SetSelectedCostCenterID(77);  // unknown: the selection stays
  EXPECT_EQ(Combo->currentIndex(), 0);

  // The user's pick of the second item still reads as the first name's id.
  Combo->setCurrentIndex(1);
  EXPECT_EQ(Entry->SelectedCostCenterID(), 10);

  // With an empty list any id selects nothing and reads back as 0.
  Entry->SetCostCenters({});
  EXPECT_EQ(Combo->count(), 0);
  Entry->SetSelectedCostCenterID(10);
  EXPECT_EQ(Combo->currentIndex(), -1);
  EXPECT_EQ(Entry->GetSelectedCostCenterID(), 0);
}

TEST_F(EntryTest, DoubleClicksToggleTheDetailsAndTheListFollows) {
  auto* Entry = Add<TPrintJobEntry>();
  auto* Below = Add<TPrintJobEntry>();
  // The numbers fit 5 above the first entry, 10 between entries and 5 below the last. The second
  // entry sits at 5 + 60 + 10 = 75, and the list height is 75 + 60 + 5 = 140.
  EXPECT_EQ(Below->y(), 75);
  EXPECT_EQ(List->height(), 140);

  // On an empty spot of the entry, then on its name label.
  DoubleClick(InWindow(Entry, QPoint(270, 50)));
  EXPECT_EQ(Entry->State(), stDetails);
  EXPECT_EQ(Entry->height(), 100);
  ExpectLayout(JobEntryLayout(Entry, true));
  EXPECT_EQ(Below->y(), 115);
  EXPECT_EQ(List->height(), 180);

  DoubleClick(CentreOf(Entry->JobNameLabel()));
  EXPECT_EQ(Entry->State(), stNoDetails);
  EXPECT_EQ(Entry->height(), 60);
  ExpectLayout(JobEntryLayout(Entry, false));
  EXPECT_EQ(Below->y(), 75);
  EXPECT_EQ(List->height(), 140);
}

TEST_F(EntryTest, DetailsCallsAreIdempotentAndStateIsStoredOnly) {
  auto* Entry = Add<TPrintJobEntry>();
  Entry->ShowDetails();
  Entry->ShowDetails();
  EXPECT_EQ(Entry->height(), 100);
  ExpectLayout(JobEntryLayout(Entry, true));

  Entry->HideDetails();
  // SetState only records the state and leaves the layout as it is, so the entry stays 60 high.
  Entry->SetState(stDetails);
  EXPECT_EQ(Entry->height(), 60);
  ExpectLayout(JobEntryLayout(Entry, false));
  // The next double-click acts on the written state: it hides.
  Entry->ShowOrHideDetails();
  EXPECT_EQ(Entry->State(), stNoDetails);
  EXPECT_EQ(Entry->height(), 60);
  Entry->ShowOrHideDetails();
  EXPECT_EQ(Entry->height(), 100);
}

TEST_F(EntryTest, MessageEntryLayouts) {
  struct TCase {
    const char* Name;
    TMessageType Kind;
    bool Decline;
  };
  for (const TCase& Case : {TCase{"accept and decline", mtAcceptDecline, true},
                            TCase{"accept only", mtAccept, false}}) {
    SCOPED_TRACE(Case.Name);
    Raised.clear();
    auto* Entry = Add<TPrintJobMessageEntry>(Case.Kind);
    Wire(Entry);
    // Message entries start 240 high, with the message label between the job row and the accept
    // and decline pictures.
    EXPECT_EQ(Entry->size(), QSize(425, 240));
    ExpectLayout(MessageEntryLayout(Entry, false, Case.Decline));
    EXPECT_TRUE(ShowsPicture(Entry->AcceptImage(), "png_accept"));
    EXPECT_TRUE(ShowsPicture(Entry->DeclineImage(), "png_decline"));
    EXPECT_TRUE(Entry->MessageLabel()->wordWrap());

    Entry->ShowDetails();
    Entry->ShowDetails();
    EXPECT_EQ(Entry->height(), 280);
    ExpectLayout(MessageEntryLayout(Entry, true, Case.Decline));

    // A double-click on the message returns it to the first layout.
    DoubleClick(CentreOf(Entry->MessageLabel()));
    EXPECT_EQ(Entry->height(), 240);
    EXPECT_EQ(Entry->State(), stNoDetails);
    ExpectLayout(MessageEntryLayout(Entry, false, Case.Decline));

    // Where the decline picture is or would be.
    Click(InWindow(Entry, QPoint(395, 210)));
    if (Case.Decline) {
      ASSERT_EQ(Raised.size(), 1u);
      EXPECT_EQ(Raised[0].Event, "decline");
    } else {
      EXPECT_TRUE(Raised.empty());
    }
    // The entry is freed before the next case adds its own.
    delete Entry;
  }
}

TEST_F(EntryTest, MessageTextIsShownAsReceived) {
  auto* Entry = Add<TPrintJobMessageEntry>(mtAcceptDecline);
  const std::u16string Text = u"  Print 40 pages in colour?\r\nCost: 4,00 \u20ac ";
  // Leading and trailing blanks, CR LF and the euro sign are all kept unchanged in both the stored
  // text and the label.
  Entry->SetMessageText(Text);
  EXPECT_EQ(Entry->MessageText(), Text);
  EXPECT_EQ(Entry->MessageLabel()->text().toStdU16String(), Text);
}

TEST_F(EntryTest, EveryEntryOfATallListCanBeScrolledTo) {
  for (int i = 0; i < 4; ++i) Add<TPrintJobMessageEntry>(mtAcceptDecline)->ShowDetails();
  auto* Last = Add<TPrintJobEntry>();
  FitJobListHeight(List);
  EXPECT_GE(List->height(), Last->geometry().bottom() + 1 + 5);
  // Each detailed message entry takes 280 + 10, and the last job entry with its margins takes 5 +
  // 60 + 5 = 70. The 5 above the first entry is part of that 70 count, giving 4 * 290 + 70 = 1230.
  EXPECT_EQ(List->height(), 4 * 290 + 70);
}

// ------------------------------------------------------- texts that fit

// The tooltip a user gets when resting the pointer on AWidget; empty when none.
QString ToolTipOf(QWidget* AWidget) {
  // Any earlier tooltip is hidden first, and the code waits until it is gone. A visible tooltip
  // afterwards therefore comes from this help event.
  QToolTip::hideText();
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 20000));
  const QPoint Inside = AWidget->rect().center();
  QHelpEvent Event(QEvent::ToolTip, Inside, AWidget->mapToGlobal(Inside));
  QApplication::sendEvent(AWidget, &Event);
  if (!QToolTip::isVisible()) return QString();
  const QString Text = QToolTip::text();
  // Rich-text tooltips are turned into plain text so they compare with the raw strings the cases
  // expect.
  return Qt::mightBeRichText(Text) ? QTextDocumentFragment::fromHtml(Text).toPlainText() : Text;
}

TEST(WindowFontTest, PrefersTahomaAndWineShipsOne) {
  if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")) &&
      !QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
    GTEST_SKIP() << "no Tahoma installed (Debian's fonts-wine has one)";
  // WindowFont must resolve to Tahoma whenever the font file or the family is present.
  EXPECT_EQ(QFontInfo(WindowFont(14)).family(), QStringLiteral("Tahoma"));
}

TEST_F(EntryTest, TextsThatDoNotFitAreCutWithDotsAndShownWholeInATooltip) {
  auto* Entry = Add<TPrintJobMessageEntry>(mtAcceptDecline);
  Entry->ShowDetails();
  // The first name uses 15 wide letters so that it cannot fit the combo box, while "Sales" can.
  Entry->SetCostCenters({CostCenter(1, u"WWWWWWWWWWWWWWW"), CostCenter(2, u"Sales")});
  // The main window is made only for its balance label, which the balance case fills.
  TfrmMain Window;
  std::u16string LongMessage;
  for (int i = 0; i < 40; ++i) LongMessage += u"Please collect your print at the desk. ";
  const std::u16string LongWord = Repeat(u'x', 300);

  struct TCase {
    const char* Name;
    std::function<void()> Set;
    QWidget* Control;
    std::u16string Whole;  // what the tooltip shows
  };
  const TCase Cases[] = {
      {"a shortened name", [&] { Entry->SetDocumentName(u"An extremely long document name that is cut.pdf"); },
       Entry->JobNameLabel(), u"An extremely long document name that is cut.pdf"},
      {"a name of 38 wide letters", [&] { Entry->SetDocumentName(Repeat(u'W', 38)); }, Entry->JobNameLabel(),
       Repeat(u'W', 38)},
      {"a price", [&] { Entry->SetPrice(u"1.234.567,89 EUR incl. 19 % VAT"); }, Entry->PriceLabel(),
       u"1.234.567,89 EUR incl. 19 % VAT"},
      {"a submission time", [&] { Entry->SetSubmitted(u"Wednesday, 12 December 2026 09:14:33"); },
       Entry->SubmittedLabel(), u"Wednesday, 12 December 2026 09:14:33"},
      {"a balance", [&] { Window.lblBalance->setText(QStringLiteral("1.234.567.890,12 EUR (budget)")); },
       Window.lblBalance, u"1.234.567.890,12 EUR (budget)"},
      {"a long message", [&] { Entry->SetMessageText(LongMessage); }, Entry->MessageLabel(), LongMessage},
      {"a message of one long word", [&] { Entry->SetMessageText(LongWord); }, Entry->MessageLabel(), LongWord},
      {"a cost-center name", [&] { Entry->SetSelectedCostCenterID(1); }, Entry->CostCenterComboBox(),
       Repeat(u'W', 15)},
  };
  // The cases run in order on one entry. Each one sets a text too wide for its control and
  // requires three things: every shown line fits the control's width, the last line ends in "...",
  // and the tooltip shows the whole text.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Case.Set();
    QStringList Lines;
    int Width = 0;
    if (auto* Label = qobject_cast<TElidedLabel*>(Case.Control)) {
      Lines = Label->ShownLines();
      Width = Label->contentsRect().width();
      ASSERT_TRUE(Label->IsElided());
    } else {
      auto* Combo = qobject_cast<TComboBox*>(Case.Control);
      ASSERT_NE(Combo, nullptr);
      Lines = {Combo->ShownText()};
      // For the combo box the room for text is its width less fixed amounts of 4 and 23 pixels.
      Width = Combo->width() - 4 - 23;
    }
    const QFontMetricsF Metrics(Case.Control->font());
    for (const QString& Line : Lines) EXPECT_LE(Metrics.horizontalAdvance(Line), Width) << Line.toStdString();
    ASSERT_FALSE(Lines.isEmpty());
    EXPECT_TRUE(Lines.back().endsWith(QStringLiteral("...")));
    EXPECT_EQ(ToolTipOf(Case.Control).toStdU16String(), Case.Whole);
  }
  // A long word is broken between letters, not cut off at the label's edge.
  Entry->SetMessageText(LongWord);
  EXPECT_GT(Entry->MessageLabel()->ShownLines().size(), 1);
  // The shown lines, joined and without the final "...", must be a prefix of the word, so breaking
  // drops no letters.
  EXPECT_TRUE(LongWord.starts_with(Entry->MessageLabel()->ShownLines().join(QString()).chopped(3).toStdU16String()));

  // Texts that fit are shown whole, without a tooltip.
  Entry->SetDocumentName(u"report.pdf");
  Entry->SetMessageText(u"Print it?");
  // Selecting id 2 shows "Sales", which fits and so brings no tooltip.
  Entry->SetSelectedCostCenterID(2);
  for (QWidget* Control : {static_cast<QWidget*>(Entry->JobNameLabel()), static_cast<QWidget*>(Entry->MessageLabel()),
                           static_cast<QWidget*>(Entry->CostCenterComboBox())})
    EXPECT_TRUE(ToolTipOf(Control).isEmpty());
  EXPECT_EQ(Entry->JobNameLabel()->ShownLines(), QStringList{QStringLiteral("report.pdf")});
}

// Rows of AImage that hold ink: pixels far from the background.
std::pair<int, int> InkRows(const QImage& AImage, QColor ABackground) {
  // Top and Bottom stay -1 when no pixel differs from the background by more than 60 in lightness.
  int Top = -1, Bottom = -1;
  for (int Y = 0; Y < AImage.height(); ++Y)
    for (int X = 0; X < AImage.width(); ++X) {
      const QColor Pixel = AImage.pixelColor(X, Y);
      if (std::abs(Pixel.lightness() - ABackground.lightness()) > 60) {
        if (Top < 0) Top = Y;
        Bottom = Y;
        // One hit is enough to mark a row, so the rest of that row is skipped.
        break;
      }
    }
  return {Top, Bottom};
}

TEST_F(EntryTest, LowLabelsShowTheirDescendersWhole) {
  auto* Entry = Add<TPrintJobEntry>();
  Entry->ShowDetails();
  TfrmMain Window;
  struct TCase {
    const char* Name;
    TElidedLabel* Label;
    QColor Background;
  };
  const TCase Cases[] = {
      {"name", Entry->JobNameLabel(), Qt::white},
      {"price", Entry->PriceLabel(), Qt::white},
      {"submitted", Entry->SubmittedLabel(), Qt::white},
      {"connection state", Window.lblConnectionState, Qt::red},
  };
  const QString Text = QStringLiteral("Typing gjpqy");
  // Each label is checked at device pixel ratios 1 and 1.5, since scaling can move glyph rows
  // against the 14-pixel height.
  for (const qreal Ratio : {1.0, 1.5}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + " at " + std::to_string(Ratio));
      ASSERT_EQ(Case.Label->height(), 14);
      Case.Label->setText(Text);
      // The same text drawn with room to spare: its ink from the top of the
      // "T" to the bottom of the descenders.
      QImage Free((QSizeF(300, 60) * Ratio).toSize(), QImage::Format_RGB32);
      Free.setDevicePixelRatio(Ratio);
      Free.fill(Case.Background);
      {
        QPainter Painter(&Free);
        Painter.setFont(Case.Label->font());
        Painter.setPen(Case.Label->palette().color(QPalette::WindowText));
        Painter.drawText(QPointF(2, 30), Text);
      }
      QImage Drawn((QSizeF(Case.Label->size()) * Ratio).toSize(), QImage::Format_RGB32);
      Drawn.setDevicePixelRatio(Ratio);
      Drawn.fill(Case.Background);
      Case.Label->render(&Drawn, QPoint(), QRegion(), QWidget::DrawChildren);
      const auto [FreeTop, FreeBottom] = InkRows(Free, Case.Background);
      const auto [Top, Bottom] = InkRows(Drawn, Case.Background);
      ASSERT_GE(FreeTop, 0);
      ASSERT_GE(Top, 0) << "nothing drawn";
      // If the label clips its descenders, its ink span comes out shorter than the free one.
      EXPECT_GE(Bottom - Top, FreeBottom - FreeTop)
          << "the ink is cut: rows " << Top << " to " << Bottom << " of " << Drawn.height();
    }
  }
}

}  // namespace
