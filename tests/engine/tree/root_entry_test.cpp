/*
 * Checks how the app builds the root-folder item for a mounted slot. For FAT32 and exFAT it walks
 * the root's cluster chain to find the size, for FAT16 and NTFS it fills in fixed fields, and for
 * any other kind it returns -1. Each test mounts an image built in memory, calls MakeRootEntry on
 * the slot and compares the item's fields. MarkedItem seeds fields so the tests can tell which
 * ones the call rewrites and which it keeps.
 */
#include <gtest/gtest.h>

#include "engine/core/app.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/common/fat_image_builder.h"

namespace korvane {
namespace {

using test::Bytes;
using test::Fat32ImageBuilder;

// Gives each field a recognizable value, so a rewritten field loses it and a kept one, such as day
// or item, still shows it.
FoundItem MarkedItem() {
  FoundItem item;
  item.name = "untouched";
  item.day = 9;
  item.item = 77;
  item.start = 123;
  item.size = 456;
  return item;
}

// Builds a FAT32 image with 8-sector clusters, lets the caller write the root's FAT chain, and
// mounts it. The expected sizes below are cluster counts times 4096.
test::MountedImage Fat32Root(void (*setChain)(Fat32ImageBuilder&)) {
  Fat32ImageBuilder::Layout layout;
  layout.sectorsPerCluster = 8;
  layout.totalSectors = 16384;
  Fat32ImageBuilder b(layout);
  setChain(b);
  return test::MountImage(b.Image());
}

TEST(MakeRootEntry, Fat32RootChainGivesTheSize) {
  test::MountedImage m = Fat32Root([](Fat32ImageBuilder& b) { b.Chain({2, 5, 9}); });
  ASSERT_GE(m.slot, 0);
  FoundItem root = MarkedItem();
  ASSERT_EQ(m.app->MakeRootEntry(m.slot, &root), 0);
  EXPECT_EQ(root.name, "ROOT");
  EXPECT_EQ(root.slot, m.slot + 1);
  EXPECT_EQ(root.kind, item_kind::kFolder);
  EXPECT_EQ(root.status, item_status::kLive);
  EXPECT_EQ(root.attributes, 0);
  EXPECT_EQ(root.start, 2u);
  // The chain 2, 5, 9 holds three clusters: 3 × 4096 = 12288.
  EXPECT_EQ(root.size, 12288u);
  EXPECT_EQ(root.day, 9);     // dates and links are kept
  EXPECT_EQ(root.item, 77u);
}

TEST(MakeRootEntry, Fat32BrokenRootChainsLeaveOneCluster) {
  struct Case {
    const char* what;
    void (*setChain)(Fat32ImageBuilder&);
  };
  const Case cases[] = {
      {"cycle", [](Fat32ImageBuilder& b) { b.Chain({2, 5, 9}), b.SetFat(9, 5); }},
      {"cycle onto itself", [](Fat32ImageBuilder& b) { b.SetFat(2, 2); }},
      {"bad mark", [](Fat32ImageBuilder& b) { b.Chain({2, 5}), b.SetFat(5, 0x0FFFFFF7); }},
      {"free entry", [](Fat32ImageBuilder& b) { b.Chain({2, 5}), b.SetFat(5, 0); }},
      {"link past the clusters", [](Fat32ImageBuilder& b) { b.SetFat(2, 0x0FFFFFEE); }},
  };
  // Each broken chain gets a fresh image. The call returns -1 but still fills in the name, start
  // cluster 2 and one cluster's size of 4096.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MountedImage m = Fat32Root(c.setChain);
    ASSERT_GE(m.slot, 0);
    FoundItem root;
    EXPECT_EQ(m.app->MakeRootEntry(m.slot, &root), -1);
    EXPECT_EQ(root.start, 2u);
    EXPECT_EQ(root.size, 4096u);
    EXPECT_EQ(root.name, "ROOT");
  }
}

TEST(MakeRootEntry, Fat32EndMarkWithTopBitsSet) {
  // FAT32 uses only the low 28 bits of an entry, so 0xFFFFFFFF reads as an end mark and the chain
  // {2, 3} gives 2 × 4096 = 8192.
  test::MountedImage m = Fat32Root([](Fat32ImageBuilder& b) { b.Chain({2, 3}), b.SetFat(3, 0xFFFFFFFF); });
  ASSERT_GE(m.slot, 0);
  FoundItem root;
  ASSERT_EQ(m.app->MakeRootEntry(m.slot, &root), 0);
  EXPECT_EQ(root.size, 8192u);
}

TEST(MakeRootEntry, ExfatRootEndingAtOnce) {
  test::ExfatParams p;
  p.volumeLength = 4096;
  p.clusterCount = 400;
  p.rootCluster = 4;
  Bytes image(4096 * 512, 0);
  test::Place(image, 0, test::MakeExfatBootSector(p));
  // Sets the four bytes of cluster 4's entry, 128 sectors into the image, to 0xFF, so the root
  // chain ends at its first cluster and the size is that one cluster.
  for (int i = 0; i < 4; ++i) image[128 * 512 + 4 * 4 + i] = 0xFF;
  test::MountedImage m = test::MountImage(image);
  ASSERT_GE(m.slot, 0);
  FoundItem root;
  ASSERT_EQ(m.app->MakeRootEntry(m.slot, &root), 0);
  EXPECT_EQ(root.start, 4u);
  EXPECT_EQ(root.size, 4096u);
  EXPECT_EQ(root.attributes, 3);
  EXPECT_EQ(root.kind, item_kind::kFolder);
}

TEST(MakeRootEntry, Fat16NtfsAndOtherKinds) {
  test::FatParams fat16;
  fat16.sectorsPerCluster = 4;
  fat16.reservedSectors = 1;
  fat16.sectorsPerFat = 32;
  fat16.totalSectors32 = 32768;
  Bytes image(32768 * 512, 0);
  test::Place(image, 0, test::MakeFat16BootSector(fat16));
  test::MountedImage m = test::MountImage(image);
  ASSERT_GE(m.slot, 0);
  ASSERT_TRUE(IsFat16Kind(m.app->m_partitions[m.slot]->type));
  FoundItem root;
  ASSERT_EQ(m.app->MakeRootEntry(m.slot, &root), 0);
  EXPECT_EQ(root.start, 2u);
  EXPECT_EQ(root.size, 16384u);
  EXPECT_EQ(root.kind, item_kind::kFolder);

  test::NtfsParams ntfs;
  ntfs.totalSectors = 20000;
  ntfs.mftCluster = 1234;
  Bytes ntfsImage(20480 * 512, 0);
  test::Place(ntfsImage, 0, test::MakeNtfsBootSector(ntfs));
  test::MountedImage n = test::MountImage(ntfsImage);
  ASSERT_GE(n.slot, 0);
  // The same root item is reused. The NTFS root starts at the MFT's cluster and has a size of 0.
  ASSERT_EQ(n.app->MakeRootEntry(n.slot, &root), 0);
  EXPECT_EQ(root.start, 1234u);
  EXPECT_EQ(root.kind, item_kind::kNtfsRoot);
  EXPECT_EQ(root.size, 0u);

  // A kind without a root folder, a missing slot, an out-of-range slot: -1, the item untouched.
  n.app->m_partitions[n.slot]->type = fs_kind::kRaw;
  FoundItem marked = MarkedItem();
  EXPECT_EQ(n.app->MakeRootEntry(n.slot, &marked), -1);
  EXPECT_EQ(marked.name, "untouched");
  EXPECT_EQ(marked.size, 456u);
  EXPECT_EQ(n.app->MakeRootEntry(40, &marked), -1);
  EXPECT_EQ(n.app->MakeRootEntry(54, &marked), -1);
  EXPECT_EQ(n.app->MakeRootEntry(-1, &marked), -1);
  EXPECT_EQ(marked.name, "untouched");
}

}  // namespace
}  // namespace korvane
