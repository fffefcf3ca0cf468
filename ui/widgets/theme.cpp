// Colours and fonts applied through palettes, so Qt's own widgets draw them.
#include "ui/widgets/theme.h"

#include <QPalette>
#include <QStringList>
#include <QWidget>

namespace korvane::ui::theme {

// The palette is copied, so every other role is kept. Without auto-fill a plain widget would not
// paint its Window colour at all.
void SetBackground(QWidget* widget, QRgb colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor(colour));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// Only the Active and Inactive groups are set, so disabled widgets keep the style's disabled text
// colour. The three roles cover labels, item views and inputs, and buttons.
void SetTextColour(QWidget* widget, QRgb colour) {
  QPalette palette = widget->palette();
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, role, QColor(colour));
    palette.setColor(QPalette::Inactive, role, QColor(colour));
  }
  widget->setPalette(palette);
}

QFont StepTextFont() {
  QFont font;
  // The families are tried in this order. The style hint picks any sans-serif when none of them is
  // installed.
  font.setFamilies(QStringList{QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(12);
  return font;
}

}  // namespace korvane::ui::theme
