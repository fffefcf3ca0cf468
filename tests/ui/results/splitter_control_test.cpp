#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTableView>
#include <QTreeView>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "ui/results/file_list_view.h"
#include "ui/results/list_ctrl_hex.h"
#include "ui/results/scan_result.h"
#include "ui/results/splitter_control.h"

namespace korvane::ui {
namespace {

// Drags a bar: press on it, move to `to` (parent coordinates), release there.
void Drag(CSplitterControl& bar, QPoint to) {
  const QPoint inBar = bar.rect().center();
  QTest::mousePress(&bar, Qt::LeftButton, {}, inBar);
  QTest::mouseMove(&bar, bar.mapFromParent(to));
  QMouseEvent move(QEvent::MouseMove, bar.mapFromParent(to), bar.mapToGlobal(bar.mapFromParent(to)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&bar, &move);
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, bar.mapFromParent(to));
}

TEST(SplitterControl, OrientationFromItsRectangleAndDragsWithinItsLimits) {
  QWidget owner;
  owner.resize(600, 400);
  CSplitterControl bar(&owner);
  bar.CreateSplitter(QRect(300, 0, 5, 400));
  EXPECT_EQ(bar.GetOrientation(), CSplitterControl::Orientation::kVertical);
  EXPECT_EQ(bar.cursor().shape(), Qt::SizeHorCursor);
  owner.show();
  QSignalSpy moved(&bar, &CSplitterControl::Moved);
  // Until its owner sets limits it cannot move.
  Drag(bar, QPoint(250, 200));
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved[0][0].toInt(), 0);
  bar.SetRange(10, 590);
  // Centre 302 (300 + 5 / 2); released at 250: the centre goes there, delta -52.
  Drag(bar, QPoint(250, 200));
  ASSERT_EQ(moved.count(), 2);
  EXPECT_EQ(moved[1][0].toInt(), -52);
  EXPECT_EQ(bar.Center(), 250);
  EXPECT_EQ(bar.geometry(), QRect(248, 0, 5, 400));
  // Past the limit the bar stops at it; the delta is the clamped one.
  Drag(bar, QPoint(800, 200));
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
  EXPECT_EQ(vertical->Range(), std::make_pair(10, 810));
  EXPECT_EQ(horizontal->Range(), std::make_pair(10, 590));

  const QRect listBefore = list->geometry();
  const QRect hexBefore = hex->geometry();
  Drag(*horizontal, QPoint(horizontal->geometry().center().x(), horizontal->Center() + 20));
  EXPECT_EQ(list->geometry().height(), listBefore.height() + 20);
  EXPECT_EQ(hex->geometry().height(), hexBefore.height() - 20);
  EXPECT_EQ(hex->geometry().top(), hexBefore.top() + 20);
  EXPECT_EQ(hex->geometry().left(), hexBefore.left());

  const QRect treeBefore = tree->geometry();
  Drag(*vertical, QPoint(vertical->Center() - 52, 100));
  EXPECT_EQ(tree->geometry().width(), treeBefore.width() - 52);
  EXPECT_EQ(list->geometry().left(), listBefore.left() - 52);
  EXPECT_EQ(hex->geometry().left(), hexBefore.left() - 52);
  EXPECT_EQ(horizontal->geometry().left(), list->geometry().left());
  EXPECT_EQ(list->geometry().right(), listBefore.right());
}

TEST_F(PageLayoutTest, ResizingKeepsProportionsAndTheHexViewRelaysItsRows) {
  const QRect tree = page.Tree()->geometry();
  const std::uint32_t rows = page.HexList()->Pager().RowsPerPage();
  page.resize(1640, 1200);
  EXPECT_NEAR(page.Tree()->geometry().width(), 2 * tree.width(), 2);
  EXPECT_NEAR(page.Tree()->geometry().height(), 2 * tree.height(), 2);
  EXPECT_EQ(page.VerticalSplitter()->Range(), std::make_pair(10, 1630));
  EXPECT_GT(page.HexList()->Pager().RowsPerPage(), rows);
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
  EXPECT_EQ(nextTabStop(page.FileList()), static_cast<QWidget*>(page.HexList()->View()));
}

}  // namespace
}  // namespace korvane::ui
