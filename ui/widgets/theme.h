// The program's colours and fonts. Pages of the main window and the window itself are light blue;
// modal dialogs are light grey; labels and button texts are dark blue and turn green under the mouse.
#pragma once

#include <QColor>
#include <QFont>

class QWidget;

namespace korvane::ui::theme {

// Main window and its pages.
inline constexpr QRgb kPageBackground = qRgb(200, 220, 240);
// Modal option, progress, find and recovery dialogs.
inline constexpr QRgb kDialogBackground = qRgb(230, 231, 232);
// Labels and button texts.
inline constexpr QRgb kLabelText = qRgb(0, 48, 96);
// Button texts under the mouse, and input fields.
inline constexpr QRgb kHoverText = qRgb(80, 200, 100);

// Fills a widget's background with a colour (its children inherit the palette).
void SetBackground(QWidget* widget, QRgb colour);
// The colour of a widget's text, as labels, item views and inputs draw it.
void SetTextColour(QWidget* widget, QRgb colour);
// The font of the step text and of the mode descriptions: a sans-serif 12 pixels high.
QFont StepTextFont();

}  // namespace korvane::ui::theme
