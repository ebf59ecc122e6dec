/*
 * Draws the combo box in code instead of through the style. paintEvent picks one of three looks
 * from the option state, fills a rounded gradient box, centres the shared arrow picture in the
 * right inset and draws the current text clipped to the text inset. ShownText shortens the text to
 * that same area, and event shows the whole text as a tooltip only when the two differ. showPopup
 * sets the list's highlight colours each time before the list opens.
 */
#include "ComboBox.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleOptionComboBox>
#include <QToolTip>
#include <QWheelEvent>

#include "ElidedLabel.h"
#include "StyledPanel.h"

namespace tavrel {

namespace {

constexpr qreal cCornerRadius = 5;
// The right inset also sets the arrow's area: a 200-pixel-wide box puts the arrow area at x 177 to
// 199 and leaves 173 pixels for text from x 4.
constexpr QMargins cTextInset(4, 3, 23, 3);
constexpr QSize cArrowSize(11, 9);

struct TLook {
  QColor Top;
  QColor Bottom;
  QColor Outline;
};

const TLook cNormal{QColor(0xff, 0xff, 0xff), QColor(0xe9, 0xe9, 0xe9), TStyledPanel::cOutline};
const TLook cHot{QColor(0xff, 0xff, 0xff), QColor(0xdd, 0xe8, 0xf5), QColor(110, 140, 180)};
const TLook cPressed{QColor(0xd9, 0xd9, 0xd9), QColor(0xf2, 0xf2, 0xf2), QColor(110, 140, 180)};

// The drop-down's highlight: a light blue that keeps black text readable
// (a contrast of about 15 to 1).
const QColor cHighlight(0xcf, 0xe0, 0xf5);

// Decoded once and shared by every combo box.
QPixmap Arrow() {
  // When the resource fails to load, Picture stays null and nothing is cached, so every call tries
  // again.
  const QString Key = QStringLiteral("tavrel-combo-arrow");
  QPixmap Picture;
  if (!QPixmapCache::find(Key, &Picture) && Picture.load(QStringLiteral(":/pictures/combo_arrow")))
    QPixmapCache::insert(Key, Picture);
  return Picture;
}

}  // namespace

TComboBox::TComboBox(QWidget* AParent) : QComboBox(AParent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

void TComboBox::paintEvent(QPaintEvent*) {
  QStyleOptionComboBox Option;
  initStyleOption(&Option);
  // Pressed wins over hot: an open drop-down keeps the pressed look even under the pointer or with
  // focus.
  const TLook& Look = (Option.state & (QStyle::State_On | QStyle::State_Sunken))            ? cPressed
                      : (Option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) ? cHot
                                                                                             : cNormal;
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, the one-pixel outline falls on pixel centres and stays inside the widget.
  const QRectF Box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient Fill(Box.topLeft(), Box.bottomLeft());
  Fill.setColorAt(0, Look.Top);
  Fill.setColorAt(1, Look.Bottom);
  Painter.setPen(Look.Outline);
  Painter.setBrush(Fill);
  Painter.drawRoundedRect(Box, cCornerRadius, cCornerRadius);

  const QRect ArrowArea(width() - cTextInset.right(), 0, cTextInset.right(), height());
  QRect ArrowRect(QPoint(0, 0), cArrowSize);
  ArrowRect.moveCenter(ArrowArea.center());
  Painter.setRenderHint(QPainter::SmoothPixmapTransform);
  Painter.drawPixmap(ArrowRect, Arrow());

  const QRect TextArea = rect().marginsRemoved(cTextInset);
  Painter.setPen(Qt::black);
  // The clip keeps glyph overhang out of the arrow area.
  Painter.setClipRect(TextArea);
  Painter.drawText(TextArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ShownText());
}

QString TComboBox::ShownText() const {
  // The same area as paintEvent's text area, so the tooltip test in event matches what is drawn.
  return ElideText(QFontMetricsF(font()), currentText(), rect().marginsRemoved(cTextInset).width());
}

bool TComboBox::event(QEvent* AEvent) {
  // ElideText returns a fitting text unchanged, so a text that fits gets no tooltip of its own
  // here.
  if (AEvent->type() == QEvent::ToolTip && ShownText() != currentText()) {
    QToolTip::showText(static_cast<QHelpEvent*>(AEvent)->globalPos(), currentText(), this);
    return true;
  }
  return QComboBox::event(AEvent);
}

void TComboBox::showPopup() {
  // Set on the list itself: the drop-down takes the menus' palette otherwise.
  QAbstractItemView* List = view();
  QPalette Palette = List->palette();
  Palette.setColor(QPalette::Highlight, cHighlight);
  Palette.setColor(QPalette::HighlightedText, Qt::black);
  List->setPalette(Palette);
  QComboBox::showPopup();
}

void TComboBox::wheelEvent(QWheelEvent* AEvent) {
  // Ignored, the event travels on to the parents: the list's scroll area takes it.
  AEvent->ignore();
}

}  // namespace tavrel
