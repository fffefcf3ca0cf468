#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include "tests/common/sha256.h"
#include "tests/ui/results/results_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/models/check_model.h"
#include "ui/models/hex_document.h"
#include "ui/models/hex_page_model.h"
#include "ui/results/file_list_view.h"
#include "ui/results/list_ctrl_hex.h"

namespace korvane::ui {
namespace {

using test::ScannedPage;

// Every byte of the file the hex view shows, read back from its rows page by page.
std::vector<std::uint8_t> BytesShown(CListCtrlHex& hex, std::size_t* unread = nullptr) {
  std::vector<std::uint8_t> bytes;
  const HexPageModel* model = hex.Model();
  const std::uint64_t size = hex.Document() == nullptr ? 0 : hex.Document()->Size();
  while (bytes.size() < size) {
    hex.Scroll(HexPager::kThumbPosition, bytes.size() / 16);
    if (model->rowCount() == 0) break;
    for (int r = 0; r < model->rowCount(); ++r) {
      const std::uint64_t offset = model->data(model->index(r, 0)).toString().toULongLong(nullptr, 16);
      if (offset != bytes.size()) return bytes;  // rows must follow each other
      QString text = model->data(model->index(r, 1)).toString().mid(3);
      text.replace(QStringLiteral(" - "), QStringLiteral(" "));
      for (const QString& pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (pair == QStringLiteral("--")) {
          if (unread != nullptr) ++*unread;
          bytes.push_back(0);
        } else {
          bytes.push_back(static_cast<std::uint8_t>(pair.toUInt(nullptr, 16)));
        }
      }
    }
  }
  return bytes;
}

std::string Sha(const std::vector<std::uint8_t>& bytes) { return korvane::test::Sha256Hex(bytes); }

TEST(ScanResultPage, UndeleteFat32BrowseCheckAndTotalsMatchTheEngine) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  ScannedPage s;
  ASSERT_TRUE(s.ScanFirstVolume(image, scan_mode::kUndelete));
  QTreeView* tree = s.page->Tree();
  // The top item is selected and listed: its folders.
  ASSERT_EQ(tree->model()->rowCount(), 1);
  EXPECT_EQ(tree->currentIndex(), tree->model()->index(0, 0));
  EXPECT_EQ(tree->model()->data(tree->model()->index(0, 0)).toString(), QStringLiteral("C:"));
  EXPECT_GE(s.Row(QStringLiteral("docs")), 0);
  EXPECT_GE(s.Row(QStringLiteral("LOST FILES")), 0);

  // Double-click on a folder row lists it and selects it in the tree.
  FileListView* list = s.page->FileList();
  const int docsRow = s.Row(QStringLiteral("docs"));
  const QRect docsRect = list->visualRect(s.page->ListModel()->index(docsRow, 2));
  test::DoubleClick(list->viewport(), docsRect.center());
  const ItemId docs = s.Folder("docs");
  EXPECT_EQ(s.page->TreeModel()->Item(tree->currentIndex()), docs);
  const int fileRow = s.Row(QStringLiteral("a deleted file with a long name.txt"));
  ASSERT_GE(fileRow, 0);

  // A click on the file's box sets its bit and checks the folder and the top item.
  const QModelIndex fileIndex = s.page->ListModel()->index(fileRow, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, test::CheckBoxRect(list, fileIndex).center());
  EXPECT_EQ(fileIndex.data(Qt::CheckStateRole).toInt(), Qt::Checked);
  const FolderNode* node = s.app->Results().Node(docs);
  EXPECT_TRUE(node->itemChecked);
  EXPECT_TRUE(s.app->Results().Node(s.app->TopItem())->itemChecked);
  std::uint64_t largest = 0;
  EXPECT_EQ(s.page->GetCheckedTotals(&largest), 4100u);
  EXPECT_EQ(largest, 4100u);
  EXPECT_EQ(s.page->HexList()->Document(), nullptr);  // a box click shows no bytes

  // Space toggles the current row's box through the same operation.
  list->setFocus();
  list->setCurrentIndex(fileIndex);
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(fileIndex.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(s.app->Results().Node(docs)->itemChecked);
  EXPECT_EQ(s.page->GetCheckedTotals(&largest), 0u);
  // A double click on the box flips it twice, and the bits follow each flip.
  test::DoubleClick(list->viewport(), test::CheckBoxRect(list, fileIndex).center());
  EXPECT_EQ(fileIndex.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(s.app->Results().Node(docs)->IsChecked(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, test::CheckBoxRect(list, fileIndex).center());
  EXPECT_TRUE(s.app->Results().Node(docs)->IsChecked(0));
  EXPECT_TRUE(s.app->Results().Node(docs)->itemChecked);

  // The tree's box of the top item checks everything; the totals are the engine's.
  const QModelIndex top = tree->model()->index(0, 0);
  ASSERT_EQ(top.data(Qt::CheckStateRole).toInt(), Qt::Checked);  // it holds the checked file
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, test::CheckBoxRect(tree, top).center());
  EXPECT_FALSE(s.app->Results().Node(docs)->IsChecked(0));
  EXPECT_EQ(s.page->GetCheckedTotals(&largest), 0u);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, test::CheckBoxRect(tree, top).center());
  EXPECT_TRUE(s.app->Results().Node(s.Folder("photos"))->itemChecked);
  const CheckedFileTotals totals = SumCheckedFiles(s.app->Results(), s.app->TopItem());
  EXPECT_EQ(s.page->GetCheckedTotals(&largest), totals.bytes);
  EXPECT_EQ(largest, totals.largest);
  EXPECT_EQ(totals.bytes, 63398u);  // every file korvane-bench lists for this image
  // "Check ALL" of a listing unchecks every row it shows.
  s.page->CheckAll(false);
  EXPECT_FALSE(s.app->Results().Node(docs)->itemChecked);
  EXPECT_TRUE(s.app->Results().Node(s.Folder("photos"))->itemChecked);
}

// A double click on a check box flips the box with each of its two clicks, the check model
// following each flip, and does nothing else: in the list it opens no folder, in the tree it neither
// selects nor expands the item; the tree's selection and the listing stay where they were. Off the
// box, a double click on a folder row still opens the folder.
TEST(ScanResultPage, DoubleClickOnACheckBoxOnlyFlipsIt) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  ScannedPage s;
  ASSERT_TRUE(s.ScanFirstVolume(image, scan_mode::kUndelete));
  QTreeView* tree = s.page->Tree();
  FileListView* list = s.page->FileList();
  const ItemId top = s.app->TopItem();
  const ItemId docs = s.Folder("docs");
  const auto current = [&] { return s.page->TreeModel()->Item(tree->currentIndex()); };
  using Gesture = void (*)(QWidget*, QPoint);
  const std::pair<const char*, Gesture> gestures[] = {{"double click", test::DoubleClick},
                                                       {"double click with its second press", test::DoubleClickWithSecondPress}};

  const int docsRow = s.Row(QStringLiteral("docs"));
  ASSERT_GE(docsRow, 0);
  const QModelIndex docsIndex = s.page->ListModel()->index(docsRow, 0);
  const QPoint docsBox = test::CheckBoxRect(list, docsIndex).center();
  EXPECT_TRUE(list->IsOnCheckBox(docsIndex, docsBox));
  EXPECT_FALSE(list->IsOnCheckBox(docsIndex, list->visualRect(docsIndex).center() + QPoint(20, 0)));
  for (const auto& [what, gesture] : gestures) {
    gesture(list->viewport(), docsBox);
    EXPECT_EQ(current(), top) << what;
    EXPECT_EQ(s.page->ListModel()->ListedFolder(), top) << what;
    EXPECT_EQ(s.page->ListModel()->index(docsRow, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked) << what;
    EXPECT_FALSE(s.app->Results().Node(docs)->itemChecked) << what;
    EXPECT_FALSE(s.app->Results().Node(docs)->IsChecked(0)) << what;
    EXPECT_FALSE(s.app->Results().Node(top)->itemChecked) << what;
  }
  // One click on the box checks the folder and everything in it, and still opens nothing.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, docsBox);
  EXPECT_TRUE(s.app->Results().Node(docs)->itemChecked);
  EXPECT_TRUE(s.app->Results().Node(docs)->IsChecked(0));
  EXPECT_EQ(s.page->ListModel()->ListedFolder(), top);

  // In the tree: a folder with a folder below it, collapsed.
  const ItemId dir = s.Folder("DIR 368");
  ASSERT_NE(s.Folder("DIR 368/#HILD"), kNoItem);
  const QModelIndex dirIndex = s.page->TreeModel()->IndexOf(dir);
  ASSERT_FALSE(tree->isExpanded(dirIndex));
  const QPoint dirBox = test::CheckBoxRect(tree, dirIndex).center();
  for (const auto& [what, gesture] : gestures) {
    gesture(tree->viewport(), dirBox);
    EXPECT_EQ(current(), top) << what;
    EXPECT_EQ(s.page->ListModel()->ListedFolder(), top) << what;
    EXPECT_FALSE(tree->isExpanded(dirIndex)) << what;
    EXPECT_EQ(dirIndex.data(Qt::CheckStateRole).toInt(), Qt::Unchecked) << what;
    EXPECT_FALSE(s.app->Results().Node(s.Folder("DIR 368/#HILD"))->itemChecked) << what;
  }
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, dirBox);
  EXPECT_TRUE(s.app->Results().Node(s.Folder("DIR 368/#HILD"))->itemChecked);
  EXPECT_EQ(current(), top);

  // Off the box the double click opens the folder row.
  test::DoubleClickWithSecondPress(list->viewport(), list->visualRect(s.page->ListModel()->index(docsRow, 2)).center());
  EXPECT_EQ(current(), docs);
  EXPECT_EQ(s.page->ListModel()->ListedFolder(), docs);
  // Space in the tree flips the current item's box, as a click on it does.
  tree->setFocus();
  const QModelIndex docsInTree = s.page->TreeModel()->IndexOf(docs);
  ASSERT_EQ(docsInTree.data(Qt::CheckStateRole).toInt(), Qt::Checked);
  QTest::keyClick(tree, Qt::Key_Space);
  EXPECT_EQ(docsInTree.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(s.app->Results().Node(docs)->IsChecked(0));
  EXPECT_EQ(current(), docs);
}

TEST(ScanResultPage, HexViewShowsAFileByteForByte) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  ScannedPage s;
  ASSERT_TRUE(s.ScanFirstVolume(image, scan_mode::kUndelete));
  s.page->FillFileList(s.Folder("docs"));
  const int row = s.Row(QStringLiteral("a deleted file with a long name.txt"));
  ASSERT_GE(row, 0);
  // A plain click shows the bytes and opens no preview for a text file.
  FileListView* list = s.page->FileList();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(s.page->ListModel()->index(row, 1)).center());
  CListCtrlHex* hex = s.page->HexList();
  ASSERT_NE(hex->Document(), nullptr);
  EXPECT_EQ(hex->Document()->Size(), 4100u);
  std::size_t unread = 0;
  const std::vector<std::uint8_t> bytes = BytesShown(*hex, &unread);
  EXPECT_EQ(unread, 0u);
  ASSERT_EQ(bytes.size(), 4100u);
  EXPECT_EQ(Sha(bytes), "52d0cf0e181a4eb97510b6b10c983067b7759a1dff996be267c499efe3e9c40f");
  EXPECT_EQ(hex->Model()->headerData(1, Qt::Horizontal).toString(),
            QStringLiteral("   00 01 02 03 04 05 06 07   08 09 0A 0B 0C 0D 0E 0F"));
}

TEST(ScanResultPage, HexViewOfALargeFileReadsOnlyThePageOnScreen) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_over_fat32");
  ScannedPage s;
  ASSERT_TRUE(s.ScanFirstVolume(image, scan_mode::kUnformat));
  s.page->FillFileList(s.Folder("DIR 7"));
  const int row = s.Row(QStringLiteral("data.bin"));
  ASSERT_GE(row, 0);
  s.page->OpenFileRow(row);
  CListCtrlHex* hex = s.page->HexList();
  ASSERT_NE(hex->Document(), nullptr);
  const auto* sectors = dynamic_cast<const SectorHexDocument*>(hex->Document());
  ASSERT_NE(sectors, nullptr);  // above 128 KiB: kept as sector runs
  EXPECT_LE(sectors->Runs().Runs().size(), 4u);
  EXPECT_LT(sectors->MemoryBytes(), 512u);
  EXPECT_EQ(hex->Model()->rowCount(), static_cast<int>(hex->Pager().RowsPerPage()));
  const std::vector<std::uint8_t> bytes = BytesShown(*hex);
  ASSERT_EQ(bytes.size(), 150000u);
  EXPECT_EQ(Sha(bytes), "e5ac345639c1dd7fb97fd8a1e9ff5f2316107ffe417b1f85fe9070a9efcabf91");

  // Keys, the wheel and the scroll bar page through it; a drag of the box draws once, on release.
  QTableView* view = hex->View();
  view->setFocus();
  hex->Scroll(HexPager::kTop);
  QTest::keyClick(view, Qt::Key_PageDown);
  EXPECT_EQ(hex->Pager().Top(), hex->Pager().RowsPerPage());
  QTest::keyClick(view, Qt::Key_Up);
  EXPECT_EQ(hex->Pager().Top(), hex->Pager().RowsPerPage() - 1);
  QTest::keyClick(view, Qt::Key_End);
  EXPECT_EQ(hex->Pager().Top(), hex->Pager().TotalRows() - 1);
  EXPECT_EQ(hex->Model()->rowCount(), 1);  // the last row, at the top of the view
  EXPECT_EQ(hex->Model()->data(hex->Model()->index(0, 0)).toString(), QStringLiteral("000249E0"));
  QTest::keyClick(view, Qt::Key_Home);
  QWheelEvent down(QPointF(20, 20), view->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &down);
  EXPECT_EQ(hex->Pager().Top(), hex->Pager().RowsPerPage());
  QScrollBar* bar = hex->ScrollBar();
  const int before = hex->Renders();
  bar->setSliderDown(true);
  for (int v = 100; v <= 4000; v += 100) bar->setSliderPosition(v);
  EXPECT_EQ(hex->Renders(), before);
  bar->setSliderDown(false);
  EXPECT_EQ(hex->Renders(), before + 1);
  EXPECT_EQ(hex->Pager().Top(), 4000u);
}

TEST(ScanResultPage, PictureFilesOpenAPreviewOfTheirOwnBytes) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  ScannedPage s;
  ASSERT_TRUE(s.ScanFirstVolume(image, scan_mode::kUndelete));
  int previews = 0;
  PreviewImage shown;
  QSize drawnAt;
  ScanResult::Host host;
  host.runPreview = [&](CPreviewPicDlg& preview) {
    ++previews;
    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Preview "));
    preview.show();
    ASSERT_TRUE(test::WaitFor([&] { return !preview.IsLoading(); }));
    QApplication::processEvents();
    shown = preview.Result();
    drawnAt = preview.Picture()->size();
    preview.close();
  };
  s.page->SetHost(host);
  s.page->FillFileList(s.Folder("photos"));
  const int png = s.Row(QStringLiteral("#mage.png"));
  ASSERT_GE(png, 0);
  s.page->OpenFileRow(png);
  EXPECT_EQ(previews, 1);
  ASSERT_EQ(shown.status, PreviewStatus::kDecoded);
  EXPECT_EQ(shown.image.size(), drawnAt * s.page->devicePixelRatioF());
  EXPECT_NE(s.page->HexList()->Document(), nullptr);  // the hex view stays behind the preview

  // A text file opens no preview.
  s.page->FillFileList(s.Folder("docs"));
  s.page->OpenFileRow(s.Row(QStringLiteral("a deleted file with a long name.txt")));
  EXPECT_EQ(previews, 1);
}

TEST(ScanResultPage, SearchHitsStayUntilTheUserLetsThemGo) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  ScannedPage s;
  ASSERT_TRUE(s.ScanFirstVolume(image, scan_mode::kUndelete));
  std::vector<FoundItem> hits = *s.app->Results().Node(s.Folder("many"))->files;
  hits.push_back((*s.app->Results().Node(s.Folder("docs"))->files)[0]);
  s.page->ShowSearchHits(hits);
  ASSERT_TRUE(s.page->IsShowingSearchHits());
  EXPECT_EQ(s.page->ListModel()->rowCount(), 4);
  EXPECT_EQ(s.page->SearchHits().size(), 4u);
  const QModelIndex first = s.page->ListModel()->index(0, 0);
  ASSERT_TRUE(s.page->ListModel()->setData(first, Qt::Checked, Qt::CheckStateRole));
  std::uint64_t largest = 0;
  EXPECT_EQ(s.page->GetCheckedTotals(&largest), s.page->ListModel()->RowItem(0)->size);
  EXPECT_EQ(s.page->CheckedSearchHits().size(), 1u);
  EXPECT_FALSE(s.app->Results().Node(s.app->TopItem())->itemChecked);  // the tree is not touched

  QTreeView* tree = s.page->Tree();
  s.answer = false;
  tree->setCurrentIndex(s.page->TreeModel()->IndexOf(s.Folder("photos")));
  ASSERT_EQ(s.questions.size(), 1u);
  EXPECT_EQ(s.questions[0], QStringLiteral("Are you sure to give up the search results?"));
  EXPECT_TRUE(s.page->IsShowingSearchHits());
  EXPECT_EQ(s.page->ListModel()->rowCount(), 4);
  s.answer = true;
  tree->setCurrentIndex(s.page->TreeModel()->IndexOf(s.Folder("docs")));
  EXPECT_FALSE(s.page->IsShowingSearchHits());
  EXPECT_EQ(s.page->ListModel()->ListedFolder(), s.Folder("docs"));
  // A search without a hit leaves the page listing folders.
  s.page->ShowSearchHits({});
  EXPECT_FALSE(s.page->IsShowingSearchHits());
}

TEST(ScanResultPage, ClearResultsReleasesTheTreeAndPrepareStartsAfresh) {
  KORVANE_REQUIRE_FIXTURE(image, "ntfs_undelete");
  ScannedPage s;
  ASSERT_TRUE(s.ScanFirstVolume(image, scan_mode::kUndelete));
  // Files found right under the top item are listed with its folders.
  EXPECT_GE(s.Row(QStringLiteral("deleted.txt")), 0);
  EXPECT_GE(s.Row(QStringLiteral("Trash")), 0);
  // "Check ALL" of the list's menu flips with every use; a new scan starts it unchecked again.
  QAction* checkAll = s.page->findChild<QAction*>();
  ASSERT_NE(checkAll, nullptr);
  checkAll->trigger();
  EXPECT_TRUE(checkAll->isChecked());
  EXPECT_TRUE(s.app->Results().Node(s.app->TopItem())->itemChecked);
  s.page->ClearResults();
  EXPECT_FALSE(checkAll->isChecked());
  EXPECT_EQ(s.page->Tree()->model()->rowCount(), 0);
  EXPECT_EQ(s.page->ListModel()->rowCount(), 0);
  EXPECT_EQ(s.app->Results().ItemCount(), 1u);
  std::uint64_t largest = 7;
  EXPECT_EQ(s.page->GetCheckedTotals(&largest), 0u);
  EXPECT_EQ(largest, 0u);
  s.page->Prepare();
  EXPECT_EQ(s.page->Tree()->model()->rowCount(), 0);  // nothing shown while a scan runs
  s.page->FillFileList(s.app->TopItem());
  EXPECT_EQ(s.page->ListModel()->rowCount(), 0);
  ASSERT_TRUE(s.Scan(s.FirstVolumeRow(), scan_mode::kUndelete));
  checkAll->trigger();
  EXPECT_TRUE(s.app->Results().Node(s.app->TopItem())->itemChecked);
}

TEST(ScanResultPage, HexViewOfASparseFileShowsItsHolesAsZeros) {
  KORVANE_REQUIRE_FIXTURE(image, "ntfs_hexview");
  ScannedPage s;
  ASSERT_TRUE(s.ScanFirstVolume(image, scan_mode::kUndelete));
  const int row = s.Row(QStringLiteral("sparse.bin"));
  ASSERT_GE(row, 0);
  s.page->OpenFileRow(row);
  CListCtrlHex* hex = s.page->HexList();
  const auto* sectors = dynamic_cast<const SectorHexDocument*>(hex->Document());
  ASSERT_NE(sectors, nullptr);
  std::size_t holes = 0;
  for (const auto& run : sectors->Runs().Runs()) holes += run.IsHole() ? 1 : 0;
  EXPECT_EQ(holes, 2u);
  std::size_t unread = 0;
  const std::vector<std::uint8_t> bytes = BytesShown(*hex, &unread);
  EXPECT_EQ(unread, 0u);
  ASSERT_EQ(bytes.size(), 1048576u);
  EXPECT_EQ(Sha(bytes), "001fc0c08c99ce487318820a336248a49faff4888e36c6709d69fa9c947ef8af");

  s.page->OpenFileRow(s.Row(QStringLiteral("big.bin")));
  EXPECT_EQ(Sha(BytesShown(*hex)), "9a6f686919e642b14caeebe35bf4b7fbbeb4cb9c7291ecc3e210e814be80b9ae");
}

}  // namespace
}  // namespace korvane::ui
