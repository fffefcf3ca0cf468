#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/clusters/fat_chain.h"
#include "engine/core/file_data.h"
#include "tests/common/fat_image_builder.h"
#include "tests/common/fixture.h"

namespace korvane {
namespace {

using test::Bytes;
using test::Concat;
using test::Fat32ImageBuilder;
using test::FatDotEntries;
using test::FatNamedEntry;
using test::FatShortEntry;
using Lines = std::vector<std::string>;

constexpr std::uint8_t kFile = 0x20;
constexpr std::uint8_t kDir = 0x10;

Bytes Deleted(Bytes entry) {
  entry[entry.size() - 32] = 0xE5;
  return entry;
}

// Scans the mounted volume as the worker does for `mode`, calling the FAT32 scan directly so that
// every mode (Recover Partition included) can be tried. Returns the scan's result.
std::int64_t Scan(test::MountedImage& m, std::uint8_t mode) {
  CKorvaneApp& app = *m.app;
  app.ResetVolumeParams();
  app.m_nCurrentVolume = static_cast<std::uint8_t>(m.slot + 1);
  app.m_nScanMode = mode;
  app.MakeTopItem("top");
  app.m_nWorkerState = worker_state::kRunning;
  FoundItem root;
  (void)app.MakeRootEntry(m.slot, &root);
  root.item = app.TopItem();
  return app.ScanFat32Volume(m.slot, root);
}

// A small volume with one of everything:
//   root (2): label, README.TXT live (10), #OST.TXT deleted (11), "Sub Folder" (20 -> 21),
//             #ELDIR deleted folder (30), an empty deleted file, a deleted file on a bad cluster (12)
//   Sub Folder: 10 live files F01..F10 (100..109) and 10 deleted ones, over two clusters
//   #ELDIR (30): #NSIDE.TXT
//   40: an orphan folder whose parent is the root; 41: an adjacent orphan whose parent is unknown
Fat32ImageBuilder BasicVolume() {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  b.Write(2, Concat({FatShortEntry("TESTVOL    ", 0x08, 0, 0), FatShortEntry("README  TXT", kFile, 10, 100),
                     Deleted(FatShortEntry("LOST    TXT", kFile, 11, 200)),
                     FatNamedEntry(u"Sub Folder", "SUBFOL~1   ", kDir, 20, 0),
                     Deleted(FatShortEntry("DELDIR     ", kDir, 30, 0)), Deleted(FatShortEntry("EMPTY   TXT", kFile, 0, 0)),
                     Deleted(FatShortEntry("BADCL   TXT", kFile, 12, 10))}));
  b.Chain({10});
  b.SetFat(12, 0x0FFFFFF7);
  b.Chain({20, 21});
  Bytes sub = FatDotEntries(20, 0);
  for (int i = 1; i <= 10; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "F%02d     TXT", i);
    sub = Concat({sub, FatShortEntry(name, kFile, 99 + i, 10u * i)});
    std::snprintf(name, sizeof name, "D%02d     TXT", i);
    sub = Concat({sub, Deleted(FatShortEntry(name, kFile, 199 + i, 1000u + i))});
    b.Chain({static_cast<std::uint32_t>(99 + i)});
  }
  b.Write(20, sub);  // 22 entries: the second half lands in cluster 21
  b.Write(30, Concat({FatDotEntries(30, 0), Deleted(FatShortEntry("INSIDE  TXT", kFile, 31, 300))}));
  b.Write(40, Concat({FatDotEntries(40, 0), FatShortEntry("ORPH1   TXT", kFile, 50, 50)}));
  b.Write(41, Concat({FatDotEntries(41, 999), FatShortEntry("ORPH2   TXT", kFile, 51, 60)}));
  return b;
}

TEST(Fat32Scan, UndeleteListsLiveFoldersAndDeletedEntries) {
  test::MountedImage m = test::MountImage(BasicVolume().Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  Lines expected = {
      "#OST.TXT\t200\tdeleted",
      "#ELDIR\t512\tfolder-deleted",
      "#ELDIR/#NSIDE.TXT\t300\tdeleted",
      "DIR 40\t512\tfolder-deleted",
      "DIR 40/ORPH1.TXT\t50\tdeleted",
      "LOST FILES\t0\tfolder",
      "LOST FILES/DIR 41\t512\tfolder-deleted",
      "LOST FILES/DIR 41/ORPH2.TXT\t60\tdeleted",
      "Sub Folder\t1024\tfolder",
  };
  for (int i = 1; i <= 10; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "Sub Folder/#%02d.TXT\t%d\tdeleted", i, 1000 + i);
    expected.push_back(line);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::ListTree(*m.app), expected);
  // The map stays with the engine for recovering files.
  EXPECT_TRUE(m.app->m_pAllocationMap);
}

TEST(Fat32Scan, OtherModesListLiveFilesToo) {
  test::MountedImage m = test::MountImage(BasicVolume().Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kRecoverPartition), 0);
  const Lines lines = test::ListTree(*m.app);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("README.TXT\t100\tlive"));
  EXPECT_TRUE(has("Sub Folder/F07.TXT\t70\tlive"));
  EXPECT_TRUE(has("Sub Folder/#07.TXT\t1007\tdeleted"));
  EXPECT_EQ(lines.size(), 30u);
}

TEST(Fat32Scan, TheWorkerRunsTheScanForUndelete) {
  test::MountedImage m = test::MountImage(BasicVolume().Image());
  ASSERT_GE(m.slot, 0);
  test::RunScan(m, scan_mode::kUndelete);
  const Lines lines = test::ListTree(*m.app);
  EXPECT_EQ(lines.size(), 19u);
  EXPECT_EQ(m.app->m_nWorkerState.load(), worker_state::kStopped);
}

// A live file whose first cluster the FAT calls free still owns it: the orphan pass does not take
// it for a lost folder, even when its bytes look like one.
TEST(Fat32Scan, LiveFileClustersAreNotProbed) {
  for (const std::uint8_t mode : {scan_mode::kUndelete, scan_mode::kRecoverPartition}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Fat32ImageBuilder b = BasicVolume();
    b.SetFat(10, 0);
    b.Write(10, Concat({FatDotEntries(10, 0), Deleted(FatShortEntry("FAKE    TXT", kFile, 70, 1))}));
    test::MountedImage m = test::MountImage(b.Image());
    ASSERT_GE(m.slot, 0);
    ASSERT_EQ(Scan(m, mode), 0);
    for (const std::string& line : test::ListTree(*m.app)) EXPECT_EQ(line.find("DIR 10"), std::string::npos) << line;
  }
}

TEST(Fat32Scan, DamagedChainsInFolders) {
  struct Case {
    const char* what;
    void (*damage)(Fat32ImageBuilder&);
    std::size_t deletedInSub;  // deleted files listed under "Sub Folder"
  };
  const Case cases[] = {
      // 20 -> 21 -> 20: read once round, never twice.
      {"cycle", [](Fat32ImageBuilder& b) { b.SetFat(21, 20); }, 10},
      {"cycle onto itself", [](Fat32ImageBuilder& b) { b.SetFat(20, 20); }, 7},
      // The folder's second cluster is marked bad: the chain ends there, the folder is still read.
      {"bad mark mid-chain", [](Fat32ImageBuilder& b) { b.SetFat(21, 0x0FFFFFF7); }, 10},
      // End marks with the top four bits set are end marks.
      {"entry 0xFFFFFFFF", [](Fat32ImageBuilder& b) { b.SetFat(21, 0xFFFFFFFF); }, 10},
      {"link with the top bits set", [](Fat32ImageBuilder& b) { b.SetFat(20, 0xF0000015); }, 10},
      {"link past the last cluster", [](Fat32ImageBuilder& b) { b.SetFat(20, 0x0FFFFFEE); }, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fat32ImageBuilder b = BasicVolume();
    c.damage(b);
    test::MountedImage m = test::MountImage(b.Image());
    ASSERT_GE(m.slot, 0);
    ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
    const Lines lines = test::ListTree(*m.app);
    const std::size_t inSub = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("Sub Folder/#", 0) == 0;
    });
    EXPECT_EQ(inSub, c.deletedInSub);
    // Whatever the chain, the other folders are still found.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DIR 40/ORPH1.TXT\t50\tdeleted"), lines.end());
  }
}

TEST(Fat32Scan, FileEntriesOnBadOrMissingClustersAreSkipped) {
  Fat32ImageBuilder b = BasicVolume();
  b.Write(2, Concat({Deleted(FatShortEntry("HUGE    BIN", kFile, 0xFFFFFFFF, 5)), Deleted(FatShortEntry("PAST    BIN", kFile, 4000, 5))}),
          8 * 32);
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  for (const std::string& line : test::ListTree(*m.app)) {
    EXPECT_EQ(line.find("HUGE"), std::string::npos) << line;
    EXPECT_EQ(line.find("PAST"), std::string::npos) << line;
    EXPECT_EQ(line.find("BADCL"), std::string::npos) << line;
    EXPECT_EQ(line.find("EMPTY"), std::string::npos) << line;
  }
}

TEST(Fat32Scan, FolderWithARecordedSizeBelowOneSectorIsReadWhole) {
  Fat32ImageBuilder::Layout layout;
  layout.sectorsPerCluster = 4;
  layout.totalSectors = 8192;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  // A folder entry that records 100 bytes: the folder is still read as the whole cluster it lives in.
  b.Write(2, FatShortEntry("SMALL      ", kDir, 9, 100));
  b.Chain({9});
  Bytes folder = FatDotEntries(9, 0);
  for (int i = 0; i < 40; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "G%02d     TXT", i);
    folder = Concat({folder, Deleted(FatShortEntry(name, kFile, 300 + i, 7))});
  }
  b.Write(9, folder);
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  const Lines lines = test::ListTree(*m.app);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("SMALL/#", 0) == 0; }), 40);
}

TEST(Fat32Scan, FoldersMetTwiceAndAncestorLoops) {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  // Root: A (20), and B, a second entry naming A's cluster.
  b.Write(2, Concat({FatShortEntry("A          ", kDir, 20, 0), FatShortEntry("B          ", kDir, 20, 0)}));
  b.Chain({20});
  // A: INNER (21) and a deleted file. INNER names A again (an ancestor) and itself.
  b.Write(20, Concat({FatDotEntries(20, 0), FatShortEntry("INNER      ", kDir, 21, 0), Deleted(FatShortEntry("X       TXT", kFile, 60, 9))}));
  b.Chain({21});
  b.Write(21, Concat({FatDotEntries(21, 20), FatShortEntry("UP         ", kDir, 20, 0), FatShortEntry("SELF       ", kDir, 21, 0),
                      Deleted(FatShortEntry("Y       TXT", kFile, 61, 8))}));
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  const Lines expected = {
      "A\t512\tfolder",
      "A/#.TXT\t9\tdeleted",
      "A/INNER\t512\tfolder",
      "A/INNER/#.TXT\t8\tdeleted",
      "A/INNER/UP\t0\tfolder",
      "B\t0\tfolder",
      "B/#.TXT\t9\tdeleted",
      "B/INNER\t512\tfolder",
      "B/INNER/#.TXT\t8\tdeleted",
      "LOST FILES\t0\tfolder",
  };
  EXPECT_EQ(test::ListTree(*m.app), expected);
}

TEST(Fat32Scan, AnUnreadableFolderIsSkippedAndTheWalkGoesOn) {
  Fat32ImageBuilder b = BasicVolume();
  const std::uint64_t at = b.ClusterOffset(20);
  test::MountedImage m = test::MountImage(b.Image(), 512, scan_mode::kUndelete, {{at, at + 512}});
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  const Lines lines = test::ListTree(*m.app);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("Sub Folder\t1024\tfolder"));
  EXPECT_TRUE(has("#ELDIR/#NSIDE.TXT\t300\tdeleted"));
  EXPECT_TRUE(has("DIR 40/ORPH1.TXT\t50\tdeleted"));
  EXPECT_TRUE(has("LOST FILES/DIR 41/ORPH2.TXT\t60\tdeleted"));
}

TEST(Fat32Scan, DamagedBootSectorsAndFatsAreRefusedBeforeAnyScan) {
  // Boot fields are damaged in the engine's copy of the boot sector (a volume with 0 sectors per
  // cluster is not even listed by the drive page); FAT damage is made in the image.
  struct Case {
    const char* what;
    void (*image)(Fat32ImageBuilder&);
    void (*boot)(BootSectorCache&);
  };
  const Case cases[] = {
      {"sectors per cluster 0", nullptr, [](BootSectorCache& c) { c[0x0D] = 0; }},
      {"FAT size 0", nullptr, [](BootSectorCache& c) { std::fill_n(c.begin() + 0x24, 4, 0); }},
      {"FAT beyond the volume", nullptr, [](BootSectorCache& c) { c[0x26] = 0x01; }},
      {"bytes per sector unlike the device's", nullptr, [](BootSectorCache& c) { c[0x0C] = 0x10; }},
      {"both FAT copies damaged", [](Fat32ImageBuilder& b) { b.SetFat(0, 0x00001234); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fat32ImageBuilder b = BasicVolume();
    if (c.image != nullptr) c.image(b);
    test::MountedImage m = test::MountImage(b.Image());
    ASSERT_GE(m.slot, 0);
    if (c.boot != nullptr) c.boot(*m.app->m_bootSectors[m.slot]);
    EXPECT_EQ(Scan(m, scan_mode::kUndelete), -1);
    EXPECT_TRUE(m.app->Results().Children(m.app->TopItem()).empty());
    EXPECT_FALSE(m.app->m_pAllocationMap);
  }
  // One good copy is enough.
  Fat32ImageBuilder b = BasicVolume();
  b.SetFatCopy(0, 0, 0x00001234);
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(Scan(m, scan_mode::kUndelete), 0);
  EXPECT_EQ(test::ListTree(*m.app).size(), 19u);
}

TEST(Fat32Scan, StopBeforeTheWalkKeepsWhatWasAdded) {
  test::MountedImage m = test::MountImage(BasicVolume().Image());
  ASSERT_GE(m.slot, 0);
  CKorvaneApp& app = *m.app;
  app.m_nCurrentVolume = static_cast<std::uint8_t>(m.slot + 1);
  app.m_nScanMode = scan_mode::kUndelete;
  app.MakeTopItem("top");
  FoundItem root;
  ASSERT_EQ(app.MakeRootEntry(m.slot, &root), 0);
  root.item = app.TopItem();
  app.m_nWorkerState = worker_state::kStopped;
  EXPECT_EQ(app.ScanFat32Volume(m.slot, root), 0);
  EXPECT_EQ(test::ListTree(app), Lines{"LOST FILES\t0\tfolder"});
}

TEST(Fat32Scan, GuardsOfTheWalk) {
  test::MountedImage m = test::MountImage(BasicVolume().Image());
  ASSERT_GE(m.slot, 0);
  CKorvaneApp& app = *m.app;
  FoundItem root;
  ASSERT_EQ(app.MakeRootEntry(m.slot, &root), 0);
  // Not the current volume.
  app.m_nCurrentVolume = 0;
  EXPECT_EQ(app.ScanFat32Volume(m.slot, root), -1);
  // Unformat without a rebuilt map.
  app.m_nCurrentVolume = static_cast<std::uint8_t>(m.slot + 1);
  app.m_nScanMode = scan_mode::kUnformat;
  EXPECT_EQ(app.ScanFat32Volume(m.slot, root), -1);
  std::vector<std::uint8_t> state(10);
  std::vector<ItemId> folders(10);
  FoundItem file = root;
  file.kind = item_kind::kFile;
  EXPECT_EQ(app.BuildFatFolderTree(m.slot, state, folders, file), -1);
  EXPECT_EQ(app.BuildFatFolderTree(60, state, folders, root), -1);
}

// Clusters above 65535: a deleted folder entry that kept only the low 16 bits of its cluster is
// matched with its orphan cluster; a node recording the full number wins over it, and a node is
// merged once only.
TEST(Fat32Scan, OrphansMergeWithDeletedFolderNodes) {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 0x21000;
  Fat32ImageBuilder b(layout);
  ASSERT_GT(b.DataClusters(), 0x20008u);
  b.Chain({2});
  // LOW and ONLYLOW kept the low 16 bits (5 and 7); FULL kept all of 0x10005.
  b.Write(2, Concat({Deleted(FatShortEntry("LOW        ", kDir, 0x0005, 0)), Deleted(FatShortEntry("FULL       ", kDir, 0x10005, 0)),
                     Deleted(FatShortEntry("ONLYLOW    ", kDir, 0x0007, 0))}));
  const std::pair<std::uint32_t, const char*> orphans[] = {
      {0x10005, "A       TXT"}, {0x20005, "B       TXT"}, {0x10007, "C       TXT"}, {0x20007, "D       TXT"}};
  std::uint32_t size = 11;
  for (const auto& [cluster, file] : orphans) {
    b.Write(cluster, Concat({FatDotEntries(cluster, 0), Deleted(FatShortEntry(file, kFile, 900 + size, size))}));
    ++size;
  }
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  const Lines expected = {
      "#NLYLOW\t512\tfolder-deleted",  "#NLYLOW/#.TXT\t13\tdeleted",      // 0x10007 by its low 16 bits
      "#OW\t512\tfolder-deleted",      "#OW/#.TXT\t12\tdeleted",          // 0x20005: FULL took 0x10005
      "#ULL\t512\tfolder-deleted",     "#ULL/#.TXT\t11\tdeleted",         // 0x10005 by its full number
      "DIR 131079\t512\tfolder-deleted", "DIR 131079/#.TXT\t14\tdeleted",  // 0x20007: ONLYLOW is taken
      "LOST FILES\t0\tfolder",
  };
  EXPECT_EQ(test::ListTree(*m.app), expected);
}

// A deleted folder of two clusters: its entry and its first cluster give the folder; the second
// cluster, no longer chained to the first and not the next free cluster after it (the free clusters
// between hold no entries), is found by its entries and goes below "LOST FILES". A long-name run cut
// by the cluster boundary is decoded by its short name.
TEST(Fat32Scan, LaterClustersOfDeletedFoldersAreFound) {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  b.Write(2, Deleted(FatShortEntry("BIG        ", kDir, 30, 0)));
  // 14 one-entry files after the dots fill cluster 30; a long-named file then starts in its last
  // entry and ends in cluster 45 (where the folder grew to), followed by one more file.
  Bytes first = FatDotEntries(30, 0);
  for (int i = 0; i < 13; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "P%02d     TXT", i);
    first = Concat({first, Deleted(FatShortEntry(name, kFile, 100 + i, 5))});
  }
  const Bytes split = FatNamedEntry(u"a name that is split.txt", "ANAMET~1TXT", kFile, 200, 77, true);  // 2 + 1 entries
  first = Concat({first, Bytes(split.begin(), split.begin() + 32)});
  b.Write(30, first);
  b.Write(45, Concat({Bytes(split.begin() + 32, split.end()), Deleted(FatShortEntry("LAST    TXT", kFile, 201, 88))}));
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  const Lines lines = test::ListTree(*m.app);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("#IG/#12.TXT\t5\tdeleted"));
  EXPECT_TRUE(has("LOST FILES/DIR 45\t512\tfolder-deleted"));
  EXPECT_TRUE(has("LOST FILES/DIR 45/#NAMET~1.TXT\t77\tdeleted"));
  EXPECT_TRUE(has("LOST FILES/DIR 45/#AST.TXT\t88\tdeleted"));
  // The deleted files' data clusters hold zeros: nothing else is taken for a folder.
  EXPECT_EQ(lines.size(), 1u + 13u + 1u + 1u + 2u);
}

// A deleted folder's chain is gone from the FAT, but a folder that grew while nothing else took
// clusters lies on the free clusters after its first. While its last cluster is full, the next free
// cluster (live ones are passed over, as deleted files pass them) continues it when it holds
// directory entries without "." and ".."; the first that does not ends it. A long name split at the
// cluster end is whole again.
TEST(Fat32Scan, DeletedFoldersContinueIntoTheFreeClustersThatHoldTheirEntries) {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  b.Write(2, Concat({Deleted(FatShortEntry("BIG        ", kDir, 30, 0)), FatShortEntry("LIVE    BIN", kFile, 31, 512),
                     Deleted(FatShortEntry("SMALL      ", kDir, 40, 0))}));
  b.Chain({31});
  // BIG: cluster 30 full (dots, 13 files, the first part of a long name), cluster 31 taken by a live
  // file, cluster 32 full (the rest of the long name, 14 files), cluster 33 the start of a folder of
  // its own.
  Bytes first = FatDotEntries(30, 0);
  Bytes second;
  for (int i = 0; i < 14; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "P%02d     TXT", i);
    if (i < 13) first = Concat({first, Deleted(FatShortEntry(name, kFile, 100 + i, 5))});
    std::snprintf(name, sizeof name, "Q%02d     TXT", i);
    second = Concat({second, Deleted(FatShortEntry(name, kFile, 120 + i, 6))});
  }
  const Bytes split = FatNamedEntry(u"a name that is split.txt", "ANAMET~1TXT", kFile, 200, 77, true);  // 2 + 1 entries
  b.Write(30, Concat({first, Bytes(split.begin(), split.begin() + 32)}));
  b.Write(32, Concat({Bytes(split.begin() + 32, split.end()), second}));
  b.Write(33, Concat({FatDotEntries(33, 0), Deleted(FatShortEntry("OWN     TXT", kFile, 210, 9))}));
  // SMALL ends inside its first cluster: the entries in the cluster after it are not its own.
  b.Write(40, Concat({FatDotEntries(40, 0), Deleted(FatShortEntry("S       TXT", kFile, 220, 3))}));
  b.Write(41, Deleted(FatShortEntry("T       TXT", kFile, 221, 4)));
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  const Lines lines = test::ListTree(*m.app);
  auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("#IG\t1024\tfolder-deleted")) << ::testing::PrintToString(lines);
  EXPECT_EQ(count("#IG/"), 13 + 1 + 14);
  EXPECT_TRUE(has("#IG/a name that is split.txt\t77\tdeleted"));
  EXPECT_TRUE(has("#IG/#13.TXT\t6\tdeleted"));
  EXPECT_TRUE(has("DIR 33/#WN.TXT\t9\tdeleted"));
  EXPECT_TRUE(has("#MALL\t512\tfolder-deleted"));
  EXPECT_TRUE(has("#MALL/#.TXT\t3\tdeleted"));
  EXPECT_TRUE(has("LOST FILES/DIR 41/#.TXT\t4\tdeleted"));
}

// A folder grows while files are written into it, so its later clusters lie after the data of its
// files: free clusters that its files hold (those listed before, or, where a file's data was written
// before its entry, those the next folder cluster lists) are passed over. A gap that the next
// directory cluster does not explain ends the folder there.
TEST(Fat32Scan, LostFoldersGoOnPastTheDataOfTheirOwnFiles) {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  b.Write(2, Concat({Deleted(FatShortEntry("MIX        ", kDir, 60, 0)), Deleted(FatShortEntry("STOP       ", kDir, 80, 0))}));
  // MIX (60): dots, F00 (61-62), F01..F13 in one cluster each; its second cluster, 77, lists G0 whose
  // data (76) came before it, and G1 (78) after it.
  Bytes first = Concat({FatDotEntries(60, 0), Deleted(FatShortEntry("F00     TXT", kFile, 61, 700))});
  for (std::uint32_t i = 1; i < 14; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "F%02u     TXT", i);
    first = Concat({first, Deleted(FatShortEntry(name, kFile, 62 + i, 10))});
  }
  b.Write(60, first);
  b.Write(77, Concat({Deleted(FatShortEntry("G0      TXT", kFile, 76, 10)), Deleted(FatShortEntry("G1      TXT", kFile, 78, 10))}));
  // STOP (80): full; cluster 81 holds data no file of it lists, 82 entries that do not list 81.
  Bytes stop = FatDotEntries(80, 0);
  for (int i = 0; i < 14; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "S%02d     TXT", i);
    stop = Concat({stop, Deleted(FatShortEntry(name, kFile, 300 + i, 10))});
  }
  b.Write(80, stop);
  b.Write(82, Deleted(FatShortEntry("OTHER   TXT", kFile, 83, 10)));
  for (std::uint32_t c : {61u, 62u, 63u, 64u, 65u, 66u, 67u, 68u, 69u, 70u, 71u, 72u, 73u, 74u, 75u, 76u, 78u, 81u, 83u}) {
    b.Fill(c, static_cast<std::uint8_t>('a' + c % 26));
  }
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  const Lines lines = test::ListTree(*m.app);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("#IX\t1024\tfolder-deleted")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("#IX/#13.TXT\t10\tdeleted"));
  EXPECT_TRUE(has("#IX/#0.TXT\t10\tdeleted"));
  EXPECT_TRUE(has("#IX/#1.TXT\t10\tdeleted"));
  EXPECT_TRUE(has("#TOP\t512\tfolder-deleted"));
  EXPECT_TRUE(has("LOST FILES/DIR 82/#THER.TXT\t10\tdeleted"));
}

// A folder written in one go gets its data first and its entries last: its later clusters lie side
// by side after the data of every file they list. The gap before the first of them is explained by
// the files of the whole run, up to the cluster that ends the folder; a run whose files leave a
// cluster of the gap unexplained is not the folder's.
TEST(Fat32Scan, LostFoldersWrittenInOneGoGoOnAfterTheDataOfAllTheirFiles) {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  b.Write(2, Concat({Deleted(FatShortEntry("ONEGO      ", kDir, 60, 0)), Deleted(FatShortEntry("BROKEN     ", kDir, 100, 0))}));
  // ONEGO (60): dots and F00..F13 (data 61..74); then G00..G15 (data 75..90) and H0, H1 (data 91-92,
  // 93) listed in 94 (full) and 95 (ends the folder).
  // BROKEN (100): the same shape, but cluster 110 of the gap is no file's.
  for (const std::uint32_t base : {60u, 100u}) {
    const bool broken = base == 100;
    Bytes first = FatDotEntries(base, 0);
    for (std::uint32_t i = 0; i < 14; ++i) {
      char name[12];
      std::snprintf(name, sizeof name, "F%02u     TXT", i);
      first = Concat({first, Deleted(FatShortEntry(name, kFile, base + 1 + i, 10))});
    }
    b.Write(base, first);
    Bytes second;
    for (std::uint32_t i = 0; i < 16; ++i) {
      char name[12];
      std::snprintf(name, sizeof name, "G%02u     TXT", i);
      const std::uint32_t cluster = base + 15 + i + (broken && i >= 10 ? 1 : 0);
      second = Concat({second, Deleted(FatShortEntry(name, kFile, cluster, 10))});
    }
    b.Write(base + 34, second);
    b.Write(base + 35, Concat({Deleted(FatShortEntry("H0      TXT", kFile, base + 31, 600)),
                               Deleted(FatShortEntry("H1      TXT", kFile, base + 33, 10))}));
    for (std::uint32_t c = base + 1; c < base + 34; ++c) b.Fill(c, static_cast<std::uint8_t>('a' + c % 26));
  }
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  const Lines lines = test::ListTree(*m.app);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("#NEGO\t1536\tfolder-deleted")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("#NEGO/#15.TXT\t10\tdeleted"));
  EXPECT_TRUE(has("#NEGO/#1.TXT\t10\tdeleted"));
  EXPECT_TRUE(has("#ROKEN\t512\tfolder-deleted"));
  EXPECT_TRUE(has("LOST FILES/DIR 134/#15.TXT\t10\tdeleted"));
}

// A deleted folder whose first cluster a live file or a live folder holds now has nothing of its own
// left: it is listed empty, not with the size or the contents of what took its cluster.
TEST(Fat32Scan, ADeletedFolderWhoseClusterWasReusedIsEmpty) {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  b.Write(2, Concat({FatShortEntry("LIVEDIR    ", kDir, 20, 0), FatShortEntry("NEW     BIN", kFile, 50, 2000),
                     Deleted(FatShortEntry("OLDDIR     ", kDir, 20, 0)), Deleted(FatShortEntry("GONE       ", kDir, 50, 0)),
                     Deleted(FatShortEntry("SECOND     ", kDir, 21, 0))}));
  b.Chain({20, 21});
  b.Write(20, Concat({FatDotEntries(20, 0), FatShortEntry("INLIVE  TXT", kFile, 60, 10)}));
  b.Chain({50, 51, 52, 53});
  b.Chain({60});
  for (const std::uint8_t mode : {scan_mode::kUndelete, scan_mode::kRecoverPartition}) {
    test::MountedImage m = test::MountImage(b.Image());
    ASSERT_GE(m.slot, 0);
    ASSERT_EQ(Scan(m, mode), 0);
    const Lines lines = test::ListTree(*m.app);
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("#LDDIR\t0\tfolder-deleted")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("#ONE\t0\tfolder-deleted"));
    EXPECT_TRUE(has("#ECOND\t0\tfolder-deleted"));
    for (const std::string& line : lines) {
      EXPECT_EQ(line.rfind("#LDDIR/", 0), std::string::npos) << line;
      EXPECT_EQ(line.rfind("#ECOND/", 0), std::string::npos) << line;
    }
    EXPECT_TRUE(has("LIVEDIR\t1024\tfolder"));
  }
}

// Large clusters are probed by their first sector; a folder found that way is still read whole.
TEST(Fat32Scan, OrphansInLargeClusters) {
  Fat32ImageBuilder::Layout layout;
  layout.sectorsPerCluster = 32;
  layout.totalSectors = 32768;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  Bytes orphan = FatDotEntries(40, 0);
  Bytes lostPart;
  for (int i = 0; i < 30; ++i) {  // 30 entries: past the first sector of each cluster
    char name[12];
    std::snprintf(name, sizeof name, "Q%02d     TXT", i);
    orphan = Concat({orphan, Deleted(FatShortEntry(name, kFile, 100 + i, 3))});
    std::snprintf(name, sizeof name, "R%02d     TXT", i);
    lostPart = Concat({lostPart, Deleted(FatShortEntry(name, kFile, 200 + i, 4))});
  }
  b.Write(40, orphan);
  b.Write(50, lostPart);
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
  const Lines lines = test::ListTree(*m.app);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("DIR 40/#", 0) == 0; }), 30);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("LOST FILES/DIR 50/#", 0) == 0; }), 30);
  EXPECT_EQ(lines.size(), 1u + 30u + 1u + 1u + 30u);
}

// Folders written under another layout of a volume formatted again with another geometry: their
// cluster numbers name other places now, and Undelete lists their files but does not read them
// through the present layout. A folder moved within this layout, or a lost part whose subfolders
// begin where its entries say, is not of another layout.
TEST(Fat32Scan, FoldersOfAnotherLayoutAreFlagged) {
  struct Case {
    const char* name;
    bool otherDot;      // 40: "." names 60 and ".." the root, listing A.TXT
    bool movedTo60;     // 60 begins with a "." naming 60
    bool label;         // 45: a lost part with a volume label in use
    int subfolder;      // 45 lists a subfolder at this cluster (0: none)
    bool subStartsThere;  // the subfolder's cluster begins with a "." naming it
    bool flagged40;
    bool flagged45;
  };
  const Case cases[] = {
      {"a dot naming another cluster", true, false, false, 0, false, true, false},
      {"a folder moved within this layout", true, true, false, 0, false, false, false},
      {"an old root folder with a label", false, false, true, 0, false, false, true},
      {"an old root whose subfolder begins where it says", false, false, true, 62, true, false, false},
      {"a lost part naming the other layout's folder", true, false, false, 60, false, true, true},
      {"a plain lost part", false, false, false, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fat32ImageBuilder::Layout layout;
    layout.totalSectors = 4096;
    Fat32ImageBuilder b(layout);
    b.Chain({2});
    b.Write(2, FatShortEntry("TESTVOL    ", 0x08, 0, 0));
    if (c.otherDot) b.Write(40, Concat({FatDotEntries(60, 0), FatShortEntry("A       TXT", kFile, 70, 5)}));
    if (c.movedTo60) b.Write(60, FatDotEntries(60, 0));
    Bytes part = c.label ? FatShortEntry("OLDVOL     ", 0x08, 0, 0) : Bytes{};
    part = Concat({part, FatShortEntry("B       TXT", kFile, 71, 5)});
    if (c.subfolder != 0) part = Concat({part, FatShortEntry("SUB        ", kDir, static_cast<std::uint32_t>(c.subfolder), 0)});
    b.Write(45, part);
    if (c.subStartsThere) b.Write(static_cast<std::uint32_t>(c.subfolder), FatDotEntries(static_cast<std::uint32_t>(c.subfolder), 0));
    b.Write(70, Bytes(5, 'a'));
    b.Write(71, Bytes(5, 'b'));
    test::MountedImage m = test::MountImage(b.Image());
    ASSERT_GE(m.slot, 0);
    ASSERT_EQ(Scan(m, scan_mode::kUndelete), 0);
    CKorvaneApp& app = *m.app;
    std::map<std::string, const FoundItem*> files;
    std::vector<ItemId> pending{app.TopItem()};
    while (!pending.empty()) {
      const ItemId id = pending.back();
      pending.pop_back();
      const FolderNode* node = app.Results().Node(id);
      for (const FoundItem& file : *node->files) files[file.name] = &file;
      for (const ItemId child : app.Results().Children(id)) pending.push_back(child);
    }
    ASSERT_EQ(files.count("B.TXT"), 1u);
    EXPECT_EQ((files["B.TXT"]->flags & item_flag::kOtherLayout) != 0, c.flagged45);
    if (c.otherDot) {
      ASSERT_EQ(files.count("A.TXT"), 1u);
      const FoundItem& a = *files["A.TXT"];
      EXPECT_EQ((a.flags & item_flag::kOtherLayout) != 0, c.flagged40);
      VectorSink sink;
      const FileDataResult written = app.WriteFat32File(sink, nullptr, a);
      EXPECT_EQ(written.error, c.flagged40 ? FileDataError::kOtherLayout : FileDataError::kNone);
    }
  }
}

// ---- Real images, compared with sleuthkit's listing -------------------------------------------------

struct OracleEntry {
  std::string name;  // last path component
  bool deleted = false;
  bool folder = false;
  bool operator<(const OracleEntry& o) const {
    return std::tie(name, deleted, folder) < std::tie(o.name, o.deleted, o.folder);
  }
  bool operator==(const OracleEntry& o) const { return !(*this < o) && !(o < *this); }
};

constexpr std::size_t kFlsNameLimit = 247;

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first "fls -r -p" section of an oracle: files and folders, without the label and the virtual
// entries sleuthkit adds.
std::multiset<OracleEntry> ReadFls(const std::string& text) {
  std::multiset<OracleEntry> out;
  std::istringstream in(text);
  std::string line;
  int section = 0;
  while (std::getline(in, line)) {
    if (line.rfind("##", 0) == 0) {
      ++section;
      continue;
    }
    if (section != 1 || line.empty()) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string head = line.substr(0, tab);
    const std::string path = line.substr(tab + 1);
    if (head[0] == 'v' || head[0] == 'V' || path.find("(Volume Label Entry)") != std::string::npos) continue;
    OracleEntry e;
    e.name = BaseName(path);
    e.deleted = head.find(" * ") != std::string::npos || path.rfind("$OrphanFiles/", 0) == 0;
    e.folder = head[2] == 'd';
    out.insert(e);
  }
  return out;
}

// What the scan found, named as sleuthkit names it: a deleted short name's lost first character is
// '_' there and '#' here.
std::multiset<OracleEntry> ScanEntries(CKorvaneApp& app, std::multiset<std::pair<std::string, std::uint64_t>>* sizes) {
  std::multiset<OracleEntry> out;
  auto add = [&](const FoundItem& item) {
    OracleEntry e;
    e.name = item.name;
    e.deleted = item.status != item_status::kLive;
    if (e.deleted && !e.name.empty() && e.name[0] == '#') e.name[0] = '_';
    // sleuthkit shows at most 247 bytes of a name.
    if (e.name.size() > kFlsNameLimit) e.name.resize(kFlsNameLimit);
    e.folder = item.kind == item_kind::kFolder;
    if (sizes != nullptr && !e.folder) sizes->insert({e.name, item.size});
    out.insert(e);
  };
  test::WalkFolders(app.Results(), app.TopItem(), [&](ItemId id, const FolderNode& node, const std::string&) {
    const std::string& name = node.item.name;
    if (id != app.TopItem() && name != "LOST FILES" && name.rfind("DIR ", 0) != 0) add(node.item);
    for (const FoundItem& file : *node.files) add(file);
  });
  return out;
}

// The generator's manifest ("start<TAB>state<TAB>size<TAB>sha256<TAB>offset<TAB>path"): what each file
// was when it was written. Files whose clusters were reused later are left out.
struct ManifestFile {
  std::string name;
  std::uint64_t size = 0;
  bool deleted = false;
};
std::vector<ManifestFile> ReadManifest(const std::string& text) {
  std::vector<ManifestFile> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string start, state, size, sha, offset, path;
    if (!std::getline(fields, start, '\t') || !std::getline(fields, state, '\t') || !std::getline(fields, size, '\t') ||
        !std::getline(fields, sha, '\t') || !std::getline(fields, offset, '\t') || !std::getline(fields, path)) {
      continue;
    }
    if (state == "reused") continue;
    out.push_back({BaseName(path), std::stoull(size), state != "live"});
  }
  return out;
}

void CompareWithOracle(const std::string& name, int volumeRow) {
  using SizedName = std::pair<std::string, std::uint64_t>;
  const std::string image = test::FixtureImage(name);
  if (image.empty()) GTEST_SKIP() << "fixture image " << name << " is missing";
  test::MountedImage m = test::MountImageFile(image);
  ASSERT_TRUE(m.app);
  // The volume row to scan: the first FAT32 volume unless told otherwise.
  int seen = 0;
  m.slot = -1;
  for (const DriveRow& row : m.rows) {
    if (row.wholeDisk || row.slot == 0 || !IsFat32Kind(m.app->m_partitions[row.slot - 1]->type)) continue;
    if (seen++ == volumeRow) m.slot = row.slot - 1;
  }
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(Scan(m, scan_mode::kRecoverPartition), 0);
  std::multiset<SizedName> sizes;
  std::multiset<OracleEntry> found = ScanEntries(*m.app, &sizes);
  std::multiset<OracleEntry> oracle = ReadFls(test::ReadTextFile(test::FixtureSourceFile("oracle/" + name + ".fls")));
  ASSERT_FALSE(oracle.empty());
  const std::vector<ManifestFile> manifest = ReadManifest(test::ReadTextFile(test::FixtureSourceFile("oracle/" + name + ".sha256")));
  ASSERT_FALSE(manifest.empty());
  // Empty files have no cluster: this scanner does not list them.
  std::set<std::string> empty;
  for (const ManifestFile& file : manifest) {
    if (file.size == 0) empty.insert(file.name);
  }
  for (auto it = oracle.begin(); it != oracle.end();) {
    it = (!it->folder && empty.count(it->name) != 0) ? oracle.erase(it) : std::next(it);
  }
  std::vector<OracleEntry> missing, extra;
  std::set_difference(oracle.begin(), oracle.end(), found.begin(), found.end(), std::back_inserter(missing));
  std::set_difference(found.begin(), found.end(), oracle.begin(), oracle.end(), std::back_inserter(extra));
  for (const OracleEntry& e : missing) ADD_FAILURE() << "not found: " << e.name << (e.deleted ? " (deleted)" : "");
  for (const OracleEntry& e : extra) ADD_FAILURE() << "not in the oracle: " << e.name << (e.deleted ? " (deleted)" : "");

  // Every file that was written is listed with its size; a deleted short name has lost its first
  // character.
  for (const ManifestFile& file : manifest) {
    if (file.size == 0) continue;
    std::string expected = file.name.substr(0, kFlsNameLimit);
    if (file.deleted && sizes.count({expected, file.size}) == 0) expected[0] = '_';
    EXPECT_GT(sizes.count({expected, file.size}), 0u) << file.name << " " << file.size;
  }
}

TEST(Fat32ScanFixture, UndeleteImageMatchesSleuthkit) { CompareWithOracle("fat32_undelete", 0); }
TEST(Fat32ScanFixture, BareImageMatchesSleuthkit) { CompareWithOracle("fat32_bare", 0); }

// The same image in the Undelete mode: the deleted files are exactly those sleuthkit marks deleted.
TEST(Fat32ScanFixture, UndeleteModeListsTheDeletedFiles) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  test::MountedImage m = test::MountImageFile(image);
  ASSERT_GE(m.slot, 0);
  test::RunScan(m, scan_mode::kUndelete);
  std::multiset<OracleEntry> found = ScanEntries(*m.app, nullptr);
  std::multiset<OracleEntry> deleted;
  for (const OracleEntry& e : ReadFls(test::ReadTextFile(test::FixtureSourceFile("oracle/fat32_undelete.fls")))) {
    if (e.deleted) deleted.insert(e);
  }
  std::multiset<OracleEntry> foundDeleted;
  for (const OracleEntry& e : found) {
    if (e.deleted) foundDeleted.insert(e);
    else EXPECT_TRUE(e.folder) << "live file listed in Undelete: " << e.name;
  }
  EXPECT_EQ(foundDeleted, deleted);
}

// A deleted folder of 200 files whose entries fill 49 consecutive clusters, and one of 60 files whose
// 15 clusters lie between its files' data, long names crossing cluster ends: each comes back as one
// folder, every file under its long name, nothing left for "LOST FILES". A deleted folder whose first
// cluster a file took afterwards is listed empty.
TEST(Fat32ScanFixture, DeletedFolderOfManyClustersComesBackWhole) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_deleted_folder");
  test::MountedImage m = test::MountImageFile(image);
  ASSERT_GE(m.slot, 0);
  test::RunScan(m, scan_mode::kUndelete);
  std::set<std::string> expected;
  std::istringstream manifest(test::ReadTextFile(test::FixtureSourceFile("oracle/fat32_deleted_folder.sha256")));
  for (std::string line; std::getline(manifest, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // Deleted folders show their first character as '#': "/big/..." is "#ig/...".
    if (f.size() == 6 && f[1] == "deleted" && f[5].rfind("/README", 0) != 0) {
      expected.insert("#" + f[5].substr(2) + "\t" + f[2] + "\tdeleted");
    }
  }
  ASSERT_EQ(expected.size(), 260u);
  // "." and "..", then 200 records of 2 to 5 entries: 784 entries, 49 clusters of 16, the last one full.
  expected.insert("#ig\t25088\tfolder-deleted");
  // /mixed was written file by file: its 15 clusters lie between its files' data.
  expected.insert("#ixed\t7680\tfolder-deleted");
  expected.insert("#EADME\t3000\tdeleted");
  expected.insert("docs\t512\tfolder");
  expected.insert("docs/#ld\t0\tfolder-deleted");
  expected.insert("LOST FILES\t0\tfolder");
  const std::vector<std::string> listed = test::ListTree(*m.app);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
}

// A deleted folder of 200 files copied in one go: its clusters after the first lie after the data of
// the files they list, not between them. It comes back as one folder with every file under its long
// name, nothing left for "LOST FILES".
TEST(Fat32ScanFixture, DeletedFolderWrittenInOneCopyComesBackWhole) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_start_candidates");
  test::MountedImage m = test::MountImageFile(image);
  ASSERT_GE(m.slot, 0);
  test::RunScan(m, scan_mode::kUndelete);
  std::set<std::string> expected;
  std::istringstream manifest(test::ReadTextFile(test::FixtureSourceFile("oracle/fat32_start_candidates.sha256")));
  for (std::string line; std::getline(manifest, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // A deleted entry shows its first character as '#'.
    if (f.size() == 6 && f[1] == "deleted") {
      const bool inBulk = f[5].rfind("/bulk/", 0) == 0;
      expected.insert((inBulk ? "#ulk/" + f[5].substr(6) : "#" + f[5].substr(2)) + "\t" + f[2] + "\tdeleted");
    }
  }
  ASSERT_EQ(expected.size(), 203u);
  expected.insert("LOST FILES\t0\tfolder");
  const std::vector<std::string> listed = test::ListTree(*m.app);
  std::set<std::string> found(listed.begin(), listed.end());
  // The folder's own size depends on how many clusters its entries took; everything else is exact.
  std::string folder;
  for (auto it = found.begin(); it != found.end();) {
    if (it->rfind("#ulk\t", 0) == 0) {
      folder = *it;
      it = found.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_NE(folder.find("\tfolder-deleted"), std::string::npos) << folder;
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace korvane
