// The carved-file reader and writer: the units a carved file is read from, the sector list, the
// bounds of the volume, and the guards.
#include <gtest/gtest.h>

#include "engine/carve/deep_scan_map.h"
#include "tests/common/ntfs_record_builder.h"
#include "tests/engine/carve/deep_scan_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::NtfsRecordBuilder;
using test::NtfsVolumeBuilder;

constexpr std::uint64_t kVolumeClusters = 256;
constexpr std::uint64_t kClusterBytes = 4096;

// Cluster c of the NTFS volume holds the byte c in every position.
Bytes Pattern(std::uint64_t cluster) { return Bytes(kClusterBytes, static_cast<std::uint8_t>(cluster)); }

// An NTFS volume of 256 clusters of 4 KiB whose $Bitmap marks the given clusters used (and the boot
// sector, the MFT and the bitmap's own cluster).
test::MountedImage NtfsVolume(std::vector<std::uint64_t> used) {
  test::NtfsVolumeSpec desc;
  desc.totalSectors = kVolumeClusters * 8;
  NtfsVolumeBuilder v(desc);
  test::NonResidentSpec data;
  data.runList = test::RunListFromExtents({{30, 1}});
  data.allocatedSize = kClusterBytes;
  data.dataSize = data.initializedSize = kVolumeClusters / 8;
  v.SetRecord(6, NtfsRecordBuilder(6)
                     .ClusterBytes(kClusterBytes)
                     .InUse()
                     .StandardInformation()
                     .FileName({5, u"$Bitmap", 3, false, 0, 0})
                     .NonResidentData(data)
                     .Build());
  Bytes bits(kVolumeClusters / 8, 0);
  used.insert(used.end(), {0, 16, 17, 30});
  for (const std::uint64_t c : used) bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
  for (std::uint64_t c = 40; c < kVolumeClusters; ++c) v.SetCluster(c, Pattern(c));
  v.SetCluster(30, bits);
  auto m = test::MountImage(v.Build(), 512, scan_mode::kAdvanceScan);
  EXPECT_GE(m.slot, 0);
  CKorvaneApp& app = *m.app;
  app.m_nScanMode = scan_mode::kAdvanceScan;
  app.m_nCurrentVolume = static_cast<std::uint8_t>(m.slot + 1);
  EXPECT_EQ(LoadDeepScanMap(app, m.slot), 0);
  return m;
}

FoundItem Carved(const test::MountedImage& m, std::uint64_t sector, std::uint64_t size) {
  FoundItem item;
  item.kind = item_kind::kFile;
  item.status = item_status::kCarved;
  item.slot = static_cast<std::uint8_t>(m.slot + 1);
  item.start = sector;
  item.size = size;
  item.name = std::to_string(sector) + ".bin";
  return item;
}

Bytes Clusters(std::initializer_list<std::uint64_t> clusters, std::uint64_t size) {
  Bytes out;
  for (const std::uint64_t c : clusters) {
    const Bytes p = Pattern(c);
    out.insert(out.end(), p.begin(), p.end());
  }
  out.resize(size);
  return out;
}

TEST(CarvedFile, TheClustersInUseAfterTheFirstAreSteppedOver) {
  auto m = NtfsVolume({101, 102, 104});
  const FoundItem item = Carved(m, 100 * 8, 3 * kClusterBytes + 10);
  FileDataResult result;
  EXPECT_EQ(test::ReadCarved(*m.app, item, &result), Clusters({100, 103, 105, 106}, item.size));
  EXPECT_TRUE(result.Ok());
  EXPECT_EQ(result.bytes, item.size);

  // The first cluster is the file's own, whatever the map says of it now.
  const FoundItem onUsed = Carved(m, 101 * 8, 2 * kClusterBytes);
  EXPECT_EQ(test::ReadCarved(*m.app, onUsed), Clusters({101, 103}, onUsed.size));
}

TEST(CarvedFile, SectorListNamesTheSectorsOfTheUnitsRead) {
  auto m = NtfsVolume({101});
  std::vector<std::uint64_t> sectors(3, 0);
  FileDataTarget target;
  target.sectors = sectors;
  // 1,500 bytes: the first three sectors of the first cluster.
  EXPECT_TRUE(m.app->ReadCarvedFile(target, Carved(m, 800, 1500)).Ok());
  EXPECT_EQ(sectors, (std::vector<std::uint64_t>{800, 801, 802}));

  // Past the first cluster, the list goes on in the next free one.
  std::vector<std::uint64_t> longer(10, 0);
  target.sectors = longer;
  EXPECT_TRUE(m.app->ReadCarvedFile(target, Carved(m, 800, kClusterBytes + 1000)).Ok());
  EXPECT_EQ(longer, (std::vector<std::uint64_t>{800, 801, 802, 803, 804, 805, 806, 807, 816, 817}));
}

TEST(CarvedFile, AFileEndingInTheLastFreeUnitIsWholeAndOneUnitMoreIsShort) {
  auto m = NtfsVolume({254});
  const FoundItem whole = Carved(m, 253 * 8, 2 * kClusterBytes);
  EXPECT_EQ(test::ReadCarved(*m.app, whole), Clusters({253, 255}, whole.size));

  FileDataResult read;
  Bytes bytes = test::ReadCarved(*m.app, Carved(m, 253 * 8, 2 * kClusterBytes + 1), &read);
  EXPECT_EQ(read.error, FileDataError::kBrokenChain);
  EXPECT_EQ(read.bytes, 2 * kClusterBytes);
  VectorSink sink;
  EXPECT_EQ(m.app->WriteCarvedFile(sink, Carved(m, 253 * 8, 2 * kClusterBytes + 1)).error, FileDataError::kBrokenChain);
}

TEST(CarvedFile, AnEmptyFileReadsAndWritesNothing) {
  auto m = NtfsVolume({});
  VectorSink sink;
  const FileDataResult written = m.app->WriteCarvedFile(sink, Carved(m, 800, 0));
  EXPECT_TRUE(written.Ok());
  EXPECT_EQ(written.bytes, 0u);
  EXPECT_TRUE(sink.Bytes().empty());
}

TEST(CarvedFile, GuardsRefuseWithoutTouchingTheOutput) {
  auto m = NtfsVolume({});
  CKorvaneApp& app = *m.app;
  struct Case {
    const char* name;
    std::function<void(FoundItem&)> change;
  };
  const Case cases[] = {
      {"another volume", [](FoundItem& i) { i.slot = static_cast<std::uint8_t>(i.slot + 1); }},
      {"no volume", [](FoundItem& i) { i.slot = 0; }},
      {"a folder", [](FoundItem& i) { i.kind = item_kind::kFolder; }},
      {"before the volume", [](FoundItem& i) { i.start = 0; i.size = UINT64_MAX; }},
      {"past the volume", [](FoundItem& i) { i.start = 255 * 8; i.size = 2 * kClusterBytes; }},
  };
  for (const Case& c : cases) {
    FoundItem item = Carved(m, 800, 100);
    c.change(item);
    VectorSink sink;
    EXPECT_EQ(app.WriteCarvedFile(sink, item).error, FileDataError::kRefused) << c.name;
    EXPECT_TRUE(sink.Bytes().empty()) << c.name;
  }
  // Another mode; then the volume without its map.
  app.m_nScanMode = scan_mode::kUndelete;
  VectorSink sink;
  EXPECT_EQ(app.WriteCarvedFile(sink, Carved(m, 800, 100)).error, FileDataError::kRefused);
  app.m_nScanMode = scan_mode::kAdvanceScan;
  app.m_pAllocationMap.reset();
  EXPECT_EQ(app.WriteCarvedFile(sink, Carved(m, 800, 100)).error, FileDataError::kRefused);
}

// A volume without a file system: sectors follow each other, whatever any map says, and a file may
// end on the volume's last sector but not past it.
TEST(CarvedFile, RawFilesAreConsecutiveSectorsUpToTheVolumeEnd) {
  Bytes image(1000 * 512, 0);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i / 512);
  std::fill(image.begin(), image.begin() + 512, 0);
  auto m = test::MountImage(image, 512, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  CKorvaneApp& app = *m.app;
  app.m_nScanMode = scan_mode::kAdvanceScan;
  app.m_nCurrentVolume = static_cast<std::uint8_t>(m.slot + 1);
  app.m_pAllocationMap = std::make_shared<AllocationMap>();  // ignored on raw volumes

  const FoundItem middle = Carved(m, 5, 1300);
  EXPECT_EQ(test::ReadCarved(app, middle), Bytes(image.begin() + 5 * 512, image.begin() + 5 * 512 + 1300));

  const FoundItem last = Carved(m, 996, 4 * 512);
  FileDataResult result;
  EXPECT_EQ(test::ReadCarved(app, last, &result), Bytes(image.end() - 4 * 512, image.end()));
  EXPECT_TRUE(result.Ok()) << "a file ending on the last sector lies inside the volume";
  VectorSink sink;
  EXPECT_EQ(app.WriteCarvedFile(sink, Carved(m, 996, 4 * 512 + 1)).error, FileDataError::kRefused);
}

}  // namespace
}  // namespace korvane
