/*
 * Tests the splitter bar and the result page's layout. A CSplitterControl takes its orientation
 * from the shape of its rectangle, moves only inside the range its owner sets, and reports each
 * drag through Moved as the shift of its centre. ScanResult lays its tree, file list and hex view
 * around two such bars, and the tests drag those bars and resize the page. Drag stands in for the
 * user's mouse, and the PageLayoutTest fixture builds a page on a virtual machine for the layout
 * tests.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "ui/models/file_list_model.h"
#include "ui/results/file_list_view.h"
#include "ui/results/list_ctrl_hex.h"
#include "ui/results/scan_result.h"
#include "ui/results/splitter_control.h"

namespace korvane::ui {
namespace {

// Drags a bar: press on it, move to `to` (parent coordinates), release there.
void Drag(CSplitterControl& bar, QPoint to) {
  // The press lands at the bar's own centre, while `to` is in the owner's coordinates, so each
  // later event maps it with mapFromParent.
  const QPoint inBar = bar.rect().center();
  QTest::mousePress(&bar, Qt::LeftButton, {}, inBar);
  QTest::mouseMove(&bar, bar.mapFromParent(to));
  // This move carries the left button in its buttons field, so the bar's move handler sees the
  // button held, as in a real drag.
  QMouseEvent move(QEvent::MouseMove, bar.mapFromParent(to), bar.mapToGlobal(bar.mapFromParent(to)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&bar, &move);
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, bar.mapFromParent(to));
}

TEST(SplitterControl, OrientationFromItsRectangleAndDragsWithinItsLimits) {
  QWidget owner;
  owner.resize(600, 400);
  CSplitterControl bar(&owner);
  // The rectangle is 5 wide and 400 tall; taller than wide gives a vertical bar with the
  // horizontal resize cursor.
  bar.CreateSplitter(QRect(300, 0, 5, 400));
  EXPECT_EQ(bar.GetOrientation(), CSplitterControl::Orientation::kVertical);
  EXPECT_EQ(bar.cursor().shape(), Qt::SizeHorCursor);
  owner.show();
  QSignalSpy moved(&bar, &CSplitterControl::Moved);
  // Until its owner sets limits it cannot move.
  Drag(bar, QPoint(250, 200));
  // Even with no range set, the release still emits Moved once, with a delta of 0.
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved[0][0].toInt(), 0);
  bar.SetRange(10, 590);
  // Centre 302 (300 + 5 / 2); released at 250: the centre goes there, delta -52.
  Drag(bar, QPoint(250, 200));
  ASSERT_EQ(moved.count(), 2);
  EXPECT_EQ(moved[1][0].toInt(), -52);
  EXPECT_EQ(bar.Center(), 250);
  // The centre is at 250 and the width stays 5, so the left edge is 250 - 5 / 2 = 248.
  EXPECT_EQ(bar.geometry(), QRect(248, 0, 5, 400));
  // Past the limit the bar stops at it; the delta is the clamped one.
  Drag(bar, QPoint(800, 200));
  // The drag aims at 800, but the bar stops at the upper limit of 590, so the delta is 590 - 250 =
  // 340.
  EXPECT_EQ(moved[2][0].toInt(), 590 - 250);
  EXPECT_EQ(bar.Center(), 590);
  EXPECT_FALSE(bar.IsDragging());

  CSplitterControl horizontal(&owner);
  horizontal.CreateSplitter(QRect(100, 200, 300, 5));
  EXPECT_EQ(horizontal.GetOrientation(), CSplitterControl::Orientation::kHorizontal);
  EXPECT_EQ(horizontal.cursor().shape(), Qt::SizeVerCursor);
}

class PageLayoutTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so machine exists before app uses it, and app exists
  // before page uses it.
  PageLayoutTest() : app(machine), page(app) { page.resize(820, 600); page.show(); }
  platform::VirtualPlatform machine{{}};
  CKorvaneApp app;
  ScanResult page;
};

TEST_F(PageLayoutTest, BarsMoveThePanesBesideThem) {
  QTreeView* tree = page.Tree();
  QWidget* list = page.FileList();
  QWidget* hex = page.HexList();
  CSplitterControl* vertical = page.VerticalSplitter();
  CSplitterControl* horizontal = page.HorizontalSplitter();
  EXPECT_EQ(vertical->GetOrientation(), CSplitterControl::Orientation::kVertical);
  EXPECT_EQ(horizontal->GetOrientation(), CSplitterControl::Orientation::kHorizontal);
  // The limits keep 10 pixels from each edge along the bar's axis: 820 wide gives 10..810, and 600
  // tall gives 10..590.
  EXPECT_EQ(vertical->Range(), std::make_pair(10, 810));
  EXPECT_EQ(horizontal->Range(), std::make_pair(10, 590));

  const QRect listBefore = list->geometry();
  const QRect hexBefore = hex->geometry();
  // Moving the horizontal bar down 20 makes the list 20 taller, makes the hex view 20 shorter and
  // moves it down by 20, with its left edge fixed.
  Drag(*horizontal, QPoint(horizontal->geometry().center().x(), horizontal->Center() + 20));
  EXPECT_EQ(list->geometry().height(), listBefore.height() + 20);
  EXPECT_EQ(hex->geometry().height(), hexBefore.height() - 20);
  EXPECT_EQ(hex->geometry().top(), hexBefore.top() + 20);
  EXPECT_EQ(hex->geometry().left(), hexBefore.left());

  const QRect treeBefore = tree->geometry();
  // Moving the vertical bar 52 left narrows the tree, shifts the list and hex view left by 52, and
  // keeps the list's right edge where it was.
  Drag(*vertical, QPoint(vertical->Center() - 52, 100));
  EXPECT_EQ(tree->geometry().width(), treeBefore.width() - 52);
  EXPECT_EQ(list->geometry().left(), listBefore.left() - 52);
  EXPECT_EQ(hex->geometry().left(), hexBefore.left() - 52);
  EXPECT_EQ(horizontal->geometry().left(), list->geometry().left());
  EXPECT_EQ(list->geometry().right(), listBefore.right());
}

TEST_F(PageLayoutTest, ALargerPageGivesTheRoomToThePanesAndTheHexViewShowsMoreRows) {
  const QRect tree = page.Tree()->geometry();
  const QRect list = page.FileList()->geometry();
  const QRect hex = page.HexList()->geometry();
  const QRect vertical = page.VerticalSplitter()->geometry();
  const QRect horizontal = page.HorizontalSplitter()->geometry();
  const std::uint32_t rows = page.HexList()->Pager().RowsPerPage();
  QHeaderView* header = page.FileList()->header();
  const int nameWidth = header->sectionSize(FileListModel::kNameColumn);
  const int dateWidth = header->sectionSize(FileListModel::kDateColumn);
  page.resize(1640, 1200);
  // The tree takes the added height and its share of the width; the lists take the rest.
  EXPECT_EQ(page.Tree()->geometry().height(), tree.height() + 600);
  const int barMoved = page.VerticalSplitter()->x() - vertical.x();
  // The bar keeps its fraction of the width, so its x roughly doubles when the page does; the
  // tolerance of 1 allows for rounding.
  EXPECT_NEAR(page.VerticalSplitter()->x(), 2 * vertical.x(), 1);
  EXPECT_EQ(page.Tree()->geometry().width(), tree.width() + barMoved);
  // The list gains the 820 added pixels minus the part that went to the tree.
  EXPECT_EQ(page.FileList()->geometry().width(), list.width() + 820 - barMoved);
  EXPECT_EQ(page.HexList()->geometry().width(), hex.width() + 820 - barMoved);
  EXPECT_GT(page.FileList()->geometry().height(), list.height() + 250);
  EXPECT_GT(page.HexList()->geometry().height(), hex.height() + 250);
  // The hex view keeps its distance from the page's right and bottom edges.
  EXPECT_EQ(page.HexList()->geometry().right(), 1640 - (820 - hex.right()));
  EXPECT_EQ(page.HexList()->geometry().bottom(), 1200 - (600 - hex.bottom()));
  // The bars keep their thickness; the limits follow the page.
  EXPECT_EQ(page.VerticalSplitter()->width(), vertical.width());
  EXPECT_EQ(page.HorizontalSplitter()->height(), horizontal.height());
  EXPECT_EQ(page.VerticalSplitter()->Range(), std::make_pair(10, 1630));
  EXPECT_EQ(page.HorizontalSplitter()->Range(), std::make_pair(10, 1190));
  // The hex view shows as many rows as now fit; the list's columns keep their shares of its width.
  EXPECT_GT(page.HexList()->Pager().RowsPerPage(), 2 * rows);
  EXPECT_NEAR(header->sectionSize(FileListModel::kNameColumn), 2 * nameWidth, 6);
  EXPECT_GT(header->sectionSize(FileListModel::kDateColumn), dateWidth + 150);

  // The bars still work at the new size, and where they were dragged is kept when the page changes.
  const int listGap = list.left() - vertical.right();
  const int hexGap = hex.top() - horizontal.bottom();
  const int listLeft = page.FileList()->geometry().left();
  Drag(*page.VerticalSplitter(), QPoint(page.VerticalSplitter()->Center() + 100, 300));
  EXPECT_EQ(page.FileList()->geometry().left(), listLeft + 100);
  EXPECT_EQ(page.FileList()->geometry().left(), page.VerticalSplitter()->geometry().right() + listGap);
  const int hexTop = page.HexList()->geometry().top();
  Drag(*page.HorizontalSplitter(), QPoint(900, page.HorizontalSplitter()->Center() - 200));
  EXPECT_EQ(page.HexList()->geometry().top(), hexTop - 200);
  EXPECT_EQ(page.HexList()->geometry().top(), page.HorizontalSplitter()->geometry().bottom() + hexGap);
  // The bars keep their share of the page.
  const int barX = page.VerticalSplitter()->x();
  const int barY = page.HorizontalSplitter()->y();
  // Halving the page puts both bars at about half their positions; growing it back must land
  // exactly on barX and barY.
  page.resize(820, 600);
  EXPECT_NEAR(page.VerticalSplitter()->x(), barX / 2, 1);
  EXPECT_NEAR(page.HorizontalSplitter()->y(), barY / 2, 1);
  page.resize(1640, 1200);
  EXPECT_EQ(page.VerticalSplitter()->x(), barX);
  EXPECT_EQ(page.HorizontalSplitter()->y(), barY);
}

TEST_F(PageLayoutTest, ResizingNeverCreeps) {
  const QRect tree = page.Tree()->geometry();
  // After forty resizes to growing sizes and a return to the first size, the tree must match its
  // first geometry exactly.
  for (int i = 0; i < 40; ++i) page.resize(820 + 13 * i, 600 + 7 * i);
  page.resize(820, 600);
  EXPECT_EQ(page.Tree()->geometry(), tree);  // no creeping
  // Tab goes tree, file list, hex view.
  const auto nextTabStop = [](QWidget* from) {
    QWidget* w = from->nextInFocusChain();
    while (w != from && (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible())) w = w->nextInFocusChain();
    return w;
  };
  EXPECT_EQ(nextTabStop(page.Tree()), page.FileList());
  // The hex view's Tab stop is its inner table view, not the CListCtrlHex that holds it.
  EXPECT_EQ(nextTabStop(page.FileList()), static_cast<QWidget*>(page.HexList()->View()));
}

}  // namespace
}  // namespace korvane::ui
