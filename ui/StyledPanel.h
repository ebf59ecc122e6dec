#pragma once

#include <QFrame>

namespace tavrel {

// A panel drawn in the window's panel look (white with a grey outline). The
// window's style sheet selects it through the property set here, so every
// subclass gets the same look.
class TStyledPanel : public QFrame {
  Q_OBJECT
public:
  explicit TStyledPanel(QWidget* AParent = nullptr);
};

}  // namespace tavrel
