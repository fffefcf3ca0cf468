// Base units from a font's metrics, and unit-to-pixel conversion rounded to the nearest pixel.
#include "ui/widgets/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

namespace korvane::ui {

namespace {

// Units to pixels: units * base / 4 (or / 8), rounded half away from zero.
int Scale(int units, int base, int divisor) {
  const long long product = static_cast<long long>(units) * base;
  const long long half = divisor / 2;
  return static_cast<int>(product >= 0 ? (product + half) / divisor : (product - half) / divisor);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& templateFont) {
  const QFontMetrics metrics(templateFont);
  // The average width of the 52 Latin letters, rounded, as dialog managers have always measured it.
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  m_baseX = std::max(1, (metrics.horizontalAdvance(letters) + 26) / 52);
  m_baseY = std::max(1, metrics.height());
}

DialogUnits::DialogUnits(int baseX, int baseY) : m_baseX(std::max(1, baseX)), m_baseY(std::max(1, baseY)) {}

QFont DialogUnits::TemplateFont(const QString& family, int pointSize) {
  QFont font;
  if (family == QLatin1String("MS Shell Dlg") || family.isEmpty()) {
    font.setFamilies(QStringList{QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  } else {
    font.setFamilies(QStringList{family, QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  }
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(std::max(1, pointSize));
  return font;
}

QFont DialogUnits::TemplateFont(int pointSize) { return TemplateFont(QStringLiteral("MS Shell Dlg"), pointSize); }

int DialogUnits::X(int units) const { return Scale(units, m_baseX, 4); }

int DialogUnits::Y(int units) const { return Scale(units, m_baseY, 8); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
  // Edges are converted, not sizes, so that neighbouring controls meet without a gap.
  const int left = X(x);
  const int top = Y(y);
  return QRect(QPoint(left, top), QPoint(X(x + width) - 1, Y(y + height) - 1));
}

QSize DialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }

}  // namespace korvane::ui
