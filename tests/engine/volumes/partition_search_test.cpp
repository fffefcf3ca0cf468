#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/app.h"
#include "engine/volumes/boot_sector_check.h"
#include "platform/linux_platform.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/common/fixture.h"

namespace korvane {
namespace {

using test::Bytes;

constexpr std::uint64_t kCylinder = 255 * 63;  // sectors per cylinder of the usual geometry

// A disk that holds only the sectors written to it and reads zeros elsewhere, so that disks of many
// cylinders (or past 2^32 sectors) cost nothing. Reads inside a failing range fail; a read that runs
// into one stops short at its start, as a device returns what it had before a bad sector. Counts the
// reads and can run a hook before each.
class SparseDisk final : public platform::ByteSource {
 public:
  SparseDisk(std::uint64_t sectors, std::uint32_t sectorBytes = 512)
      : m_size(sectors * sectorBytes), m_sectorBytes(sectorBytes) {}

  void Write(std::uint64_t sector, const Bytes& bytes) { m_chunks[sector * m_sectorBytes] = bytes; }
  void FailSectors(std::uint64_t first, std::uint64_t count) {
    m_failing.push_back({first * m_sectorBytes, (first + count) * m_sectorBytes});
  }
  std::function<void()> beforeRead;
  std::uint64_t Reads() const { return m_reads; }

  std::uint64_t Size() const override { return m_size; }
  bool ReadSome(std::uint64_t position, std::span<std::uint8_t> out, std::size_t& got) override {
    ++m_reads;
    if (beforeRead) beforeRead();
    got = 0;
    if (position >= m_size) return true;
    std::uint64_t end = position + std::min<std::uint64_t>(out.size(), m_size - position);
    for (const platform::ByteRange& bad : m_failing) {
      if (position >= bad.begin && position < bad.end) return false;
      if (bad.begin > position && bad.begin < end) end = bad.begin;
    }
    const std::size_t length = static_cast<std::size_t>(end - position);
    std::fill_n(out.begin(), length, 0);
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
  std::uint64_t m_reads = 0;
};

Bytes Fat32(std::uint32_t sectors, std::uint16_t heads = 255, std::uint16_t sectorsPerTrack = 63) {
  test::FatParams p;
  p.totalSectors32 = sectors;
  p.sectorsPerFat = 1000;
  p.heads = heads;
  p.sectorsPerTrack = sectorsPerTrack;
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
                   std::uint32_t sectorsPerTrack = 0) {
    platform::VirtualDisk disk;
    disk.source = std::move(source);
    disk.heads = heads;
    disk.sectorsPerTrack = sectorsPerTrack;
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
  const std::uint64_t readsBefore = disk->Reads();
  const std::vector<Found> found = m.Search();
  EXPECT_EQ(found, (std::vector<Found>{{"FAT32 0", 63, 2 * kCylinder - 63, fs_kind::kFat32},
                                       {"NTFS 1", 2 * kCylinder, 2 * kCylinder - 1, fs_kind::kNtfs},
                                       {"EXFAT 2", 4 * kCylinder + 63, 2 * kCylinder - 63, fs_kind::kExfat}}));
  EXPECT_EQ(m.result, 3);
  // Both probes of a cylinder come in one read.
  EXPECT_EQ(disk->Reads() - readsBefore, 6u);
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

TEST(SearchLostPartitions, OnlyTheTwoProbePositionsAreTested) {
  auto disk = std::make_shared<SparseDisk>(4 * kCylinder);
  disk->Write(2048, Fat32(20000));            // a modern alignment: not a probe position
  disk->Write(kCylinder + 1, Exfat(20000));   // one sector off
  // Both probes of cylinder 2 hold a volume: two rows, numbered on whatever their kind.
  disk->Write(2 * kCylinder, SmallExfat());   // a tiny volume ending before the second probe
  disk->Write(2 * kCylinder + 63, Ntfs(20000));
  Machine m(disk);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"EXFAT 0", 2 * kCylinder, 63, fs_kind::kExfat},
                                            {"NTFS 1", 2 * kCylinder + 63, 20000, fs_kind::kNtfs}}));
}

TEST(SearchLostPartitions, OddGeometry) {
  // 16 heads of 32 sectors: 512-sector cylinders, and a partial cylinder at the end of the disk.
  constexpr std::uint64_t kOdd = 16 * 32;
  auto disk = std::make_shared<SparseDisk>(40 * kOdd + 100);
  disk->Write(32, Fat32(10 * kOdd - 32, 16, 32));
  disk->Write(10 * kOdd, Fat32(10 * kOdd));          // made for 255/63: not a volume of this disk
  disk->Write(20 * kOdd + 32, Ntfs(10 * kOdd - 33));
  disk->Write(40 * kOdd, SmallExfat());              // the partial last cylinder is probed too
  Machine m(disk, 16, 32);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"FAT32 0", 32, 10 * kOdd - 32, fs_kind::kFat32},
                                            {"NTFS 1", 20 * kOdd + 32, 10 * kOdd - 33, fs_kind::kNtfs},
                                            {"EXFAT 2", 40 * kOdd, 63, fs_kind::kExfat}}));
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
  const std::uint64_t readsBefore = disk->Reads();
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"NTFS 0", 30000, 20000, fs_kind::kNtfs}}));
  EXPECT_EQ(disk->Reads() - readsBefore, 6u);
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

TEST(SearchLostPartitions, VolumesPastTheDeviceEndAreRefused) {
  auto disk = std::make_shared<SparseDisk>(3 * kCylinder);
  disk->Write(63, Ntfs(3 * kCylinder - 62));     // one sector too long
  disk->Write(kCylinder, Exfat(2 * kCylinder));  // ends on the last sector
  Machine m(disk);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"EXFAT 0", kCylinder, 2 * kCylinder, fs_kind::kExfat}}));
}

TEST(SearchLostPartitions, UnreadableSectorsAreCountedAndPassedOver) {
  auto disk = std::make_shared<SparseDisk>(6 * kCylinder);
  disk->Write(kCylinder + 63, Ntfs(kCylinder - 63));
  disk->Write(3 * kCylinder, Fat32(kCylinder));
  disk->Write(5 * kCylinder, Exfat(kCylinder));
  disk->FailSectors(kCylinder, 1);          // first probe of cylinder 1; its second probe still counts
  disk->FailSectors(3 * kCylinder + 10, 5);  // between the probes of cylinder 3: nothing lost
  disk->FailSectors(4 * kCylinder, 64);     // both probes of cylinder 4
  Machine m(disk);
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"NTFS 0", kCylinder + 63, kCylinder - 63, fs_kind::kNtfs},
                                            {"FAT32 1", 3 * kCylinder, kCylinder, fs_kind::kFat32},
                                            {"EXFAT 2", 5 * kCylinder, kCylinder, fs_kind::kExfat}}));
  EXPECT_EQ(m.result, 3);
  EXPECT_EQ(m.app->m_nUnreadableSectors.load(), 3u);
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

TEST(SearchLostPartitions, StopEndsTheWalkBetweenCylinders) {
  auto disk = std::make_shared<SparseDisk>(4 * kCylinder);
  disk->Write(63, Fat32(kCylinder - 63));
  disk->Write(kCylinder, Ntfs(kCylinder - 1));
  disk->Write(2 * kCylinder, Exfat(kCylinder));
  Machine m(disk);
  // The stop arrives while cylinder 1 is read: its rows are kept, nothing after it is read.
  int reads = 0;
  disk->beforeRead = [&] {
    if (++reads == 2) m.app->RequestStop();
  };
  EXPECT_EQ(m.Search(), (std::vector<Found>{{"FAT32 0", 63, kCylinder - 63, fs_kind::kFat32},
                                            {"NTFS 1", kCylinder, kCylinder - 1, fs_kind::kNtfs}}));
  EXPECT_EQ(m.result, 2);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(m.app->m_nFoundCount.load(), 2u);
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
    const std::size_t rowsBefore = m.rows.size();
    EXPECT_EQ(m.app->SearchLostPartitions(m.rows, disk), -1) << c.name;
    EXPECT_EQ(m.rows.size(), rowsBefore) << c.name;
  }
  m.app->m_nScanMode = scan_mode::kRecoverPartition;
  EXPECT_EQ(m.app->SearchLostPartitions(m.rows, good), 1);
}

// ---- The real disk: partitions made by sfdisk, mkfs.fat, mkntfs and mkfs.exfat, table wiped ------

struct OracleVolume {
  std::string kind;  // fat32, ntfs, exfat
  std::uint64_t first;
  std::uint64_t sectors;  // the whole extent, NTFS's backup boot sector included
  bool operator<(const OracleVolume& o) const {
    return std::tie(first, kind, sectors) < std::tie(o.first, o.kind, o.sectors);
  }
  bool operator==(const OracleVolume&) const = default;
};

std::ostream& operator<<(std::ostream& out, const OracleVolume& v) {
  return out << "{" << v.kind << " " << v.first << " " << v.sectors << "}";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool IsNumber(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What testdisk's search found, from its log: each partition line ("  FAT32  0 1 1  8 254 63  144522")
// is followed by a line naming the file system it saw ("FAT32, blocksize=...", "NTFS found using
// backup sector, ...", "exFAT, ..."). Positions are CHS in the geometry of the "Disk ... - CHS" line.
std::set<OracleVolume> ParseTestdiskLog(const std::string& text) {
  std::set<OracleVolume> volumes;
  std::uint64_t heads = 0, sectorsPerTrack = 0;
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const auto chs = line.find(" - CHS ");
    if (line.rfind("Disk ", 0) == 0 && chs != std::string::npos) {
      const std::vector<std::string> w = Words(line.substr(chs + 7));
      if (w.size() >= 3) {
        heads = std::stoull(w[1]);
        sectorsPerTrack = std::stoull(w[2].substr(0, w[2].find(',')));
      }
      continue;
    }
    if (i + 1 >= lines.size() || heads == 0) continue;
    std::vector<std::string> w = Words(line.substr(0, line.find('[')));
    if (w.size() < 8 || !std::all_of(w.end() - 7, w.end(), IsNumber)) continue;
    const std::vector<std::string> next = Words(lines[i + 1]);
    if (next.empty()) continue;
    std::string kind;
    if (next[0] == "FAT32,") kind = "fat32";
    if (next[0] == "NTFS," || next[0] == "NTFS") kind = "ntfs";
    if (next[0] == "exFAT,") kind = "exfat";
    if (kind.empty()) continue;
    const std::uint64_t c = std::stoull(w[w.size() - 7]), h = std::stoull(w[w.size() - 6]),
                        s = std::stoull(w[w.size() - 5]);
    volumes.insert({kind, (c * heads + h) * sectorsPerTrack + s - 1, std::stoull(w.back())});
  }
  return volumes;
}

TEST(SearchLostPartitions, WipedDiskFindsWhatTestdiskFinds) {
  KORVANE_REQUIRE_FIXTURE(image, "disk_wiped");
  const std::set<OracleVolume> oracle =
      ParseTestdiskLog(test::ReadTextFile(test::FixtureSourceFile("oracle/disk_wiped.testdisk.log")));
  std::set<std::string> kinds;
  for (const OracleVolume& v : oracle) kinds.insert(v.kind);
  ASSERT_EQ(kinds, (std::set<std::string>{"exfat", "fat32", "ntfs"})) << "the testdisk log was not understood";

  std::vector<std::string> problems;
  auto platform = platform::CreateLinuxPlatform({image}, false, &problems);
  ASSERT_TRUE(platform && problems.empty());
  CKorvaneApp app(*platform);
  app.m_nScanMode = scan_mode::kRecoverPartition;
  std::vector<DriveRow> rows;
  ASSERT_EQ(app.EnumerateDrives(rows), 0);
  int diskRow = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].wholeDisk && diskRow < 0) diskRow = static_cast<int>(i);
  }
  ASSERT_GE(diskRow, 0);
  const std::size_t before = rows.size();
  app.m_nWorkerState = worker_state::kRunning;
  const std::int32_t added = app.PartitionSearchThreadProc(&rows, diskRow);
  ASSERT_EQ(added, static_cast<std::int32_t>(rows.size() - before));

  std::set<OracleVolume> ours;
  for (std::size_t i = before; i < rows.size(); ++i) {
    const PartitionEntry& e = rows[i].volume.partition;
    const std::string kind = e.type == fs_kind::kNtfs ? "ntfs" : e.type == fs_kind::kExfat ? "exfat" : "fat32";
    ours.insert({kind, e.firstSector, VolumeFullExtent(e.type, e.sectorCount)});
  }
  EXPECT_EQ(ours, oracle);
  EXPECT_EQ(app.m_nUnreadableSectors.load(), 0u);

  // And each lies where the partition table put it before it was wiped (mmls), inside its partition.
  const std::vector<std::string> mmls = Lines(test::ReadTextFile(test::FixtureSourceFile("oracle/disk_wiped.mmls")));
  std::size_t matched = 0;
  for (const std::string& line : mmls) {
    const std::vector<std::string> w = Words(line);
    if (w.size() < 5 || w[1] == "Meta" || w[1] == "-------" || !IsNumber(w[2]) || !IsNumber(w[4])) continue;
    const std::uint64_t first = std::stoull(w[2]);
    const std::uint64_t length = std::stoull(w[4]);
    for (const OracleVolume& v : ours) {
      if (v.first == first) {
        EXPECT_LE(v.sectors, length) << v;
        ++matched;
      }
    }
  }
  EXPECT_EQ(matched, ours.size());
}

}  // namespace
}  // namespace korvane
