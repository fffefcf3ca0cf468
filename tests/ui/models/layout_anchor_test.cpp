// The anchor arithmetic of the proportional layout and the half-size rule.
#include <gtest/gtest.h>

#include "ui/models/layout_anchor.h"

namespace korvane::ui {
namespace {

struct AnchorCase {
  int code;
  QRect expected;
};

// A control with edges 10, 20, 40, 60 in a 100 x 100 client area that grows to 200 x 150.
TEST(LayoutAnchor, EveryCodeMovesTheEdgesItNames) {
  const QRect control(10, 20, 30, 40);
  const AnchorCase cases[] = {
      {0, QRect(10, 30, 30, 40)},   // left kept, top scaled, size kept
      {1, QRect(110, 50, 30, 40)},  // right 60 from the right edge, bottom scaled
      {2, QRect(20, 20, 30, 40)},   // left scaled, top kept
      {3, QRect(50, 70, 30, 40)},   // right scaled, bottom 40 from the bottom edge
      {4, QRect(35, 40, 30, 40)},   // centre scaled
      {5, QRect(10, 30, 60, 60)},   // as 0, size scaled
      {6, QRect(80, 30, 60, 60)},   // as 1, size scaled
      {7, QRect(20, 20, 60, 60)},   // as 2, size scaled
      {8, QRect(20, 50, 60, 60)},   // as 3, size scaled
      {9, QRect(20, 30, 60, 60)},   // every edge scaled
  };
  for (const AnchorCase& c : cases) {
    EXPECT_EQ(AnchorRect(control, c.code, QSize(100, 100), QSize(200, 150)), c.expected) << "code " << c.code;
  }
}

TEST(LayoutAnchor, QuotientsAreTruncatedTowardZero) {
  // 5 * 2 / 3 = 3 (not 4), 7 * 2 / 3 = 4; the centre of 3..4 is 3, an odd width of 1 halves to 0.
  EXPECT_EQ(AnchorRect(QRect(5, 5, 2, 2), anchor::kFollow, QSize(9, 9), QSize(6, 6)), QRect(3, 3, 1, 1));
  EXPECT_EQ(AnchorRect(QRect(5, 5, 1, 1), anchor::kScaleCentre, QSize(9, 9), QSize(6, 6)), QRect(3, 3, 0, 0));
  // A control partly left of the client area: -5 * 2 / 3 is -3, not -4.
  EXPECT_EQ(AnchorRect(QRect(-5, 0, 5, 3), anchor::kFollow, QSize(9, 9), QSize(6, 6)).left(), -3);
}

TEST(LayoutAnchor, NothingMovesWithoutAPreviousSizeOrForAnUnknownCode) {
  const QRect control(10, 20, 30, 40);
  EXPECT_EQ(AnchorRect(control, anchor::kFollow, QSize(0, 100), QSize(200, 150)), control);
  EXPECT_EQ(AnchorRect(control, anchor::kFollow, QSize(100, 0), QSize(200, 150)), control);
  EXPECT_EQ(AnchorRect(control, 10, QSize(100, 100), QSize(200, 150)), control);
  EXPECT_EQ(AnchorRect(control, -1, QSize(100, 100), QSize(200, 150)), control);
}

TEST(LayoutAnchor, LayoutStopsBelowHalfTheInitialSize) {
  const QSize initial(675, 507);  // halves 337 and 253
  EXPECT_TRUE(LayoutAllowed(initial, QSize(675, 507)));
  EXPECT_TRUE(LayoutAllowed(initial, QSize(337, 253)));
  EXPECT_FALSE(LayoutAllowed(initial, QSize(336, 507)));
  EXPECT_FALSE(LayoutAllowed(initial, QSize(675, 252)));
  EXPECT_TRUE(LayoutAllowed(initial, QSize(2000, 2000)));
}

}  // namespace
}  // namespace korvane::ui
