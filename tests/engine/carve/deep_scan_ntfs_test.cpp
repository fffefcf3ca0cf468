// The deep scan of NTFS volumes works from the $Bitmap that MFT record 6 describes: files in free
// clusters, with used clusters between their pieces, are carved exactly; clusters in use are not.
#include <gtest/gtest.h>

#include "tests/common/ntfs_record_builder.h"
#include "tests/engine/carve/deep_scan_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::CarvedAt;
using test::CarvedFiles;
using test::CarveSample;
using test::NtfsRecordBuilder;
using test::NtfsVolumeBuilder;

constexpr std::uint64_t kClusterSectors = 8;
constexpr std::uint64_t kBitmapCluster = 30;
constexpr std::uint64_t kVolumeClusters = 1024;

Bytes BitmapRecord(std::uint64_t dataSize, bool damaged = false) {
  test::NonResidentSpec data;
  data.runList = test::RunListFromExtents({{kBitmapCluster, 1}});
  data.allocatedSize = std::max<std::uint64_t>(4096, (dataSize + 4095) / 4096 * 4096);
  data.dataSize = dataSize;
  data.initializedSize = dataSize;
  Bytes record = NtfsRecordBuilder(6)
                     .ClusterBytes(4096)
                     .InUse()
                     .StandardInformation()
                     .FileName({5, u"$Bitmap", 3, false, 0, 0})
                     .NonResidentData(data)
                     .Build();
  if (damaged) record[0] = 'X';
  return record;
}

struct NtfsLayout {
  Bytes image;
  std::uint64_t jpeg = 0, png = 0, bmp = 0, livePng = 0;  // first sectors
};

// Write `bytes` over the clusters listed (each the next piece of 4096 bytes).
void PutOver(NtfsVolumeBuilder& v, const Bytes& bytes, const std::vector<std::uint64_t>& clusters) {
  for (std::size_t i = 0; i * 4096 < bytes.size(); ++i) {
    const std::size_t at = i * 4096;
    v.SetCluster(clusters.at(i), Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 4096))));
  }
}

NtfsLayout Layout(std::uint64_t bitmapDataSize = kVolumeClusters / 8, bool damagedRecord = false) {
  test::NtfsVolumeSpec desc;
  desc.totalSectors = kVolumeClusters * kClusterSectors;
  NtfsVolumeBuilder v(desc);
  v.SetRecord(6, BitmapRecord(bitmapDataSize, damagedRecord));
  // In use: the boot sector's cluster, the MFT (16, 17), the bitmap, the cluster inside the JPEG,
  // the one inside the bitmap picture, and the live PNG's clusters.
  Bytes bits(kVolumeClusters / 8, 0);
  auto use = [&](std::uint64_t c) { bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8)); };
  for (std::uint64_t c : {0, 16, 17, 30, 102, 303}) use(c);
  for (std::uint64_t c = 400; c < 406; ++c) use(c);
  v.SetCluster(kBitmapCluster, bits);
  // A JPEG in free clusters 100, 101, 103, 104: cluster 102 between holds something else.
  PutOver(v, CarveSample("photo.jpg"), {100, 101, 103, 104});
  v.SetCluster(102, test::RandomBytes(4096, 102));
  PutOver(v, CarveSample("image.png"), {200, 201, 202, 203, 204, 205});
  PutOver(v, CarveSample("picture.bmp"), {300, 301, 302, 304, 305, 306, 307, 308});
  v.SetCluster(303, test::RandomBytes(4096, 303));
  PutOver(v, CarveSample("image.png"), {400, 401, 402, 403, 404, 405});
  NtfsLayout layout;
  layout.image = v.Build();
  layout.jpeg = 100 * kClusterSectors;
  layout.png = 200 * kClusterSectors;
  layout.bmp = 300 * kClusterSectors;
  layout.livePng = 400 * kClusterSectors;
  return layout;
}

TEST(DeepScanNtfs, FilesInFreeClustersAroundUsedOnesAreCarvedExactly) {
  NtfsLayout layout = Layout();
  auto m = test::MountImage(layout.image, 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(m.app->m_partitions[m.slot]->type, fs_kind::kNtfs);
  EXPECT_EQ(test::RunDeepScan(m, 0, UINT64_MAX), 0);
  const auto files = CarvedFiles(*m.app);
  const struct {
    std::uint64_t sector;
    const char* sample;
    const char* folder;
  } expected[] = {{layout.jpeg, "photo.jpg", "jpg"}, {layout.png, "image.png", "png"}, {layout.bmp, "picture.bmp", "bmp"}};
  for (const auto& e : expected) {
    const auto found = CarvedAt(files, e.sector);
    ASSERT_TRUE(found) << e.sample;
    EXPECT_EQ(found->folder, e.folder);
    EXPECT_EQ(found->item.name, std::to_string(e.sector) + "." + e.folder);
    EXPECT_EQ(test::ReadCarved(*m.app, found->item), CarveSample(e.sample)) << e.sample;
  }
  EXPECT_FALSE(CarvedAt(files, layout.livePng)) << "clusters in use are not carved";
}

TEST(DeepScanNtfs, AnUnreadableOrOversizedBitmapRecordIsRefused) {
  NtfsLayout damaged = Layout(kVolumeClusters / 8, true);
  auto m = test::MountImage(damaged.image, 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, 0, UINT64_MAX), -1);

  // A $Bitmap that claims a gigabyte for a volume of 1024 clusters is not read into memory.
  NtfsLayout huge = Layout(1u << 30);
  auto h = test::MountImage(huge.image, 512, scan_mode::kAdvanceScan);
  ASSERT_GE(h.slot, 0);
  EXPECT_EQ(test::RunDeepScan(h, 0, UINT64_MAX), -1);
}

TEST(DeepScanNtfsFixture, QuickFormattedVolumeGivesBackEveryMeasuredFile) {
  KORVANE_REQUIRE_FIXTURE(path, "carve_ntfs");
  auto m = test::MountImageFile(path, 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::ExpectMeasuredSamplesMatchOracle(m, "carve_ntfs"), 9);
}

}  // namespace
}  // namespace korvane
