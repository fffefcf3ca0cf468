// The lost-partition search: a whole disk is probed where partitioning tools put a partition's first
// sector, and every FAT32, NTFS or exFAT volume whose boot sector (or its backup copy) is met there
// becomes a drive-list row that carries its volume record, ready to be mounted.
//
// Where partitions start: on cylinder boundaries and on the second head of a cylinder (disks
// partitioned before about 2008, with the 255 x 63 geometry), and on 1 MiB boundaries (every disk
// since, and every GPT disk). Around each such position the search also reads the places where a
// volume keeps the copy of its boot sector, so that a volume whose first sector is damaged is still
// found: 6 sectors on (FAT32), 12 sectors on (exFAT), and the sector just before the position, where
// an NTFS volume that ends there keeps its copy; so are the disk's last sector and the last one
// before a GPT's backup table.
//
// The probes are read in ascending order and nearby ones in one request, so that no sector is read
// twice and a disk is crossed once, from its start to its end.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <queue>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/app.h"
#include "engine/volumes/boot_sector_check.h"

namespace korvane {

namespace {

// The boot-sector tests take the sector size as 16 bits.
constexpr std::uint32_t kMinSectorBytes = 512;
constexpr std::uint32_t kMaxSectorBytes = 32768;
constexpr std::uint64_t kAlignmentBytes = 1u << 20;
// Probes closer than this are read in one request (a few tracks of a disk: cheaper to read through
// than to ask for twice), up to a request of at most this many bytes.
constexpr std::uint64_t kMergeGapBytes = 128u << 10;
constexpr std::uint64_t kMaxRequestBytes = 1u << 20;
// A GPT keeps a header and 16 KiB of entries at the disk's end.
constexpr std::uint64_t kGptEntryArrayBytes = 16384;

constexpr char kFoundIconRoot[] = "C:\\";

bool UsableSectorSize(std::uint32_t bytes) {
  return bytes >= kMinSectorBytes && bytes <= kMaxSectorBytes && (bytes & (bytes - 1)) == 0;
}

const char* RowFormat(std::uint8_t kind) {
  if (kind == fs_kind::kNtfs) return "NTFS %d";
  if (kind == fs_kind::kExfat) return "EXFAT %d";
  return "FAT32 %d";
}

// The slot of the drive-list row that stands for this disk, so that found volumes point back to it.
std::uint8_t DiskRowSlot(const std::vector<DriveRow>& rows, const DeviceRecord& device) {
  for (const DriveRow& row : rows) {
    if (row.wholeDisk && row.volume.device.handle == device.handle) return row.slot;
  }
  return kNoVolume;
}

// One sector the search tests. At a position where a partition may start any boot sector names a
// volume; the sectors around it are read only for the backup copies they may hold.
struct ProbeSector {
  std::uint64_t sector = 0;
  bool mayStart = false;
};

// The probe sectors of a disk in ascending order, each once. Positions come from three evenly spaced
// series (cylinder starts, second heads, 1 MiB boundaries) and a few fixed places near the disk's
// end; each position brings the sectors around it, which are held back until no later position can
// bring a smaller one.
class ProbePlan {
 public:
  ProbePlan(std::uint64_t deviceSectors, std::uint64_t sectorsPerCylinder, std::uint64_t sectorsPerTrack,
            bool secondHead, std::uint64_t alignment, std::vector<std::uint64_t> lastSectors)
      : m_deviceSectors(deviceSectors),
        m_cylinder(sectorsPerCylinder),
        m_track(sectorsPerTrack),
        m_secondHead(secondHead),
        m_alignment(alignment),
        m_lastSectors(std::move(lastSectors)) {
    std::sort(m_lastSectors.begin(), m_lastSectors.end());
  }

  bool Next(ProbeSector& out) {
    while (true) {
      // Every later position p brings nothing below p - 1.
      if (!m_pending.empty() && (m_nextPosition == kNone || m_pending.top().first + 1 < m_nextPosition)) {
        out = {m_pending.top().first, false};
        while (!m_pending.empty() && m_pending.top().first == out.sector) {
          out.mayStart = out.mayStart || m_pending.top().second;
          m_pending.pop();
        }
        return true;
      }
      if (m_nextPosition == kNone) return false;
      AddPosition();
    }
  }

 private:
  static constexpr std::uint64_t kNone = UINT64_MAX;

  // Brings the sectors of the smallest next position and moves every series past it.
  void AddPosition() {
    const std::uint64_t p = m_nextPosition;
    bool start = false;
    bool end = false;
    if (m_cylinderNext == p) {
      start = true;
      m_cylinderNext += m_cylinder;
    }
    if (m_secondHead && m_headNext == p) {
      start = true;
      m_headNext += m_cylinder;
    }
    if (m_alignedNext == p) {
      start = true;
      m_alignedNext += m_alignment;
    }
    while (m_lastIndex < m_lastSectors.size() && m_lastSectors[m_lastIndex] + 1 == p) {
      end = true;
      ++m_lastIndex;
    }
    if (start) {
      Push(p, true);
      Push(p + kFat32BackupDistance, false);
      Push(p + kExfatBackupDistance, false);
    }
    if ((start || end) && p > 0) Push(p - 1, false);
    m_nextPosition = NextOfSeries();
  }

  void Push(std::uint64_t sector, bool mayStart) {
    if (sector < m_deviceSectors) m_pending.emplace(sector, mayStart);
  }

  std::uint64_t NextOfSeries() const {
    std::uint64_t next = std::min({m_cylinderNext, m_alignedNext, m_secondHead ? m_headNext : kNone});
    if (m_lastIndex < m_lastSectors.size()) next = std::min(next, m_lastSectors[m_lastIndex] + 1);
    return next < m_deviceSectors + 1 ? next : kNone;
  }

  static constexpr std::uint64_t kFat32BackupDistance = 6;
  static constexpr std::uint64_t kExfatBackupDistance = 12;

  std::uint64_t m_deviceSectors;
  std::uint64_t m_cylinder;
  std::uint64_t m_track;
  bool m_secondHead;
  std::uint64_t m_alignment;
  std::vector<std::uint64_t> m_lastSectors;
  std::size_t m_lastIndex = 0;
  std::uint64_t m_cylinderNext = 0;
  std::uint64_t m_headNext = m_track;
  std::uint64_t m_alignedNext = 0;
  std::uint64_t m_nextPosition = 0;
  using Pending = std::pair<std::uint64_t, bool>;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> m_pending;
};

// The volumes found so far, to keep one row per volume. A volume is found twice when two probes meet
// the same first sector (its boot sector and its backup copy), and a backup boot sector whose volume
// recorded no start of its own can pass for a volume where a probe meets it: it carries the BPB of a
// volume found before it that reaches over it.
class FoundVolumes {
 public:
  // True when the volume is new; it is then remembered.
  bool Add(std::uint8_t kind, std::uint64_t first, std::uint64_t sectorCount, const BpbCopy& bpb) {
    if (!m_starts.emplace(kind, first).second) return false;
    std::set<std::uint64_t>& same = m_byBpb[{kind, bpb}];
    // Volumes with the same BPB have the same size, so only the nearest one before can enclose this one.
    const auto after = same.upper_bound(first);
    if (after != same.begin()) {
      const std::uint64_t before = *std::prev(after);
      if (first - before < VolumeFullExtent(kind, sectorCount)) return false;
    }
    same.insert(first);
    return true;
  }

 private:
  std::set<std::pair<std::uint8_t, std::uint64_t>> m_starts;
  std::map<std::pair<std::uint8_t, BpbCopy>, std::set<std::uint64_t>> m_byBpb;
};

}  // namespace

std::int32_t CKorvaneApp::SearchLostPartitions(std::vector<DriveRow>& rows, VolumeRecord disk) {
  if (m_nScanMode != scan_mode::kRecoverPartition) return -1;
  const DeviceRecord& device = disk.device;
  if (!device.IsOpen()) {
    ReportFailure("the disk is not open");
    return -1;
  }
  const std::uint32_t sectorBytes = device.BytesPerSector();
  const std::uint64_t heads = device.geometry.tracksPerCylinder;
  const std::uint64_t sectorsPerTrack = device.geometry.sectorsPerTrack;
  // Without a geometry there are no cylinders to walk.
  if (!UsableSectorSize(sectorBytes) || heads == 0 || sectorsPerTrack == 0) {
    ReportFailure("the disk reports no usable sector size or geometry");
    return -1;
  }

  // Both factors are 32-bit, so the product fits. The walk goes to the device's end, the last partial
  // cylinder included, whatever cylinder count the device reports.
  const std::uint64_t sectorsPerCylinder = heads * sectorsPerTrack;
  const std::uint64_t deviceSectors = device.length / sectorBytes;
  const std::uint64_t cylinders =
      deviceSectors / sectorsPerCylinder + (deviceSectors % sectorsPerCylinder != 0 ? 1 : 0);
  // Where an NTFS volume that fills the disk, or the disk up to a GPT's backup table, keeps its copy.
  std::vector<std::uint64_t> lastSectors;
  const std::uint64_t gptTail = 1 + (kGptEntryArrayBytes + sectorBytes - 1) / sectorBytes;
  if (deviceSectors > 0) lastSectors.push_back(deviceSectors - 1);
  if (deviceSectors > gptTail + 1) lastSectors.push_back(deviceSectors - 1 - gptTail);
  // On a disk of one head the second head's probe would be the next cylinder's first sector.
  ProbePlan plan(deviceSectors, sectorsPerCylinder, sectorsPerTrack, heads > 1, kAlignmentBytes / sectorBytes,
                 std::move(lastSectors));

  const std::uint8_t diskSlot = DiskRowSlot(rows, device);
  const SectorReader readSector = DeviceSectorReader(*this, device);
  FoundVolumes found;
  std::int32_t n = 0;
  m_nUnreadableSectors = 0;
  m_nUnitCount = cylinders;

  // Tests one probe sector and appends a row for a new volume.
  auto testProbe = [&](const ProbeSector& probe, ByteSpan sector) {
    const std::optional<BootSectorMatch> match = MatchBootSector(device, probe.sector, sector, readSector);
    if (!match || (!probe.mayStart && !match->backup)) return;
    const PartitionEntry& entry = match->entry;
    if (!found.Add(entry.type, entry.firstSector, entry.sectorCount, match->bpb)) return;

    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), RowFormat(entry.type), n);
    ++n;
    DriveRow row;
    row.text = text.data();
    std::uint64_t bytes = 0;
    row.sizeText = FormatSize(CheckedMul(entry.sectorCount, sectorBytes, bytes) ? bytes : UINT64_MAX);
    row.iconRoot = kFoundIconRoot;
    row.wholeDisk = false;
    row.slot = diskSlot;
    row.volume.device = device;
    row.volume.searched = 0;
    row.volume.partition = entry;
    row.volume.bpb = match->bpb;
    rows.push_back(std::move(row));
  };

  const std::uint64_t mergeGap = kMergeGapBytes / sectorBytes;
  const std::uint64_t maxRequest = kMaxRequestBytes / sectorBytes;
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> single(sectorBytes);
  std::vector<ProbeSector> group;
  ProbeSector next;
  bool more = plan.Next(next);
  while (more) {
    // The probes read in one request: near each other, in a request of bounded size.
    group.assign(1, next);
    while ((more = plan.Next(next)) && next.sector - group.back().sector <= mergeGap &&
           next.sector - group.front().sector < maxRequest) {
      group.push_back(next);
    }
    const std::uint64_t first = group.front().sector;
    m_nWorkLeft = cylinders - first / sectorsPerCylinder;
    m_nFoundCount = static_cast<std::uint64_t>(n);
    if (!KeepGoing()) break;

    buffer.resize(static_cast<std::size_t>((group.back().sector - first + 1) * sectorBytes));
    if (ReadBytes(device, first * sectorBytes, buffer)) {
      const ByteSpan whole(buffer);
      for (const ProbeSector& probe : group) {
        testProbe(probe, whole.subspan(static_cast<std::size_t>((probe.sector - first) * sectorBytes), sectorBytes));
      }
      continue;
    }
    // Probe by probe, so that one bad sector costs only itself; an unreadable one is counted.
    for (const ProbeSector& probe : group) {
      if (ReadBytes(device, probe.sector * sectorBytes, single)) {
        testProbe(probe, single);
      } else {
        ++m_nUnreadableSectors;
      }
    }
  }

  m_nWorkLeft = 0;
  m_nFoundCount = static_cast<std::uint64_t>(n);
  return n;
}

}  // namespace korvane
