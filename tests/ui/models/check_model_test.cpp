/*
 * Tests of CheckModel over a real CKorvaneApp on a virtual platform. Each test builds a tree of
 * found folders and files through the app, changes checks on single files, whole folders or a
 * whole listing, then reads back each folder's bit bytes, its itemChecked flag, the ChecksChanged
 * signal and the totals of SumCheckedFiles. The fixture's members are built in the order they are
 * declared, so the model is handed a results tree that already exists.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <string>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "ui/models/check_model.h"

namespace korvane::ui {
namespace {

class CheckModelTest : public ::testing::Test {
 protected:
  // The top item is made in the body, once the model is already watching the app's results.
  CheckModelTest() : app(machine), checks(app.Results()) { top = app.MakeTopItem("C:"); }
  ItemId Folder(ItemId parent, const std::string& name) {
    FoundItem item;
    item.kind = item_kind::kFolder;
    item.name = name;
    return app.AddFoundItem(parent, item);
  }
  // Files are named f0, f1 and so on, so a file's number is its place in its folder.
  void Files(ItemId folder, int count, std::uint64_t size = 100) {
    for (int i = 0; i < count; ++i) {
      FoundItem item;
      item.kind = item_kind::kFile;
      item.size = size;
      item.name = "f" + std::to_string(i);
      app.AddFoundItem(folder, item);
    }
  }
  FolderNode& Node(ItemId id) { return *app.Results().Node(id); }
  // This reads the folder's own flag, which is separate from the bits of its files.
  bool Checked(ItemId id) { return Node(id).itemChecked; }

  platform::VirtualPlatform machine{{}};
  CKorvaneApp app;
  CheckModel checks;
  ItemId top = kNoItem;
};

TEST_F(CheckModelTest, FolderBitsCoverExactlyItsFiles) {
  const ItemId a = Folder(top, "a");
  const ItemId b = Folder(top, "b");
  Files(a, 32);
  Files(b, 33);
  checks.SetFolderChecked(a, true);
  checks.SetFolderChecked(b, true);
  // 32 files fill exactly four bytes at eight file bits to a byte, so no fifth byte is added.
  EXPECT_EQ(Node(a).checks, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  // 33 files: five bytes, every file's bit set, the spare bits of the last byte clear.
  EXPECT_EQ(Node(b).checks, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  for (std::size_t i = 0; i < 33; ++i) EXPECT_TRUE(checks.IsFileChecked(b, i));
  // Number 33 is one past the last file and reads as unchecked.
  EXPECT_FALSE(checks.IsFileChecked(b, 33));
  checks.SetFolderChecked(b, false);
  EXPECT_EQ(Node(b).checks, (std::vector<std::uint8_t>(5, 0)));
  EXPECT_TRUE(Checked(top));  // a is still checked
}

TEST_F(CheckModelTest, AFileChecksItsAncestorsAndUncheckingStopsAtTheFirstThatHoldsMore) {
  const ItemId docs = Folder(top, "docs");
  const ItemId work = Folder(docs, "work");
  const ItemId old = Folder(work, "old");
  Files(docs, 2);
  Files(work, 3);
  Files(old, 4);
  QSignalSpy spy(&checks, &CheckModel::ChecksChanged);
  // Checking the deepest file sends one ChecksChanged, listing every folder it changed from the
  // file's own folder up to top.
  checks.SetFileChecked(old, 2, true);
  EXPECT_TRUE(Checked(old) && Checked(work) && Checked(docs) && Checked(top));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].value<std::vector<ItemId>>(), (std::vector<ItemId>{old, work, docs, top}));
  EXPECT_FALSE(checks.IsFileChecked(work, 0));  // ancestors' own files are not checked

  checks.SetFileChecked(docs, 1, true);
  // Unchecking goes upward and clears folders until it reaches docs, which still holds checked
  // file 1.
  checks.SetFileChecked(old, 2, false);
  EXPECT_FALSE(Checked(old));
  EXPECT_FALSE(Checked(work));
  EXPECT_TRUE(Checked(docs));  // still holds a checked file
  EXPECT_TRUE(Checked(top));
  checks.SetFileChecked(docs, 1, false);
  EXPECT_FALSE(Checked(docs));
  EXPECT_FALSE(Checked(top));

  // A checked child folder keeps its parent checked.
  checks.SetFolderChecked(old, true);
  checks.SetFileChecked(work, 0, true);
  checks.SetFileChecked(work, 0, false);
  EXPECT_TRUE(Checked(work));
  EXPECT_TRUE(Checked(top));
  // Bad file numbers change nothing.
  checks.SetFileChecked(work, 3, true);
  EXPECT_FALSE(checks.IsFileChecked(work, 3));
}

TEST_F(CheckModelTest, AFolderRowAndTheTreeBoxAreTheSameOperation) {
  const ItemId a = Folder(top, "a");
  const ItemId a1 = Folder(a, "a1");
  const ItemId a2 = Folder(a1, "a2");
  Files(a, 3);
  Files(a2, 40);
  checks.SetFolderChecked(a1, true);
  EXPECT_TRUE(Checked(a1) && Checked(a2) && Checked(a) && Checked(top));
  EXPECT_EQ(Node(a2).checks.size(), 5u);
  EXPECT_TRUE(checks.IsFileChecked(a2, 39));
  EXPECT_FALSE(checks.IsFileChecked(a, 0));
  checks.SetFolderChecked(a1, false);
  EXPECT_FALSE(Checked(a2) || Checked(a1) || Checked(a) || Checked(top));
}

TEST_F(CheckModelTest, CheckAllOfAListingChecksEveryRowAndTheTotalsFollow) {
  const ItemId a = Folder(top, "a");
  const ItemId b = Folder(a, "b");
  Files(top, 2, 10);
  Files(a, 3, 1000);
  Files(b, 1, 5000000000ull);
  CheckedFileTotals totals = SumCheckedFiles(app.Results(), top);
  EXPECT_EQ(totals.bytes, 0u);
  EXPECT_EQ(totals.largest, 0u);
  checks.SetListingChecked(top, true);
  totals = SumCheckedFiles(app.Results(), top);
  // Worked total: 2 × 10 + 3 × 1000 + 5,000,000,000 = 5,000,003,020 bytes, which is past the
  // 32-bit range.
  EXPECT_EQ(totals.bytes, 20u + 3000u + 5000000000ull);
  EXPECT_EQ(totals.files, 6u);
  EXPECT_EQ(totals.largest, 5000000000ull);
  checks.SetListingChecked(top, false);
  EXPECT_FALSE(Checked(top) || Checked(a) || Checked(b));
  // With the listing cleared, one deep file alone sets both the byte total and the largest size.
  checks.SetFileChecked(b, 0, true);
  totals = SumCheckedFiles(app.Results(), top);
  EXPECT_EQ(totals.bytes, 5000000000ull);
  EXPECT_EQ(totals.largest, 5000000000ull);
}

TEST_F(CheckModelTest, AHundredThousandLevelsDeep) {
  ItemId parent = top;
  // A chain this deep checks that the walk up from the file and the walks down from top both reach
  // the far end.
  for (int i = 0; i < 100000; ++i) parent = Folder(parent, "d");
  Files(parent, 1);
  checks.SetFileChecked(parent, 0, true);
  EXPECT_TRUE(Checked(top));
  checks.SetFolderChecked(top, false);
  EXPECT_FALSE(Checked(parent));
  checks.SetFolderChecked(top, true);
  EXPECT_TRUE(checks.IsFileChecked(parent, 0));
  EXPECT_EQ(SumCheckedFiles(app.Results(), top).files, 1u);
}

}  // namespace
}  // namespace korvane::ui
