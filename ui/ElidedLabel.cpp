#include "ElidedLabel.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tavrel {

namespace {

const QString cDots = QStringLiteral("...");

struct TLines {
  QStringList Lines;
  bool Elided = false;
};

// The text's line breaks as the text layout knows them.
QString WithLineSeparators(QString AText) {
  AText.replace(QStringLiteral("\r\n"), QChar(QChar::LineSeparator));
  AText.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
  AText.replace(QLatin1Char('\r'), QChar(QChar::LineSeparator));
  return AText;
}

TLines LayOut(const QFont& AFont, const QString& AText, const QRect& AArea, bool AWrap) {
  const QFontMetricsF Metrics(AFont);
  TLines Result;
  if (!AWrap) {
    Result.Lines.push_back(ElideText(Metrics, AText, AArea.width()));
    Result.Elided = Result.Lines.front() != AText;
    return Result;
  }
  const QString Text = WithLineSeparators(AText);
  QTextLayout Layout(Text, AFont);
  QTextOption Option;
  Option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  Layout.setTextOption(Option);
  std::vector<std::pair<int, int>> Spans;
  Layout.beginLayout();
  for (QTextLine Line = Layout.createLine(); Line.isValid(); Line = Layout.createLine()) {
    Line.setLineWidth(AArea.width());
    Spans.emplace_back(Line.textStart(), Line.textLength());
  }
  Layout.endLayout();
  const auto Fit = static_cast<std::size_t>(std::max(1, static_cast<int>(AArea.height() / Metrics.lineSpacing())));
  const std::size_t Shown = std::min(Spans.size(), Fit);
  for (std::size_t i = 0; i < Shown; ++i) {
    QString Line = Text.mid(Spans[i].first, Spans[i].second);
    Line.remove(QChar(QChar::LineSeparator));
    Result.Lines.push_back(Line);
  }
  if (Spans.size() > Fit) {
    // The last line that fits takes as much of the rest as it can.
    QString Rest = Text.mid(Spans[Fit - 1].first);
    Rest.replace(QChar(QChar::LineSeparator), QLatin1Char(' '));
    Result.Lines.back() = ElideText(Metrics, Rest, AArea.width());
    Result.Elided = true;
  }
  return Result;
}

}  // namespace

QString ElideText(const QFontMetricsF& AMetrics, const QString& AText, qreal AWidth) {
  if (AMetrics.horizontalAdvance(AText) <= AWidth) return AText;
  // Cut only between characters as the reader sees them.
  std::vector<qsizetype> Cuts;
  QTextBoundaryFinder Finder(QTextBoundaryFinder::Grapheme, AText);
  for (qsizetype Cut = 0; Cut >= 0; Cut = Finder.toNextBoundary()) Cuts.push_back(Cut);
  const auto Fits = [&](qsizetype ACut) { return AMetrics.horizontalAdvance(AText.left(ACut) + cDots) <= AWidth; };
  // The cuts are in order and so are their widths: the last one that fits.
  const auto First = std::partition_point(Cuts.begin(), Cuts.end(), Fits);
  return (First == Cuts.begin() ? QString() : AText.left(*std::prev(First))) + cDots;
}

QStringList TElidedLabel::ShownLines() const { return LayOut(font(), text(), contentsRect(), wordWrap()).Lines; }

bool TElidedLabel::IsElided() const { return LayOut(font(), text(), contentsRect(), wordWrap()).Elided; }

bool TElidedLabel::event(QEvent* AEvent) {
  if (AEvent->type() != QEvent::ToolTip) return QLabel::event(AEvent);
  if (!IsElided()) {
    // Nothing hidden: the parents may have a tooltip of their own.
    AEvent->ignore();
    return false;
  }
  const QString Full = FFullText.isEmpty() ? text() : FFullText;
  // As rich text, a long text wraps in the tooltip instead of running off the screen.
  QToolTip::showText(static_cast<QHelpEvent*>(AEvent)->globalPos(),
                     wordWrap() ? QStringLiteral("<p style='white-space:pre-wrap'>") + Full.toHtmlEscaped() +
                                      QStringLiteral("</p>")
                                : Full,
                     this);
  return true;
}

void TElidedLabel::paintEvent(QPaintEvent*) {
  const QRect Area = contentsRect();
  const QStringList Lines = LayOut(font(), text(), Area, wordWrap()).Lines;
  const QFontMetricsF Metrics(font());
  const qreal BlockHeight = (Lines.size() - 1) * Metrics.lineSpacing() + Metrics.height();
  qreal Top = Area.top();
  // A block higher than the label sits on its bottom: descenders stay whole.
  if (BlockHeight > Area.height()) Top = Area.bottom() + 1 - BlockHeight;
  else if (alignment() & Qt::AlignBottom) Top = Area.bottom() + 1 - BlockHeight;
  else if (!(alignment() & Qt::AlignTop)) Top = Area.top() + (Area.height() - BlockHeight) / 2;

  QPainter Painter(this);
  Painter.setFont(font());
  Painter.setPen(palette().color(foregroundRole()));
  // Baselines on whole device pixels, rounded up: glyphs are placed on whole
  // pixels, and rounding down could push the descenders of a label that is
  // just high enough past its bottom on a scaled screen.
  const qreal Ratio = Painter.deviceTransform().m22() > 0 ? Painter.deviceTransform().m22() : 1.0;
  for (qsizetype i = 0; i < Lines.size(); ++i) {
    const qreal Width = Metrics.horizontalAdvance(Lines[i]);
    qreal X = Area.left();
    if (alignment() & Qt::AlignRight) X = Area.right() + 1 - Width;
    else if (alignment() & Qt::AlignHCenter) X = Area.left() + (Area.width() - Width) / 2;
    const qreal Baseline = std::floor((Top + i * Metrics.lineSpacing() + Metrics.ascent()) * Ratio) / Ratio;
    Painter.drawText(QPointF(X, Baseline), Lines[i]);
  }
}

}  // namespace tavrel
