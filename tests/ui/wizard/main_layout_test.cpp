// The main window on the results step when it is made larger: the folder tree, the file list and
// the hex view take the room, the list's columns and the hex view's rows follow, the buttons keep
// their corners, and the bars still move the panes.
#include <QHeaderView>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include "tests/common/fixture.h"
#include "tests/ui/ui_test_support.h"
#include "tests/ui/wizard/wizard_test_support.h"
#include "ui/models/file_list_model.h"
#include "ui/models/hex_page_model.h"
#include "ui/results/file_list_view.h"
#include "ui/results/list_ctrl_hex.h"
#include "ui/results/scan_result.h"
#include "ui/results/splitter_control.h"

namespace korvane::ui {
namespace {

using namespace main_control;

// A pane's rectangle in the dialog's coordinates.
QRect InDialog(const CKorvaneDlg& dialog, const QWidget* pane) {
  return QRect(pane->mapTo(&dialog, QPoint(0, 0)), pane->size());
}

// Shows the bytes of the first file of the top item's folder named `folder`; false when there is none.
bool OpenFirstFile(CKorvaneApp& app, ScanResult& page, const std::string& folder) {
  for (const ItemId child : app.Results().Children(app.TopItem())) {
    if (app.Results().Node(child)->item.name != folder) continue;
    page.FillFileList(child);
    for (int row = 0; row < page.ListModel()->rowCount(); ++row) {
      if (!page.ListModel()->IsFileRow(row)) continue;
      page.OpenFileRow(row, false);
      return page.HexList()->Document() != nullptr;
    }
  }
  return false;
}

TEST(MainLayout, TheResultsTakeTheRoomOfALargerWindow) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  test::Road road(image, mode_button::kUndelete);
  CKorvaneDlg& dialog = road.dialog;
  ASSERT_TRUE(road.ScanFirstRow());
  ScanResult& page = *dialog.ResultPage();
  ASSERT_TRUE(OpenFirstFile(*road.engine.app, page, "docs"));
  const QSize initial = dialog.size();

  const QRect tree = InDialog(dialog, page.Tree());
  const QRect list = InDialog(dialog, page.FileList());
  const QRect hex = InDialog(dialog, page.HexList());
  const QRect back = dialog.Control(kBack)->geometry();
  const QRect search = dialog.Control(kSearch)->geometry();
  const std::uint32_t rows = page.HexList()->Pager().RowsPerPage();
  const int nameColumn = page.FileList()->header()->sectionSize(FileListModel::kNameColumn);
  const int dateColumn = page.FileList()->header()->sectionSize(FileListModel::kDateColumn);
  ASSERT_GT(page.HexList()->Pager().TotalRows(), 100u);  // more rows than any page shows
  EXPECT_EQ(static_cast<std::uint32_t>(page.HexList()->Model()->rowCount()), rows);

  // Smaller than the first size is refused.
  dialog.resize(initial - QSize(200, 150));
  QApplication::processEvents();
  EXPECT_EQ(dialog.size(), initial);
  EXPECT_EQ(InDialog(dialog, page.HexList()), hex);

  const QSize large(1920, 1080);
  dialog.resize(large);
  ASSERT_TRUE(test::WaitFor([&] { return InDialog(dialog, page.HexList()) != hex; }));
  QApplication::processEvents();
  const int wider = large.width() - initial.width();
  const int taller = large.height() - initial.height();
  // The tree takes the added height; the lists take most of the added width, one above the other.
  const QRect treeNow = InDialog(dialog, page.Tree());
  const QRect listNow = InDialog(dialog, page.FileList());
  const QRect hexNow = InDialog(dialog, page.HexList());
  EXPECT_EQ(treeNow.topLeft(), tree.topLeft());
  EXPECT_EQ(treeNow.height(), tree.height() + taller);
  EXPECT_GT(treeNow.width(), tree.width());
  EXPECT_GT(listNow.width(), list.width() + wider / 2);
  EXPECT_GT(listNow.height(), list.height() + taller / 3);
  EXPECT_GT(hexNow.width(), hex.width() + wider / 2);
  EXPECT_GT(hexNow.height(), hex.height() + taller / 3);
  EXPECT_EQ(hexNow.right(), hex.right() + wider);
  EXPECT_EQ(hexNow.bottom(), hex.bottom() + taller);
  // The buttons keep their corners.
  EXPECT_EQ(dialog.Control(kBack)->geometry(), back.translated(0, taller));
  EXPECT_EQ(dialog.Control(kSearch)->geometry(), search.translated(wider, 0));
  // More rows of the file are shown; the list's columns stretch.
  EXPECT_GT(page.HexList()->Pager().RowsPerPage(), 3 * rows);
  EXPECT_EQ(static_cast<std::uint32_t>(page.HexList()->Model()->rowCount()), page.HexList()->Pager().RowsPerPage());
  EXPECT_GT(page.FileList()->header()->sectionSize(FileListModel::kNameColumn), nameColumn + wider / 3);
  EXPECT_GT(page.FileList()->header()->sectionSize(FileListModel::kDateColumn), dateColumn + wider / 6);
  const QHeaderView* header = page.FileList()->header();
  EXPECT_LE(header->length(), page.FileList()->viewport()->width());

  // A bar dragged at this size moves the panes and stays where it was put when the window changes.
  CSplitterControl& bar = *page.HorizontalSplitter();
  const int hexTop = page.HexList()->geometry().top();
  const QPoint from = bar.mapFromParent(QPoint(bar.geometry().center().x(), bar.Center()));
  const QPoint to = from - QPoint(0, 150);
  QTest::mousePress(&bar, Qt::LeftButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, to, bar.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&bar, &move);
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, to);
  EXPECT_EQ(page.HexList()->geometry().top(), hexTop - 150);
  const std::uint32_t draggedRows = page.HexList()->Pager().RowsPerPage();
  EXPECT_GT(draggedRows, 3 * rows);
  dialog.resize(initial);
  ASSERT_TRUE(test::WaitFor([&] { return dialog.size() == initial; }));
  dialog.resize(large);
  ASSERT_TRUE(test::WaitFor([&] { return dialog.size() == large; }));
  QApplication::processEvents();
  EXPECT_EQ(page.HexList()->geometry().top(), hexTop - 150);
  EXPECT_EQ(page.HexList()->Pager().RowsPerPage(), draggedRows);
  // Another folder listed: the columns keep their widths.
  const int nameNow = page.FileList()->header()->sectionSize(FileListModel::kNameColumn);
  page.FillFileList(road.engine.app->TopItem());
  QApplication::processEvents();
  EXPECT_EQ(page.FileList()->header()->sectionSize(FileListModel::kNameColumn), nameNow);
}

TEST(MainLayout, AWindowEnlargedBeforeTheScanShowsTheResultsAtItsSize) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  test::Road road(image, mode_button::kUndelete);
  CKorvaneDlg& dialog = road.dialog;
  const QSize initial = dialog.size();
  const QSize large(initial.width() * 2, initial.height() * 2);
  dialog.resize(large);
  ASSERT_TRUE(test::WaitFor([&] { return dialog.size() == large; }));
  ASSERT_EQ(dialog.DrivePage()->geometry(), dialog.Control(kPlaceholder)->geometry());
  ASSERT_TRUE(road.ScanFirstRow());
  ScanResult& page = *dialog.ResultPage();
  QApplication::processEvents();
  EXPECT_EQ(page.geometry(), dialog.Control(kPlaceholder)->geometry());
  ASSERT_TRUE(OpenFirstFile(*road.engine.app, page, "docs"));
  const QRect hex = page.HexList()->geometry();
  EXPECT_EQ(hex.right(), page.width() - 1);  // it reaches the page's right edge, as the page was drawn
  EXPECT_GT(hex.height(), page.height() / 3);
  EXPECT_EQ(static_cast<std::uint32_t>(page.HexList()->Model()->rowCount()), page.HexList()->Pager().RowsPerPage());
  EXPECT_GT(page.HexList()->Pager().RowsPerPage(), 10u);
}

}  // namespace
}  // namespace korvane::ui
