/*
 * Tests a tree model, a file list model and a check model that share one app's found-item results.
 * The fixture builds a top item "C:" with a ROOT folder. ROOT holds six folders, with repeated and
 * mixed-case names, one deleted folder and four 10-byte files. Both views route their checkboxes
 * through the shared CheckModel, so a check made in one view shows in the other and in the results
 * nodes. The tests cover the tree's attach and detach, checks spreading up to parents and down to
 * children, the list's name order with folders and files mixed, and search hits that the list
 * holds apart from the tree.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <string>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "ui/models/check_model.h"
#include "ui/models/file_list_model.h"
#include "ui/models/result_tree_model.h"

namespace korvane::ui {
namespace {

class ResultModelsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order. machine comes before app, and app before the three
  // models that read app.Results(), so this initializer list only works because of that order.
  ResultModelsTest() : app(machine), checks(app.Results()), tree(app.Results(), checks), list(app.Results(), checks) {
    top = app.MakeTopItem("C:");
    root = Folder(top, "ROOT");
    // Equal names keep their order; the model finds each by halving all the same.
    for (const char* name : {"beta", "Alpha", "same", "same", "zeta", "Same"}) Folder(root, name);
    // The deleted folder is ROOT's seventh child folder. The tests use it to check that a folder
    // row's box follows that folder's own check.
    deleted = Folder(root, "gone", item_status::kDeletedFolder);
    for (const char* name : {"b.txt", "A.jpg", "c.bin", "a.txt"}) File(root, name, 10);
  }
  ItemId Folder(ItemId parent, const std::string& name, std::uint8_t status = 0) {
    FoundItem item;
    item.kind = item_kind::kFolder;
    item.status = status;
    item.name = name;
    return app.AddFoundItem(parent, item);
  }
  // Returns no id. A file is checked as a bit of its folder by the order it was added: A.jpg is
  // bit 1, a.txt is bit 3.
  void File(ItemId folder, const std::string& name, std::uint64_t size, std::uint32_t flags = 0) {
    FoundItem item;
    item.kind = item_kind::kFile;
    item.size = size;
    item.flags = flags;
    item.name = name;
    app.AddFoundItem(folder, item);
  }
  // The display text of column 0, row by row, to compare the list's order in one step.
  QStringList ListNames() {
    QStringList names;
    for (int r = 0; r < list.rowCount(); ++r) names << list.data(list.index(r, 0)).toString();
    return names;
  }

  platform::VirtualPlatform machine{{}};
  CKorvaneApp app;
  CheckModel checks;
  ResultTreeModel tree;
  FileListModel list;
  ItemId top = kNoItem, root = kNoItem, deleted = kNoItem;
};

// The Fatal tester aborts on the first inconsistency in the model's rows or signals. While
// detached the tree shows no rows. Once attached it has one top row, and ROOT's 7 children are
// only folders, starting with "Alpha" before "beta", so the order ignores case.
TEST_F(ResultModelsTest, TheTreeModelIsConsistentAndReadsNothingWhileDetached) {
  QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(tree.rowCount(), 0);  // detached: the worker may still be building the tree
  tree.Attach();
  ASSERT_EQ(tree.rowCount(), 1);
  const QModelIndex topIndex = tree.index(0, 0);
  EXPECT_EQ(tree.data(topIndex).toString(), QStringLiteral("C:"));
  EXPECT_EQ(tree.Item(topIndex), top);
  const QModelIndex rootIndex = tree.IndexOf(root);
  EXPECT_EQ(tree.parent(rootIndex), topIndex);
  EXPECT_EQ(tree.rowCount(rootIndex), 7);
  // Every child is found back at its row, ties included.
  for (int r = 0; r < tree.rowCount(rootIndex); ++r) {
    const QModelIndex child = tree.index(r, 0, rootIndex);
    EXPECT_EQ(tree.IndexOf(tree.Item(child)), child);
  }
  EXPECT_EQ(tree.data(tree.index(0, 0, rootIndex)).toString(), QStringLiteral("Alpha"));
  tree.Detach();
  // After Detach, no item can be looked up any more.
  EXPECT_FALSE(tree.IndexOf(root).isValid());
}

// Checking ROOT in the tree marks ROOT, its parent top, its deleted child folder and its file
// bits, all through the CheckModel.
TEST_F(ResultModelsTest, TreeChecksGoThroughTheCheckModel) {
  QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
  tree.Attach();
  const QModelIndex rootIndex = tree.IndexOf(root);
  QSignalSpy changed(&tree, &QAbstractItemModel::dataChanged);
  ASSERT_TRUE(tree.setData(rootIndex, Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(app.Results().Node(root)->itemChecked);
  EXPECT_TRUE(app.Results().Node(top)->itemChecked);
  EXPECT_TRUE(app.Results().Node(deleted)->itemChecked);
  EXPECT_TRUE(app.Results().Node(root)->IsChecked(3));
  EXPECT_EQ(tree.data(tree.IndexOf(deleted), Qt::CheckStateRole).toInt(), Qt::Checked);
  // One signal per run of siblings: the root's children, the root, the top item.
  EXPECT_EQ(changed.count(), 3);
}

// The list mixes ROOT's folders and files in one order that ignores case: "A.jpg", "a.txt",
// "Alpha". "Same" comes before the two "same" although it was added last.
TEST_F(ResultModelsTest, TheFileListListsFoldersAndFilesByNameAndChecksThroughTheTree) {
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  list.ShowFolder(root);
  EXPECT_EQ(ListNames(), (QStringList{"A.jpg", "a.txt", "Alpha", "b.txt", "beta", "c.bin", "gone", "Same", "same",
                                      "same", "zeta"}));
  EXPECT_EQ(list.headerData(0, Qt::Horizontal).toString(), QStringLiteral("File Name"));
  EXPECT_EQ(list.headerData(1, Qt::Horizontal).toString(), QStringLiteral("File Size"));
  EXPECT_EQ(list.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Last Modify Time"));
  // A file row's box is its bit in the folder; a folder row's box is that folder's check.
  ASSERT_TRUE(list.setData(list.index(0, 0), Qt::Checked, Qt::CheckStateRole));  // A.jpg, the second file added
  EXPECT_TRUE(app.Results().Node(root)->IsChecked(1));
  EXPECT_TRUE(app.Results().Node(root)->itemChecked);
  EXPECT_TRUE(app.Results().Node(top)->itemChecked);
  // Row 6 is the folder "gone": its box sets that folder's own check.
  ASSERT_TRUE(list.setData(list.index(6, 0), Qt::Checked, Qt::CheckStateRole));  // gone
  EXPECT_TRUE(app.Results().Node(deleted)->itemChecked);
  // Only files show a size: 10 bytes gives "10 BYTE", and the folder "Alpha" in row 2 shows an
  // empty string.
  EXPECT_EQ(list.data(list.index(0, 1)).toString(), QStringLiteral("10 BYTE"));
  EXPECT_EQ(list.data(list.index(2, 1)).toString(), QString());  // folders carry no size
  // A check from the tree shows in the list's boxes.
  QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
  // A change made through the check model reaches the list as one dataChanged, and clears both the
  // file box and the folder box.
  checks.SetFolderChecked(root, false);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(list.data(list.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(list.data(list.index(6, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // "Check ALL".
  list.SetAllChecked(true);
  // After SetAllChecked(true) every row is checked, and the four files under top are counted.
  for (int r = 0; r < list.rowCount(); ++r) EXPECT_EQ(list.data(list.index(r, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(SumCheckedFiles(app.Results(), top).files, 4u);
}

// The hits copy ROOT's files in the order they were added, so hits[2] is c.bin. It gets the stored
// flag and a size past 32 bits.
TEST_F(ResultModelsTest, SearchHitsAreHeldByTheListAndCheckedThere) {
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<FoundItem> hits = *app.Results().Node(root)->files;
  hits[2].flags = item_flag::kStoredTransformed;
  hits[2].size = 5000000000ull;
  // Hits mode lists only the hit files, in the same order that ignores case.
  list.ShowHits(hits);
  EXPECT_TRUE(list.IsShowingHits());
  EXPECT_EQ(ListNames(), (QStringList{"A.jpg", "a.txt", "b.txt", "c.bin"}));
  ASSERT_TRUE(list.setData(list.index(3, 0), Qt::Checked, Qt::CheckStateRole));  // c.bin
  ASSERT_TRUE(list.setData(list.index(0, 0), Qt::Checked, Qt::CheckStateRole));
  // Checks on hits stay in the list. CheckedHitTotals adds 5000000000 and 10, and reports the
  // largest checked hit as 5000000000.
  EXPECT_FALSE(app.Results().Node(root)->itemChecked);  // the tree is not touched
  std::uint64_t largest = 0;
  EXPECT_EQ(list.CheckedHitTotals(&largest), 5000000010ull);
  EXPECT_EQ(largest, 5000000000ull);
  EXPECT_EQ(list.CheckedHits().size(), 2u);
  // Copied as stored: marked in the list.
  EXPECT_TRUE(list.data(list.index(3, 0), Qt::FontRole).value<QFont>().italic());
  // Only the hit stored as-is gets italics and a tooltip; the plain hit in row 0 has no font
  // value.
  EXPECT_FALSE(list.data(list.index(3, 0), Qt::ToolTipRole).toString().isEmpty());
  EXPECT_FALSE(list.data(list.index(0, 0), Qt::FontRole).isValid());
  // Unchecking every hit brings the total and the largest back to 0.
  list.SetAllChecked(false);
  EXPECT_EQ(list.CheckedHitTotals(&largest), 0u);
  EXPECT_EQ(largest, 0u);
  // An empty hit list leaves hits mode and shows no rows.
  list.ShowHits({});
  EXPECT_FALSE(list.IsShowingHits());
  EXPECT_EQ(list.rowCount(), 0);
}

}  // namespace
}  // namespace korvane::ui
