/*
 * Tests of the engine's tree of found items. Folders are added under a top item, and files join
 * each folder's own list with packed check bits. The tests also copy and release subtrees and add
 * up the checked files. Folder and File build the FoundItem each test adds, and ChildNames walks a
 * folder's children through FirstChild and NextSibling in the order the tree keeps them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"

namespace korvane {
namespace {

FoundItem Folder(const std::string& name, std::uint64_t cluster) {
  FoundItem item;
  item.kind = item_kind::kFolder;
  item.start = cluster;
  item.name = name;
  return item;
}

FoundItem File(const std::string& name) {
  FoundItem item;
  item.kind = item_kind::kFile;
  item.name = name;
  return item;
}

class ResultTreeTest : public ::testing::Test {
 protected:
  // A volume of 1,000 units bounds the start clusters that CopyFolderSubtree will follow.
  ResultTreeTest() : app(machine) { app.m_nUnitCount = 1000; }
  std::vector<std::string> ChildNames(ItemId parent) {
    std::vector<std::string> names;
    for (ItemId child = app.Results().FirstChild(parent); child != kNoItem; child = app.Results().NextSibling(child)) {
      names.push_back(app.Results().Node(child)->item.name);
    }
    return names;
  }
  // machine is declared before app, so it is built first even though the constructor's list names
  // only app.
  platform::VirtualPlatform machine{{}};
  CKorvaneApp app;
};

TEST_F(ResultTreeTest, SiblingsSortCaseInsensitivelyThenBytewise) {
  const ItemId top = app.MakeTopItem("top");
  // The names test the sort: letters in three cases, an underscore, and bytes above 0x7F, which
  // end up last. "DIR 10" sorts before "DIR 9" because '1' is below '9', so digits are not
  // compared by value.
  for (const char* name : {"beta", "Alpha", "alpha", "ALPHA", "b", "DIR 10", "DIR 9", "\xC3\xA9t\xC3\xA9", "_x"}) {
    ASSERT_NE(app.AddFoundItem(top, Folder(name, 5)), kNoItem);
  }
  // Letters fold to lower case, so "_" sorts before them.
  EXPECT_EQ(ChildNames(top), (std::vector<std::string>{"_x", "ALPHA", "Alpha", "alpha", "b", "beta", "DIR 10", "DIR 9",
                                                        "\xC3\xA9t\xC3\xA9"}));
  // Nine folders give a found count of nine. The current name is the last one added, "_x", which
  // here is also first in order.
  EXPECT_EQ(app.m_nFoundCount.load(), 9u);
  EXPECT_EQ(app.CurrentName(), "_x");
}

TEST_F(ResultTreeTest, FilesJoinTheFolderListAndNeedAParent) {
  const ItemId top = app.MakeTopItem("top");
  const ItemId folder = app.AddFoundItem(top, Folder("a", 3));
  // Adding a file returns the folder it joined rather than an item of its own.
  for (int i = 0; i < 41; ++i) EXPECT_EQ(app.AddFoundItem(folder, File("f" + std::to_string(i))), folder);
  FolderNode* node = app.Results().Node(folder);
  ASSERT_EQ(node->FileCount(), 41u);
  // There is one check bit per file, packed eight to a byte, so 41 files need 6 bytes.
  EXPECT_EQ(node->checks.size(), 6u);
  node->SetChecked(40, true);
  node->SetChecked(0, true);
  EXPECT_TRUE(node->IsChecked(40));
  EXPECT_FALSE(node->IsChecked(39));
  // Index 41 is one past the last file, so the set is dropped and no byte is added.
  node->SetChecked(41, true);  // past the list: ignored
  EXPECT_EQ(node->checks.size(), 6u);

  const std::uint64_t before = app.m_nFoundCount.load();
  // An unknown parent adds nothing and leaves the found count unchanged.
  EXPECT_EQ(app.AddFoundItem(9999, File("lost")), kNoItem);
  EXPECT_EQ(app.m_nFoundCount.load(), before);
}

TEST_F(ResultTreeTest, CopiedSubtreeSharesFilesWithOwnChecks) {
  const ItemId top = app.MakeTopItem("top");
  const ItemId root = app.AddFoundItem(top, Folder("ROOT", 2));
  const ItemId a = app.AddFoundItem(root, Folder("a", 10));
  const ItemId b = app.AddFoundItem(a, Folder("b", 11));
  app.AddFoundItem(b, Folder("c", 12));
  for (int i = 0; i < 40; ++i) app.AddFoundItem(a, File("f" + std::to_string(i)));
  app.Results().Node(a)->SetChecked(3, true);

  const ItemId elsewhere = app.AddFoundItem(root, Folder("elsewhere", 20));
  // The copy target starts at cluster 10, the same as a, like a second directory entry for the
  // same folder.
  const ItemId copyOfA = app.AddFoundItem(elsewhere, Folder("a", 10));
  const std::uint64_t before = app.m_nFoundCount.load();
  app.CopyFolderSubtree(a, copyOfA);
  EXPECT_EQ(app.m_nFoundCount.load() - before, 2u);  // b and c
  const FolderNode* copy = app.Results().Node(copyOfA);
  // The copy points at the same file list as a but is marked borrowed and gets fresh check bits:
  // 40 files fit in 5 bytes, and a's bit 3 is not carried over.
  EXPECT_EQ(copy->files, app.Results().Node(a)->files);
  EXPECT_TRUE(copy->borrowed);
  EXPECT_EQ(copy->checks.size(), 5u);
  EXPECT_FALSE(copy->IsChecked(3));
  EXPECT_EQ(ChildNames(copyOfA), std::vector<std::string>{"b"});

  // Releasing the copy leaves the original's files alone.
  app.ReleaseResultSubtree(elsewhere);
  EXPECT_EQ(app.Results().Node(a)->FileCount(), 40u);
  EXPECT_FALSE(app.Results().HasChildren(elsewhere));
}

TEST_F(ResultTreeTest, CopyIntoItsOwnSubtreeEnds) {
  // A directory entry deep inside a folder that points back at the folder: the walk must end.
  const ItemId top = app.MakeTopItem("top");
  const ItemId a = app.AddFoundItem(top, Folder("a", 10));
  const ItemId b = app.AddFoundItem(a, Folder("b", 11));
  // "back to a" starts at cluster 10, a's own cluster, which makes the cycle a, b, back to a.
  const ItemId loop = app.AddFoundItem(b, Folder("back to a", 10));
  app.CopyFolderSubtree(a, loop);
  // b is copied once under the loop; below the copy of b, a's cluster is on the path and stops it.
  ASSERT_EQ(ChildNames(loop), std::vector<std::string>{"b"});
  // This is a loose bound: a copy that kept following the cycle would keep growing the tree.
  EXPECT_LT(app.Results().ItemCount(), 10u);
  // A start cluster outside the volume counts as visited: nothing is copied.
  const ItemId far = app.AddFoundItem(top, Folder("far", 5000));
  const ItemId target = app.AddFoundItem(top, Folder("target", 12));
  app.CopyFolderSubtree(far, target);
  EXPECT_FALSE(app.Results().HasChildren(target));
}

TEST_F(ResultTreeTest, ReleasingAPartitionRootDropsTheCurrentMapFirst) {
  const ItemId top = app.MakeTopItem("top");
  FoundItem partition = Folder("FAT32", 0);
  partition.kind = item_kind::kPartitionRoot;
  const ItemId root = app.AddFoundItem(top, partition);
  // The map is held twice, by the saved parameters on the partition root and by the engine, so the
  // weak pointer expires only when both let go.
  auto saved = std::make_unique<FsParams>();
  saved->map = std::make_shared<AllocationMap>();
  app.m_pAllocationMap = saved->map;
  app.Results().Node(root)->saved = std::move(saved);
  std::weak_ptr<AllocationMap> watch = app.m_pAllocationMap;
  app.ReleaseResultSubtree(top);
  EXPECT_FALSE(app.m_pAllocationMap);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(app.Results().ItemCount(), 2u);  // the root and the top item remain
}

TEST_F(ResultTreeTest, DeepTreesReleaseWithoutRecursion) {
  const ItemId top = app.MakeTopItem("top");
  ItemId parent = top;
  // With 100,000 levels, a release that recursed once per level could run out of stack.
  for (int depth = 0; depth < 100000; ++depth) parent = app.AddFoundItem(parent, Folder("d", 3));
  app.ReleaseResultSubtree(top);
  EXPECT_EQ(app.Results().ItemCount(), 2u);
}

TEST_F(ResultTreeTest, CheckedTotalsFollowFolderChecksAndFileBits) {
  const ItemId top = app.MakeTopItem("top");
  const ItemId a = app.AddFoundItem(top, Folder("a", 3));
  const ItemId b = app.AddFoundItem(a, Folder("b", 4));
  // Each file in a is added to b with a million times its size: 10,000,000, 5,000,000,000 and
  // 7,000,000 bytes.
  for (std::uint64_t size : {10u, 5000u, 7u}) {
    FoundItem file = File("f" + std::to_string(size));
    file.size = size;
    app.AddFoundItem(a, file);
    file.size = size * 1000000;
    app.AddFoundItem(b, file);
  }
  ResultTree& tree = app.Results();
  EXPECT_EQ(SumCheckedFiles(tree, top).bytes, 0u);
  tree.Node(top)->itemChecked = true;
  tree.Node(a)->itemChecked = true;
  // Indexes 0 and 1 of a hold the 10-byte and 5,000-byte files, which gives 5,010 bytes in 2
  // files.
  tree.Node(a)->SetChecked(0, true);
  tree.Node(a)->SetChecked(1, true);
  // Index 2 of b is the 7,000,000-byte file.
  tree.Node(b)->SetChecked(2, true);  // its folder is not checked: not counted
  CheckedFileTotals totals = SumCheckedFiles(tree, top);
  EXPECT_EQ(totals.bytes, 5010u);
  EXPECT_EQ(totals.largest, 5000u);
  EXPECT_EQ(totals.files, 2u);
  tree.Node(b)->itemChecked = true;
  totals = SumCheckedFiles(tree, top);
  EXPECT_EQ(totals.bytes, 5010u + 7000000u);
  EXPECT_EQ(totals.largest, 7000000u);
  tree.Node(top)->itemChecked = false;  // an unchecked folder hides everything below it
  EXPECT_EQ(SumCheckedFiles(tree, top).files, 0u);
  // Summing from b starts below the unchecked top, so b's own check and its checked file count.
  EXPECT_EQ(SumCheckedFiles(tree, b).bytes, 7000000u);
}

TEST_F(ResultTreeTest, CheckedTotalsOfAVeryDeepTree) {
  ItemId parent = app.MakeTopItem("top");
  const ItemId top = parent;
  for (int depth = 0; depth < 100000; ++depth) {
    app.Results().Node(parent)->itemChecked = true;
    parent = app.AddFoundItem(parent, Folder("d", 5));
  }
  FoundItem file = File("deep.bin");
  // Five billion bytes does not fit in 32 bits, so the sum and the largest size are kept whole
  // only in 64 bits.
  file.size = 5000000000ull;
  app.AddFoundItem(parent, file);
  app.Results().Node(parent)->itemChecked = true;
  app.Results().Node(parent)->SetChecked(0, true);
  const CheckedFileTotals totals = SumCheckedFiles(app.Results(), top);
  EXPECT_EQ(totals.bytes, 5000000000ull);
  EXPECT_EQ(totals.largest, 5000000000ull);
}

}  // namespace
}  // namespace korvane
