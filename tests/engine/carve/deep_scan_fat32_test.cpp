// The deep scan of FAT32 volumes: files in free clusters with used, bad and oddly marked clusters
// between their pieces, ranges that start in the FAT area, the choice of FAT copy, and the
// reformatted fixture volume against its oracle.
#include <gtest/gtest.h>


#include "engine/clusters/fat_chain.h"
#include "tests/engine/carve/deep_scan_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::CarvedAt;
using test::CarvedFiles;
using test::CarveSample;
using test::Fat32ImageBuilder;
using test::kMeasuredSamples;

// Where a sample was put: its first cluster.
struct Placed {
  std::string name;
  std::string extension;
  std::uint32_t firstCluster = 0;
};

// Writes `bytes` over free clusters from `cluster` on; after every `every` clusters of data one
// cluster is taken by something else (random bytes, marked used, or marked bad in turn), which the
// file steps over. One zeroed free cluster follows the file. Returns the cluster after that.
std::uint32_t PlaceAroundUsedClusters(Fat32ImageBuilder& b, const Bytes& bytes, std::uint32_t cluster,
                                      std::uint32_t every, std::uint32_t seed) {
  const std::uint64_t clusterBytes = b.ClusterBytes();
  std::uint32_t sinceUsed = 0;
  std::uint32_t interruptions = 0;
  for (std::uint64_t at = 0; at < bytes.size(); at += clusterBytes) {
    if (every != 0 && sinceUsed == every) {
      b.Write(cluster, test::RandomBytes(clusterBytes, seed + cluster));
      // A chain's cluster, an end mark, a bad mark: none of them is free.
      const std::uint32_t marks[] = {cluster + 1000, 0x0FFFFFFF, 0x0FFFFFF7};
      b.SetFat(cluster, marks[interruptions++ % 3]);
      ++cluster;
      sinceUsed = 0;
    }
    const std::uint64_t take = std::min<std::uint64_t>(clusterBytes, bytes.size() - at);
    Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + take));
    piece.resize(clusterBytes, 0);
    b.Write(cluster, piece);
    // The reserved top four bits of an entry do not make a free cluster used.
    if (cluster % 5 == 0) b.SetFat(cluster, 0xF0000000);
    ++cluster;
    ++sinceUsed;
  }
  b.Fill(cluster, 0);
  return cluster + 1;
}

struct Fat32Case {
  std::uint8_t sectorsPerCluster;
  std::uint32_t totalSectors;
};

// A FAT32 volume whose free clusters hold random bytes and every measured sample, the samples cut
// into pieces by used clusters.
Fat32ImageBuilder VolumeWithSamples(const Fat32Case& c, std::vector<Placed>& placed) {
  Fat32ImageBuilder::Layout layout;
  layout.sectorsPerCluster = c.sectorsPerCluster;
  layout.totalSectors = c.totalSectors;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  for (std::uint32_t cl = 3; cl < b.DataClusters() + 2; ++cl) b.Write(cl, test::RandomBytes(b.ClusterBytes(), cl));
  std::uint32_t cluster = 5;
  std::uint32_t every = 3;
  for (const auto& sample : kMeasuredSamples) {
    placed.push_back({sample.name, sample.extension, cluster});
    cluster = PlaceAroundUsedClusters(b, CarveSample(sample.name), cluster, every, cluster) + 3;
    every = every % 11 + 2;
  }
  return b;
}

void ExpectPlacedCarved(CKorvaneApp& app, const Fat32ImageBuilder& b, const std::vector<Placed>& placed) {
  const auto files = CarvedFiles(app);
  for (const Placed& p : placed) {
    const std::uint64_t sector = b.ClusterOffset(p.firstCluster) / 512;
    const auto found = CarvedAt(files, sector);
    ASSERT_TRUE(found) << p.name << " at sector " << sector;
    EXPECT_EQ(found->folder, p.extension);
    EXPECT_EQ(found->item.name, std::to_string(sector) + "." + p.extension);
    FileDataResult result;
    const Bytes bytes = test::ReadCarved(app, found->item, &result);
    EXPECT_TRUE(result.Ok()) << p.name;
    EXPECT_EQ(bytes, CarveSample(p.name)) << p.name << " is not carved byte for byte";
  }
}

class DeepScanFat32 : public ::testing::TestWithParam<Fat32Case> {};

TEST_P(DeepScanFat32, SamplesAroundUsedClustersAreCarvedExactly) {
  std::vector<Placed> placed;
  Fat32ImageBuilder b = VolumeWithSamples(GetParam(), placed);
  auto m = test::MountImage(b.Image(), 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  ASSERT_TRUE(IsFat32Kind(m.app->m_partitions[m.slot]->type));
  // The range starts at sector 0, inside the reserved sectors: cluster numbers must not move with it.
  EXPECT_EQ(test::RunDeepScan(m, 0, GetParam().totalSectors - 1), 0);
  ExpectPlacedCarved(*m.app, b, placed);
}

TEST_P(DeepScanFat32, ARangeStartingInsideAClusterStartsAtThatCluster) {
  std::vector<Placed> placed;
  Fat32ImageBuilder b = VolumeWithSamples(GetParam(), placed);
  auto m = test::MountImage(b.Image(), 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  const std::uint64_t second = b.ClusterOffset(placed[1].firstCluster) / 512;
  const std::uint64_t inside = second + GetParam().sectorsPerCluster - 1;
  EXPECT_EQ(test::RunDeepScan(m, inside, GetParam().totalSectors - 1), 0);
  const auto files = CarvedFiles(*m.app);
  EXPECT_FALSE(CarvedAt(files, b.ClusterOffset(placed[0].firstCluster) / 512));
  EXPECT_TRUE(CarvedAt(files, second));
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, DeepScanFat32,
                         ::testing::Values(Fat32Case{1, 4096}, Fat32Case{8, 8192}, Fat32Case{64, 65536}),
                         [](const ::testing::TestParamInfo<Fat32Case>& info) {
                           return "SectorsPerCluster" + std::to_string(info.param.sectorsPerCluster);
                         });

TEST(DeepScanFat32Map, ADamagedFirstFatCopyGivesWayToTheSecond) {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  const Bytes photo = CarveSample("photo.jpg");
  b.Write(10, photo);
  // Copy 1 lost its media entry and claims the photo's clusters; copy 2 is sound.
  b.SetFatCopy(0, 0, 0);
  for (std::uint32_t c = 10; c < 40; ++c) b.SetFatCopy(0, c, c + 1);
  auto m = test::MountImage(b.Image(), 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, 0, 4095), 0);
  const auto found = CarvedAt(CarvedFiles(*m.app), b.ClusterOffset(10) / 512);
  ASSERT_TRUE(found);
  EXPECT_EQ(test::ReadCarved(*m.app, found->item), photo);

  // Both copies damaged: no map to trust, the scan refuses.
  b.SetFatCopy(1, 0, 0x00001234);
  auto both = test::MountImage(b.Image(), 512, scan_mode::kAdvanceScan);
  ASSERT_GE(both.slot, 0);
  EXPECT_EQ(test::RunDeepScan(both, 0, 4095), -1);
  EXPECT_TRUE(CarvedFiles(*both.app).empty());
}

TEST(DeepScanFat32Map, LiveFilesAreNotCarvedAgain) {
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  const Bytes png = CarveSample("image.png");
  b.Write(10, png);
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = 10; c < 10 + (png.size() + 511) / 512; ++c) chain.push_back(c);
  b.Chain(chain);
  auto m = test::MountImage(b.Image(), 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, 0, 4095), 0);
  EXPECT_TRUE(CarvedFiles(*m.app).empty());
}

// The PNG sample with one more chunk after its header, its CRC computed as a writer would.
Bytes PngWithChunk(std::string_view type, const Bytes& data) {
  const Bytes png = CarveSample("image.png");
  constexpr std::size_t kAfterHeader = 8 + 12 + 13;  // signature, then the IHDR chunk
  Bytes chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(data.size() >> shift));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 4; i < chunk.size(); ++i) {
    crc ^= chunk[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  crc ^= 0xFFFFFFFF;
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  Bytes out = png;
  out.insert(out.begin() + kAfterHeader, chunk.begin(), chunk.end());
  return out;
}

// Pictures carry chunks beyond the standard's own list: registered extensions (sTER, pCAL), those
// of programs (ImageMagick's vpAg, a phone's iDOT) and private ones. Each is carved whole.
TEST(DeepScanFat32Png, ChunksOfEveryKindAreWalkedToTheEnd) {
  const std::pair<std::string_view, Bytes> chunks[] = {
      {"sTER", Bytes{0}},
      {"pCAL", Bytes(40, 'c')},
      {"vpAg", Bytes{0, 0, 0, 64, 0, 0, 0, 64, 0}},
      {"iDOT", Bytes(28, 1)},
      {"prVt", test::RandomBytes(700, 7)},
  };
  Fat32ImageBuilder::Layout layout;
  layout.totalSectors = 4096;
  Fat32ImageBuilder b(layout);
  b.Chain({2});
  std::vector<std::pair<std::uint32_t, Bytes>> placed;
  std::uint32_t cluster = 10;
  for (const auto& [type, data] : chunks) {
    const Bytes png = PngWithChunk(type, data);
    b.Write(cluster, png);
    placed.emplace_back(cluster, png);
    cluster += static_cast<std::uint32_t>((png.size() + 511) / 512) + 2;
  }
  auto m = test::MountImage(b.Image(), 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, 0, 4095), 0);
  const auto files = CarvedFiles(*m.app);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const auto found = CarvedAt(files, b.ClusterOffset(placed[i].first) / 512);
    ASSERT_TRUE(found) << chunks[i].first;
    EXPECT_EQ(found->folder, "png") << chunks[i].first;
    FileDataResult result;
    EXPECT_EQ(test::ReadCarved(*m.app, found->item, &result), placed[i].second) << chunks[i].first;
    EXPECT_TRUE(result.Ok()) << chunks[i].first;
  }
}

// The fixture: a FAT32 volume with one sector per cluster that held the carve_src files and was then
// formatted again by mkfs.fat. Its oracle says where each file lies.
TEST(DeepScanFat32Fixture, ReformattedVolumeGivesBackEveryMeasuredFile) {
  KORVANE_REQUIRE_FIXTURE(path, "carve");
  auto m = test::MountImageFile(path, 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::ExpectMeasuredSamplesMatchOracle(m, "carve"), 9);
}

}  // namespace
}  // namespace korvane
