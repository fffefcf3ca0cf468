// The NTFS rebuild of Unformat: hand-made volumes whose old MFT lies where the present file system
// (NTFS, FAT32) left it, with the noise a real disk has (records mkntfs leaves numbered 0, stray
// records, a lost record 0, a table running up to the volume's end, large files of two cluster
// sizes), and a real volume that mkntfs quick-formatted over its own populated NTFS.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"
#include "engine/core/byte_reader.h"
#include "engine/ntfs/ntfs_mft.h"
#include "platform/byte_source.h"
#include "platform/linux_platform.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/common/fixture.h"
#include "tests/common/ntfs_record_builder.h"
#include "tests/common/sha256.h"
#include "tests/common/sparse_source.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::NtfsRecordBuilder;
using test::SparseSource;

// The chosen volume in slot 2 of an engine over a sparse disk, set up as the scan worker leaves it
// before the Unformat dispatcher runs.
class RebuildFixture {
 public:
  static constexpr int kSlot = 2;

  RebuildFixture(std::shared_ptr<SparseSource> source, PartitionEntry entry, const Bytes& boot,
                 std::uint32_t sectorSize = 512)
      : m_source(std::move(source)) {
    platform::VirtualDisk disk;
    disk.source = m_source;
    disk.sectorSize = sectorSize;
    m_machine = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
    m_app = std::make_unique<CKorvaneApp>(*m_machine);
    DeviceRecord& device = m_app->m_devices[kSlot];
    device.handle = m_machine->Open(platform::DiskPath(0));
    EXPECT_TRUE(m_machine->GetLength(device.handle, device.length));
    device.geometry.bytesPerSector = sectorSize;
    m_app->m_partitions[kSlot] = std::make_unique<PartitionEntry>(entry);
    m_app->m_bootSectors[kSlot] = std::make_unique<BootSectorCache>();
    std::copy_n(boot.begin(), std::min<std::size_t>(boot.size(), kBootSectorBytes), m_app->m_bootSectors[kSlot]->begin());
    m_app->m_nCurrentVolume = kSlot + 1;
    m_app->m_nScanMode = scan_mode::kUnformat;
    m_app->m_nUnformatKind = fs_kind::kNtfs;
    m_app->m_nBytesPerSector = sectorSize;
    m_app->m_nWorkerState = worker_state::kRunning;
  }
  ~RebuildFixture() {
    if (m_app) m_app->Shutdown();
  }

  CKorvaneApp& App() { return *m_app; }
  std::int64_t Rebuild(const FormatOptions* options = nullptr) { return m_app->RebuildNtfsGeometry(options, kSlot); }
  // The sector that holds the table's record 0, by the rebuilt map.
  std::uint64_t MapStart() const {
    return m_app->m_pAllocationMap && !m_app->m_pAllocationMap->sectorMap.empty()
               ? m_app->m_pAllocationMap->sectorMap[0]
               : 0;
  }

 private:
  std::shared_ptr<SparseSource> m_source;
  std::unique_ptr<platform::VirtualPlatform> m_machine;
  std::unique_ptr<CKorvaneApp> m_app;
};

std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A file record as a file system leaves it: named, with a large non-resident $DATA of the given
// cluster size when `dataBytes` is not 0, else a small resident one.
Bytes FileRecord(std::uint64_t n, std::uint64_t dataBytes = 0, std::uint32_t clusterBytes = 4096,
                 std::uint64_t recordNumber = ~std::uint64_t{0}) {
  NtfsRecordBuilder builder(recordNumber == ~std::uint64_t{0} ? n : recordNumber);
  builder.ClusterBytes(clusterBytes).InUse().StandardInformation().FileName({5, U16("file" + std::to_string(n)), 1});
  if (dataBytes == 0) {
    builder.ResidentData(Bytes(16, static_cast<std::uint8_t>(n)));
  } else {
    const std::uint64_t clusters = (dataBytes + clusterBytes - 1) / clusterBytes;
    test::NonResidentSpec data;
    data.runList = test::RunListFromExtents({{1000 + n * 100, clusters}});
    data.allocatedSize = clusters * clusterBytes;
    data.dataSize = dataBytes;
    data.initializedSize = dataBytes;
    builder.NonResidentData(data);
  }
  return builder.Build();
}

// Record 0 of a table of `records` records at cluster `mftCluster`.
Bytes MftRecord(std::uint64_t mftCluster, std::uint64_t records, std::uint32_t clusterBytes = 4096) {
  test::NonResidentSpec data;
  const std::uint64_t bytes = records * 1024;
  const std::uint64_t clusters = (bytes + clusterBytes - 1) / clusterBytes;
  data.runList = test::RunListFromExtents({{mftCluster, clusters}});
  data.allocatedSize = clusters * clusterBytes;
  data.dataSize = bytes;
  data.initializedSize = bytes;
  return NtfsRecordBuilder(0).ClusterBytes(clusterBytes).InUse().StandardInformation()
      .FileName({5, U16("$MFT"), 3}).NonResidentData(data).Build();
}

// A table as mkntfs leaves it over an older one: records 0 to 15 its own, 16 to 23 numbered 0, the
// rest the old volume's, six of them with files of 100 KiB.
struct TableLayout {
  std::uint64_t records = 100;
  std::uint64_t newRecords = 27;       // the fresh table's own length (record 0's $DATA)
  std::uint32_t clusterBytes = 4096;   // of the old volume's files
  bool recordZero = true;
  std::uint64_t largeFirst = 40;       // six large files from this record on, this far apart
  std::uint64_t largeStride = 1;
};

void PlaceTable(SparseSource& disk, std::uint64_t tableByte, std::uint64_t mftCluster, const TableLayout& layout) {
  for (std::uint64_t n = 0; n < layout.records; ++n) {
    Bytes record;
    if (n == 0) {
      if (!layout.recordZero) continue;
      record = MftRecord(mftCluster, layout.newRecords, layout.clusterBytes);
    } else if (n >= 16 && n < 24) {
      record = NtfsRecordBuilder(0).Flags(0).Build();
    } else if (n >= layout.largeFirst && (n - layout.largeFirst) % layout.largeStride == 0 &&
               (n - layout.largeFirst) / layout.largeStride < 6) {
      record = FileRecord(n, 100 * 1024, layout.clusterBytes);
    } else {
      record = FileRecord(n);
    }
    disk.Put(tableByte + n * 1024, record);
  }
}

// The first worked example: NTFS quick-formatted over NTFS, volume at sector 2048, 8 sectors per
// cluster, MFT at cluster 786,432. The expected place is 32 sectors past the present MFT.
struct WorkedVolume {
  static constexpr std::uint64_t kFirst = 2048;
  static constexpr std::uint64_t kSectors = 16777216;  // 8 GiB
  static constexpr std::uint64_t kMftCluster = 786432;
  static constexpr std::uint64_t kMftSector = kFirst + kMftCluster * 8;  // 6,293,504

  std::shared_ptr<SparseSource> disk = std::make_shared<SparseSource>((kFirst + kSectors) * 512);
  PartitionEntry entry{0, {}, fs_kind::kNtfs, {}, kFirst, kSectors};

  Bytes Boot() const {
    test::NtfsParams params;
    params.sectorsPerCluster = 8;
    params.totalSectors = kSectors - 1;
    params.mftCluster = kMftCluster;
    params.hiddenSectors = kFirst;
    return test::MakeNtfsBootSector(params);
  }
};

TEST(NtfsRebuild, FindsTheTableAtThePresentMftAndCountsWhatFollows) {
  WorkedVolume volume;
  PlaceTable(*volume.disk, WorkedVolume::kMftSector * 512, WorkedVolume::kMftCluster, TableLayout{});
  RebuildFixture f(volume.disk, volume.entry, volume.Boot());
  ASSERT_EQ(f.Rebuild(), 0);
  CKorvaneApp& app = f.App();

  EXPECT_EQ(f.MapStart(), 6293504u);
  // Two sectors of 512 bytes for each of the 100 records.
  EXPECT_EQ(app.m_nMapBytes, 100u * 2 * 8);
  // Record 0 is the new $MFT of 27 records; the records found reach 99.
  EXPECT_EQ(app.m_nUnitCount.load(), 100u);
  EXPECT_EQ(app.m_nSectorsPerCluster, 8u);
  EXPECT_EQ(app.m_nDataStart, WorkedVolume::kMftCluster);
  EXPECT_EQ(app.m_nCurrentVolume, kMountedSlot + 1);

  ASSERT_TRUE(app.m_partitions[kMountedSlot] && app.m_bootSectors[kMountedSlot]);
  EXPECT_EQ(app.m_partitions[kMountedSlot]->type, fs_kind::kNtfs);
  EXPECT_EQ(app.m_partitions[kMountedSlot]->firstSector, WorkedVolume::kFirst);
  EXPECT_EQ(app.m_partitions[kMountedSlot]->sectorCount, WorkedVolume::kSectors);
  const ByteSpan image(*app.m_bootSectors[kMountedSlot]);
  EXPECT_TRUE(BytesEqual(image, 0, "\xEB\x52\x90NTFS    "));
  EXPECT_EQ(Le16(image, 0x0B), 512u);
  EXPECT_EQ(Le8(image, 0x0D), 8u);
  EXPECT_EQ(Le32(image, 0x1C), WorkedVolume::kFirst);
  EXPECT_EQ(Le64(image, 0x28), WorkedVolume::kSectors - 1);
  EXPECT_EQ(Le64(image, 0x30), WorkedVolume::kMftCluster);
  EXPECT_EQ(Le8(image, 0x40), 0xF6u);
  EXPECT_EQ(Le16(image, 0x1FE), 0xAA55u);
  EXPECT_EQ(app.m_devices[kMountedSlot].handle, app.m_devices[RebuildFixture::kSlot].handle);
  EXPECT_EQ(NtfsFileRecordSize(app.m_bootSectors[kMountedSlot]->data()), 1024u);

  // The scan that follows reads the old records through the map.
  FoundItem root;
  ASSERT_EQ(app.MakeRootEntry(kMountedSlot, &root), 0);
  EXPECT_EQ(root.start, WorkedVolume::kMftCluster);
  root.item = app.MakeTopItem("top");
  ASSERT_EQ(app.ScanNtfsUnformatted(root), 0);
  std::set<std::string> names;
  for (const FoundItem& file : *app.Results().Node(app.TopItem())->files) names.insert(file.name);
  EXPECT_TRUE(names.count("file27") && names.count("file45") && names.count("file99")) << names.size();
}

TEST(NtfsRebuild, TakesTheStartThatMostRecordsNameNotTheFirstOne) {
  WorkedVolume volume;
  PlaceTable(*volume.disk, WorkedVolume::kMftSector * 512, WorkedVolume::kMftCluster, TableLayout{});
  const std::uint64_t table = WorkedVolume::kMftSector * 512;
  // Record 16's place holds a copy of record 5 (it would put the start 11 records too late), record
  // 17's a number larger than its position (the start would lie before the disk), record 18's a
  // record of a table elsewhere.
  volume.disk->Put(table + 16 * 1024, FileRecord(5));
  volume.disk->Put(table + 17 * 1024, FileRecord(17, 0, 4096, 0x7FFFFFFF));
  volume.disk->Put(table + 18 * 1024, FileRecord(18, 0, 4096, 3000));
  RebuildFixture f(volume.disk, volume.entry, volume.Boot());
  ASSERT_EQ(f.Rebuild(), 0);
  EXPECT_EQ(f.MapStart(), WorkedVolume::kMftSector);
  EXPECT_EQ(f.App().m_nUnitCount.load(), 100u);
}

TEST(NtfsRebuild, WithoutRecordZeroCountsTheRecordsFound) {
  WorkedVolume volume;
  TableLayout layout;
  layout.recordZero = false;
  PlaceTable(*volume.disk, WorkedVolume::kMftSector * 512, WorkedVolume::kMftCluster, layout);
  RebuildFixture f(volume.disk, volume.entry, volume.Boot());
  ASSERT_EQ(f.Rebuild(), 0);
  // Record 0 is not there to be placed; record 30 is, 60 sectors on.
  EXPECT_EQ(f.MapStart(), kHoleSector);
  EXPECT_EQ(f.App().m_pAllocationMap->sectorMap.at(60), WorkedVolume::kMftSector + 60);
  EXPECT_EQ(f.App().m_nDataStart, WorkedVolume::kMftCluster);
  EXPECT_EQ(f.App().m_nUnitCount.load(), 100u);
}

TEST(NtfsRebuild, AnOldRecordZeroGivesTheWholeTable) {
  // The table lies elsewhere than the present MFT; its own record 0 says 4000 records although only
  // the first 100 were found (the rest may be free records).
  WorkedVolume volume;
  const std::uint64_t oldCluster = 100000;
  const std::uint64_t oldSector = WorkedVolume::kFirst + oldCluster * 8;
  TableLayout layout;
  layout.newRecords = 4000;
  PlaceTable(*volume.disk, oldSector * 512, oldCluster, layout);
  RebuildFixture f(volume.disk, volume.entry, volume.Boot());
  ASSERT_EQ(f.Rebuild(), 0);
  EXPECT_EQ(f.MapStart(), oldSector);
  EXPECT_EQ(f.App().m_nUnitCount.load(), 4000u);
  EXPECT_EQ(f.App().m_nDataStart, oldCluster);
}

// Volume of 8192 sectors on a larger disk; its MFT at cluster 1000 (sector 8000) has 96 records
// inside the volume, and the next volume's bytes happen to continue the numbering: the table ends
// with the volume. A format that counts fewer sectors than the old volume had does not cut its files
// short: the old volume's backup boot sector, in the device's last sector, gives its size when it
// names the table found and lies where its own count puts it (the table is still searched for
// within the present volume).
TEST(NtfsRebuild, TheTableEndsWithTheVolumeWhoseSizeItsBackupBootSectorGives) {
  struct Case {
    const char* what;
    std::uint64_t backupMft;  // the MFT cluster the backup names; 0: no backup
    std::uint64_t backupTotal;
    std::uint64_t counted;  // the rebuilt volume's sectors, the backup boot sector not counted
  };
  const Case cases[] = {
      {"no backup: the present count", 0, 0, 8191},
      {"a backup that names the table", 1000, 11999, 11999},
      {"a backup that names another table", 1200, 11999, 8191},
      {"a backup whose count does not put it there", 1000, 11000, 8191},
  };
  for (const Case& c : cases) {
    auto disk = std::make_shared<SparseSource>(12000 * 512);
    const PartitionEntry entry{0, {}, fs_kind::kNtfs, {}, 0, 8192};
    TableLayout layout;
    layout.records = 200;
    PlaceTable(*disk, 8000 * 512, 1000, layout);
    test::NtfsParams params;
    params.sectorsPerCluster = 8;
    params.totalSectors = 8191;
    params.mftCluster = 1000;
    if (c.backupMft != 0) {
      test::NtfsParams old = params;
      old.totalSectors = c.backupTotal;
      old.mftCluster = c.backupMft;
      disk->Put(11999 * 512, test::MakeNtfsBootSector(old));
    }
    RebuildFixture f(disk, entry, test::MakeNtfsBootSector(params));
    ASSERT_EQ(f.Rebuild(), 0) << c.what;
    EXPECT_EQ(f.MapStart(), 8000u) << c.what;
    EXPECT_EQ(f.App().m_nUnitCount.load(), 96u) << c.what;
    ASSERT_TRUE(f.App().m_bootSectors[kMountedSlot]) << c.what;
    EXPECT_EQ(Le64(ByteSpan(*f.App().m_bootSectors[kMountedSlot]), boot_field::kNtfsTotalSectors), c.counted) << c.what;
    const auto geometry = ntfs::VolumeGeometry(f.App(), kMountedSlot);
    ASSERT_TRUE(geometry) << c.what;
    EXPECT_EQ(geometry->volumeClusters, (c.counted + 1 + 7) / 8) << c.what;
  }
}

TEST(NtfsRebuild, SearchesFromTheFat32DataAreaWhenTheTableIsNotThere) {
  // FAT32 over NTFS: cluster 2 of the FAT32 holds no records, so the first half of the volume is
  // searched; the old table lies at sector 300,000.
  const std::uint64_t sectors = 2097152;
  auto disk = std::make_shared<SparseSource>(sectors * 512);
  test::FatParams fat;
  fat.sectorsPerCluster = 8;
  fat.reservedSectors = 32;
  fat.sectorsPerFat = 2048;
  fat.totalSectors32 = static_cast<std::uint32_t>(sectors);
  TableLayout layout;
  layout.recordZero = false;
  PlaceTable(*disk, 300000ull * 512, 0, layout);
  RebuildFixture f(disk, PartitionEntry{0, {}, fs_kind::kFat32Lba, {}, 0, sectors}, test::MakeFat32BootSector(fat));
  ASSERT_EQ(f.Rebuild(), 0);
  EXPECT_EQ(f.App().m_pAllocationMap->sectorMap.at(60), 300060u);
  EXPECT_EQ(f.App().m_nUnitCount.load(), 100u);
  // 300,000 sectors is not a whole number of 8-sector clusters: the map keeps the exact sector.
  EXPECT_EQ(f.App().m_nDataStart, 300000u / 8);
  // What the FAT32's format wrote holds no old data: its reserved sectors and tables, and its root
  // folder's cluster (cluster 2, right after them).
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> written{{0, 32 + 2 * 2048 + 8}};
  EXPECT_EQ(f.App().m_pAllocationMap->overwritten, written);
}

TEST(NtfsRebuild, LearnsTheClusterSizeMostFilesGive) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> clusterBytes;  // of the files kept in clusters, in record order
    std::uint64_t dataBytes;                   // their size
    std::uint16_t userSectors;                 // the cluster size the user gave, in sectors
    std::int64_t result;
    std::uint32_t sectorsPerCluster;
  };
  const std::uint64_t large = 100 * 1024;
  const Case cases[] = {
      {"all agree", {4096, 4096, 4096, 4096, 4096, 4096}, large, 0, 0, 8},
      {"the user's 4 overridden", {4096, 4096, 4096, 4096}, large, 4, 0, 8},
      {"two say 8 KiB first, five 4 KiB", {8192, 8192, 4096, 4096, 4096, 4096, 4096}, large, 0, 0, 8},
      {"small files of two clusters", {16384, 16384, 16384, 16384, 16384}, 20000, 0, 0, 32},
      {"three files in clusters", {4096, 4096, 4096}, large, 0, -1, 0},
      {"three files in clusters and the user's value", {16384, 16384, 16384}, large, 8, 0, 8},
  };
  for (const Case& c : cases) {
    WorkedVolume volume;
    TableLayout layout;
    PlaceTable(*volume.disk, WorkedVolume::kMftSector * 512, WorkedVolume::kMftCluster, layout);
    for (std::uint64_t n = 40; n < 46; ++n) volume.disk->Put(WorkedVolume::kMftSector * 512 + n * 1024, FileRecord(n));
    for (std::size_t i = 0; i < c.clusterBytes.size(); ++i) {
      const std::uint64_t n = 40 + i;
      volume.disk->Put(WorkedVolume::kMftSector * 512 + n * 1024, FileRecord(n, c.dataBytes, c.clusterBytes[i]));
    }
    RebuildFixture f(volume.disk, volume.entry, volume.Boot());
    FormatOptions options;
    options.sectorsPerCluster = c.userSectors;
    EXPECT_EQ(f.Rebuild(&options), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(f.App().m_nSectorsPerCluster, c.sectorsPerCluster) << c.what;
    }
  }
}

// ---- A table in pieces ---------------------------------------------------------------------------

// A volume of 256 MiB with 4096-byte clusters whose present NTFS keeps its MFT at cluster 4 and its
// mirror at cluster 32768, as mkntfs places them; the old table's pieces are placed by the tests.
struct PiecesVolume {
  static constexpr std::uint64_t kSectors = 524288;
  std::shared_ptr<SparseSource> disk = std::make_shared<SparseSource>(kSectors * 512);
  PartitionEntry entry{0, {}, fs_kind::kNtfs, {}, 0, kSectors};
  std::uint8_t presentSectorsPerCluster = 8;
  std::uint64_t presentMftCluster = 4;

  Bytes Boot() const {
    test::NtfsParams params;
    params.sectorsPerCluster = presentSectorsPerCluster;
    params.totalSectors = kSectors - 1;
    params.mftCluster = presentMftCluster;
    params.mftMirrorCluster = 32768 * 8 / presentSectorsPerCluster;
    return test::MakeNtfsBootSector(params);
  }
  // Records [first, first + count) of the old table at byte `byte`: plain files, one in eight with
  // 100 KiB of data in clusters of `clusterBytes`.
  void Records(std::uint64_t first, std::uint64_t count, std::uint64_t byte, std::uint32_t clusterBytes = 4096) {
    for (std::uint64_t n = first; n < first + count; ++n) {
      disk->Put(byte + (n - first) * 1024, FileRecord(n, n % 8 == 0 ? 100 * 1024 : 0, clusterBytes));
    }
  }
};

// Runs the rebuild, then the scan on what it left; the names of the files found.
std::set<std::string> RebuildAndScan(RebuildFixture& f, const FormatOptions* options = nullptr) {
  std::set<std::string> names;
  if (f.Rebuild(options) != 0) return names;
  CKorvaneApp& app = f.App();
  FoundItem root;
  EXPECT_EQ(app.MakeRootEntry(kMountedSlot, &root), 0);
  root.item = app.MakeTopItem("top");
  EXPECT_EQ(app.ScanNtfsUnformatted(root), 0);
  for (const FoundItem& file : *app.Results().Node(app.TopItem())->files) names.insert(file.name);
  return names;
}

TEST(NtfsRebuild, FollowsTheTablesOwnRunsToEveryPiece) {
  // The old table lies at cluster 1000 (not where the present one is), in three pieces that its
  // surviving record 0 names: records 0-99 there, 100-199 at cluster 30000, 200-399 at 50000.
  PiecesVolume volume;
  test::NonResidentSpec data;
  data.runList = test::RunListFromExtents({{1000, 25}, {30000, 25}, {50000, 50}});
  data.allocatedSize = 100 * 4096;
  data.dataSize = 400 * 1024;
  data.initializedSize = data.dataSize;
  volume.Records(1, 99, 1000 * 4096 + 1024);
  volume.disk->Put(1000 * 4096, NtfsRecordBuilder(0).ClusterBytes(4096).InUse().StandardInformation()
                                    .FileName({5, U16("$MFT"), 3}).NonResidentData(data).Build());
  volume.Records(100, 100, 30000ull * 4096);
  volume.Records(200, 200, 50000ull * 4096);
  RebuildFixture f(volume.disk, volume.entry, volume.Boot());
  const auto names = RebuildAndScan(f);
  EXPECT_EQ(f.App().m_nUnitCount.load(), 400u);
  EXPECT_EQ(f.App().m_nDataStart, 1000u);
  EXPECT_EQ(f.App().m_nSectorsPerCluster, 8u);
  EXPECT_EQ(names.size(), 400u - 24);  // the metadata records are no found files
  EXPECT_TRUE(names.count("file150") && names.count("file399"));
}

TEST(NtfsRebuild, FindsThePiecesByTheirRecordsWhenRecordZeroIsTheNewVolumes) {
  // Formatted again at the same place: record 0 and the mirror are the new volume's. The old
  // table's later pieces lie on 64 KiB, 16 KiB and 4 KiB boundaries, down to one cluster; a stale
  // copy of records 0-3 lies elsewhere.
  PiecesVolume volume;
  PlaceTable(*volume.disk, 4 * 4096, 4, TableLayout{});  // records 0-99, record 0 the new $MFT
  volume.Records(100, 64, 20000ull * 4096);
  volume.Records(164, 16, 40001ull * 4096);
  volume.Records(180, 4, 12345ull * 4096);
  volume.Records(184, 100, 60000ull * 4096);
  volume.Records(0, 4, 33333ull * 4096);
  // A stray record numbered far beyond the table does not stretch it (nor its map).
  volume.Records(200000, 1, 55552ull * 4096);
  RebuildFixture f(volume.disk, volume.entry, volume.Boot());
  const auto names = RebuildAndScan(f);
  EXPECT_EQ(f.App().m_nUnitCount.load(), 284u);
  EXPECT_EQ(names.size(), 284u - 24);
  for (const char* name : {"file24", "file99", "file100", "file170", "file183", "file283"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
}

TEST(NtfsRebuild, TheMirrorGivesTheTableWhenRecordZeroIsGone) {
  // Record 0 of the old table (cluster 1000) was overwritten; record 1, the mirror's, places the
  // mirror at cluster 9000, whose first record is record 0 as it was: two pieces.
  PiecesVolume volume;
  test::NonResidentSpec data;
  data.runList = test::RunListFromExtents({{1000, 25}, {30000, 25}});
  data.allocatedSize = 50 * 4096;
  data.dataSize = 200 * 1024;
  data.initializedSize = data.dataSize;
  const Bytes record0 = NtfsRecordBuilder(0).ClusterBytes(4096).InUse().StandardInformation()
                            .FileName({5, U16("$MFT"), 3}).NonResidentData(data).Build();
  test::NonResidentSpec mirror;
  mirror.runList = test::RunListFromExtents({{9000, 1}});
  mirror.allocatedSize = 4096;
  mirror.dataSize = 4096;
  mirror.initializedSize = 4096;
  volume.Records(2, 98, 1000 * 4096 + 2048);
  volume.disk->Put(1000 * 4096 + 1024, NtfsRecordBuilder(1).ClusterBytes(4096).InUse().StandardInformation()
                                           .FileName({5, U16("$MFTMirr"), 3}).NonResidentData(mirror).Build());
  volume.disk->Put(9000 * 4096, record0);
  volume.Records(100, 100, 30000ull * 4096 + 1024 * 1024);  // not where record 0 says: not found there
  volume.Records(100, 100, 30000ull * 4096);
  RebuildFixture f(volume.disk, volume.entry, volume.Boot());
  const auto names = RebuildAndScan(f);
  EXPECT_EQ(f.App().m_nUnitCount.load(), 200u);
  EXPECT_EQ(f.App().m_pAllocationMap->sectorMap.at(200), 30000u * 8);
  EXPECT_TRUE(names.count("file150"));
}

TEST(NtfsRebuild, ClusterVotesComeFromTheOldTablesFilesAndTheUserSettlesWhatTheyCannot) {
  // Formatted again with 64 KiB clusters: the new MFT (cluster 1, byte 64 KiB) lies inside the old
  // one (at byte 16 KiB) over its records 48 to 74, and its own records, numbered 0 to 26, have
  // data in 64 KiB clusters. The old record 0 and its mirror are gone.
  struct Case {
    const char* what;
    std::vector<std::uint32_t> old;  // cluster sizes of the old files' data, records 80 on
    std::uint16_t userSectors;
    std::uint32_t sectorsPerCluster;
  };
  const Case cases[] = {
      {"the old files agree", {4096, 4096, 4096, 4096}, 0, 8},
      {"a tie, no user", {4096, 4096, 4096, 16384, 16384, 16384}, 0, 8},
      {"a tie the user settles", {4096, 4096, 4096, 16384, 16384, 16384}, 32, 32},
      {"the user's value outside a tie", {4096, 4096, 4096, 16384, 16384, 16384}, 128, 8},
      {"a majority the files' sizes contradict, and the user",
       {65536, 65536, 65536, 65536, 65536, 4096, 4096, 4096, 4096}, 8, 8},
      {"a majority the files' sizes contradict, no user", {65536, 65536, 65536, 65536, 65536, 4096, 4096, 4096, 4096}, 0,
       128},
      {"one file contradicts the majority: the user's value", {16384, 16384, 16384, 16384, 4096}, 8, 8},
      {"nothing contradicts the majority", {16384, 16384, 16384, 16384}, 8, 32},
  };
  for (const Case& c : cases) {
    PiecesVolume volume;
    volume.presentSectorsPerCluster = 128;
    volume.presentMftCluster = 1;
    const std::uint64_t table = 16 * 1024;
    for (std::uint64_t n = 2; n < 200; ++n) volume.disk->Put(table + n * 1024, FileRecord(n));
    for (std::size_t i = 0; i < c.old.size(); ++i) {
      // 100 KiB rounded up to the file's clusters: 102,400 bytes of 4 KiB, 131,072 of 64 KiB.
      const std::uint64_t n = 80 + i;
      volume.disk->Put(table + n * 1024, FileRecord(n, 100 * 1024, c.old[i]));
    }
    for (std::uint64_t k = 0; k < 27; ++k) volume.disk->Put(64 * 1024 + k * 1024, FileRecord(k, 200 * 1024, 65536));
    RebuildFixture f(volume.disk, volume.entry, volume.Boot());
    FormatOptions options;
    options.sectorsPerCluster = c.userSectors;
    ASSERT_EQ(f.Rebuild(&options), 0) << c.what;
    EXPECT_EQ(f.App().m_nSectorsPerCluster, c.sectorsPerCluster) << c.what;
    EXPECT_EQ(f.App().m_nDataStart, 16 * 1024 / 512 / c.sectorsPerCluster) << c.what;
    EXPECT_EQ(f.App().m_nUnitCount.load(), 200u) << c.what;
  }
}

TEST(NtfsRebuild, FourKiBSectorsHoldFourRecordsEach) {
  // 4096-byte sectors and clusters: the MFT at sector 100, records four to a sector.
  auto disk = std::make_shared<SparseSource>(40000ull * 4096);
  const PartitionEntry entry{0, {}, fs_kind::kNtfs, {}, 0, 40000};
  test::NtfsParams params;
  params.bytesPerSector = 4096;
  params.sectorsPerCluster = 1;
  params.totalSectors = 39999;
  params.mftCluster = 100;
  TableLayout layout;
  layout.records = 201;
  layout.largeStride = 4;  // one record in four is probed
  PlaceTable(*disk, 100 * 4096, 100, layout);
  RebuildFixture f(disk, entry, test::MakeNtfsBootSector(params), 4096);
  ASSERT_EQ(f.Rebuild(), 0);
  EXPECT_EQ(f.MapStart(), 100u);
  EXPECT_EQ(f.App().m_nSectorsPerCluster, 1u);
  EXPECT_EQ(f.App().m_nUnitCount.load(), 201u);
  EXPECT_EQ(Le16(ByteSpan(*f.App().m_bootSectors[kMountedSlot]), 0x0B), 4096u);
}

TEST(NtfsRebuild, RefusesWhatItCannotRebuild) {
  struct Case {
    const char* what;
    FsKind kind;
    std::uint64_t sectors;
    bool table;
    bool closed;
    std::uint8_t workerState;
  };
  const Case cases[] = {
      {"device closed", fs_kind::kNtfs, WorkedVolume::kSectors, true, true, worker_state::kRunning},
      {"present kind FAT16", fs_kind::kFat16, WorkedVolume::kSectors, true, false, worker_state::kRunning},
      {"present kind raw", fs_kind::kRaw, WorkedVolume::kSectors, true, false, worker_state::kRunning},
      {"empty volume", fs_kind::kNtfs, 0, true, false, worker_state::kRunning},
      {"no table anywhere", fs_kind::kNtfs, WorkedVolume::kSectors, false, false, worker_state::kRunning},
      {"stop requested", fs_kind::kNtfs, WorkedVolume::kSectors, true, false, worker_state::kStopped},
  };
  for (const Case& c : cases) {
    WorkedVolume volume;
    if (c.table) PlaceTable(*volume.disk, WorkedVolume::kMftSector * 512, WorkedVolume::kMftCluster, TableLayout{});
    PartitionEntry entry = volume.entry;
    entry.type = c.kind;
    entry.sectorCount = c.sectors;
    RebuildFixture f(volume.disk, entry, volume.Boot());
    if (c.closed) f.App().m_devices[RebuildFixture::kSlot].handle = platform::kInvalidHandle;
    f.App().m_nWorkerState = c.workerState;
    EXPECT_EQ(f.Rebuild(), -1) << c.what;
    EXPECT_EQ(f.App().m_nCurrentVolume, RebuildFixture::kSlot + 1) << c.what;
    EXPECT_FALSE(f.App().m_pAllocationMap) << c.what;
    if (c.closed) f.App().m_devices[RebuildFixture::kSlot] = DeviceRecord{};
  }
}

// The oracle's files: path -> sha256, for the given state.
std::map<std::string, std::string> OracleFiles(const std::string& name, const std::string& state) {
  std::map<std::string, std::string> files;
  std::istringstream lines(test::ReadTextFile(test::FixtureSourceFile("oracle/" + name + ".sha256")));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream columns(line);
    std::string field;
    while (std::getline(columns, field, '\t')) fields.push_back(field);
    if (fields.size() == 6 && fields[1] == state) files[fields[5]] = fields[3];
  }
  return files;
}

// Runs Unformat on a fixture image the way the scan worker does; every file found by its path.
std::multimap<std::string, FoundItem> UnformatFixture(CKorvaneApp& app, std::uint16_t userSectors = 0) {
  std::multimap<std::string, FoundItem> found;
  std::vector<DriveRow> rows;
  app.m_nScanMode = scan_mode::kUnformat;
  EXPECT_EQ(app.EnumerateDrives(rows), 0);
  if (rows.empty()) return found;
  app.m_nCurrentVolume = rows.front().slot;
  app.MakeTopItem(rows.front().text);
  auto params = std::make_unique<ScanParams>();
  params->mode = scan_mode::kUnformat;
  FormatOptions format;
  format.fsKind = fs_kind::kNtfs;
  format.sectorsPerCluster = userSectors;
  params->options = format;
  app.m_nWorkerState = worker_state::kRunning;
  EXPECT_EQ(app.ScanThreadProc(std::move(params)), 0);
  struct Pending {
    ItemId item;
    std::string path;
  };
  std::vector<Pending> pending{{app.TopItem(), ""}};
  while (!pending.empty()) {
    const Pending current = pending.back();
    pending.pop_back();
    const FolderNode* node = app.Results().Node(current.item);
    if (node == nullptr) continue;
    for (const FoundItem& file : *node->files) found.emplace(test::WithoutLostFolder(current.path + "/" + file.name), file);
    for (ItemId child : app.Results().Children(current.item)) {
      pending.push_back({child, current.path + "/" + app.Results().Node(child)->item.name});
    }
  }
  return found;
}

// Every file that survived the format comes back whole: in its own folder, or below "LOST FILES"
// when the format wrote over its folder's record.
void RecoverEveryFormattedFile(const std::string& name, std::size_t formatted, std::size_t orphans,
                               std::size_t expectedReusedFound = 0) {
  KORVANE_REQUIRE_FIXTURE(image, name);
  auto machine = platform::CreateLinuxPlatform({image}, false);
  CKorvaneApp app(*machine);
  const auto found = UnformatFixture(app);
  // Every old volume of these fixtures was made by mkntfs with 4 KiB clusters: its MFT at cluster 4.
  EXPECT_EQ(app.m_nSectorsPerCluster, 8u);
  EXPECT_EQ(app.m_nDataStart, 4u);
  EXPECT_EQ(app.m_nCurrentVolume, kMountedSlot + 1);
  EXPECT_EQ(OracleFiles(name, "formatted").size(), formatted);
  EXPECT_EQ(OracleFiles(name, "orphan").size(), orphans);
  auto content = [&](const FoundItem& item) {
    VectorSink sink;
    return app.WriteNtfsFileUnformatted(sink, item).Ok() ? test::Sha256Hex(sink.Bytes()) : std::string("failed");
  };
  for (const auto& [path, sha] : OracleFiles(name, "formatted")) {
    const auto it = found.find(path);
    ASSERT_NE(it, found.end()) << path;
    EXPECT_EQ(content(it->second), sha) << path;
  }
  for (const auto& [path, sha] : OracleFiles(name, "orphan")) {
    const auto range = found.equal_range("/LOST FILES" + path.substr(path.rfind('/')));
    bool same = false;
    for (auto it = range.first; it != range.second && !same; ++it) same = content(it->second) == sha;
    EXPECT_TRUE(same) << path;
  }
  // A file the format wrote over, found all the same, is failed: never other bytes reported as its.
  std::size_t reusedFound = 0;
  for (const auto& [path, sha] : OracleFiles(name, "reused")) {
    const auto range = found.equal_range(path);
    for (auto it = range.first; it != range.second; ++it) {
      ++reusedFound;
      const std::string got = content(it->second);
      EXPECT_TRUE(got == "failed" || got == sha) << path;
    }
  }
  EXPECT_GE(reusedFound, expectedReusedFound);
}

TEST(NtfsRebuildFixture, RecoversTheFilesOfAnNtfsFormattedOverItself) {
  RecoverEveryFormattedFile("ntfs_over_ntfs", 14, 0);
}

// An MFT of 35 runs, formatted again with the same clusters: its record 0 and mirror are the new
// volume's, so its pieces are found by their records.
TEST(NtfsRebuildFixture, RecoversEveryFileOfAFragmentedMftFormattedAgain) {
  RecoverEveryFormattedFile("ntfs_waves_over_ntfs", 603, 0);
}

// The same formatted with 64 KiB clusters: the format wrote over the old table's first 176 records,
// record 0 among them, and put its own MFT inside it, its records numbered from 0 where the old
// table's 112 on were. The pieces are found by their records; the cluster size comes from the old
// files alone; the files of the three folders whose records went are orphans.
TEST(NtfsRebuildFixture, RecoversEveryFileOfAFragmentedMftFormattedWithLargerClusters) {
  RecoverEveryFormattedFile("ntfs_waves_over_ntfs64k", 498, 59, 3);
}

// The user's cluster size does not turn the old volume's own into another.
TEST(NtfsRebuildFixture, TheOldVolumesClusterSizeStandsWhateverTheUserSays) {
  KORVANE_REQUIRE_FIXTURE(image, "ntfs_waves_over_ntfs");
  for (const std::uint16_t user : {0, 8, 128}) {
    auto machine = platform::CreateLinuxPlatform({image}, false);
    CKorvaneApp app(*machine);
    const auto found = UnformatFixture(app, user);
    EXPECT_EQ(app.m_nSectorsPerCluster, 8u) << user;
    EXPECT_EQ(found.count("/wave7/file3.txt"), 1u) << user;
  }
}

// An NTFS formatted over as a FAT32 of 32 sectors fewer: the old volume's size is its own (its
// backup boot sector in the image's last sector), so the file on its last clusters comes back whole.
TEST(NtfsRebuildFixture, TheOldVolumeKeepsItsOwnSizeUnderAShorterFat32) {
  RecoverEveryFormattedFile("ntfs_under_fat32", 2, 0);
}

// Fillers deleted before the format, whose clusters /End/near.bin and /End/last.bin (in use when it
// came) took, fail with their other bytes kept: none comes back whole with those files' bytes.
TEST(NtfsRebuildFixture, ADeletedFileWhoseClustersAFileInUseTookFails) {
  KORVANE_REQUIRE_FIXTURE(image, "ntfs_under_fat32");
  auto machine = platform::CreateLinuxPlatform({image}, false);
  CKorvaneApp app(*machine);
  const auto found = UnformatFixture(app);
  std::size_t whole = 0;
  for (const auto& [path, item] : found) {
    if (path.rfind("/End/", 0) == 0 || item.kind != item_kind::kFile) continue;
    VectorSink sink;
    if (app.WriteNtfsFileUnformatted(sink, item).Ok()) ++whole;
    const std::string text(sink.Bytes().begin(), sink.Bytes().end());
    EXPECT_EQ(text.find("under fat32"), std::string::npos) << path;
  }
  EXPECT_GE(whole, 500u);
  for (const char* path : {"/fill/f00439", "/fill/f00440", "/fill/f00442", "/fill/f00444"}) {
    const auto it = found.find(path);
    ASSERT_NE(it, found.end()) << path;
    EXPECT_NE(it->second.status, item_status::kLive) << path;
    VectorSink sink;
    const FileDataResult result = app.WriteNtfsFileUnformatted(sink, it->second);
    EXPECT_EQ(result.error, FileDataError::kOverwritten) << path;
    EXPECT_EQ(sink.Bytes().size(), it->second.size) << path;
  }
}

}  // namespace
}  // namespace korvane
