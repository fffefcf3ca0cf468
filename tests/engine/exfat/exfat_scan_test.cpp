#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/clusters/fat_chain.h"
#include "tests/common/exfat_builder.h"
#include "tests/engine/exfat/exfat_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::ExfatFileSet;
using test::ExfatFileDesc;
using test::ExfatRig;
using test::ExfatVolumeBuilder;
using test::ExfatVolumeParams;
using test::FindPath;
using test::Join;
using test::ListedItem;
using test::ListExfatTree;
using test::Paths;

ExfatFileDesc File(std::u16string name, std::uint32_t cluster, std::uint64_t size, bool deleted = false) {
  ExfatFileDesc desc;
  desc.name = std::move(name);
  desc.firstCluster = cluster;
  desc.dataLength = size;
  desc.deleted = deleted;
  return desc;
}

ExfatFileDesc Folder(std::u16string name, std::uint32_t cluster, std::uint64_t size, bool deleted = false) {
  ExfatFileDesc desc = File(std::move(name), cluster, size, deleted);
  desc.folder = true;
  return desc;
}

// 4 KiB clusters on 512-byte sectors unless a test needs otherwise.
ExfatVolumeParams FourKiB(std::uint32_t clusters = 64) {
  ExfatVolumeParams p;
  p.sectorsPerClusterShift = 3;
  p.clusterCount = clusters;
  return p;
}

ExfatVolumeParams SmallClusters(std::uint32_t clusters = 64) {
  ExfatVolumeParams p;
  p.sectorsPerClusterShift = 0;
  p.clusterCount = clusters;
  return p;
}

bool HasPathStartingWith(const std::vector<test::ListedItem>& items, const std::string& prefix) {
  for (const auto& item : items) {
    if (item.path.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(ScanExfatVolume, ListsLiveAndDeletedFilesAndFolders) {
  ExfatVolumeBuilder v(FourKiB());
  ExfatFileDesc report = File(u"report.txt", 10, 15000);
  report.validLength = 9000;
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(File(u"hello.txt", 5, 60)), ExfatFileSet(File(u"gone.txt", 6, 7000, true)),
                    ExfatFileSet(Folder(u"Docs", 8, 4096)), ExfatFileSet(Folder(u"old", 9, 4096, true))}));
  // A folder whose first entries are a file set is walked from its first entry.
  v.WriteClusters(8, Join({ExfatFileSet(report), ExfatFileSet(Folder(u"Sub", 14, 4096))}));
  v.WriteClusters(14, ExfatFileSet(File(u"notes.txt", 15, 700)));
  v.WriteClusters(9, ExfatFileSet(File(u"inside.txt", 16, 100)));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);

  const auto items = ListExfatTree(rig.App());
  EXPECT_EQ(Paths(items), (std::vector<std::string>{"Bit Map File", "CHAR Map File", "Docs/", "Docs/Sub/", "Docs/Sub/notes.txt",
                                                    "Docs/report.txt", "LOST FILES/", "gone.txt", "hello.txt", "old/",
                                                    "old/inside.txt"}));
  // Live files are listed in the Undelete mode too.
  EXPECT_EQ(FindPath(items, "hello.txt")->status, item_status::kLive);
  EXPECT_EQ(FindPath(items, "gone.txt")->status, item_status::kDeletedFile);
  EXPECT_EQ(FindPath(items, "gone.txt")->start, 6u);
  // The size is DataLength; ValidDataLength travels with the item for the zero fill.
  EXPECT_EQ(FindPath(items, "Docs/report.txt")->size, 15000u);
  EXPECT_EQ(FindPath(items, "Docs/report.txt")->validLength, 9000u);
  EXPECT_EQ(FindPath(items, "old/")->status, item_status::kDeletedFolder);
  // The deleted folder's cluster was found by the orphan pass and filled in; its entries are deleted.
  EXPECT_EQ(FindPath(items, "old/inside.txt")->status, item_status::kDeletedFile);
  EXPECT_EQ(FindPath(items, "Bit Map File")->start, 2u);
}

TEST(ScanExfatVolume, BenignEntriesNeitherEndAFolderNorRefuseTheRoot) {
  ExfatVolumeBuilder v(FourKiB());
  // A volume GUID entry right after the label, padding between sets, vendor entries after a set.
  v.WriteRoot(Join({test::ExfatLabelEntry(u"V"), test::ExfatBenignEntry(0xA0, 0), test::ExfatBitmapEntry(2, 8),
                    test::ExfatUpcaseEntry(3, 5836), ExfatFileSet(File(u"a.txt", 5, 10)), test::ExfatBenignEntry(0xA1, 0),
                    ExfatFileSet(File(u"b.txt", 6, 10)), test::ExfatEntry(0xE0), test::ExfatEntry(0xE1),
                    test::ExfatEntry(0xF3), ExfatFileSet(Folder(u"Docs", 8, 4096)), ExfatFileSet(File(u"z.txt", 7, 10))}));
  // The same kinds of entry inside a folder, one of them as its very first entry, and benign types
  // this program does not know (0xB2 with its secondary 0xEC, 0xF3).
  v.WriteClusters(8, Join({test::ExfatBenignEntry(0xA1, 1), test::ExfatEntry(0xE1), ExfatFileSet(File(u"c.txt", 9, 10)),
                           test::ExfatEntry(0xE0), test::ExfatBenignEntry(0xA0, 0), ExfatFileSet(File(u"d.txt", 10, 10)),
                           test::ExfatBenignEntry(0xB2, 1), test::ExfatEntry(0xEC), ExfatFileSet(File(u"e.txt", 11, 10))}));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  for (const char* path : {"a.txt", "b.txt", "z.txt", "Docs/c.txt", "Docs/d.txt", "Docs/e.txt"}) {
    EXPECT_NE(FindPath(items, path), nullptr) << path;
  }
  for (const auto& item : items) {
    EXPECT_NE(item.kind, 0) << item.path;
    // No nameless items: an empty name shows as "" or "/" or "//" in a path.
    EXPECT_NE(item.path, "");
    EXPECT_NE(item.path, "/");
    EXPECT_EQ(item.path.find("//"), std::string::npos) << item.path;
  }
}

TEST(ScanExfatVolume, SecondaryEntriesWithoutAFileEntryListNothing) {
  ExfatVolumeBuilder v(FourKiB());
  // The first 16 entries are well formed (the root must pass the grammar check); the stray ones
  // come after them.
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(File(u"f1", 10, 1)), ExfatFileSet(File(u"f2", 11, 1)),
                    ExfatFileSet(File(u"f3", 12, 1)), ExfatFileSet(File(u"f4", 13, 1)), test::ExfatBenignEntry(0xA1, 0),
                    test::ExfatStreamEntry(0xC0, 3, 4, 10, 20, 10), test::ExfatNameEntries(0xC1, u"ghost"),
                    test::ExfatNameEntries(0x41, u"ghost2"), test::ExfatStreamEntry(0x40, 3, 4, 10, 21, 10),
                    ExfatFileSet(File(u"ok.txt", 5, 10))}));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  EXPECT_EQ(Paths(ListExfatTree(rig.App())), (std::vector<std::string>{"Bit Map File", "CHAR Map File", "LOST FILES/", "f1", "f2",
                                                                   "f3", "f4", "ok.txt"}));
}

TEST(ScanExfatVolume, FoldersSmallerThanASectorAreReadAsAWholeCluster) {
  for (const std::uint64_t size : {0ull, 1ull, 100ull, 511ull}) {
    SCOPED_TRACE(size);
    ExfatVolumeBuilder v(FourKiB());
    v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(Folder(u"Tiny", 8, size))}));
    v.WriteClusters(8, ExfatFileSet(File(u"inner.txt", 9, 10)));
    ExfatRig rig(v.Image());
    ASSERT_EQ(rig.Scan(), 0);
    EXPECT_NE(FindPath(ListExfatTree(rig.App()), "Tiny/inner.txt"), nullptr);
  }
}

// A contiguous (NoFatChain) folder is read from consecutive clusters even when stale table entries
// of an earlier file would lead elsewhere; a chained folder follows its table.
TEST(ScanExfatVolume, NoFatChainFoldersAreReadContiguously) {
  for (const bool contiguous : {true, false}) {
    SCOPED_TRACE(contiguous);
    ExfatVolumeBuilder v(SmallClusters());
    ExfatFileDesc big = Folder(u"Big", 10, 4 * 512);
    big.contiguous = contiguous;
    v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(big)}));
    // Cluster 10: five one-name sets and one padding entry fill all 16 entries.
    Bytes first;
    for (char16_t c = u'a'; c < u'f'; ++c) {
      first = Join({first, ExfatFileSet(File(std::u16string(1, c) + u".txt", 20 + (c - u'a'), 10))});
    }
    first = Join({first, test::ExfatBenignEntry(0xA1, 0)});
    v.WriteClusters(10, first);
    v.WriteClusters(11, ExfatFileSet(File(u"in_second_cluster.txt", 30, 10)));
    v.WriteClusters(40, ExfatFileSet(File(u"wrong.txt", 31, 10)));
    v.SetFat(10, 40);
    v.SetFat(40, 0xFFFFFFFF);
    ExfatRig rig(v.Image());
    ASSERT_EQ(rig.Scan(), 0);
    const auto items = ListExfatTree(rig.App());
    EXPECT_NE(FindPath(items, "Big/a.txt"), nullptr);
    EXPECT_EQ(FindPath(items, "Big/in_second_cluster.txt") != nullptr, contiguous);
    EXPECT_EQ(FindPath(items, "Big/wrong.txt") != nullptr, !contiguous);
  }
}

// The clusters of a live contiguous file are its own whatever stale entries the table holds: the
// orphan pass must not take its contents (here: bytes that look like a folder) for lost folders.
TEST(ScanExfatVolume, LiveContiguousFilesClaimTheirWholeExtent) {
  ExfatVolumeBuilder v(SmallClusters());
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(File(u"data.bin", 20, 4 * 512))}));
  for (std::uint32_t c = 21; c < 24; ++c) v.WriteClusters(c, ExfatFileSet(File(u"looks_like_a_folder.txt", 50, 10)));
  v.SetFat(20, 40);  // stale: an earlier file's chain
  v.SetFat(40, 0xFFFFFFFF);
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  EXPECT_FALSE(HasPathStartingWith(items, "DIR ")) << ::testing::PrintToString(Paths(items));
}

// Sizes come from the disk: a huge size with a cyclic table, or running off the volume's end, must
// neither hang nor index past the maps.
TEST(ScanExfatVolume, HugeSizesAndCyclicChainsEnd) {
  ExfatVolumeBuilder v(SmallClusters());
  ExfatFileDesc loop = File(u"loop.bin", 20, std::uint64_t{1} << 62);
  loop.contiguous = false;
  ExfatFileDesc tail = File(u"tail.bin", 60, ~std::uint64_t{0});
  ExfatFileDesc loopFolder = Folder(u"Cyclic", 30, 64 * 512);
  loopFolder.contiguous = false;
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(loop), ExfatFileSet(tail), ExfatFileSet(loopFolder),
                    ExfatFileSet(Folder(u"Huge", 40, std::uint64_t{1} << 40)), ExfatFileSet(File(u"gone.bin", 45, ~std::uint64_t{0}, true))}));
  v.Chain({4, 5});  // the root takes two 512-byte clusters
  v.Chain({20, 21});
  v.SetFat(21, 20);  // 20 -> 21 -> 20
  v.WriteClusters(30, ExfatFileSet(File(u"in_cycle.txt", 50, 10)));
  v.SetFat(30, 31);
  v.SetFat(31, 30);  // 30 -> 31 -> 30
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  EXPECT_EQ(FindPath(items, "loop.bin")->size, std::uint64_t{1} << 62);
  EXPECT_NE(FindPath(items, "tail.bin"), nullptr);
  EXPECT_NE(FindPath(items, "Cyclic/in_cycle.txt"), nullptr);
  EXPECT_NE(FindPath(items, "gone.bin"), nullptr);
  EXPECT_EQ(FindPath(items, "Huge/"), nullptr);  // above 64 MiB: not listed
}

TEST(ScanExfatVolume, TheUnitCountNeverExceedsTheTable) {
  // The FAT holds 128 entries (one sector); the boot sector claims 500 clusters, which fit in the
  // (enlarged) volume.
  ExfatVolumeBuilder v(SmallClusters(64));
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(File(u"near.txt", 100, 10)), ExfatFileSet(File(u"far.txt", 300, 10)),
                    ExfatFileSet(Folder(u"FarFolder", 400, 512))}));
  StoreLe32(v.BootSector(), 0x5C, 500);
  Bytes image = v.Image();
  image.resize(image.size() + 500 * 512, 0);
  StoreLe64(MutableByteSpan(image), 0x48, image.size() / 512);
  ExfatRig rig(image);
  ASSERT_EQ(rig.Scan(), 0);
  ASSERT_TRUE(rig.App().m_pAllocationMap);
  EXPECT_EQ(rig.App().m_nUnitCount.load(), 128u);
  EXPECT_LE(rig.App().m_nUnitCount.load(), rig.App().m_pAllocationMap->fatEntries.size());
  const auto items = ListExfatTree(rig.App());
  EXPECT_NE(FindPath(items, "near.txt"), nullptr);
  EXPECT_EQ(FindPath(items, "far.txt"), nullptr);  // a cluster the table cannot describe
  EXPECT_EQ(FindPath(items, "FarFolder/"), nullptr);
}

TEST(ScanExfatVolume, RefusesImpossibleGeometry) {
  struct Case {
    const char* what;
    std::uint8_t sectorShift;
    std::uint8_t clusterShift;
    std::uint32_t deviceSector;
  };
  const Case cases[] = {
      {"sector shift 8", 8, 3, 512},
      {"sector shift 13", 13, 0, 512},
      {"shifts above 25", 12, 14, 4096},
      {"sector size differs from the device's", 9, 3, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExfatVolumeBuilder v(FourKiB());
    v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(File(u"a.txt", 5, 10))}));
    v.BootSector()[0x6C] = c.sectorShift;
    v.BootSector()[0x6D] = c.clusterShift;
    Bytes image = v.Image();
    image.resize((image.size() + c.deviceSector - 1) / c.deviceSector * c.deviceSector, 0);
    ExfatRig rig(image, c.deviceSector);
    FoundItem root;
    root.kind = item_kind::kFolder;
    root.slot = ExfatRig::kSlot + 1;
    root.start = 4;
    root.size = 4096;
    root.item = rig.App().TopItem();
    rig.App().m_nWorkerState = worker_state::kRunning;
    EXPECT_EQ(rig.App().ScanExfatVolume(ExfatRig::kSlot, root), -1);
    EXPECT_TRUE(ListExfatTree(rig.App()).empty());
  }
}

// Lost folders often lie side by side: each one is found, with or without an entry that names it.
TEST(ScanExfatVolume, AdjacentLostFoldersAreAllFound) {
  ExfatVolumeBuilder v(SmallClusters());
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(Folder(u"del_a", 20, 512, true)), ExfatFileSet(Folder(u"del_b", 21, 512, true))}));
  v.WriteClusters(20, ExfatFileSet(File(u"a1.txt", 40, 10)));
  v.WriteClusters(21, ExfatFileSet(File(u"b1.txt", 41, 10)));
  // No entry names these two any more.
  v.WriteClusters(30, ExfatFileSet(File(u"x.txt", 42, 10, true)));
  v.WriteClusters(31, ExfatFileSet(File(u"y.txt", 43, 10, true)));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  for (const char* path : {"del_a/a1.txt", "del_b/b1.txt", "DIR 30/x.txt", "DIR 31/y.txt"}) {
    EXPECT_NE(FindPath(items, path), nullptr) << path << "\n" << ::testing::PrintToString(Paths(items));
  }
  // Rebuilt folders sit under the root (the root was walked), as one cluster each.
  EXPECT_EQ(FindPath(items, "DIR 30/")->size, 512u);
  EXPECT_EQ(FindPath(items, "DIR 30/")->status, item_status::kDeletedFolder);
  EXPECT_EQ(FindPath(items, "DIR 30/x.txt")->status, item_status::kDeletedFile);
  EXPECT_FALSE(HasPathStartingWith(items, "LOST FILES/DIR"));
}

TEST(ScanExfatVolume, DeletedFoldersInsideDeletedFoldersAreFilledInPlace) {
  ExfatVolumeBuilder v(SmallClusters());
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(Folder(u"del_b", 21, 512, true))}));
  v.WriteClusters(21, Join({ExfatFileSet(File(u"b1.txt", 41, 10, true)), ExfatFileSet(Folder(u"inner", 25, 512, true))}));
  v.WriteClusters(25, ExfatFileSet(File(u"b2.txt", 42, 10, true)));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  EXPECT_NE(FindPath(items, "del_b/inner/b2.txt"), nullptr) << ::testing::PrintToString(Paths(items));
  EXPECT_FALSE(HasPathStartingWith(items, "DIR "));
}

// When a folder is deleted its chain is cleared, so its later clusters are reachable only as orphans
// that begin in the middle of an entry set.
TEST(ScanExfatVolume, LaterClustersOfALostFolderAreFound) {
  ExfatVolumeBuilder v(SmallClusters());
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(Folder(u"gone", 20, 512, true))}));
  v.WriteClusters(20, ExfatFileSet(File(u"first.txt", 40, 10, true)));
  // Cluster 35 continues a folder: the last two name entries of a set from the cluster before, then
  // whole sets.
  const Bytes straddling = ExfatFileSet(File(std::u16string(45, u's'), 41, 10, true));
  v.WriteClusters(35, Join({Bytes(straddling.begin() + 3 * 32, straddling.end()), ExfatFileSet(File(u"later.txt", 42, 10, true))}));
  // Clusters that only look like secondary entries, with no set starting in them, are not folders.
  v.WriteClusters(36, Bytes(512, 0xC1));
  v.WriteClusters(37, Bytes(512, 0x41));
  v.WriteClusters(38, Join({test::ExfatStreamEntry(0x40, 3, 4, 10, 41, 10), test::ExfatNameEntries(0x41, u"abcd")}));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  EXPECT_NE(FindPath(items, "gone/first.txt"), nullptr);
  EXPECT_NE(FindPath(items, "DIR 35/later.txt"), nullptr) << ::testing::PrintToString(Paths(items));
  EXPECT_EQ(FindPath(items, "DIR 36/"), nullptr);
  EXPECT_EQ(FindPath(items, "DIR 37/"), nullptr);
  EXPECT_EQ(FindPath(items, "DIR 38/"), nullptr);
}

// A deleted folder's chain is gone and its entry may record one cluster only, but a folder that grew
// while nothing else took clusters lies on the free clusters after its first. While its last cluster
// is full, the next free cluster (live ones are passed over, as deleted files pass them) continues it
// when its entries carry on from the last one before it, and no deleted entry names it as the start
// of a folder of its own. An entry set cut at the cluster end is whole again.
TEST(ScanExfatVolume, DeletedFoldersContinueIntoTheFreeClustersThatCarryOnTheirEntries) {
  ExfatVolumeBuilder v(SmallClusters());
  ExfatFileDesc live = File(u"live.bin", 21, 512);
  live.contiguous = true;  // its table entry stays 0
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(Folder(u"gone", 20, 512, true)), ExfatFileSet(live),
                    ExfatFileSet(Folder(u"other", 23, 512, true))}));
  // gone: four 3-entry sets, then a set of five entries (a 40-character name) of which the last name
  // entry lies in cluster 22; cluster 22 holds it and five more sets, full to its end.
  Bytes first;
  for (char16_t c = u'1'; c <= u'4'; ++c) first = Join({first, ExfatFileSet(File(std::u16string(u"f") + c + u".txt", 40, 10, true))});
  const std::u16string longName = std::u16string(36, u'n') + u".txt";
  const Bytes cut = ExfatFileSet(File(longName, 41, 11, true));
  ASSERT_EQ(cut.size(), 5u * 32);
  v.WriteClusters(20, Join({first, Bytes(cut.begin(), cut.begin() + 4 * 32)}));
  v.WriteClusters(21, Bytes(512, 0xC1));  // the live file's data
  Bytes second(cut.begin() + 4 * 32, cut.end());
  for (char16_t c = u'1'; c <= u'5'; ++c) second = Join({second, ExfatFileSet(File(std::u16string(u"t") + c + u".txt", 42, 12, true))});
  ASSERT_EQ(second.size(), 512u);
  v.WriteClusters(22, second);
  // The next free cluster carries on the grammar too, but it is another deleted folder's start.
  v.WriteClusters(23, ExfatFileSet(File(u"mine.txt", 43, 13, true)));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  ASSERT_NE(FindPath(items, "gone/"), nullptr) << ::testing::PrintToString(Paths(items));
  EXPECT_EQ(FindPath(items, "gone/")->size, 1024u);
  for (const std::string name : {"f1.txt", "f4.txt", "t1.txt", "t5.txt"}) EXPECT_NE(FindPath(items, "gone/" + name), nullptr) << name;
  const std::string longUtf8 = std::string(36, 'n') + ".txt";
  ASSERT_NE(FindPath(items, "gone/" + longUtf8), nullptr) << ::testing::PrintToString(Paths(items));
  EXPECT_EQ(FindPath(items, "gone/" + longUtf8)->size, 11u);
  EXPECT_NE(FindPath(items, "other/mine.txt"), nullptr);
  EXPECT_FALSE(HasPathStartingWith(items, "DIR "));
  EXPECT_EQ(items.size(), 3u /* metadata, live.bin */ + 1 + 10 + 1 + 1 + 1 /* LOST FILES */);
}

// A folder grows while files are written into it: its second cluster lies after the data of the
// files its first one lists, and those free clusters are passed over.
TEST(ScanExfatVolume, LostFoldersGoOnPastTheDataOfTheirOwnFiles) {
  ExfatVolumeBuilder v(SmallClusters());
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(Folder(u"grown", 20, 512, true))}));
  // Cluster 20: four 3-entry sets and one of 4 entries, full; their data in 21-25 (f5 contiguous,
  // two clusters: 25-26); the folder's second cluster is 27, its file's data 28.
  Bytes first;
  for (std::uint32_t i = 0; i < 4; ++i) {
    first = Join({first, ExfatFileSet(File(std::u16string(u"f") + static_cast<char16_t>(u'1' + i) + u".txt", 21 + i, 10, true))});
  }
  ExfatFileDesc fifth = File(u"a longer name five.txt", 25, 1000, true);
  fifth.contiguous = true;
  first = Join({first, ExfatFileSet(fifth)});
  ASSERT_EQ(first.size(), 512u);
  v.WriteClusters(20, first);
  for (std::uint32_t c = 21; c <= 28; ++c) {
    if (c != 27) v.WriteClusters(c, Bytes(512, static_cast<std::uint8_t>('a' + c % 26)));
  }
  v.WriteClusters(27, ExfatFileSet(File(u"later.txt", 28, 10, true)));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  ASSERT_NE(FindPath(items, "grown/"), nullptr);
  EXPECT_EQ(FindPath(items, "grown/")->size, 1024u);
  EXPECT_NE(FindPath(items, "grown/later.txt"), nullptr) << ::testing::PrintToString(Paths(items));
  EXPECT_NE(FindPath(items, "grown/a longer name five.txt"), nullptr);
  EXPECT_FALSE(HasPathStartingWith(items, "DIR "));
}

// Where nothing continues a lost folder, a set cut at its end is listed with what its folder holds:
// the name entries present, or a name made from its first cluster when none are, so that its data
// (first cluster and size are in its stream entry) can be recovered.
TEST(ScanExfatVolume, SetsCutAtTheEndOfALostFolderAreListedWithWhatIsThere) {
  ExfatVolumeBuilder v(SmallClusters());
  v.WriteRoot(v.RootHeader());
  Bytes sets;
  for (char16_t c = u'1'; c <= u'4'; ++c) sets = Join({sets, ExfatFileSet(File(std::u16string(u"f") + c + u".txt", 40, 10, true))});
  const Bytes named = ExfatFileSet(File(std::u16string(36, u'n') + u".txt", 41, 11, true));
  const Bytes nameless = ExfatFileSet(File(u"short.txt", 42, 12, true));
  v.WriteClusters(30, Join({sets, Bytes(named.begin(), named.begin() + 4 * 32)}));  // file, stream, 2 of 3 names
  // Two sets of 3 entries and two of 4, then the file and stream entries of a set whose name entry
  // is gone with the cluster after.
  const Bytes fourEntries = Join({ExfatFileSet(File(u"a name of twenty.txt", 43, 10, true)),
                                  ExfatFileSet(File(u"b name of twenty.txt", 44, 10, true))});
  v.WriteClusters(40, Join({Bytes(sets.begin(), sets.begin() + 6 * 32), fourEntries,
                            Bytes(nameless.begin(), nameless.begin() + 2 * 32)}));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  const ListedItem* partial = FindPath(items, "DIR 30/" + std::string(30, 'n'));
  ASSERT_NE(partial, nullptr) << ::testing::PrintToString(Paths(items));
  EXPECT_EQ(partial->start, 41u);
  EXPECT_EQ(partial->size, 11u);
  const ListedItem* unnamed = FindPath(items, "DIR 40/FILE 42");
  ASSERT_NE(unnamed, nullptr) << ::testing::PrintToString(Paths(items));
  EXPECT_EQ(unnamed->size, 12u);
}

// A deleted folder whose first cluster a live file or folder holds now is listed as its entry says,
// without the contents of what took its cluster.
TEST(ScanExfatVolume, ADeletedFolderWhoseClusterALiveFolderTookIsNotFilledWithIt) {
  ExfatVolumeBuilder v(FourKiB());
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(Folder(u"Live", 8, 4096)), ExfatFileSet(Folder(u"old", 8, 4096, true))}));
  v.WriteClusters(8, ExfatFileSet(File(u"inside.txt", 9, 10)));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  EXPECT_NE(FindPath(items, "Live/inside.txt"), nullptr) << ::testing::PrintToString(Paths(items));
  EXPECT_NE(FindPath(items, "old/"), nullptr);
  EXPECT_FALSE(HasPathStartingWith(items, "old/inside"));
}

TEST(ScanExfatVolume, LargeClustersMakeOneClusterLostFolders) {
  ExfatVolumeParams p;
  p.sectorsPerClusterShift = 8;  // 128 KiB
  p.clusterCount = 16;
  ExfatVolumeBuilder v(p);
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(File(u"a.txt", 5, 10))}));
  v.WriteClusters(10, ExfatFileSet(File(u"lost.txt", 11, 10, true)));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  ASSERT_NE(FindPath(items, "DIR 10/"), nullptr);
  EXPECT_EQ(FindPath(items, "DIR 10/")->size, 131072u);
  EXPECT_NE(FindPath(items, "DIR 10/lost.txt"), nullptr);
}

TEST(ScanExfatVolume, SubfoldersThatDoNotReadAsFoldersAreListedButNotWalked) {
  ExfatVolumeBuilder v(FourKiB());
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(Folder(u"Odd", 8, 4096)), ExfatFileSet(File(u"after.txt", 5, 10))}));
  v.WriteClusters(8, Join({test::ExfatStreamEntry(0xC0, 3, 4, 10, 9, 10), test::ExfatNameEntries(0xC1, u"abcd"),
                           ExfatFileSet(File(u"hidden.txt", 10, 10))}));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  EXPECT_NE(FindPath(items, "Odd/"), nullptr);
  EXPECT_FALSE(HasPathStartingWith(items, "Odd/hidden"));
  EXPECT_NE(FindPath(items, "after.txt"), nullptr);
  // Its cluster is not offered to the orphan pass either.
  EXPECT_FALSE(HasPathStartingWith(items, "DIR "));
}

TEST(ScanExfatVolume, AFolderNamedTwiceIsCopiedAndAnAncestorIsNotWalkedAgain) {
  ExfatVolumeBuilder v(FourKiB());
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(Folder(u"A", 8, 4096)), ExfatFileSet(Folder(u"B", 8, 4096))}));
  // A lists the root as a subfolder of its own.
  v.WriteClusters(8, Join({ExfatFileSet(File(u"f.txt", 9, 10)), ExfatFileSet(Folder(u"up", 4, 4096))}));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  EXPECT_NE(FindPath(items, "A/f.txt"), nullptr);
  EXPECT_NE(FindPath(items, "B/f.txt"), nullptr);
  EXPECT_NE(FindPath(items, "A/up/"), nullptr);
  EXPECT_FALSE(HasPathStartingWith(items, "A/up/A"));
}

// A folder that cannot be read costs that folder only: the rest of the volume is still listed.
TEST(ScanExfatVolume, AnUnreadableFolderDoesNotEndTheScan) {
  ExfatVolumeBuilder v(FourKiB());
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(Folder(u"Bad", 8, 4096)), ExfatFileSet(Folder(u"Good", 9, 4096)),
                    ExfatFileSet(File(u"last.txt", 5, 10))}));
  v.WriteClusters(8, ExfatFileSet(File(u"unreachable.txt", 10, 10)));
  v.WriteClusters(9, ExfatFileSet(File(u"good.txt", 11, 10)));
  const std::uint64_t bad = (v.HeapOffsetSectors() + (8 - 2) * 8) * 512ull;
  ExfatRig rig(v.Image(), 512, {{bad, bad + 4096}});
  ASSERT_EQ(rig.Scan(), 0);
  const auto items = ListExfatTree(rig.App());
  EXPECT_NE(FindPath(items, "Bad/"), nullptr);
  EXPECT_NE(FindPath(items, "Good/good.txt"), nullptr);
  EXPECT_NE(FindPath(items, "last.txt"), nullptr);
}

TEST(ScanExfatVolume, ARootThatBreaksTheGrammarGivesAnEmptyScan) {
  ExfatVolumeBuilder v(FourKiB());
  v.WriteRoot(Join({test::ExfatEntry(0xE0), ExfatFileSet(File(u"a.txt", 5, 10))}));
  ExfatRig rig(v.Image());
  ASSERT_EQ(rig.Scan(), 0);
  EXPECT_EQ(Paths(ListExfatTree(rig.App())), (std::vector<std::string>{"LOST FILES/"}));
}

TEST(ScanExfatVolume, StoppedBeforeItBegins) {
  ExfatVolumeBuilder v(FourKiB());
  v.WriteRoot(Join({v.RootHeader(), ExfatFileSet(File(u"a.txt", 5, 10))}));
  v.WriteClusters(20, ExfatFileSet(File(u"lost.txt", 21, 10, true)));
  ExfatRig rig(v.Image());
  rig.App().m_nWorkerState = worker_state::kStopped;
  EXPECT_EQ(rig.App().ScanExfatVolume(ExfatRig::kSlot, rig.Root()), 0);
  EXPECT_EQ(Paths(ListExfatTree(rig.App())), (std::vector<std::string>{"LOST FILES/"}));
}

TEST(ScanExfatVolume, NeedsTheCurrentVolume) {
  ExfatVolumeBuilder v(FourKiB());
  v.WriteRoot(v.RootHeader());
  ExfatRig rig(v.Image());
  const FoundItem root = rig.Root();
  rig.App().m_nCurrentVolume = ExfatRig::kSlot + 2;
  EXPECT_EQ(rig.App().ScanExfatVolume(ExfatRig::kSlot, root), -1);
  EXPECT_EQ(rig.App().ScanExfatVolume(-1, root), -1);
  EXPECT_EQ(rig.App().ScanExfatVolume(kSlotCount, root), -1);
}

// In the Unformat mode the rebuilt table is used as it is and the root is walked whatever its first
// entries look like.
TEST(ScanExfatUnformatted, WalksTheRebuiltRootWithoutTheGrammarTest) {
  ExfatVolumeBuilder v(FourKiB());
  v.WriteRoot(Join({test::ExfatEntry(0xE0), ExfatFileSet(File(u"a.txt", 5, 10)), ExfatFileSet(Folder(u"D", 8, 4096))}));
  v.WriteClusters(8, ExfatFileSet(File(u"b.txt", 9, 10)));
  ExfatRig rig(v.Image());
  CKorvaneApp& app = rig.App();
  FoundItem root = rig.Root();
  app.m_nScanMode = scan_mode::kUnformat;
  app.m_nUnformatKind = fs_kind::kExfat;
  ASSERT_EQ(app.LoadFatAllocationMap(ExfatRig::kSlot, 0), 0);
  app.m_nSectorsPerCluster = 8;
  app.m_nDataStart = v.HeapOffsetSectors();
  app.m_nWorkerState = worker_state::kRunning;
  root.slot = 0;  // the entry point names the current volume itself
  EXPECT_EQ(app.ScanExfatUnformatted(root), 0);
  const auto items = ListExfatTree(app);
  EXPECT_NE(FindPath(items, "a.txt"), nullptr);
  EXPECT_NE(FindPath(items, "D/b.txt"), nullptr);

  // Without a rebuilt table there is nothing to walk.
  app.m_pAllocationMap.reset();
  app.MakeTopItem("again");
  root.item = app.TopItem();
  EXPECT_EQ(app.ScanExfatVolume(ExfatRig::kSlot, root), -1);
}

// A volume formatted again with another cluster count keeps the old root folder (its bitmap entry
// gives another length) and the old folders in the data area. Once that is proven, orphan folders
// with entry sets in use are the old file system's, and deleted ones too unless one of their files
// was created after the latest time written in the old folders.
TEST(ScanExfatVolume, LostFoldersOfAnotherLayoutAreFlagged) {
  // Creation and modification timestamps (date << 16 | time) of a set's file entry.
  const auto stamped = [](Bytes set, std::uint32_t stamp) {
    for (int b = 0; b < 4; ++b) set[8 + b] = set[12 + b] = static_cast<std::uint8_t>(stamp >> (8 * b));
    return set;
  };
  constexpr std::uint32_t kOld = 0x58610000;  // the old file system's files
  struct Case {
    const char* name;
    std::uint64_t oldBitmapBytes;  // of the old root at 30 (0: no old root)
    std::uint32_t deletedCreated;  // the file of the deleted orphan at 31
    bool flagInUse;                // the orphan at 32 with a set in use
    bool flagDeleted;
  };
  const Case cases[] = {
      {"another cluster count", 100, kOld - 1, true, true},
      {"a deleted folder newer than the old file system", 100, kOld + 1, true, false},
      {"a deleted folder as old as it", 100, kOld, true, true},
      {"an old root of the same cluster count", 8, kOld - 1, false, false},
      {"no old root", 0, kOld - 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExfatVolumeBuilder v(SmallClusters());
    v.WriteRoot(v.RootHeader());
    if (c.oldBitmapBytes != 0) {
      v.WriteClusters(30, Join({test::ExfatBitmapEntry(2, c.oldBitmapBytes), test::ExfatUpcaseEntry(3, 5836),
                                stamped(ExfatFileSet(File(u"keep.txt", 40, 10)), kOld)}));
    }
    v.WriteClusters(31, stamped(ExfatFileSet(File(u"gone.txt", 41, 10, true)), c.deletedCreated));
    v.WriteClusters(32, stamped(ExfatFileSet(File(u"big.txt", 42, 10)), kOld));
    ExfatRig rig(v.Image());
    ASSERT_EQ(rig.Scan(), 0);
    std::map<std::string, std::uint32_t> flags;
    const ResultTree& tree = rig.App().Results();
    std::vector<ItemId> pending{rig.App().TopItem()};
    while (!pending.empty()) {
      const FolderNode* node = tree.Node(pending.back());
      pending.pop_back();
      for (const FoundItem& file : *node->files) flags[file.name] = file.flags;
      for (const ItemId child : tree.Children(node->item.item)) pending.push_back(child);
    }
    ASSERT_EQ(flags.count("big.txt"), 1u);
    ASSERT_EQ(flags.count("gone.txt"), 1u);
    EXPECT_EQ((flags["big.txt"] & item_flag::kOtherLayout) != 0, c.flagInUse);
    EXPECT_EQ((flags["gone.txt"] & item_flag::kOtherLayout) != 0, c.flagDeleted);
    if (c.oldBitmapBytes != 0) {
      EXPECT_EQ((flags["keep.txt"] & item_flag::kOtherLayout) != 0, c.flagInUse);
    }
  }
}

}  // namespace
}  // namespace korvane
