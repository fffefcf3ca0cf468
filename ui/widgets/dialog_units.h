// Dialog units: the dialogs are laid out in units of their template font, so they keep their
// proportions whatever font and screen scale the desktop uses. A horizontal unit is a quarter of the
// font's average character width, a vertical unit an eighth of its line height.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

namespace korvane::ui {

class DialogUnits {
 public:
  // Base units measured from a font.
  explicit DialogUnits(const QFont& templateFont);
  // Base units given directly (average character width and line height in pixels).
  DialogUnits(int baseX, int baseY);

  // The font a dialog template names. The classic dialog font has no Linux counterpart: a
  // metric-compatible sans-serif stands in for it.
  static QFont TemplateFont(const QString& family, int pointSize);
  static QFont TemplateFont(int pointSize = 8);

  int X(int units) const;
  int Y(int units) const;
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const;
  int BaseX() const { return m_baseX; }
  int BaseY() const { return m_baseY; }

 private:
  int m_baseX;
  int m_baseY;
};

}  // namespace korvane::ui
