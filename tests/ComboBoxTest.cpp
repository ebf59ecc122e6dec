// The window's combo box: its drop-down list shows the highlighted item
// readably, offscreen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>

#include "ComboBox.h"

using namespace tavrel;

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines
// define them; 4.5 is their least ratio for normal text.
double Luminance(QColor AColor) {
  const auto Channel = [](double AValue) {
    return AValue <= 0.03928 ? AValue / 12.92 : std::pow((AValue + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * Channel(AColor.redF()) + 0.7152 * Channel(AColor.greenF()) + 0.0722 * Channel(AColor.blueF());
}

double Contrast(QColor A, QColor B) {
  const double LA = Luminance(A), LB = Luminance(B);
  return (std::max(LA, LB) + 0.05) / (std::min(LA, LB) + 0.05);
}

// The contrast between a row's background (its most frequent colour) and its
// text (the colour that differs most from the background).
double RowContrast(const QImage& AImage, const QRect& ARow) {
  std::map<QRgb, int> Counts;
  for (int Y = ARow.top(); Y <= ARow.bottom(); ++Y)
    for (int X = ARow.left(); X <= ARow.right(); ++X) ++Counts[AImage.pixel(X, Y)];
  const QColor Background(std::max_element(Counts.begin(), Counts.end(), [](const auto& A, const auto& B) {
                            return A.second < B.second;
                          })->first);
  double Best = 1;
  for (const auto& [Pixel, Count] : Counts) Best = std::max(Best, Contrast(Background, QColor(Pixel)));
  return Best;
}

TEST(ComboBoxTest, TheDropDownShowsTheHighlightedItemReadably) {
  QWidget Host;
  Host.resize(450, 300);
  auto* Combo = new TComboBox(&Host);
  Combo->setGeometry(86, 22, 145, 22);
  Combo->addItems({QStringLiteral("Marketing"), QStringLiteral("Sales"), QStringLiteral("Research")});
  Combo->setCurrentIndex(0);
  Host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Host, 20000));

  Combo->showPopup();
  QAbstractItemView* View = Combo->view();
  ASSERT_TRUE(QTest::qWaitFor([&] { return View->isVisible(); }, 20000));
  for (int Row = 0; Row < Combo->count(); ++Row) {
    SCOPED_TRACE(Combo->itemText(Row).toStdString());
    View->setCurrentIndex(View->model()->index(Row, 0));
    const QImage Image = View->viewport()->grab().toImage().scaled(View->viewport()->size());
    const QRect Highlighted = View->visualRect(View->model()->index(Row, 0)).intersected(Image.rect());
    ASSERT_FALSE(Highlighted.isEmpty());
    EXPECT_GE(RowContrast(Image, Highlighted), 4.5);
  }
  Combo->hidePopup();
}

}  // namespace
