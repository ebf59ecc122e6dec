#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>

class QFontMetricsF;

namespace tavrel {

// AText whole when it is at most AWidth wide, otherwise its longest start
// that fits with "..." after it.
QString ElideText(const QFontMetricsF& AMetrics, const QString& AText, qreal AWidth);

// A label that says when its text does not fit. On one line, a text wider than
// the label is cut at its end with "..."; with word wrap, lines break between
// words or, for a word longer than a line, between letters, and when the lines
// need more than the label's height the last line that fits ends with "...".
// Either way a tooltip then shows the whole text. A line higher than the label
// sits on the label's bottom, so that descenders ("y", "p", "g") stay whole.
class TElidedLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;

  // The lines as drawn.
  QStringList ShownLines() const;
  bool IsElided() const;
  // What the tooltip shows when the text is cut: the label's text unless set.
  void SetFullText(const QString& AValue) { FFullText = AValue; }

protected:
  bool event(QEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;

private:
  QString FFullText;
};

}  // namespace tavrel
