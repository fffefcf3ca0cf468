// The anchor arithmetic of the proportional layout and of the corner-and-stretch layout.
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

struct EdgeCase {
  const char* what;
  EdgeAnchors anchors;
  QRect expected;
};

// A control at 10, 20 .. 40, 60 in a 100 x 100 window first laid out that size, now 200 x 150.
TEST(LayoutAnchor, EachEdgeKeepsToItsSideOfTheWindow) {
  const QRect first(10, 20, 30, 40);
  constexpr EdgeAnchors kScaled{Edge::kScaled, Edge::kScaled, Edge::kScaled, Edge::kScaled};
  const EdgeCase cases[] = {
      {"top left", edges::kTopLeft, QRect(10, 20, 30, 40)},
      {"top right", edges::kTopRight, QRect(110, 20, 30, 40)},     // 60 from the right edge
      {"bottom left", edges::kBottomLeft, QRect(10, 70, 30, 40)},  // 40 from the bottom edge
      {"top band", edges::kTopBand, QRect(10, 20, 130, 40)},
      {"stretch", edges::kStretch, QRect(10, 20, 130, 90)},
      {"scaled", kScaled, QRect(20, 30, 60, 60)},
  };
  for (const EdgeCase& c : cases) {
    EXPECT_EQ(AnchorEdges(first, c.anchors, QSize(100, 100), QSize(200, 150)), c.expected) << c.what;
    // At the first size every control is where it was placed.
    EXPECT_EQ(AnchorEdges(first, c.anchors, QSize(100, 100), QSize(100, 100)), first) << c.what;
  }
}

TEST(LayoutAnchor, NoLayoutBelowTheFirstSize) {
  // A window system that ignores the minimum size: what is smaller than the first size counts as
  // the first size in that direction, so nothing is squeezed or pushed over its neighbours.
  const QRect first(10, 20, 30, 40);
  EXPECT_EQ(AnchorEdges(first, edges::kStretch, QSize(100, 100), QSize(50, 40)), first);
  EXPECT_EQ(AnchorEdges(first, edges::kTopRight, QSize(100, 100), QSize(50, 300)), first);
  EXPECT_EQ(AnchorEdges(first, edges::kBottomLeft, QSize(100, 100), QSize(50, 300)), QRect(10, 220, 30, 40));
  // Scaled edges never cross: the size stays at least 0.
  const EdgeAnchors crossing{Edge::kFar, Edge::kNear, Edge::kScaled, Edge::kNear};
  EXPECT_EQ(AnchorEdges(QRect(90, 0, 5, 5), crossing, QSize(100, 100), QSize(1000, 100)).width(), 0);
}

}  // namespace
}  // namespace korvane::ui
