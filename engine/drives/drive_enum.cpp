// Building the drive list: every drive letter, every partition of every disk, and in Recover
// Partition one row per whole disk. Fills the engine's slot tables as it goes.
#include <algorithm>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"

namespace korvane {

// What the enumeration learns of one drive letter before it opens disks.
struct DriveLetterInfo {
  std::uint8_t letter = 0;  // 0 = A
  std::uint8_t disk = 0;
  std::uint32_t driveType = 0;
  bool done = false;        // has a row, or was paired with a partition, or was consumed
  bool filled = false;      // a letter was recorded in this entry
  std::string path;         // the device to open for this letter; empty: leave the letter out
};

namespace {

constexpr std::size_t kMaxLayoutEntries = 128;
constexpr std::uint32_t kMaxPartitionNumber = 128;

bool AcceptedMbrType(std::uint8_t type) {
  return type == fs_kind::kFat32 || type == fs_kind::kFat32Lba || type == fs_kind::kExfat || type == fs_kind::kNtfs;
}

std::string LetterText(int slot, const char* suffix) {
  std::string text(1, static_cast<char>('A' + slot));
  return text + ":(" + suffix + ")";
}

std::string RootText(char letter) { return std::string(1, letter) + ":\\"; }

}  // namespace

bool CKorvaneApp::QueryDevice(platform::Handle handle, DeviceRecord& record, bool needLength) {
  platform::MediaTypes media;
  if (!m_platform->GetMediaTypes(handle, media)) return false;
  const platform::DiskGeometry& g = media.geometry;
  // A zero here would later divide or shift: a device that cannot say its geometry is not listed.
  if (g.bytesPerSector == 0 || g.tracksPerCylinder == 0 || g.sectorsPerTrack == 0) return false;
  record.geometry = g;
  if (needLength) {
    std::uint64_t length = 0;
    if (!m_platform->GetLength(handle, length)) return false;
    record.length = length;
  }
  return true;
}

void CKorvaneApp::DetachSlotDevice(int slot) {
  const platform::Handle handle = m_devices[slot].handle;
  if (handle == platform::kInvalidHandle) return;
  bool shared = false;
  for (int other = 0; other < kSlotCount; ++other) {
    if (other != slot && m_devices[other].handle == handle) shared = true;
  }
  if (!shared) m_platform->Close(handle);
  m_devices[slot] = DeviceRecord{};
  m_slotPaths[slot].clear();
}

std::int32_t CKorvaneApp::EnumerateDrives(std::vector<DriveRow>& rows) {
  // Phase 0: close what the previous enumeration opened, and look at the machine's devices again:
  // a disk attached since the last list (a card, a stick) is listed now, one taken away is not.
  m_nPartitionSlots = 0;
  ReleaseSlots();
  ResetVolumeParams();
  m_platform->Rescan();
  const std::uint32_t mask = m_platform->LogicalDrives();
  std::vector<DriveLetterInfo> letters(kSlotCount);
  std::uint32_t diskCount = 0;

  // Phase 1: letters. A volume that lies on a disk is opened later through its disk; a volume that
  // reports no disk is listed on its own.
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    DriveLetterInfo& info = letters[i];
    info.driveType = m_platform->GetDriveType(letter);
    const std::string volumePath = platform::VolumePath(letter);
    const platform::Handle volume = m_platform->Open(volumePath);
    if (volume == platform::kInvalidHandle) continue;

    DeviceRecord& record = m_devices[i];
    record = DeviceRecord{};
    platform::MediaTypes media;
    bool tape = false;
    if (m_platform->GetMediaTypes(volume, media) && media.geometry.bytesPerSector != 0 &&
        media.geometry.tracksPerCylinder != 0 && media.geometry.sectorsPerTrack != 0) {
      record.geometry = media.geometry;
      tape = media.deviceType == platform::kDeviceTypeTape || media.deviceType == platform::kDeviceTypeTapeDrive;
    } else {
      platform::DiskGeometry g;
      if (!m_platform->GetDriveGeometry(volume, g) || g.bytesPerSector == 0 || g.tracksPerCylinder == 0 ||
          g.sectorsPerTrack == 0) {
        m_platform->Close(volume);
        continue;
      }
      record.geometry = platform::DiskGeometry{g.cylinders, 0, g.tracksPerCylinder, g.sectorsPerTrack, g.bytesPerSector, 0, 0};
    }

    std::uint32_t diskNumber = 0;
    if (!m_platform->GetVolumeDiskNumber(volume, diskNumber)) {
      std::uint64_t length = 0;
      if (!m_platform->GetLength(volume, length)) {
        m_platform->Close(volume);
        record = DeviceRecord{};
        continue;
      }
      info.letter = static_cast<std::uint8_t>(i);
      info.filled = true;
      info.path = volumePath;
      record.length = length;
      record.handle = volume;
      m_slotPaths[i] = volumePath;
      AddStandaloneVolume(rows, i);
      info.done = true;
      continue;
    }
    info.disk = static_cast<std::uint8_t>(diskNumber);
    info.letter = static_cast<std::uint8_t>(i);
    info.filled = true;
    info.done = false;
    m_platform->Close(volume);
    if (i < 2) {
      info.path = volumePath;
    } else if (info.driveType == platform::kDriveCdrom) {
      info.path = platform::OpticalPath(info.disk);
    } else if (info.driveType == platform::kDriveUnknown || info.driveType == platform::kDriveNoRootDir ||
               info.driveType == platform::kDriveRemote || tape) {
      info.path.clear();
    } else {
      info.path = platform::DiskPath(info.disk);
      diskCount = std::max(diskCount, static_cast<std::uint32_t>(info.disk) + 1);
    }
  }

  // Phase 2: disks, each opened once, into the slot of its first letter.
  for (int s = 0; s < kSlotCount; ++s) {
    DriveLetterInfo& info = letters[s];
    if (info.done || !info.filled || info.letter != s || info.path.empty()) continue;
    if (m_devices[s].IsOpen() && m_slotPaths[s] != info.path) DetachSlotDevice(s);
    if (!m_devices[s].IsOpen()) {
      platform::Handle handle = m_platform->Open(info.path);
      if (handle == platform::kInvalidHandle) {
        info.path = platform::VolumePath(static_cast<char>('A' + info.letter));
        handle = m_platform->Open(info.path);
        if (handle == platform::kInvalidHandle) continue;
      }
      DeviceRecord record;
      if (!QueryDevice(handle, record, true)) {
        m_platform->Close(handle);
        m_devices[s].handle = platform::kInvalidHandle;
        continue;
      }
      record.handle = handle;
      m_devices[s] = record;
      m_slotPaths[s] = info.path;
    }
    std::vector<platform::LayoutEntry> layout;
    if (!m_platform->GetDriveLayout(m_devices[s].handle, layout)) {
      DetachSlotDevice(s);
      continue;
    }
    AddDiskPartitions(layout, s, rows, letters);
  }

  // Phase 3, Recover Partition: one row per whole disk, after the slots the partitions took and
  // before the mounted slot. Every disk the platform knows gets a row, lettered or not.
  if (m_nScanMode == scan_mode::kRecoverPartition) {
    diskCount = std::max(diskCount, m_platform->DiskCount());
    int k = m_nPartitionSlots;
    for (std::uint32_t d = 0; k < kMountedSlot && d < diskCount; ++k, ++d) {
      const std::string path = platform::DiskPath(d);
      if (m_devices[k].IsOpen() && m_slotPaths[k] != path) DetachSlotDevice(k);
      if (!m_devices[k].IsOpen()) {
        for (int j = 0; j < m_nPartitionSlots; ++j) {
          if (m_slotPaths[j] == path && m_devices[j].IsOpen()) {
            m_devices[k] = m_devices[j];
            m_slotPaths[k] = path;
            break;
          }
        }
      }
      if (!m_devices[k].IsOpen()) {
        const platform::Handle handle = m_platform->Open(path);
        if (handle == platform::kInvalidHandle) continue;
        DeviceRecord record;
        if (!QueryDevice(handle, record, true)) {
          m_platform->Close(handle);
          continue;
        }
        record.handle = handle;
        m_devices[k] = record;
        m_slotPaths[k] = path;
      }
      const DeviceRecord& device = m_devices[k];
      DriveRow row;
      row.text = "Hard drive " + std::to_string(d);
      row.sizeText = FormatSize(device.length);
      row.description = row.text;
      DescribeRowLocation(row, device.handle, 0, device.length, 0);
      row.iconRoot = RootText(static_cast<char>('C' + std::min<std::uint32_t>(d, 23)));
      row.wholeDisk = true;
      row.slot = static_cast<std::uint8_t>(k + 1);
      row.volume.device = device;
      row.volume.partition.type = fs_kind::kWholeDisk;
      row.volume.partition.firstSector = 0;
      row.volume.partition.sectorCount = device.length / device.BytesPerSector();
      StoreLe16(row.volume.bpb, 0, static_cast<std::uint16_t>(device.BytesPerSector()));
      rows.push_back(std::move(row));
    }
  }
  return 0;
}

void CKorvaneApp::AddDiskPartitions(const std::vector<platform::LayoutEntry>& layout, int diskSlot,
                                    std::vector<DriveRow>& rows, std::vector<DriveLetterInfo>& letters) {
  if (diskSlot < 0 || diskSlot >= kSlotCount || !m_devices[diskSlot].IsOpen()) return;
  if (layout.size() > kMaxLayoutEntries) return;
  const DriveLetterInfo& disk = letters[diskSlot];

  // The letters of this disk, in letter order; the k-th accepted partition gets the k-th letter.
  std::vector<int> diskLetters;
  for (int j = 0; j < kSlotCount && diskLetters.size() < layout.size(); ++j) {
    DriveLetterInfo& other = letters[j];
    if (other.filled && !other.done && other.path == disk.path && other.driveType == disk.driveType &&
        other.disk == disk.disk) {
      diskLetters.push_back(j);
      other.done = true;
    }
  }

  const std::uint32_t sectorBytes = m_devices[diskSlot].BytesPerSector();
  if (sectorBytes == 0) return;
  std::size_t cursor = 0;
  for (const platform::LayoutEntry& entry : layout) {
    if (entry.partitionNumber == 0 || entry.partitionNumber > kMaxPartitionNumber) continue;
    const std::uint64_t firstSector = entry.startingOffset / sectorBytes;
    const std::uint64_t sectorCount = entry.length / sectorBytes;
    std::uint8_t type = entry.mbrType;
    switch (entry.style) {
      case platform::PartitionStyle::kMbr:
        if (!AcceptedMbrType(type) && m_nScanMode != scan_mode::kAdvanceScan) continue;
        break;
      case platform::PartitionStyle::kGpt:
        // A GPT entry carries no type byte the drive list understands: name it by its boot sector.
        type = ProbeGptPartitionType(diskSlot, firstSector);
        if (!AcceptedMbrType(type) && m_nScanMode != scan_mode::kAdvanceScan) continue;
        break;
      case platform::PartitionStyle::kRaw:
        if (m_nScanMode != scan_mode::kAdvanceScan) continue;
        break;
      default:
        continue;
    }
    if (cursor >= diskLetters.size()) break;
    const int slot = diskLetters[cursor++];
    m_devices[slot] = m_devices[diskSlot];
    m_slotPaths[slot] = m_slotPaths[diskSlot];
    PartitionEntry partition;
    partition.bootFlag = entry.bootIndicator ? 0x80 : 0;
    partition.type = type;
    partition.firstSector = firstSector;
    partition.sectorCount = sectorCount;
    if (RegisterPartition(slot, partition) != 0) continue;
    // A disk without a partition table is listed as one raw entry: the whole disk, no table entry.
    AddRowForSlot(rows, slot, entry.length, entry.style == platform::PartitionStyle::kRaw ? 0 : entry.partitionNumber);
  }
}

std::int32_t CKorvaneApp::AddStandaloneVolume(std::vector<DriveRow>& rows, int slot) {
  if (slot < 0 || slot >= kSlotCount || !m_devices[slot].IsOpen()) return -1;
  std::uint64_t sectorCount = 0;
  std::int32_t kind = ProbeVolumeKind(slot, &sectorCount);
  if (kind == -1) {
    if (m_nScanMode != scan_mode::kAdvanceScan) return 0;
    kind = fs_kind::kRaw;
    sectorCount = m_devices[slot].length / m_devices[slot].BytesPerSector();
  }
  if (kind == 0) return 0;
  PartitionEntry partition;
  partition.type = static_cast<std::uint8_t>(kind);
  partition.sectorCount = sectorCount;
  if (RegisterPartition(slot, partition) != 0) return 0;
  AddRowForSlot(rows, slot, m_devices[slot].length, 0);
  return 0;
}

void CKorvaneApp::DescribeRowLocation(DriveRow& row, platform::Handle handle, std::uint64_t firstByte,
                                      std::uint64_t length, std::uint32_t partitionNumber) {
  platform::LocationText where = m_platform->DescribeLocation(handle, firstByte, length, partitionNumber);
  if (where.brief.empty()) return;
  row.description = std::move(where.brief);
  row.location = std::move(where.full);
}

void CKorvaneApp::AddRowForSlot(std::vector<DriveRow>& rows, int slot, std::uint64_t rawSize,
                                std::uint32_t partitionNumber) {
  if (!m_partitions[slot]) return;
  PartitionEntry& partition = *m_partitions[slot];
  const DeviceRecord& device = m_devices[slot];
  const bool needCache = !m_bootSectors[slot];
  const char* suffix = nullptr;
  int failed = 0;
  if (IsFat16Kind(partition.type)) {
    suffix = "FAT16";
    if (needCache) failed = CacheFat16BootSector(slot, partition.firstSector);
  } else if (partition.type == fs_kind::kNtfs) {
    suffix = "NTFS";
    if (needCache) failed = CacheNtfsBootSector(slot, partition.firstSector);
  } else if (IsFat32Kind(partition.type)) {
    suffix = "FAT32";
    if (needCache) failed = CacheFat32BootSector(slot, partition.firstSector);
  } else if (partition.type == fs_kind::kExfat) {
    suffix = "ExFat";
    if (needCache) failed = CacheExfatBootSector(slot, partition.firstSector);
  } else if (partition.type != fs_kind::kRaw) {
    return;
  }

  std::uint64_t size = 0;
  if (suffix != nullptr && failed == 0) {
    if (!CheckedMul(partition.sectorCount, device.BytesPerSector(), size)) size = UINT64_MAX;
  } else {
    // Unknown kind, or a known kind whose boot sector cannot be read: raw sectors, in Advance Scan only.
    if (suffix != nullptr && m_nScanMode != scan_mode::kAdvanceScan) return;
    if (!m_bootSectors[slot] && CacheRawBootSector(slot, partition.firstSector) != 0) return;
    StoreLe16(*m_bootSectors[slot], 0x0B, static_cast<std::uint16_t>(device.BytesPerSector()));
    partition.type = fs_kind::kRaw;
    suffix = "RAW";
    size = rawSize;
  }

  DriveRow row;
  row.text = LetterText(slot, suffix);
  row.sizeText = FormatSize(size);
  row.iconRoot = RootText(static_cast<char>('A' + slot));
  row.slot = static_cast<std::uint8_t>(slot + 1);
  row.volume.device = device;
  row.volume.partition = partition;
  const std::size_t bpbOffset = partition.type == fs_kind::kExfat ? kExfatBpbOffset : kFatBpbOffset;
  std::copy_n(m_bootSectors[slot]->begin() + bpbOffset, kBpbBytes, row.volume.bpb.begin());
  std::uint64_t firstByte = 0;
  if (!CheckedMul(partition.firstSector, device.BytesPerSector(), firstByte)) firstByte = UINT64_MAX;
  DescribeRowLocation(row, device.handle, firstByte, size, partitionNumber);
  rows.push_back(std::move(row));
}

}  // namespace korvane
