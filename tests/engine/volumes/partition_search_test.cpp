#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/volumes/boot_sector_check.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/platform/disk_builder.h"

namespace korvane {
namespace {

using test::Bytes;

constexpr std::uint64_t kCylinder = 255 * 63;  // sectors per cylinder of the usual geometry

// A disk that holds only the sectors written to it and reads zeros elsewhere, so that disks of many
// cylinders (or past 2^32 sectors) cost nothing. Reads inside a failing range fail; a read that runs
// into one stops short at its start, as a device returns what it had before a bad sector. Counts the
// reads, keeps the byte ranges of the ones asked for, and can run a hook before each; the search reads
// on several threads.
class SparseDisk final : public platform::ByteSource {
 public:
  SparseDisk(std::uint64_t sectors, std::uint32_t sectorBytes = 512)
      : m_size(sectors * sectorBytes), m_sectorBytes(sectorBytes) {}

  void Write(std::uint64_t sector, const Bytes& bytes) { m_chunks[sector * m_sectorBytes] = bytes; }
  void FailSectors(std::uint64_t first, std::uint64_t count) {
    m_failing.push_back({first * m_sectorBytes, (first + count) * m_sectorBytes});
  }
  std::function<void(std::uint64_t position)> beforeRead;
  bool keepRanges = false;
  std::uint64_t Reads() const { return m_reads; }
  const std::vector<platform::ByteRange>& Ranges() const { return m_ranges; }

  std::uint64_t Size() const override { return m_size; }
  bool ReadSome(std::uint64_t position, std::span<std::uint8_t> out, std::size_t& got) override {
    {
      std::lock_guard lock(m_mutex);
      ++m_reads;
      if (keepRanges) m_ranges.push_back({position, position + out.size()});
      if (beforeRead) beforeRead(position);
    }
    got = 0;
    if (position >= m_size) return true;
    std::uint64_t end = position + std::min<std::uint64_t>(out.size(), m_size - position);
    for (const platform::ByteRange& bad : m_failing) {
      if (position >= bad.begin && position < bad.end) return false;
      if (bad.begin > position && bad.begin < end) end = bad.begin;
    }
    const std::size_t length = static_cast<std::size_t>(end - position);
    std::memset(out.data(), 0, length);  // (a byte loop in unoptimised builds)
    for (const auto& [at, bytes] : m_chunks) {
      const std::uint64_t from = std::max(at, position);
      const std::uint64_t to = std::min<std::uint64_t>(at + bytes.size(), end);
      if (from < to) std::copy(bytes.begin() + (from - at), bytes.begin() + (to - at), out.begin() + (from - position));
    }
    got = length;
    return true;
  }

 private:
  std::uint64_t m_size;
  std::uint32_t m_sectorBytes;
  std::map<std::uint64_t, Bytes> m_chunks;
  std::vector<platform::ByteRange> m_failing;
  std::vector<platform::ByteRange> m_ranges;
  std::uint64_t m_reads = 0;
  std::mutex m_mutex;
};

// The walk's reads: those of more than one sector. (A single sector is a look at the layout of a
// volume whose boot sector was met, or a probe read on its own after a failed read.)
std::vector<platform::ByteRange> WalkReads(const SparseDisk& disk) {
  std::vector<platform::ByteRange> walk;
  for (const platform::ByteRange& r : disk.Ranges()) {
    if (r.end - r.begin > 512) walk.push_back(r);
  }
  return walk;
}

// The search crosses a disk once: its reads never overlap and stay below 1 MiB.
void ExpectOnePass(const SparseDisk& disk) {
  std::vector<platform::ByteRange> reads = WalkReads(disk);
  std::sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  std::uint64_t end = 0;
  for (const platform::ByteRange& r : reads) {
    EXPECT_GE(r.begin, end) << "a read at " << r.begin << " reads again what a read up to " << end << " read";
    EXPECT_LE(r.end - r.begin, 1u << 20);
    end = r.end;
  }
}

Bytes Fat32(std::uint32_t sectors, std::uint16_t heads = 255, std::uint16_t sectorsPerTrack = 63,
            std::uint32_t hidden = 0) {
  test::FatParams p;
  p.totalSectors32 = sectors;
  p.sectorsPerFat = 1000;
  p.heads = heads;
  p.sectorsPerTrack = sectorsPerTrack;
  p.hiddenSectors = hidden;
  return test::MakeFat32BootSector(p);
}
Bytes Ntfs(std::uint64_t sectors, std::uint32_t hidden = 0) {
  test::NtfsParams p;
  p.totalSectors = sectors;
  p.hiddenSectors = hidden;
  return test::MakeNtfsBootSector(p);
}
Bytes Exfat(std::uint64_t sectors) {
  test::ExfatParams p;
  p.volumeLength = sectors;
  p.clusterCount = static_cast<std::uint32_t>((sectors - 256) / 8);
  return test::MakeExfatBootSector(p);
}

// A volume of 63 sectors: fits between the two probes of a cylinder, or in a small last cylinder.
Bytes SmallExfat() {
  test::ExfatParams p;
  p.volumeLength = 63;
  p.fatOffset = 24;
  p.fatLength = 1;
  p.heapOffset = 32;
  p.clusterCount = 7;
  p.rootCluster = 2;
  p.sectorsPerClusterShift = 2;
  return test::MakeExfatBootSector(p);
}

struct Found {
  std::string text;
  std::uint64_t first;
  std::uint64_t count;
  std::uint8_t kind;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
  return out << "{" << f.text << " " << f.first << " " << f.count << " " << int(f.kind) << "}";
}

// One disk behind the virtual platform, listed as Recover Partition lists it.
struct Machine {
  explicit Machine(std::shared_ptr<platform::ByteSource> source, std::uint32_t heads = 0,
                   std::uint32_t sectorsPerTrack = 0, std::uint32_t sectorSize = 512,
                   platform::DeviceIdentity identity = {}) {
    platform::VirtualDisk disk;
    disk.source = std::move(source);
    disk.identity = std::move(identity);
    disk.heads = heads;
    disk.sectorsPerTrack = sectorsPerTrack;
    disk.sectorSize = sectorSize;
    platform = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
    app = std::make_unique<CKorvaneApp>(*platform);
    app->m_nScanMode = scan_mode::kRecoverPartition;
    EXPECT_EQ(app->EnumerateDrives(rows), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].wholeDisk) diskRow = static_cast<int>(i);
    }
    EXPECT_GE(diskRow, 0);
  }
  // Runs the search the way the worker does; the rows it added.
  std::vector<Found> Search() {
    before = rows.size();
    app->m_nWorkerState = worker_state::kRunning;
    result = app->PartitionSearchThreadProc(&rows, diskRow);
    std::vector<Found> found;
    for (std::size_t i = before; i < rows.size(); ++i) {
      const PartitionEntry& e = rows[i].volume.partition;
      found.push_back({rows[i].text, e.firstSector, e.sectorCount, e.type});
    }
    return found;
  }
  std::unique_ptr<platform::VirtualPlatform> platform;
  std::unique_ptr<CKorvaneApp> app;
  std::vector<DriveRow> rows;
  int diskRow = -1;
  std::size_t before = 0;
  std::int32_t result = 0;
};

TEST(SearchLostPartitions, FindsEachKindAtCylinderBoundariesOfAWipedDisk) {
  // Six cylinders: FAT32 at head 1 of cylinder 0, NTFS at cylinder 2, exFAT at head 1 of cylinder 4
  // reaching the disk's last sector. No partition table.
  auto disk = std::make_shared<SparseDisk>(6 * kCylinder);
  disk->Write(63, Fat32(2 * kCylinder - 63));
  disk->Write(2 * kCylinder, Ntfs(2 * kCylinder - 1, 2 * kCylinder));
  disk->Write(4 * kCylinder + 63, Exfat(2 * kCylinder - 63));
  Machine m(disk);
  disk->keepRanges = true;
  const std::vector<Found> found = m.Search();
  EXPECT_EQ(found, (std::vector<Found>{{"FAT32 0", 63, 2 * kCylinder - 63, fs_kind::kFat32},
                                       {"NTFS 1", 2 * kCylinder, 2 * kCylinder - 1, fs_kind::kNtfs},
                                       {"EXFAT 2", 4 * kCylinder + 63, 2 * kCylinder - 63, fs_kind::kExfat}}));
  EXPECT_EQ(m.result, 3);
  ExpectOnePass(*disk);
  // The probes around a cylinder's first sector and its second head come in one read, as do those
  // around each 1 MiB boundary (47 of them in 6 cylinders), and probes close together share one.
  EXPECT_LE(WalkReads(*disk).size(), 6u + 47u);
  EXPECT_GE(WalkReads(*disk).size(), 47u);
  EXPECT_EQ(m.app->m_nUnitCount.load(), 6u);
  EXPECT_EQ(m.app->m_nWorkLeft.load(), 0u);
  EXPECT_EQ(m.app->m_nFoundCount.load(), 3u);
  EXPECT_EQ(m.app->m_nUnreadableSectors.load(), 0u);
  EXPECT_EQ(m.app->m_nWorkerState.load(), worker_state::kStopped);

  const DriveRow& diskRow = m.rows[static_cast<std::size_t>(m.diskRow)];
  for (std::size_t i = m.before; i < m.rows.size(); ++i) {
    const DriveRow& row = m.rows[i];
    EXPECT_FALSE(row.wholeDisk);
    EXPECT_EQ(row.slot, diskRow.slot);
    EXPECT_EQ(row.description, "");
    EXPECT_EQ(row.iconRoot, "C:\\");
    EXPECT_EQ(row.volume.searched, 0u);
    EXPECT_EQ(row.volume.device.handle, diskRow.volume.device.handle);
    EXPECT_EQ(row.volume.device.length, diskRow.volume.device.length);
    EXPECT_EQ(row.sizeText, FormatSize(row.volume.partition.sectorCount * 512));
  }
  // The BPB copies: from 0x0B for FAT32 and NTFS (bytes per sector first), from 0x40 for exFAT.
  EXPECT_EQ(m.rows[m.before].volume.bpb[0] | m.rows[m.before].volume.bpb[1] << 8, 512);
  EXPECT_EQ(m.rows[m.before + 2].volume.bpb[8] | m.rows[m.before + 2].volume.bpb[9] << 8,
            static_cast<int>((2 * kCylinder - 63) & 0xFFFF));
}

TEST(SearchLostPartitions, FoundRowsSayWhereOnTheDiskTheyLie) {
  auto disk = std::make_shared<SparseDisk>(6 * kCylinder);
  disk->Write(63, Fat32(2 * kCylinder - 63));
  disk->Write(2 * kCylinder, Ntfs(2 * kCylinder - 1, 2 * kCylinder));
  platform::DeviceIdentity image;
  image.path = "/images/wiped.img";
  image.image = true;
  Machine m(disk, 0, 0, 512, image);
  EXPECT_EQ(m.rows[static_cast<std::size_t>(m.diskRow)].description, "wiped.img");
  ASSERT_EQ(m.Search().size(), 2u);
  EXPECT_EQ(m.rows[m.before].description, "wiped.img, at sector 63");
  EXPECT_EQ(m.rows[m.before].location, "/images/wiped.img, sectors 63 to " + std::to_string(2 * kCylinder - 1));
  EXPECT_EQ(m.rows[m.before + 1].description, "wiped.img, at sector " + std::to_string(2 * kCylinder));
}

TEST(SearchLostPartitions, CylindersSecondHeadsAndMebibyteBoundariesAreProbed) {
  auto disk = std::make_shared<SparseDisk>(4 * kCylinder);
  disk->Write(2048, Fat32(20000));            // the alignment of disks partitioned since about 2008
  disk->Write(kCylinder + 1, Exfat(20000));   // one sector off every probe
  disk->Write(11 * 2048 + 1, Ntfs(20000));    // one sector off a 1 MiB boundary
  // Both probes of cylinder 2 hold a volume: two rows, numbered on whatever their kind.
  disk->Write(2 * kCylinder, SmallExfat());   // a tiny volume ending before the second probe
  disk->Write(2 * kCylinder + 63, Ntfs(20000));
  Machine m(disk);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"FAT32 0", 2048, 20000, fs_kind::kFat32},
                                            {"EXFAT 1", 2 * kCylinder, 63, fs_kind::kExfat},
                                            {"NTFS 2", 2 * kCylinder + 63, 20000, fs_kind::kNtfs}}));
}

TEST(SearchLostPartitions, AVolumeIsFoundByItsBackupBootSector) {
  // A 1 MiB-aligned disk of 200 MiB whose volumes lost their first sectors; each copy records where
  // its volume starts. An NTFS volume keeps its copy just past its counted sectors, which is the
  // last sector of its partition: before the next 1 MiB boundary, at the disk's last sector, or
  // before the 33 sectors of a GPT's backup table.
  constexpr std::uint64_t kMiB = 2048;
  constexpr std::uint64_t kSectors = 200 * kMiB;
  auto disk = std::make_shared<SparseDisk>(kSectors);
  auto fat32 = [](std::uint64_t first) {
    test::FatParams p;
    p.totalSectors32 = 20 * kMiB;
    p.sectorsPerFat = 1000;
    p.hiddenSectors = static_cast<std::uint32_t>(first);
    return test::MakeFat32BootSector(p);
  };
  auto exfat = [](std::uint64_t first) {
    test::ExfatParams p;
    p.volumeLength = 20 * kMiB;
    p.clusterCount = (20 * kMiB - 256) / 8;
    p.partitionOffset = first;
    return test::MakeExfatBootSector(p);
  };
  disk->Write(1 * kMiB + 6, fat32(1 * kMiB));
  disk->Write(30 * kMiB + 12, exfat(30 * kMiB));
  disk->Write(60 * kMiB + 20 * kMiB - 1, Ntfs(20 * kMiB - 1, static_cast<std::uint32_t>(60 * kMiB)));
  // Legacy alignment: a FAT32 at head 1 of a cylinder.
  disk->Write(7 * kCylinder + 63 + 6, fat32(7 * kCylinder + 63));
  disk->Write(kSectors - 34, Ntfs(kSectors - 34 - 150 * kMiB, static_cast<std::uint32_t>(150 * kMiB)));
  Machine m(disk);
  // Rows come in the order the walk meets the sectors: an NTFS volume at its end.
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"FAT32 0", 1 * kMiB, 20 * kMiB, fs_kind::kFat32},
                                            {"EXFAT 1", 30 * kMiB, 20 * kMiB, fs_kind::kExfat},
                                            {"FAT32 2", 7 * kCylinder + 63, 20 * kMiB, fs_kind::kFat32},
                                            {"NTFS 3", 60 * kMiB, 20 * kMiB - 1, fs_kind::kNtfs},
                                            {"NTFS 4", 150 * kMiB, kSectors - 34 - 150 * kMiB, fs_kind::kNtfs}}));

  // The same NTFS volume filling the disk to its last sector.
  auto whole = std::make_shared<SparseDisk>(kSectors);
  whole->Write(kSectors - 1, Ntfs(kSectors - 1 - kMiB, static_cast<std::uint32_t>(kMiB)));
  Machine w(whole);
  EXPECT_EQ(w.Search(), (std::vector<Found>{{"NTFS 0", kMiB, kSectors - 1 - kMiB, fs_kind::kNtfs}}));
}

TEST(SearchLostPartitions, FourKibibyteSectorsAlignAt256) {
  // 1 MiB is 256 sectors of 4096 bytes.
  auto disk = std::make_shared<SparseDisk>(20000, 4096);
  test::ExfatParams p;
  p.bytesPerSectorShift = 12;
  p.volumeLength = 10000;
  p.clusterCount = (10000 - 256) / 8;
  Bytes exfat = test::MakeExfatBootSector(p);
  exfat.resize(4096, 0);
  disk->Write(3 * 256, exfat);
  platform::VirtualDisk virtualDisk;
  Machine m(disk, 255, 63, 4096);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"EXFAT 0", 768, 10000, fs_kind::kExfat}}));
}

TEST(SearchLostPartitions, StartsThatATableCopyNamesAreProbed) {
  // A GPT laid out as macOS lays out a drive: its first volume at sector 40, the next ones off every
  // grid, the last an NTFS whose boot sector is gone (its copy at its partition's last sector). The
  // first 34 sectors are zeroed: only the backup GPT at the disk's end names them.
  constexpr std::uint64_t kSectors = 50000;
  Bytes gpt = test::disk::Blank(kSectors);
  test::disk::GptLayout layout;
  layout.parts = {test::disk::GptPart{40, 40 + 20000 - 1, 0}, test::disk::GptPart{20040, 20040 + 10000 - 1, 1},
                  test::disk::GptPart{30040, 30040 + 10001 - 1, 2}};
  test::disk::WriteGpt(gpt, layout);
  auto disk = std::make_shared<SparseDisk>(kSectors);
  disk->Write(kSectors - 33, Bytes(gpt.end() - 33 * 512, gpt.end()));
  auto volumes = [](SparseDisk& d) {
    d.Write(40, Fat32(20000, 255, 63, 40));
    d.Write(20040, Exfat(10000));
    d.Write(30040 + 10000, Ntfs(10000, 30040));
  };
  volumes(*disk);
  Machine m(disk);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"FAT32 0", 40, 20000, fs_kind::kFat32},
                                            {"EXFAT 1", 20040, 10000, fs_kind::kExfat},
                                            {"NTFS 2", 30040, 10000, fs_kind::kNtfs}}));
  // Without the table none of them lies where the search looks.
  auto bare = std::make_shared<SparseDisk>(kSectors);
  volumes(*bare);
  Machine b(bare);
  EXPECT_TRUE(b.Search().empty());
}

TEST(SearchLostPartitions, AVolumeOfLargerSectorsIsTakenInItsOwn) {
  // An image of a disk of 4096-byte sectors whose table is gone is read in 512-byte sectors: its
  // volumes' boot sectors name 4096 and start on 4096-byte boundaries. A FAT32 at 1 MiB, an exFAT at
  // 9 MiB; a third boot sector of 4096-byte sectors at sector 63 starts none of its own sectors.
  constexpr std::uint64_t kSectors = 40000;  // of 512 bytes
  auto disk = std::make_shared<SparseDisk>(kSectors);
  test::FatParams fat;
  fat.bytesPerSector = 4096;
  fat.sectorsPerCluster = 1;
  fat.totalSectors32 = 2000;
  fat.sectorsPerFat = 4;
  fat.hiddenSectors = 256;
  Bytes fat32 = test::MakeFat32BootSector(fat);
  fat32.resize(4096, 0);
  test::ExfatParams ex;
  ex.bytesPerSectorShift = 12;
  ex.partitionOffset = 2304;
  ex.volumeLength = 1500;
  ex.fatOffset = 24;
  ex.fatLength = 2;
  ex.heapOffset = 32;
  ex.clusterCount = 1400;
  ex.sectorsPerClusterShift = 0;
  Bytes exfat = test::MakeExfatBootSector(ex);
  exfat.resize(4096, 0);
  disk->Write(2048, fat32);
  disk->Write(2304 * 8, exfat);
  fat.hiddenSectors = 0;
  disk->Write(63, test::MakeFat32BootSector(fat));
  Machine m(disk);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"FAT32 0", 256, 2000, fs_kind::kFat32},
                                            {"EXFAT 1", 2304, 1500, fs_kind::kExfat}}));
  for (std::size_t i = m.before; i < m.rows.size(); ++i) {
    // The volume is read in its own sectors from here on; the size says its bytes.
    EXPECT_EQ(m.rows[i].volume.device.BytesPerSector(), 4096u);
    EXPECT_EQ(m.rows[i].volume.device.length, kSectors * 512);
    EXPECT_EQ(m.rows[i].volume.device.handle, m.rows[static_cast<std::size_t>(m.diskRow)].volume.device.handle);
  }
  EXPECT_EQ(m.rows[m.before].sizeText, FormatSize(2000ull * 4096));
}

TEST(SearchLostPartitions, OddGeometry) {
  // 16 heads of 32 sectors: 512-sector cylinders, and a partial cylinder at the end of the disk.
  constexpr std::uint64_t kOdd = 16 * 32;
  auto disk = std::make_shared<SparseDisk>(40 * kOdd + 100);
  disk->Write(32, Fat32(10 * kOdd - 32, 16, 32));
  // Made for 255/63 and moved to this disk: its boot sector's geometry is its own, not the disk's.
  disk->Write(10 * kOdd, Fat32(10 * kOdd));
  disk->Write(20 * kOdd + 32, Ntfs(10 * kOdd - 33));
  disk->Write(40 * kOdd, SmallExfat());              // the partial last cylinder is probed too
  Machine m(disk, 16, 32);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"FAT32 0", 32, 10 * kOdd - 32, fs_kind::kFat32},
                                            {"FAT32 1", 10 * kOdd, 10 * kOdd, fs_kind::kFat32},
                                            {"NTFS 2", 20 * kOdd + 32, 10 * kOdd - 33, fs_kind::kNtfs},
                                            {"EXFAT 3", 40 * kOdd, 63, fs_kind::kExfat}}));
  EXPECT_EQ(m.app->m_nUnitCount.load(), 41u);
}

TEST(SearchLostPartitions, OneHeadProbesEachSectorOnce) {
  // With one head the second probe would be the next cylinder's first sector.
  auto disk = std::make_shared<SparseDisk>(100 * 63);
  disk->Write(63 * 10, Ntfs(63 * 50));
  Machine m(disk, 1, 63);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"NTFS 0", 630, 63 * 50, fs_kind::kNtfs}}));
}

TEST(SearchLostPartitions, HugeTracksAreReadProbeByProbe) {
  // 2 heads of 10,000 sectors: reading the track between the probes would cost 5 MB per cylinder.
  auto disk = std::make_shared<SparseDisk>(3 * 20000);
  disk->Write(30000, Ntfs(20000));
  Machine m(disk, 2, 10000);
  disk->keepRanges = true;
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"NTFS 0", 30000, 20000, fs_kind::kNtfs}}));
  ExpectOnePass(*disk);
  for (const platform::ByteRange& r : WalkReads(*disk)) EXPECT_LE(r.end - r.begin, 128u << 10);
}

TEST(SearchLostPartitions, BackupBootSectorsAreNotSecondVolumes) {
  struct Case {
    std::string name;
    std::function<void(SparseDisk&)> build;
    std::vector<Found> expected;
    std::uint32_t heads = 0, sectorsPerTrack = 0;
  };
  // NTFS at cylinder 1 whose total sectors put its backup exactly on cylinder 3's first sector.
  const std::uint64_t start = kCylinder;
  const std::uint64_t total = 2 * kCylinder;
  const Case cases[] = {
      {"backup names the volume's start",
       [&](SparseDisk& d) {
         d.Write(start, Ntfs(total, static_cast<std::uint32_t>(start)));
         d.Write(start + total, Ntfs(total, static_cast<std::uint32_t>(start)));
       },
       {{"NTFS 0", start, total, fs_kind::kNtfs}}},
      {"volume made on a bare image (hidden sectors 0)",
       [&](SparseDisk& d) {
         d.Write(start, Ntfs(total));
         d.Write(start + total, Ntfs(total));
       },
       {{"NTFS 0", start, total, fs_kind::kNtfs}}},
      // With the primary gone, the copy still tells where the volume starts.
      {"only the backup is left",
       [&](SparseDisk& d) { d.Write(start + total, Ntfs(total, static_cast<std::uint32_t>(start))); },
       {{"NTFS 0", start, total, fs_kind::kNtfs}}},
      // A second NTFS volume right behind the first one is a volume, not a copy.
      {"a different volume right after",
       [&](SparseDisk& d) {
         d.Write(start, Ntfs(total - 1, static_cast<std::uint32_t>(start)));
         d.Write(start + total, Ntfs(kCylinder - 1, static_cast<std::uint32_t>(start + total)));
       },
       {{"NTFS 0", start, total - 1, fs_kind::kNtfs}, {"NTFS 1", start + total, kCylinder - 1, fs_kind::kNtfs}}},
      // 4 heads of 6 sectors: a FAT32 backup boot sector (first sector + 6) lies on the head-1 probe.
      {"FAT32 backup at head 1",
       [&](SparseDisk& d) {
         d.Write(24, Fat32(2400, 4, 6));
         d.Write(30, Fat32(2400, 4, 6));
       },
       {{"FAT32 0", 24, 2400, fs_kind::kFat32}},
       4,
       6},
  };
  for (const Case& c : cases) {
    auto disk = std::make_shared<SparseDisk>(5 * kCylinder);
    c.build(*disk);
    Machine m(disk, c.heads, c.sectorsPerTrack);
    EXPECT_EQ(m.Search(), c.expected) << c.name;
  }
}

TEST(SearchLostPartitions, VolumesCutShortByTheDeviceEndAreFoundWhileTheirMetadataLasts) {
  // An image of a smaller or failing disk: a volume that runs past its end is still read as far as
  // the image goes, but one whose metadata is gone is no volume.
  auto disk = std::make_shared<SparseDisk>(3 * kCylinder);
  disk->Write(63, Ntfs(3 * kCylinder - 62));     // one sector too long
  disk->Write(kCylinder, Exfat(2 * kCylinder));  // ends on the last sector
  test::FatParams big;
  big.totalSectors32 = 4 * kCylinder;
  big.sectorsPerFat = 16000;                     // its first FAT ends 30 sectors past the disk's end
  disk->Write(2 * kCylinder + 63, test::MakeFat32BootSector(big));
  big.sectorsPerFat = 15000;                     // this one's ends inside it
  disk->Write(2 * kCylinder, test::MakeFat32BootSector(big));
  Machine m(disk);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"NTFS 0", 63, 3 * kCylinder - 62, fs_kind::kNtfs},
                                            {"EXFAT 1", kCylinder, 2 * kCylinder, fs_kind::kExfat},
                                            {"FAT32 2", 2 * kCylinder, 4 * kCylinder, fs_kind::kFat32}}));
}

TEST(SearchLostPartitions, UnreadableSectorsAreCountedAndPassedOver) {
  auto disk = std::make_shared<SparseDisk>(6 * kCylinder);
  disk->Write(kCylinder + 63, Ntfs(kCylinder - 63));
  disk->Write(3 * kCylinder, Fat32(kCylinder));
  disk->Write(5 * kCylinder, Exfat(kCylinder));
  disk->FailSectors(kCylinder, 1);          // first probe of cylinder 1; its second probe still counts
  disk->FailSectors(3 * kCylinder + 20, 5);  // between the probes of cylinder 3: nothing lost
  disk->FailSectors(4 * kCylinder + 63, 1);  // the second probe of cylinder 4
  Machine m(disk);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"NTFS 0", kCylinder + 63, kCylinder - 63, fs_kind::kNtfs},
                                            {"FAT32 1", 3 * kCylinder, kCylinder, fs_kind::kFat32},
                                            {"EXFAT 2", 5 * kCylinder, kCylinder, fs_kind::kExfat}}));
  EXPECT_EQ(m.result, 3);
  EXPECT_EQ(m.app->m_nUnreadableSectors.load(), 2u);
}

TEST(SearchLostPartitions, DisksPastTwoToTheThirtyTwoSectors) {
  // Cylinders of 4096 heads x 63 sectors; an exFAT volume beyond sector 2^32 that reaches into a
  // partial cylinder at the disk's end.
  constexpr std::uint64_t kBig = 4096 * 63;
  const std::uint64_t cylinder = (1ULL << 32) / kBig + 1;
  const std::uint64_t first = cylinder * kBig;
  ASSERT_GT(first, 1ULL << 32);
  const std::uint64_t sectors = first + 2 * kBig + 7;
  auto disk = std::make_shared<SparseDisk>(sectors);
  disk->Write(first, Exfat(2 * kBig + 7));
  Machine m(disk, 4096, 63);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"EXFAT 0", first, 2 * kBig + 7, fs_kind::kExfat}}));
  EXPECT_EQ(m.app->m_nUnitCount.load(), cylinder + 3);
  EXPECT_EQ(m.app->m_nUnreadableSectors.load(), 0u);
  EXPECT_EQ(m.rows.back().sizeText, FormatSize((2 * kBig + 7) * 512));
}

TEST(SearchLostPartitions, StopEndsTheWalk) {
  // A disk of 100 cylinders (783 MiB), its last volume at cylinder 90.
  auto disk = std::make_shared<SparseDisk>(100 * kCylinder);
  disk->Write(63, Fat32(kCylinder - 63, 255, 63, 63));
  disk->Write(kCylinder, Ntfs(kCylinder - 1, kCylinder));
  disk->Write(90 * kCylinder, Exfat(kCylinder));
  Machine m(disk);
  // The stop arrives while cylinder 1's first probes are read: what is being read then (at most
  // 256 MiB of the disk) is still tested, and the walk ends there. (Before the walk the search looks
  // for a partition table, a GPT's backup at the disk's end included.)
  std::uint64_t furthest = 0;
  bool stopped = false;
  disk->beforeRead = [&](std::uint64_t position) {
    if (stopped) furthest = std::max(furthest, position);
    if (!stopped && position + 512 > kCylinder * 512 && position < 2 * kCylinder * 512) {
      m.app->RequestStop();
      stopped = true;
    }
  };
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"FAT32 0", 63, kCylinder - 63, fs_kind::kFat32},
                                            {"NTFS 1", kCylinder, kCylinder - 1, fs_kind::kNtfs}}));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(m.result, 2);
  EXPECT_EQ(m.app->m_nFoundCount.load(), 2u);
  EXPECT_LT(furthest, 257ull << 20);
}

TEST(SearchLostPartitions, RefusesToStartWithoutModeHandleOrGeometry) {
  auto disk = std::make_shared<SparseDisk>(2 * kCylinder);
  disk->Write(63, Fat32(kCylinder));
  Machine m(disk);
  const VolumeRecord good = m.rows[static_cast<std::size_t>(m.diskRow)].volume;
  m.app->m_nWorkerState = worker_state::kRunning;
  struct Case {
    std::string name;
    std::function<void(VolumeRecord&)> change;
    std::uint8_t mode;
  };
  const Case cases[] = {
      {"not Recover Partition", nullptr, scan_mode::kAdvanceScan},
      {"no handle", [](VolumeRecord& v) { v.device.handle = platform::kInvalidHandle; }, scan_mode::kRecoverPartition},
      {"no heads", [](VolumeRecord& v) { v.device.geometry.tracksPerCylinder = 0; }, scan_mode::kRecoverPartition},
      {"no sectors per track", [](VolumeRecord& v) { v.device.geometry.sectorsPerTrack = 0; },
       scan_mode::kRecoverPartition},
      {"no sector size", [](VolumeRecord& v) { v.device.geometry.bytesPerSector = 0; }, scan_mode::kRecoverPartition},
  };
  for (const Case& c : cases) {
    VolumeRecord disk = good;
    if (c.change) c.change(disk);
    m.app->m_nScanMode = c.mode;
    m.app->ClearFailure();
    const std::size_t rowsBefore = m.rows.size();
    EXPECT_EQ(m.app->SearchLostPartitions(m.rows, disk), -1) << c.name;
    EXPECT_EQ(m.rows.size(), rowsBefore) << c.name;
    // A disk that cannot be searched says why; outside Recover Partition there is nothing to say.
    EXPECT_EQ(m.app->FailureReason().empty(), c.mode != scan_mode::kRecoverPartition) << c.name;
  }
  m.app->m_nScanMode = scan_mode::kRecoverPartition;
  EXPECT_EQ(m.app->SearchLostPartitions(m.rows, good), 1);
}

// (Disks made by the real tools whose tables were wiped: lost_partition_fixture_test.cpp.)

}  // namespace
}  // namespace korvane
