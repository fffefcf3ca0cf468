// The results page's panes and bars as the page is resized and the bars dragged, and the shares of a
// list's columns.
#include <gtest/gtest.h>

#include <array>
#include <vector>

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

TEST(PaneLayout, ALargerPageGivesItsRoomToThePanes) {
  PaneLayout layout = PageOf600x400();
  layout.Resize(QSize(1200, 800));
  // The bars stand at the same share of the page (146 / 600, 222 / 400) and keep their thickness;
  // the margins and the gaps beside the bars stay as they were.
  EXPECT_EQ(layout.Rect(PaneLayout::kVerticalBar), QRect(292, 0, 8, 792));
  EXPECT_EQ(layout.Rect(PaneLayout::kHorizontalBar), QRect(300, 444, 898, 8));
  EXPECT_EQ(layout.Rect(PaneLayout::kTree), QRect(2, 2, 290, 790));
  EXPECT_EQ(layout.Rect(PaneLayout::kList), QRect(300, 2, 898, 442));
  EXPECT_EQ(layout.Rect(PaneLayout::kHex), QRect(301, 454, 899, 344));
  EXPECT_EQ(layout.VerticalBarLimits(), std::make_pair(10, 1190));
  EXPECT_EQ(layout.HorizontalBarLimits(), std::make_pair(10, 790));
}

TEST(PaneLayout, ResizingNeverCreepsAndKeepsWhereTheBarsWereDragged) {
  PaneLayout layout = PageOf600x400();
  layout.MoveVerticalBar(-46);   // the bar's left edge to 100, a sixth of the width
  layout.MoveHorizontalBar(78);  // its top to 300, three quarters of the height
  std::array<QRect, PaneLayout::kPaneCount> dragged;
  for (int pane = 0; pane < PaneLayout::kPaneCount; ++pane) dragged[pane] = layout.Rect(PaneLayout::Pane(pane));

  layout.Resize(QSize(1200, 800));
  EXPECT_EQ(layout.Rect(PaneLayout::kVerticalBar).left(), 200);
  EXPECT_EQ(layout.Rect(PaneLayout::kHorizontalBar).top(), 600);
  // Many small steps down and back up land where the drag left the panes.
  for (int w = 1200, h = 800; w > 300; w -= 7, h -= 5) layout.Resize(QSize(w, h));
  for (int w = 300, h = 300; w <= 600; w += 3, h += 1) layout.Resize(QSize(w, std::min(h, 400)));
  layout.Resize(QSize(600, 400));
  for (int pane = 0; pane < PaneLayout::kPaneCount; ++pane) {
    EXPECT_EQ(layout.Rect(PaneLayout::Pane(pane)), dragged[pane]) << pane;
  }
  // A minimised page changes nothing.
  layout.Resize(QSize(0, 0));
  EXPECT_EQ(layout.PageSize(), QSize(600, 400));
  EXPECT_EQ(layout.Rect(PaneLayout::kTree), dragged[PaneLayout::kTree]);
}

TEST(PaneLayout, BarsStayWhereTheyCanBeDraggedFrom) {
  PaneLayout layout = PageOf600x400();
  layout.MoveVerticalBar(-140);  // centre at 10, the least the bar may take
  layout.Resize(QSize(60, 400));  // 10 of 600 is 1 of 60: the centre is kept at 10
  EXPECT_EQ(layout.Rect(PaneLayout::kVerticalBar).left() + 4, 10);
  // Panes never get a negative size.
  layout.Resize(QSize(20, 20));
  for (int pane = 0; pane < PaneLayout::kPaneCount; ++pane) {
    EXPECT_GE(layout.Rect(PaneLayout::Pane(pane)).width(), 0) << pane;
    EXPECT_GE(layout.Rect(PaneLayout::Pane(pane)).height(), 0) << pane;
  }
}

TEST(ColumnShares, LeadingColumnsKeepTheirShareAndTheLastTakesTheRest) {
  ColumnShares columns;
  columns.Set({300, 150, 150}, 600);
  EXPECT_EQ(columns.Count(), 3);
  EXPECT_EQ(columns.Widths(600), (std::vector<int>{300, 150, 150}));
  EXPECT_EQ(columns.Widths(1201), (std::vector<int>{601, 300, 300}));  // 600.5 rounds up; the rest is last
  EXPECT_EQ(columns.Widths(601), (std::vector<int>{301, 150, 150}));
  // The user widened the name column to 400 in a 600 list: it keeps two thirds of the width.
  columns.SetColumn(0, 400, 600);
  EXPECT_EQ(columns.Widths(900), (std::vector<int>{600, 225, 75}));
  // Wider than the list: the last column gets nothing, the list scrolls sideways.
  columns.SetColumn(1, 300, 600);
  EXPECT_EQ(columns.Widths(600), (std::vector<int>{400, 300, 0}));
  // The last column's own width is not a share; out-of-range columns and empty lists change nothing.
  columns.SetColumn(2, 10, 600);
  columns.SetColumn(-1, 10, 600);
  columns.SetColumn(0, 10, 0);
  EXPECT_EQ(columns.Widths(600), (std::vector<int>{400, 300, 0}));
  EXPECT_TRUE(ColumnShares().Widths(600).empty());
}

}  // namespace
}  // namespace korvane::ui
