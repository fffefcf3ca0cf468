// The deep scan of exFAT volumes works from the allocation bitmap: a live contiguous file (whose FAT
// entries stay 0) is not carved again, deleted files in free clusters are, and clusters past what the
// bitmap covers are not scanned.
#include <gtest/gtest.h>


#include "tests/common/exfat_builder.h"
#include "tests/engine/carve/deep_scan_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::CarvedAt;
using test::CarvedFiles;
using test::CarveSample;
using test::ExfatVolumeBuilder;

constexpr std::uint32_t kClusterCount = 256;

test::ExfatVolumeParams FourKiBClusters() {
  test::ExfatVolumeParams p;
  p.sectorsPerClusterShift = 3;
  p.clusterCount = kClusterCount;
  return p;
}

// Sets the bitmap bits of the given clusters (bit 0 is cluster 2) in the bitmap cluster.
Bytes Bitmap(const std::vector<std::uint32_t>& used) {
  Bytes bits((kClusterCount + 7) / 8, 0);
  for (const std::uint32_t c : used) bits[(c - 2) / 8] |= static_cast<std::uint8_t>(1u << ((c - 2) % 8));
  return bits;
}

std::uint64_t SectorOf(const ExfatVolumeBuilder& v, std::uint32_t cluster) {
  return v.HeapOffsetSectors() + (static_cast<std::uint64_t>(cluster) - 2) * 8;
}

struct ExfatLayout {
  Bytes image;
  std::uint64_t livePng = 0;     // sector of the live, contiguous PNG
  std::uint64_t deletedJpeg = 0;  // sector of a deleted JPEG in free clusters
  std::uint64_t splitGif = 0;     // a deleted GIF whose clusters a live file's cluster interrupts
  std::uint64_t lateZip = 0;      // a deleted ZIP in the last clusters
};

ExfatLayout Layout(std::uint64_t bitmapLength) {
  ExfatVolumeBuilder v(FourKiBClusters());
  const Bytes png = CarveSample("image.png");      // 6 clusters: 10..15
  const Bytes jpeg = CarveSample("photo.jpg");     // 4 clusters: 30..33
  const Bytes gif = CarveSample("anim.gif");       // 3 clusters: 40, 41, (42 used), 43
  const Bytes zip = CarveSample("archive.zip");    // 1 cluster: 250
  // A live file in clusters 10..15: its table entries stay 0, as exFAT leaves them for contiguous
  // files; only the bitmap says they are used.
  v.WriteClusters(10, png);
  v.WriteClusters(30, jpeg);
  v.WriteClusters(40, Bytes(gif.begin(), gif.begin() + 8192));
  v.WriteClusters(42, test::RandomBytes(4096, 42));
  v.WriteClusters(43, Bytes(gif.begin() + 8192, gif.end()));
  v.WriteClusters(250, zip);
  v.WriteClusters(2, Bitmap({2, 3, 4, 10, 11, 12, 13, 14, 15, 42}));
  Bytes root = v.RootHeader();
  // The bitmap entry's length says how many clusters the bitmap covers.
  for (int b = 0; b < 8; ++b) root[32 + 0x18 + b] = static_cast<std::uint8_t>(bitmapLength >> (8 * b));
  v.WriteRoot(root);
  ExfatLayout layout;
  layout.image = v.Image();
  layout.livePng = SectorOf(v, 10);
  layout.deletedJpeg = SectorOf(v, 30);
  layout.splitGif = SectorOf(v, 40);
  layout.lateZip = SectorOf(v, 250);
  return layout;
}

TEST(DeepScanExfat, WorksFromTheAllocationBitmapNotTheFat) {
  ExfatLayout layout = Layout((kClusterCount + 7) / 8);
  auto m = test::MountImage(layout.image, 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(m.app->m_partitions[m.slot]->type, fs_kind::kExfat);
  EXPECT_EQ(test::RunDeepScan(m, 0, UINT64_MAX), 0);
  const auto files = CarvedFiles(*m.app);
  EXPECT_FALSE(CarvedAt(files, layout.livePng)) << "a live contiguous file is carved again";
  const auto jpeg = CarvedAt(files, layout.deletedJpeg);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(test::ReadCarved(*m.app, jpeg->item), CarveSample("photo.jpg"));
  const auto gif = CarvedAt(files, layout.splitGif);
  ASSERT_TRUE(gif);
  EXPECT_EQ(test::ReadCarved(*m.app, gif->item), CarveSample("anim.gif"));
  const auto zip = CarvedAt(files, layout.lateZip);
  ASSERT_TRUE(zip);
  EXPECT_EQ(test::ReadCarved(*m.app, zip->item), CarveSample("archive.zip"));
}

TEST(DeepScanExfat, ClustersPastTheBitmapAreNotScanned) {
  // The bitmap covers clusters 2..129 only.
  ExfatLayout layout = Layout(16);
  auto m = test::MountImage(layout.image, 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, 0, UINT64_MAX), 0);
  const auto files = CarvedFiles(*m.app);
  EXPECT_TRUE(CarvedAt(files, layout.deletedJpeg));
  EXPECT_FALSE(CarvedAt(files, layout.lateZip));
}

TEST(DeepScanExfat, AVolumeWithoutABitmapEntryIsRefused) {
  ExfatVolumeBuilder v(FourKiBClusters());
  v.WriteRoot(test::ExfatLabelEntry(u"NOBITMAP"));
  auto m = test::MountImage(v.Image(), 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, 0, UINT64_MAX), -1);
}

TEST(DeepScanExfatFixture, ReformattedVolumeGivesBackEveryMeasuredFile) {
  KORVANE_REQUIRE_FIXTURE(path, "carve_exfat");
  auto m = test::MountImageFile(path, 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::ExpectMeasuredSamplesMatchOracle(m, "carve_exfat"), 9);
}

}  // namespace
}  // namespace korvane
