// The lost-partition search: a whole disk is walked cylinder by cylinder, and the two sectors where a
// partitioning tool puts a partition's boot sector (the first sector of the cylinder and the first
// sector of its second head) are tested as FAT32, NTFS and exFAT boot sectors. Every volume found
// becomes a drive-list row that carries its volume record, ready to be mounted.
#include <array>
#include <cstdio>
#include <iterator>
#include <map>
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
// Both probes of a cylinder are read at once while the track between them is this small; a disk that
// reports a huge track is read probe by probe instead.
constexpr std::uint64_t kMaxCombinedReadBytes = 4u << 20;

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

// The volumes found so far, to keep one row per volume. A volume is found twice when two probes meet
// the same first sector (an NTFS backup pointing back to a volume already found, or a disk of one head
// whose second probe is the next cylinder), and a backup boot sector that happens to sit at a probe
// position inside its own volume is a copy, not a second volume: it carries the same BPB.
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
  if (!device.IsOpen()) return -1;
  const std::uint32_t sectorBytes = device.BytesPerSector();
  const std::uint64_t heads = device.geometry.tracksPerCylinder;
  const std::uint64_t sectorsPerTrack = device.geometry.sectorsPerTrack;
  // Without a geometry there are no cylinders to walk.
  if (!UsableSectorSize(sectorBytes) || heads == 0 || sectorsPerTrack == 0) return -1;

  // Both factors are 32-bit, so the product fits. The walk goes to the device's end, the last partial
  // cylinder included, whatever cylinder count the device reports.
  const std::uint64_t sectorsPerCylinder = heads * sectorsPerTrack;
  const std::uint64_t deviceSectors = device.length / sectorBytes;
  const std::uint64_t cylinders =
      deviceSectors / sectorsPerCylinder + (deviceSectors % sectorsPerCylinder != 0 ? 1 : 0);
  // On a disk of one head the second probe would be the next cylinder's first sector.
  const bool secondProbe = heads > 1;
  const std::uint64_t combinedSectors = sectorsPerTrack + 1;
  const bool combined = secondProbe && combinedSectors <= kMaxCombinedReadBytes / sectorBytes;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>((combined ? combinedSectors : 1) * sectorBytes));
  std::vector<std::uint8_t> single(sectorBytes);
  const auto bytesPerSector = static_cast<std::uint16_t>(sectorBytes);

  const std::uint8_t diskSlot = DiskRowSlot(rows, device);
  FoundVolumes found;
  std::int32_t n = 0;
  m_nUnreadableSectors = 0;
  m_nUnitCount = cylinders;

  // Tests one probe sector and appends a row for a new volume.
  auto testProbe = [&](std::uint64_t probe, ByteSpan sector) {
    PartitionEntry entry;
    entry.firstSector = probe;
    entry.sectorCount = sectorsPerCylinder;
    BpbCopy bpb{};
    entry.type = fs_kind::kFat32;
    bool passed = korvane::CheckFat32BootSector(device, entry, bpb, bytesPerSector, sector) == 1;
    if (!passed) {
      // An NTFS backup boot sector describes the volume that ends here, not one that starts here.
      entry.firstSector = NtfsBackupOrigin(sector, probe).value_or(probe);
      entry.type = fs_kind::kNtfs;
      passed = korvane::CheckNtfsBootSector(device, entry, bpb, bytesPerSector, sector) == 1;
    }
    if (!passed) {
      entry.firstSector = probe;
      entry.type = fs_kind::kExfat;
      passed = korvane::CheckExfatBootSector(device, entry, bpb, bytesPerSector, sector) == 1;
    }
    if (!passed || !found.Add(entry.type, entry.firstSector, entry.sectorCount, bpb)) return;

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
    row.volume.bpb = bpb;
    rows.push_back(std::move(row));
  };

  // Reads one sector on its own; an unreadable one is counted and passed over.
  auto readSingle = [&](std::uint64_t sector) -> bool {
    if (ReadBytes(device, sector * sectorBytes, single)) return true;
    ++m_nUnreadableSectors;
    return false;
  };

  for (std::uint64_t c = 0; c < cylinders; ++c) {
    m_nWorkLeft = cylinders - c;
    m_nFoundCount = static_cast<std::uint64_t>(n);
    if (!KeepGoing()) break;
    // c is below the cylinder count, so the start lies on the device and nothing here overflows.
    const std::uint64_t start = c * sectorsPerCylinder;
    const std::uint64_t second = start + sectorsPerTrack;
    const bool hasSecond = secondProbe && second < deviceSectors;

    if (hasSecond && combined && start + combinedSectors <= deviceSectors &&
        ReadBytes(device, start * sectorBytes, buffer)) {
      const ByteSpan whole(buffer);
      testProbe(start, whole.subspan(0, sectorBytes));
      testProbe(second, whole.subspan(sectorsPerTrack * sectorBytes, sectorBytes));
      continue;
    }
    // Probe by probe, so that one bad sector between them costs only itself.
    if (readSingle(start)) testProbe(start, single);
    if (hasSecond && readSingle(second)) testProbe(second, single);
  }

  m_nWorkLeft = 0;
  m_nFoundCount = static_cast<std::uint64_t>(n);
  return n;
}

}  // namespace korvane
