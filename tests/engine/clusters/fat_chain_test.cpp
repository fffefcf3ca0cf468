#include "engine/clusters/fat_chain.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/common/boot_sector_builder.h"
#include "tests/common/fat_image_builder.h"

namespace korvane {
namespace {

using test::Bytes;
using test::Fat32ImageBuilder;

// ---- Geometry -----------------------------------------------------------------------------------

test::FatParams GoodFat32() {
  test::FatParams p;
  p.bytesPerSector = 512;
  p.sectorsPerCluster = 8;
  p.reservedSectors = 32;
  p.fatCount = 2;
  p.sectorsPerFat = 100;
  p.totalSectors32 = 100000;
  p.rootCluster = 2;
  return p;
}

TEST(FatGeometry, Fat32FieldsAndDerivedValues) {
  const Bytes boot = test::MakeFat32BootSector(GoodFat32());
  const std::optional<FatGeometry> g = DecodeFat32Geometry(boot, 63, 100000);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->bytesPerSector, 512u);
  EXPECT_EQ(g->sectorsPerCluster, 8u);
  EXPECT_EQ(g->clusterBytes, 4096u);
  EXPECT_EQ(g->fatStart, 32u);
  EXPECT_EQ(g->dataStart, 232u);
  EXPECT_EQ(g->clusterCount, (100000u - 232u) / 8u);
  EXPECT_EQ(g->fatEntries, 100u * 512u / 4u);
  EXPECT_EQ(g->UnitCount(), g->clusterCount + 2);  // the FAT holds more entries than there are clusters
  EXPECT_EQ(g->ClusterSector(2), 232u);
  EXPECT_EQ(g->ClusterSector(3), 240u);
  EXPECT_EQ(g->ClusterSector(1), kNoCluster);
  // Without a partition size the boot sector's own total is used.
  const std::optional<FatGeometry> own = DecodeFat32Geometry(boot, 0, 0);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->partitionSectors, 100000u);
}

TEST(FatGeometry, Fat32DamagedFieldsAreRefused) {
  struct Case {
    const char* what;
    void (*damage)(test::FatParams&);
  };
  const Case cases[] = {
      {"bytes per sector 0", [](test::FatParams& p) { p.bytesPerSector = 0; }},
      {"bytes per sector 256", [](test::FatParams& p) { p.bytesPerSector = 256; }},
      {"bytes per sector 520", [](test::FatParams& p) { p.bytesPerSector = 520; }},
      {"bytes per sector 8192", [](test::FatParams& p) { p.bytesPerSector = 8192; }},
      {"sectors per cluster 0", [](test::FatParams& p) { p.sectorsPerCluster = 0; }},
      {"sectors per cluster 3", [](test::FatParams& p) { p.sectorsPerCluster = 3; }},
      {"no FAT copy", [](test::FatParams& p) { p.fatCount = 0; }},
      {"FAT size 0", [](test::FatParams& p) { p.sectorsPerFat = 0; }},
      {"FAT beyond the volume", [](test::FatParams& p) { p.sectorsPerFat = 60000; }},
      {"no data after the FATs", [](test::FatParams& p) { p.sectorsPerFat = (100000 - 32) / 2; }},
      {"no reserved sectors", [](test::FatParams& p) { p.reservedSectors = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FatParams p = GoodFat32();
    c.damage(p);
    EXPECT_FALSE(DecodeFat32Geometry(test::MakeFat32BootSector(p), 0, 100000));
  }
  EXPECT_FALSE(DecodeFat32Geometry(Bytes(16, 0), 0, 100000));
}

TEST(FatGeometry, Exfat) {
  test::ExfatParams p;
  p.volumeLength = 65536;
  p.fatOffset = 128;
  p.fatLength = 128;
  p.heapOffset = 256;
  p.clusterCount = 8000;
  p.sectorsPerClusterShift = 3;
  std::optional<FatGeometry> g = DecodeExfatGeometry(test::MakeExfatBootSector(p), 2048, 65536);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->IsExfat());
  EXPECT_EQ(g->sectorsPerCluster, 8u);
  EXPECT_EQ(g->clusterBytes, 4096u);
  EXPECT_EQ(g->clusterCount, 8000u);
  EXPECT_EQ(g->UnitCount(), 8002u);
  EXPECT_EQ(g->rootCluster, 4u);

  // A cluster count larger than the volume is cut to the clusters that fit.
  p.clusterCount = 100000;
  g = DecodeExfatGeometry(test::MakeExfatBootSector(p), 0, 65536);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->clusterCount, (65536u - 256u) / 8u);
  // ... and the unit count never exceeds what the FAT holds.
  p.fatLength = 1;
  p.clusterCount = 8000;
  g = DecodeExfatGeometry(test::MakeExfatBootSector(p), 0, 65536);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->UnitCount(), 128u);

  // 128 KiB clusters on 512-byte sectors.
  p = test::ExfatParams{};
  p.volumeLength = 1 << 20;
  p.clusterCount = 100;
  p.sectorsPerClusterShift = 8;
  g = DecodeExfatGeometry(test::MakeExfatBootSector(p), 0, 1 << 20);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->sectorsPerCluster, 256u);
  EXPECT_EQ(g->clusterBytes, 131072u);

  struct Case {
    const char* what;
    void (*damage)(test::ExfatParams&);
  };
  const Case cases[] = {
      {"sector shift 8", [](test::ExfatParams& q) { q.bytesPerSectorShift = 8; }},
      {"sector shift 13", [](test::ExfatParams& q) { q.bytesPerSectorShift = 13; }},
      {"shifts above 25", [](test::ExfatParams& q) { q.bytesPerSectorShift = 12, q.sectorsPerClusterShift = 14; }},
      {"FAT length 0", [](test::ExfatParams& q) { q.fatLength = 0; }},
      {"heap inside the FAT", [](test::ExfatParams& q) { q.heapOffset = 200; }},
      {"heap outside the volume", [](test::ExfatParams& q) { q.heapOffset = 70000; }},
      {"no clusters", [](test::ExfatParams& q) { q.clusterCount = 0; }},
      {"FAT outside the volume", [](test::ExfatParams& q) { q.fatOffset = 65530; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ExfatParams q;
    q.volumeLength = 65536;
    q.clusterCount = 8000;
    c.damage(q);
    EXPECT_FALSE(DecodeExfatGeometry(test::MakeExfatBootSector(q), 0, 65536));
  }
}

TEST(FatChainWalk, EntriesCyclesAndCaps) {
  // 2: unused, 3 -> 4 -> 5 -> end, 6 -> 7 -> 6 (cycle), 8 -> bad, 9 -> free, 10 -> 0x0FFFFFEE (out of range),
  // 11 -> top bits set on the end mark.
  std::vector<std::uint32_t> table(20, 0);
  table[3] = 4, table[4] = 5, table[5] = 0x0FFFFFFF;
  table[6] = 7, table[7] = 6;
  table[8] = 0x0FFFFFF7;
  table[10] = 0x0FFFFFEE;
  table[11] = 0xFFFFFFFF;
  table[12] = 0xF000000D, table[13] = 0x0FFFFFF8;
  struct Case {
    std::uint64_t first;
    std::uint64_t clusters;
    ChainEnd end;
  };
  const Case cases[] = {
      {3, 3, ChainEnd::kEndMark}, {6, 2, ChainEnd::kBroken}, {8, 1, ChainEnd::kBroken}, {9, 1, ChainEnd::kBroken},
      {10, 1, ChainEnd::kBroken}, {11, 1, ChainEnd::kEndMark}, {12, 2, ChainEnd::kEndMark}, {1, 0, ChainEnd::kBroken},
      {25, 0, ChainEnd::kBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const ChainWalk walk = CountFatChain(fs_kind::kFat32, table, table.size(), c.first, 100);
    EXPECT_EQ(walk.clusters, c.clusters);
    EXPECT_EQ(walk.end, c.end);
  }
  const ChainWalk capped = CountFatChain(fs_kind::kFat32, table, table.size(), 3, 2);
  EXPECT_EQ(capped.clusters, 2u);
  EXPECT_EQ(capped.end, ChainEnd::kCapped);

  // exFAT: 0 means the following cluster.
  std::vector<std::uint32_t> ex(10, 0);
  ex[5] = 0xFFFFFFFF;
  EXPECT_EQ(CountFatChain(fs_kind::kExfat, ex, ex.size(), 2, 100).clusters, 4u);
  EXPECT_EQ(CountFatChain(fs_kind::kExfat, ex, ex.size(), 2, 100).end, ChainEnd::kEndMark);
  ex[3] = 0xFFFFFFF7;
  EXPECT_EQ(CountFatChain(fs_kind::kExfat, ex, ex.size(), 2, 100).clusters, 2u);
  EXPECT_EQ(CountFatChain(fs_kind::kExfat, ex, ex.size(), 2, 100).end, ChainEnd::kBroken);
}

TEST(ChainVisits, SeesRevisitsPastTheInlinePart) {
  ChainVisits visits;
  for (std::uint64_t c = 2; c < 200; ++c) ASSERT_TRUE(visits.Visit(c));
  EXPECT_FALSE(visits.Visit(2));
  EXPECT_FALSE(visits.Visit(150));
  EXPECT_TRUE(visits.Visit(500));
  EXPECT_EQ(visits.Count(), 199u);
}

// ---- Chain reads on a volume ----------------------------------------------------------------------

// Clusters are filled with their own number so reads can be checked byte by byte.
class FatChainRead : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Fat32ImageBuilder::Layout layout;
    layout.totalSectors = 4096;
    Fat32ImageBuilder b(layout);
    for (std::uint32_t c = 2; c < 120; ++c) b.Fill(c, static_cast<std::uint8_t>(c));
    b.Chain({5, 6});
    b.Chain({10, 11});
    b.SetFat(11, 0x0FFFFFF7);             // bad mark after data was placed
    b.SetFat(20, 0);                      // broken at a free cluster: goes on at 22
    b.SetFat(21, 0x0FFFFFFF);             // 21 is taken, 22 is free
    b.Chain({40, 41});
    b.SetFat(41, 40);                     // cycle
    b.SetFat(50, 0xF0000033);             // top bits set: 51
    b.SetFat(51, 0xFFFFFFFF);             // end mark with top bits set
    b.SetFat(60, 0x0FFFFFEE);             // out of range
    b.Chain({70, 71, 72, 80, 81, 90});    // runs of consecutive clusters
    m_dataClusters = b.DataClusters();
    m = test::MountImage(b.Image());
    ASSERT_GE(m.slot, 0);
    if (GetParam()) {
      // Map path: the volume is current and its FAT is in memory.
      m.app->m_nCurrentVolume = static_cast<std::uint8_t>(m.slot + 1);
      ASSERT_EQ(m.app->LoadFatAllocationMap(m.slot, 0), 0);
      EXPECT_EQ(m.app->m_nUnitCount.load(), m_dataClusters + 2u);
    }
  }

  // Reads `clusters` clusters' worth from `first`; the bytes placed are checked against `expected`.
  std::int64_t Read(std::uint64_t first, std::uint64_t length, std::vector<std::uint8_t> expected = {},
                    std::uint64_t offset = 0, int variant = kChainReadFolder) {
    std::vector<std::uint8_t> out(length, 0xAA);
    const std::int64_t got = m.app->ReadFatChain(m.slot, variant, first, offset, length, out);
    if (got > 0 && !expected.empty()) {
      std::vector<std::uint8_t> bytes;
      for (const std::uint8_t cluster : expected) bytes.insert(bytes.end(), 512, cluster);
      out.resize(static_cast<std::size_t>(got));
      EXPECT_EQ(out, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got)));
    }
    return got;
  }

  test::MountedImage m;
  std::uint32_t m_dataClusters = 0;
};

TEST_P(FatChainRead, Chains) {
  EXPECT_EQ(Read(5, 0), -1);                                   // length 0
  EXPECT_EQ(Read(5, 3 * 512, {5, 6}), 2 * 512);                // chain shorter than the length
  EXPECT_EQ(Read(10, 3 * 512), -1);                            // bad mark after data
  EXPECT_EQ(Read(40, 5 * 512, {40, 41}), 2 * 512);             // a cycle ends the read at the revisit
  EXPECT_EQ(Read(50, 3 * 512, {50, 51}), 2 * 512);             // top four bits ignored
  EXPECT_EQ(Read(60, 3 * 512, {60}), 512);                     // link out of range: broken after one cluster
  EXPECT_EQ(Read(70, 6 * 512, {70, 71, 72, 80, 81, 90}), 6 * 512);
  EXPECT_EQ(Read(70, 4 * 512 + 100, {70, 71, 72, 80, 81}), 4 * 512 + 100);
  EXPECT_EQ(Read(70, 2 * 512, {71, 72}, 512), 2 * 512);        // offset skips a cluster
  EXPECT_EQ(Read(1, 512), -1);                                 // not a data cluster
  EXPECT_EQ(Read(m_dataClusters + 2, 512), -1);
  EXPECT_EQ(Read(70, 512, {70}, 0, kChainReadFile), 512);
  EXPECT_EQ(Read(70, 3 * 512, {70}, 0, kChainReadFile), 512);  // a file read stays in its first cluster
  EXPECT_EQ(Read(70, 512, {}, 0, 2), -1);                      // no such variant
  std::vector<std::uint8_t> small(100);
  EXPECT_EQ(m.app->ReadFatChain(m.slot, kChainReadFolder, 70, 0, 200, small), -1);  // destination too small
}

TEST_P(FatChainRead, BrokenAtAFreeClusterGoesOnAtTheNextFreeOne) {
  if (GetParam()) {
    EXPECT_EQ(Read(20, 2 * 512, {20, 22}), 2 * 512);
  } else {
    // Without the volume's map in memory there is nothing to search: the chain is broken.
    EXPECT_EQ(Read(20, 2 * 512, {20}), 512);
  }
}

TEST_P(FatChainRead, NextCluster) {
  CKorvaneApp& app = *m.app;
  EXPECT_EQ(app.NextCluster(m.slot, 0, 5), 6u);
  EXPECT_EQ(app.NextCluster(m.slot, 0, 50), 0x33u);
  EXPECT_EQ(app.NextCluster(m.slot, 0, 51), 0x0FFFFFFFu);
  EXPECT_EQ(app.NextCluster(m.slot, 0, 3), 0u);
  EXPECT_EQ(app.NextCluster(m.slot, 0, m_dataClusters + 2), kNoCluster);
  EXPECT_EQ(app.NextCluster(m.slot, 0, 1), kNoCluster);
  EXPECT_EQ(app.NextCluster(-1, 0, 5), kNoCluster);
  if (!GetParam()) {
    EXPECT_EQ(app.NextCluster(m.slot, 1, 5), 6u);
    EXPECT_EQ(app.NextCluster(m.slot, 2, 5), kNoCluster);  // only two copies
  }
}

INSTANTIATE_TEST_SUITE_P(MapAndDisk, FatChainRead, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Map" : "Disk"; });

TEST(FatChainRead, OffsetOfOneSectorInsideACluster) {
  Fat32ImageBuilder::Layout layout;
  layout.sectorsPerCluster = 4;
  layout.totalSectors = 8192;
  Fat32ImageBuilder b(layout);
  Bytes cluster(2048);
  for (std::size_t i = 0; i < cluster.size(); ++i) cluster[i] = static_cast<std::uint8_t>(i / 512 + 1);
  b.Write(9, cluster);
  b.Chain({9});
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  std::vector<std::uint8_t> out(1536);
  ASSERT_EQ(m.app->ReadFatChain(m.slot, kChainReadFolder, 9, 512, 1536, out), 1536);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), std::vector<std::uint8_t>(cluster.begin() + 512, cluster.end()));
}

TEST(FatChainRead, ClusterPastTheVolumeEndIsNotRead) {
  // The FAT claims more clusters than the data area holds: the geometry keeps the unit count to the
  // clusters that exist, so a link into the slack breaks the chain instead of reading foreign bytes.
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 2048;
  Fat32ImageBuilder b(layout);
  const std::uint32_t last = b.DataClusters() + 1;
  b.Chain({last});
  b.SetFat(last, last + 1);
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  std::vector<std::uint8_t> out(1024);
  EXPECT_EQ(m.app->ReadFatChain(m.slot, kChainReadFolder, last, 0, 1024, out), 512);
  EXPECT_EQ(m.app->ReadFatChain(m.slot, kChainReadFolder, last + 1, 0, 512, out), -1);
}

TEST(FatChainRead, UnformatOverrideAddressesTheRebuiltDataArea) {
  Fat32ImageBuilder::Layout layout;
  Fat32ImageBuilder b(layout);
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  CKorvaneApp& app = *m.app;
  const std::uint64_t bootData = app.Fat32ClusterToSector(m.slot, 2);
  EXPECT_EQ(bootData, 32u + 2u * b.FatSectors());
  app.m_nCurrentVolume = static_cast<std::uint8_t>(m.slot + 1);
  app.m_nScanMode = scan_mode::kUnformat;
  app.m_nUnformatKind = fs_kind::kFat32;
  app.m_nDataStart = 1000;
  app.m_nSectorsPerCluster = 2;
  EXPECT_EQ(app.Fat32ClusterToSector(m.slot, 2), 1000u);
  EXPECT_EQ(app.Fat32ClusterToSector(m.slot, 5), 1006u);
  // Another kind's rebuild does not move this volume's clusters.
  app.m_nUnformatKind = fs_kind::kNtfs;
  EXPECT_EQ(app.Fat32ClusterToSector(m.slot, 2), bootData);
  EXPECT_EQ(app.ExfatClusterToSector(m.slot, 2), kNoCluster);  // not an exFAT volume
}

TEST(FatAllocationMap, LoadKeepsOnlyClustersThatExistAndRefusesMissingCopies) {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.SetFatCopy(1, 7, 0x1234);
  test::MountedImage m = test::MountImage(b.Image());
  ASSERT_GE(m.slot, 0);
  CKorvaneApp& app = *m.app;
  ASSERT_EQ(app.LoadFatAllocationMap(m.slot, 1), 0);
  ASSERT_TRUE(app.m_pAllocationMap);
  EXPECT_EQ(app.m_pAllocationMap->fatEntries[7], 0x1234u);
  EXPECT_EQ(app.m_pAllocationMap->fatEntries[0], 0x0FFFFFF8u);
  EXPECT_EQ(app.m_nUnitCount.load(), b.DataClusters() + 2u);
  EXPECT_EQ(app.m_nMapBytes, (b.DataClusters() + 2u) * 4u);
  EXPECT_EQ(app.LoadFatAllocationMap(m.slot, 2), -1);
  EXPECT_FALSE(app.m_pAllocationMap);
  EXPECT_EQ(app.m_nUnitCount.load(), 0u);
}

// ---- exFAT ------------------------------------------------------------------------------------------

// A bare exFAT volume: FAT at 128, heap at 256; clusters filled with their number.
Bytes ExfatImage(std::uint8_t clusterShift, std::uint32_t clusters, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& fat) {
  test::ExfatParams p;
  p.sectorsPerClusterShift = clusterShift;
  p.clusterCount = clusters;
  p.volumeLength = 256 + (static_cast<std::uint64_t>(clusters) << clusterShift);
  Bytes image(p.volumeLength * 512, 0);
  test::Place(image, 0, test::MakeExfatBootSector(p));
  const std::uint64_t clusterBytes = 512ull << clusterShift;
  for (std::uint32_t c = 2; c < clusters + 2; ++c) {
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(256 * 512 + (c - 2) * clusterBytes), clusterBytes,
                static_cast<std::uint8_t>(c));
  }
  for (const auto& [cluster, value] : fat) {
    for (int i = 0; i < 4; ++i) image[128 * 512 + cluster * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return image;
}

TEST(ExfatChainRead, ContiguousBadAndLargeClusters) {
  // 3 -> 4 -> 5 recorded as zeros (contiguous); 10 -> 12 -> end; 20 -> bad.
  test::MountedImage m = test::MountImage(ExfatImage(0, 60, {{10, 12}, {12, 0xFFFFFFFF}, {20, 0xFFFFFFF7}, {30, 31}, {31, 30}}));
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(m.app->m_partitions[m.slot]->type, fs_kind::kExfat);
  CKorvaneApp& app = *m.app;
  EXPECT_EQ(app.ExfatClusterToSector(m.slot, 2), 256u);
  EXPECT_EQ(app.ExfatClusterToSector(m.slot, 7), 261u);
  EXPECT_EQ(app.Fat32ClusterToSector(m.slot, 2), kNoCluster);  // not a FAT32 volume
  std::vector<std::uint8_t> out(3 * 512);
  ASSERT_EQ(app.ReadExfatChain(m.slot, kChainReadFolder, 3, 0, out.size(), out), 3 * 512);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[512], 4);
  EXPECT_EQ(out[1024], 5);
  ASSERT_EQ(app.ReadExfatChain(m.slot, kChainReadFolder, 10, 0, out.size(), out), 2 * 512);
  EXPECT_EQ(out[512], 12);
  EXPECT_EQ(app.ReadExfatChain(m.slot, kChainReadFolder, 20, 0, out.size(), out), -1);
  EXPECT_EQ(app.ReadExfatChain(m.slot, kChainReadFolder, 30, 0, out.size(), out), 2 * 512);  // cycle
  EXPECT_EQ(app.ReadFatChain(m.slot, kChainReadFolder, 3, 0, out.size(), out), -1);          // wrong reader
  EXPECT_EQ(app.NextCluster(m.slot, 0, 3), 4u);
  EXPECT_EQ(app.NextCluster(m.slot, 0, 12), 0xFFFFFFFFu);
  EXPECT_EQ(app.NextCluster(m.slot, 0, 62), kNoCluster);

  // 128 KiB clusters on 512-byte sectors.
  test::MountedImage big = test::MountImage(ExfatImage(8, 4, {{2, 3}, {3, 0xFFFFFFFF}}));
  ASSERT_GE(big.slot, 0);
  EXPECT_EQ(big.app->ExfatClusterToSector(big.slot, 3), 256u + 256u);
  std::vector<std::uint8_t> two(2 * 131072);
  ASSERT_EQ(big.app->ReadExfatChain(big.slot, kChainReadFolder, 2, 0, two.size(), two), 2 * 131072);
  EXPECT_EQ(two[131071], 2);
  EXPECT_EQ(two[131072], 3);
  // Loading the map of an exFAT volume: unit count = clusters + 2.
  ASSERT_EQ(big.app->LoadFatAllocationMap(big.slot, 0), 0);
  EXPECT_EQ(big.app->m_nUnitCount.load(), 6u);
}

// The free clusters after a lost folder, handed in order: 10, 11, 13, 14, 15, 17 (12 and 16 are in
// use). A file at 10 of three clusters holds 10, 11 and 13, as its data would be read; a contiguous
// one at 15 of two clusters holds 15 (and 16). The others form the gap that the folder's next
// cluster must explain with the files it lists.
TEST(LostFolderClusters, FilesHoldTheirClustersAndTheNextClusterExplainsTheGap) {
  LostFolderClusters clusters(512);
  clusters.Accept(std::vector<ListedFile>{{10, 3 * 512 - 1, false}, {15, 1000, true}, {0, 10, false}, {99, 10, false}});
  const std::pair<std::uint64_t, bool> free[] = {{10, true}, {11, true}, {13, true}, {14, false}, {15, true}, {17, false}};
  for (const auto& [cluster, held] : free) {
    EXPECT_EQ(clusters.Held(cluster), held) << cluster;
    if (!held) clusters.AddToGap(cluster);
  }
  EXPECT_EQ(clusters.GapSize(), 2u);
  EXPECT_FALSE(clusters.Explains(std::vector<ListedFile>{{14, 1024, false}}));      // 14 and 15's place: not 17
  EXPECT_TRUE(clusters.Explains(std::vector<ListedFile>{{14, 1536, false}}));       // 14, then 15 and 17
  EXPECT_TRUE(clusters.Explains(std::vector<ListedFile>{{14, 4 * 512, true}}));     // 14 to 17 on end
  EXPECT_TRUE(clusters.Explains(std::vector<ListedFile>{{14, 1, false}, {17, 1, false}}));
  EXPECT_FALSE(clusters.Explains(std::vector<ListedFile>{{13, 4096, false}}));      // 13 is no gap cluster
  // Once accepted, the gap is closed and the new files hold what comes after.
  clusters.Accept(std::vector<ListedFile>{{20, 10, false}});
  EXPECT_EQ(clusters.GapSize(), 0u);
  EXPECT_TRUE(clusters.Explains({}));
  EXPECT_FALSE(clusters.Held(18));
  EXPECT_TRUE(clusters.Held(20));
}

}  // namespace
}  // namespace korvane
