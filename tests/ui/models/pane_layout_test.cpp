#include <gtest/gtest.h>

#include "ui/models/pane_layout.h"

namespace korvane::ui {
namespace {

PaneLayout PageOf600x400() {
  PaneLayout layout;
  layout.Reset(QSize(600, 400), {QRect(2, 2, 144, 390), QRect(154, 2, 444, 220), QRect(155, 232, 445, 166),
                                 QRect(146, 0, 8, 392), QRect(154, 222, 444, 8)});
  return layout;
}

TEST(PaneLayout, HorizontalBarMovesTheListsEdges) {
  PaneLayout layout = PageOf600x400();
  const QRect list = layout.Rect(PaneLayout::kList);
  const QRect hex = layout.Rect(PaneLayout::kHex);
  layout.MoveHorizontalBar(20);
  EXPECT_EQ(layout.Rect(PaneLayout::kList).height(), list.height() + 20);
  EXPECT_EQ(layout.Rect(PaneLayout::kHex).height(), hex.height() - 20);
  EXPECT_EQ(layout.Rect(PaneLayout::kHex).top(), hex.top() + 20);
  EXPECT_EQ(layout.Rect(PaneLayout::kHex).bottom(), hex.bottom());
  EXPECT_EQ(layout.Rect(PaneLayout::kHorizontalBar).top(), 242);
  EXPECT_EQ(layout.Rect(PaneLayout::kTree), QRect(2, 2, 144, 390));
}

TEST(PaneLayout, VerticalBarMovesTheEdgesBesideIt) {
  PaneLayout layout = PageOf600x400();
  layout.MoveVerticalBar(-52);
  EXPECT_EQ(layout.Rect(PaneLayout::kTree), QRect(2, 2, 92, 390));
  EXPECT_EQ(layout.Rect(PaneLayout::kVerticalBar), QRect(94, 0, 8, 392));
  EXPECT_EQ(layout.Rect(PaneLayout::kList), QRect(102, 2, 496, 220));
  EXPECT_EQ(layout.Rect(PaneLayout::kHex), QRect(103, 232, 497, 166));
  EXPECT_EQ(layout.Rect(PaneLayout::kHorizontalBar), QRect(102, 222, 496, 8));
  layout.MoveVerticalBar(0);  // a press and release without moving changes nothing
  EXPECT_EQ(layout.Rect(PaneLayout::kTree), QRect(2, 2, 92, 390));
}

TEST(PaneLayout, ResizingScalesEdgesAndNeverCreeps) {
  PaneLayout layout = PageOf600x400();
  layout.Resize(QSize(1200, 800));
  EXPECT_EQ(layout.Rect(PaneLayout::kTree), QRect(4, 4, 288, 780));
  EXPECT_EQ(layout.VerticalBarLimits(), std::make_pair(10, 1190));
  EXPECT_EQ(layout.HorizontalBarLimits(), std::make_pair(10, 790));
  // Many small steps down and back up land where they started.
  for (int w = 1200, h = 800; w > 300; w -= 7, h -= 5) layout.Resize(QSize(w, h));
  for (int w = 300, h = 300; w <= 600; w += 3, h += 1) layout.Resize(QSize(w, std::min(h, 400)));
  layout.Resize(QSize(600, 400));
  const PaneLayout fresh = PageOf600x400();
  for (int pane = 0; pane < PaneLayout::kPaneCount; ++pane) {
    EXPECT_EQ(layout.Rect(PaneLayout::Pane(pane)), fresh.Rect(PaneLayout::Pane(pane))) << pane;
  }
  // A minimised page changes nothing.
  layout.Resize(QSize(0, 0));
  EXPECT_EQ(layout.PageSize(), QSize(600, 400));
}

}  // namespace
}  // namespace korvane::ui
