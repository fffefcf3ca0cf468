// Dialog units to pixels: a quarter of the average character width across, an eighth of the line
// height down, rounded to the nearest pixel, edges converted so neighbours meet.
#include <gtest/gtest.h>

#include "ui/widgets/dialog_units.h"

namespace korvane::ui {
namespace {

TEST(DialogUnits, ConvertsWithTheClassicBaseUnits) {
  const DialogUnits units(6, 13);  // the classic 8-point dialog font
  struct Case {
    int units, x, y;
  };
  const Case cases[] = {{0, 0, 0}, {1, 2, 2}, {4, 6, 7}, {8, 12, 13}, {450, 675, 731}, {-4, -6, -7}};
  for (const Case& c : cases) {
    EXPECT_EQ(units.X(c.units), c.x) << c.units;
    EXPECT_EQ(units.Y(c.units), c.y) << c.units;
  }
  // Two controls side by side in units touch in pixels.
  EXPECT_EQ(units.Rect(10, 292, 80, 45).right() + 1, units.Rect(90, 292, 80, 45).left());
  EXPECT_EQ(units.Size(80, 45), QSize(120, 73));
}

TEST(DialogUnits, MeasuresAFontAndNeverGivesZero) {
  const DialogUnits measured(DialogUnits::TemplateFont(8));
  EXPECT_GT(measured.BaseX(), 2);
  EXPECT_GT(measured.BaseY(), measured.BaseX());
  const DialogUnits degenerate(0, -3);
  EXPECT_EQ(degenerate.BaseX(), 1);
  EXPECT_EQ(degenerate.BaseY(), 1);
}

}  // namespace
}  // namespace korvane::ui
