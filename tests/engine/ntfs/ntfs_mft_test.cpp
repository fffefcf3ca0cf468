#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/file_data.h"
#include "engine/ntfs/ntfs_mft.h"
#include "tests/common/ntfs_record_builder.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

namespace korvane::ntfs {
namespace {

using test::Bytes;
using test::NonResidentSpec;
using test::NtfsRecordBuilder;
using test::NtfsVolumeBuilder;
using test::NtfsVolumeFixture;

NtfsGeometry Geometry(std::uint32_t sectorsPerCluster, std::uint64_t firstSector) {
  NtfsGeometry g;
  g.bytesPerSector = 512;
  g.sectorsPerCluster = sectorsPerCluster;
  g.clusterBytes = 512ULL * sectorsPerCluster;
  g.firstSector = firstSector;
  g.volumeClusters = 1 << 20;
  g.deviceClusters = 1 << 20;
  g.recordBytes = 1024;
  return g;
}

Bytes RecordWithRuns(const Bytes& runList, std::uint64_t allocated, std::uint64_t dataSize, std::uint32_t clusterBytes) {
  NonResidentSpec data;
  data.runList = runList;
  data.allocatedSize = allocated;
  data.dataSize = dataSize;
  data.initializedSize = dataSize;
  return NtfsRecordBuilder(0).ClusterBytes(clusterBytes).InUse().NonResidentData(data).Build(false);
}

TEST(MftSectorMap, GivesOneDeviceSectorPerSectorOfTheValue) {
  // 8 sectors per cluster, first sector 2048; one run 0x21 08 00 10: 8 clusters at LCN 0x1000.
  const Bytes record = RecordWithRuns({0x21, 0x08, 0x00, 0x10, 0x00}, 8 * 4096, 8 * 4096, 4096);
  std::vector<std::uint64_t> map;
  ASSERT_EQ(LoadMftSectorMap(Geometry(8, 2048), record, &map), 0);
  ASSERT_EQ(map.size(), 64u);
  for (std::size_t i = 0; i < map.size(); ++i) EXPECT_EQ(map[i], 2048u + 0x8000u + i);
}

TEST(MftSectorMap, MarksHolesAndRefusesDamage) {
  const NtfsGeometry g = Geometry(1, 0);
  std::vector<std::uint64_t> map;
  // 2 clusters at 100, 2 sparse, 1 at 98; a data size that leaves the last sector unreached.
  const Bytes sparse = RecordWithRuns(test::RunListFromExtents({{100, 2}, {0, 2}, {98, 1}}), 5 * 512, 5 * 512, 512);
  ASSERT_EQ(LoadMftSectorMap(g, sparse, &map), 0);
  EXPECT_EQ(map, (std::vector<std::uint64_t>{100, 101, kHoleSector, kHoleSector, 98}));

  const Bytes shortRuns = RecordWithRuns(test::RunListFromExtents({{100, 2}}), 4 * 512, 4 * 512, 512);
  ASSERT_EQ(LoadMftSectorMap(g, shortRuns, &map), 0);
  EXPECT_EQ(map, (std::vector<std::uint64_t>{100, 101, 0, 0}));

  const Bytes nineBytes = RecordWithRuns({0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, 512, 512);
  EXPECT_EQ(LoadMftSectorMap(g, nineBytes, &map), -1);
  const Bytes outside = RecordWithRuns(test::RunListFromExtents({{(1 << 20) - 1, 2}}), 1024, 1024, 512);
  EXPECT_EQ(LoadMftSectorMap(g, outside, &map), -1);
  // A value larger than the whole volume is refused before anything is allocated for it.
  const Bytes huge = RecordWithRuns(test::RunListFromExtents({{100, 2}}), ~0ULL >> 1, ~0ULL >> 1, 512);
  EXPECT_EQ(LoadMftSectorMap(g, huge, &map), -1);
  const Bytes resident = NtfsRecordBuilder(0).InUse().ResidentData({1, 2, 3}).Build(false);
  EXPECT_EQ(LoadMftSectorMap(g, resident, &map), -1);
  const Bytes none = NtfsRecordBuilder(0).InUse().StandardInformation().Build(false);
  EXPECT_EQ(LoadMftSectorMap(g, none, &map), -1);
}

TEST(MftSectorMap, LooksUpEachSectorWithinItsLength) {
  std::vector<std::uint64_t> map(16, 0);
  map[0] = 1000;
  map[1] = 1001;
  map[2] = 5000;
  map[3] = kHoleSector;
  // Record 7 with 512-byte sectors is sector 14: unset, so it follows entry 0 contiguously.
  EXPECT_EQ(MftDataSector(map, 14), 1014u);
  EXPECT_EQ(MftDataSector(map, 2), 5000u);
  EXPECT_FALSE(MftDataSector(map, 3));
  EXPECT_FALSE(MftDataSector(map, 16));
  EXPECT_FALSE(MftDataSector(std::vector<std::uint64_t>(4, 0), 1));
  EXPECT_FALSE(MftDataSector({}, 0));
}

// A volume of 512-byte clusters whose MFT is in three extents, so that record 23 lies half in the
// first extent and half in the second.
NtfsVolumeBuilder FragmentedMftVolume() {
  test::NtfsVolumeSpec desc;
  desc.sectorsPerCluster = 1;
  desc.totalSectors = 4096;
  desc.mftExtents = {{100, 47}, {300, 1}, {400, 40}};
  NtfsVolumeBuilder volume(desc);
  volume.SetRecordCount(40);
  for (std::uint64_t n = 23; n < 40; ++n) {
    volume.SetRecord(n, NtfsRecordBuilder(n).Deleted().FileName({5, u"file" + std::u16string(1, char16_t(u'A' + n - 23)), 1})
                            .ResidentData(Bytes(700, static_cast<std::uint8_t>(n)))
                            .Build());
  }
  return volume;
}

TEST(MftRecords, EachSectorOfARecordIsMappedThroughItsOwnEntry) {
  auto f = NtfsVolumeFixture::FromBytes(FragmentedMftVolume().Build());
  ASSERT_EQ(f.Scan(), 0);
  const auto& map = f.App().m_pAllocationMap->sectorMap;
  ASSERT_EQ(map.size(), 80u);
  EXPECT_EQ(map[46], 146u);
  EXPECT_EQ(map[47], 300u);
  EXPECT_EQ(map[48], 400u);

  const auto g = VolumeGeometry(f.App(), NtfsVolumeFixture::kSlot);
  ASSERT_TRUE(g);
  Bytes record(1024);
  ASSERT_EQ(ReadMftRecord(f.App(), *g, map, 23, record), MftRecordState::kOk);
  const auto data = FindMftAttribute(record, kAttrData);
  ASSERT_TRUE(data);
  EXPECT_EQ(Bytes(ResidentValue(record, *data)->begin(), ResidentValue(record, *data)->end()), Bytes(700, 23));
  // Records whose number does not match where they were found are not taken for that record.
  std::vector<std::uint64_t> shifted(map.begin() + 2, map.end());
  EXPECT_EQ(ReadMftRecord(f.App(), *g, shifted, 23, record), MftRecordState::kMisplaced);
  EXPECT_EQ(ReadMftRecord(f.App(), *g, map, 40, record), MftRecordState::kUnmapped);

  const auto listing = f.Listing();
  EXPECT_EQ(listing.size(), 17u);
  EXPECT_EQ(listing.front(), "fileA\t1");
}

// ---- Attribute values in memory -----------------------------------------------------------------

class AttributeValueTest : public ::testing::Test {
 protected:
  AttributeValueTest() {
    test::NtfsVolumeSpec desc;
    desc.totalSectors = 2048;
    NtfsVolumeBuilder volume(desc);
    volume.SetRecordCount(30);
    for (std::uint64_t c = 40; c < 48; ++c) volume.SetCluster(c, Bytes(4096, static_cast<std::uint8_t>(c)));
    image = volume.Build();
  }

  Bytes Record(const Bytes& runList, std::uint64_t allocated, std::uint64_t dataSize, std::uint64_t initialized) {
    NonResidentSpec data;
    data.runList = runList;
    data.allocatedSize = allocated;
    data.dataSize = dataSize;
    data.initializedSize = initialized;
    return NtfsRecordBuilder(24).ClusterBytes(4096).InUse().FileName({5, u"v", 1}).NonResidentData(data).Build(false);
  }

  Bytes image;
};

TEST_F(AttributeValueTest, CopiesOnlyWhatTheValueHolds) {
  auto f = NtfsVolumeFixture::FromBytes(image);
  std::vector<std::uint8_t> value;
  // 1,000 bytes in one run of 4096-byte clusters: the buffer holds 1,000, not a cluster.
  const Bytes small = Record(test::RunListFromExtents({{40, 1}}), 4096, 1000, 1000);
  EXPECT_EQ(FindMftAttribute(f.App(), NtfsVolumeFixture::kSlot, small, kAttrData, true, &value), 1000u);
  EXPECT_EQ(value, Bytes(1000, 40));

  // Runs longer than the allocated size claims: still only the value's length.
  const Bytes lying = Record(test::RunListFromExtents({{40, 4}}), 4096, 4096, 4096);
  EXPECT_EQ(FindMftAttribute(f.App(), NtfsVolumeFixture::kSlot, lying, kAttrData, true, &value), 4096u);
  EXPECT_EQ(value.size(), 4096u);

  // A hole and the bytes past the initialized size read as zeros.
  const Bytes holes = Record(test::RunListFromExtents({{41, 1}, {0, 1}, {42, 2}}), 4 * 4096, 4 * 4096, 3 * 4096 + 10);
  ASSERT_EQ(FindMftAttribute(f.App(), NtfsVolumeFixture::kSlot, holes, kAttrData, true, &value), 4 * 4096u);
  Bytes expected(4 * 4096, 0);
  std::fill(expected.begin(), expected.begin() + 4096, 41);
  std::fill(expected.begin() + 2 * 4096, expected.begin() + 3 * 4096, 42);
  std::fill(expected.begin() + 3 * 4096, expected.begin() + 3 * 4096 + 10, 43);
  EXPECT_EQ(value, expected);

  // Runs that cover less: what they cover.
  const Bytes shortRuns = Record(test::RunListFromExtents({{43, 1}}), 3 * 4096, 3 * 4096, 3 * 4096);
  EXPECT_EQ(FindMftAttribute(f.App(), NtfsVolumeFixture::kSlot, shortRuns, kAttrData, true, &value), 4096u);
  EXPECT_EQ(value, Bytes(4096, 43));

  // Without reading: the length only.
  EXPECT_EQ(FindMftAttribute(f.App(), NtfsVolumeFixture::kSlot, shortRuns, kAttrData, false, &value), 3 * 4096u);
  EXPECT_TRUE(value.empty());
}

TEST_F(AttributeValueTest, RefusesWhatCannotBeRead) {
  auto f = NtfsVolumeFixture::FromBytes(image);
  std::vector<std::uint8_t> value{1};
  const int slot = NtfsVolumeFixture::kSlot;
  // Past the device's end: the run is outside the volume.
  const Bytes outside = Record(test::RunListFromExtents({{600, 1}}), 4096, 4096, 4096);
  EXPECT_EQ(FindMftAttribute(f.App(), slot, outside, kAttrData, true, &value), 0u);
  EXPECT_TRUE(value.empty());
  const Bytes damaged = Record({0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}, 4096, 4096, 4096);
  EXPECT_EQ(FindMftAttribute(f.App(), slot, damaged, kAttrData, true, &value), 0u);
  // Too large to be held: the length, no bytes.
  const Bytes huge = Record(test::RunListFromExtents({{40, 1}}), 0x20000000, 0x20000000, 0x20000000);
  EXPECT_EQ(FindMftAttribute(f.App(), slot, huge, kAttrData, true, &value), 0x20000000u);
  EXPECT_TRUE(value.empty());
  // A resident value that runs past its record is refused.
  Bytes resident = NtfsRecordBuilder(24).InUse().ResidentData(Bytes(16, 7)).Build(false);
  EXPECT_EQ(FindMftAttribute(f.App(), slot, resident, kAttrData, true, &value), 16u);
  resident[0x38 + 0x10] = 0xF0;
  resident[0x38 + 0x11] = 0x03;
  EXPECT_EQ(FindMftAttribute(f.App(), slot, resident, kAttrData, true, &value), 0u);

  std::uint64_t count = 5000;
  Bytes buffer(100);
  EXPECT_EQ(ReadRunToBuffer(f.App(), slot, 40, buffer, &count), 0);
  EXPECT_EQ(count, 100u);
  EXPECT_EQ(buffer, Bytes(100, 40));
  count = 10;
  EXPECT_EQ(ReadRunToBuffer(f.App(), slot, 1u << 30, buffer, &count), -1);
}

TEST_F(AttributeValueTest, ReadersLeaveTheEngineStateAlone) {
  auto f = NtfsVolumeFixture::FromBytes(image);
  CKorvaneApp& app = f.App();
  // Unformat on the current volume: the rebuilt cluster size stands, whatever an attribute implies.
  app.m_nScanMode = scan_mode::kUnformat;
  app.m_nSectorsPerCluster = 8;
  std::vector<std::uint8_t> value;
  const Bytes claims2k = Record(test::RunListFromExtents({{40, 2}}), 4096, 4096, 4096);
  EXPECT_EQ(FindMftAttribute(app, NtfsVolumeFixture::kSlot, claims2k, kAttrData, true, &value), 4096u);
  EXPECT_EQ(app.m_nSectorsPerCluster, 8u);
  EXPECT_EQ(app.NtfsClusterToSector(NtfsVolumeFixture::kSlot, 40), 320u);
  app.m_nSectorsPerCluster = 256;  // a value that does not fit a byte
  EXPECT_EQ(app.NtfsClusterToSector(NtfsVolumeFixture::kSlot, 3), 768u);
  app.m_nSectorsPerCluster = 0;
  EXPECT_EQ(app.NtfsClusterToSector(NtfsVolumeFixture::kSlot, 3), ~0ULL);
  app.m_nScanMode = scan_mode::kUndelete;
  EXPECT_EQ(app.NtfsClusterToSector(NtfsVolumeFixture::kSlot, 3), 24u);
  EXPECT_EQ(app.NtfsClusterToSector(NtfsVolumeFixture::kSlot, ~0ULL), ~0ULL);
  EXPECT_EQ(app.NtfsClusterToSector(40, 3), ~0ULL);
}

}  // namespace
}  // namespace korvane::ntfs
