/*
 * Scans the disk_wiped fixture in Recover Partition mode the way the wizard would. The engine's
 * partition search runs on the whole-disk row, then the first partition it adds is scanned. The
 * results page is driven by a double click and by opening a file, whose bytes, read back through
 * the hex view, must match a known SHA-256.
 */
#include <gtest/gtest.h>

#include <QTreeView>

#include "tests/common/sha256.h"
#include "tests/ui/results/results_test_support.h"
#include "ui/models/hex_document.h"
#include "ui/results/file_list_view.h"
#include "ui/results/list_ctrl_hex.h"

namespace korvane::ui {
namespace {

// A found partition's file, read back through the hex view's document.
std::string ShaOfShown(const CListCtrlHex& hex) {
  const HexDocument* document = hex.Document();
  // No document gives an empty string, which never equals a digest.
  if (document == nullptr) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(document->Size())), readable(bytes.size());
  const_cast<HexDocument*>(document)->Read(0, bytes, readable);
  // Any byte marked unreadable gives "unread" instead of a hash of partial data.
  for (std::uint8_t r : readable) {
    if (r == 0) return "unread";
  }
  return korvane::test::Sha256Hex(bytes);
}

TEST(ScanResultRecoverPartition, FoundPartitionsAreListedAndTheirFilesReadWithTheirOwnParameters) {
  KORVANE_REQUIRE_FIXTURE(image, "disk_wiped");
  test::ScannedPage s;
  ASSERT_TRUE(s.Open(image, scan_mode::kRecoverPartition));
  // rows.size() stands for no whole disk found; when there are several, the last whole-disk row
  // wins.
  std::size_t diskRow = s.rows.size();
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    if (s.rows[i].wholeDisk) diskRow = i;
  }
  ASSERT_LT(diskRow, s.rows.size());
  // The search appends its partitions after the existing rows, so row `before` is the first
  // partition found.
  const std::size_t before = s.rows.size();
  // The search procedure runs with the mode and a running worker state set as the wizard sets
  // them, and is expected to return 4.
  s.app->m_nScanMode = scan_mode::kRecoverPartition;
  s.app->m_nWorkerState = worker_state::kRunning;
  ASSERT_EQ(s.app->PartitionSearchThreadProc(&s.rows, static_cast<int>(diskRow)), 4);
  ASSERT_TRUE(s.Scan(before, scan_mode::kRecoverPartition));  // the FAT32 volume at sector 63
  s.page->show();

  // The top item lists the found volume's roots as folder rows.
  QTreeView* tree = s.page->Tree();
  EXPECT_EQ(tree->model()->data(tree->model()->index(0, 0)).toString(), QStringLiteral("Lost partition"));
  ASSERT_GE(s.Row(QStringLiteral("FAT32 at 63")), 0);
  ASSERT_GE(s.Row(QStringLiteral("RAW at 63")), 0);
  // Opening a root lists what is in it.
  test::DoubleClick(s.page->FileList()->viewport(),
                    s.page->FileList()->visualRect(s.page->ListModel()->index(s.Row(QStringLiteral("FAT32 at 63")), 1)).center());
  // The double click on column 1 of the root's row must list that root's folder.
  EXPECT_EQ(s.page->ListModel()->ListedFolder(), s.Folder("FAT32 at 63"));
  EXPECT_GE(s.Row(QStringLiteral("ROOT")), 0);

  s.page->FillFileList(s.Folder("FAT32 at 63/ROOT/Documents"));
  const int row = s.Row(QStringLiteral("report 2023.txt"));
  ASSERT_GE(row, 0);
  s.page->OpenFileRow(row);
  EXPECT_EQ(ShaOfShown(*s.page->HexList()), "32bb5e2048903fd687bd8d786c97c3ecf8c4d906ac4ac48375a748a6483fc0e2");
}

}  // namespace
}  // namespace korvane::ui
