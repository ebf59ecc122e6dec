#pragma once

#include <QColor>
#include <QFrame>

namespace tavrel {

// A panel in the window's panel look (white with a grey outline), drawn in
// code, so every subclass gets the same look.
class TStyledPanel : public QFrame {
  Q_OBJECT
public:
  explicit TStyledPanel(QWidget* AParent = nullptr);

  // The grey of the window's outlines.
  static constexpr QColor cOutline = QColor(151, 151, 151);

protected:
  void paintEvent(QPaintEvent* AEvent) override;
};

}  // namespace tavrel
