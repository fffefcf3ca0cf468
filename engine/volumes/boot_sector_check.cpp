// The FAT32, NTFS and exFAT boot-sector tests, as pure decisions over a sector image, and their device
// form on the engine, which reads the sector itself and falls back to the kind's backup boot sector.
#include "engine/volumes/boot_sector_check.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/core/app.h"

namespace korvane {

namespace {

// Fields shared by every kind.
constexpr std::size_t kSignatureOffset = 0x1FE;      // 55 AA
constexpr std::size_t kMinSectorBytes = 0x200;       // the signature must lie inside the sector
constexpr std::size_t kJumpNopOffset = 0x02;         // 0x90 after a short jump

// FAT32 BIOS parameter block.
constexpr std::size_t kFatBytesPerSector = 0x0B;     // u16
constexpr std::size_t kFatSectorsPerCluster = 0x0D;  // u8
constexpr std::size_t kFatReservedSectors = 0x0E;    // u16, the FAT follows them
constexpr std::size_t kFatCount = 0x10;              // u8
constexpr std::size_t kFatSectorsPerTrack = 0x18;    // u16
constexpr std::size_t kFatHeads = 0x1A;              // u16
constexpr std::size_t kFatTotalSectors = 0x20;       // u32
constexpr std::size_t kFat32FatSectors = 0x24;       // u32, sectors per FAT
constexpr std::size_t kFat32RootCluster = 0x2C;      // u32
constexpr std::size_t kFat32Reserved = 0x34;         // 12 bytes, zero
constexpr std::size_t kFat32ReservedBytes = 12;
constexpr std::size_t kFat32ExtendedSignature = 0x42;  // 0x29
constexpr std::uint8_t kExtendedBootSignature = 0x29;

// NTFS.
constexpr std::size_t kNtfsOemName = 0x03;           // "NTFS"
constexpr std::size_t kNtfsHiddenSectors = 0x1C;     // u32, the volume's first sector on its disk
constexpr std::size_t kNtfsTotalSectors = 0x28;      // u64, without the backup boot sector
constexpr std::size_t kNtfsMftCluster = 0x30;        // u64
constexpr std::size_t kNtfsClustersPerRecord = 0x40;  // s8: count, or -log2 of the bytes
constexpr std::uint64_t kMinNtfsRecordBytes = 512;     // one update-sequence stride
constexpr std::uint64_t kMaxNtfsRecordBytes = 65536;

// exFAT.
constexpr std::size_t kExfatJump = 0x01;             // 0x76
constexpr std::size_t kExfatName = 0x03;             // "EXFAT"
constexpr std::size_t kExfatVolumeLength = 0x48;     // u64 sectors
constexpr std::size_t kExfatFatOffset = 0x50;        // u32 sectors from the volume start
constexpr std::size_t kExfatFatLength = 0x54;        // u32 sectors
constexpr std::size_t kExfatHeapOffset = 0x58;       // u32 sectors from the volume start
constexpr std::size_t kExfatClusterCount = 0x5C;     // u32
constexpr std::size_t kExfatRootCluster = 0x60;      // u32
constexpr std::size_t kExfatSectorShift = 0x6C;      // u8, log2 bytes per sector
constexpr std::size_t kExfatClusterShift = 0x6D;     // u8, log2 sectors per cluster
constexpr std::uint64_t kMaxExfatClusterBytesLog2 = 25;  // clusters of at most 32 MiB

// Cluster numbering of FAT and exFAT starts at 2: the first two entries of the FAT are not clusters.
constexpr std::uint32_t kFirstCluster = 2;

// Where the backup boot sector lies, counted from the volume's first sector.
constexpr std::uint64_t kFat32BackupOffset = 6;
constexpr std::uint64_t kExfatBackupOffset = 12;

constexpr bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// What every test asks first: the caller's sector size is the device's, the image holds a whole
// sector, and the sector ends in the boot signature.
bool PassesCommonTests(const DeviceRecord& device, std::uint16_t bytesPerSector, ByteSpan sector) {
  if (bytesPerSector == 0 || bytesPerSector != device.BytesPerSector()) return false;
  if (bytesPerSector < kMinSectorBytes || sector.size() < bytesPerSector) return false;
  return Le8(sector, kSignatureOffset) == 0x55 && Le8(sector, kSignatureOffset + 1) == 0xAA;
}

// True when `count` sectors from `first` lie inside the device (a device of unknown length holds
// nothing); a volume of no sectors is no volume.
bool FitsOnDevice(const DeviceRecord& device, std::uint64_t first, std::uint64_t count) {
  const std::uint32_t sectorBytes = device.BytesPerSector();
  if (sectorBytes == 0 || count == 0) return false;
  const std::uint64_t deviceSectors = device.length / sectorBytes;
  return first < deviceSectors && count <= deviceSectors - first;
}

// NTFS stores sectors per cluster as a count up to 128, or as a negative power of two for larger
// clusters; 0 when the byte is neither or the count is not a power of two.
std::uint64_t NtfsSectorsPerCluster(std::uint8_t v) {
  if (v >= 1 && v <= 0x80) return IsPowerOfTwo(v) ? v : 0;
  if (v >= 0xF4) return std::uint64_t{1} << (256 - v);
  return 0;
}

void CopyBpb(ByteSpan sector, std::size_t from, BpbCopy& bpb) {
  std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(from), kBpbBytes, bpb.begin());
}

}  // namespace

int CheckFat32BootSector(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                         std::uint16_t bytesPerSector, ByteSpan sector) {
  if (!PassesCommonTests(device, bytesPerSector, sector)) return 0;
  const platform::DiskGeometry& g = device.geometry;
  // The geometry is what ties a FAT32 volume to its disk; a device that cannot say it has none.
  if (g.sectorsPerTrack == 0 || g.tracksPerCylinder == 0) return 0;
  if (Le16(sector, kFatBytesPerSector) != bytesPerSector) return 0;
  const std::uint8_t fatCount = Le8(sector, kFatCount);
  if (fatCount != 1 && fatCount != 2) return 0;
  if (Le8(sector, kFat32ExtendedSignature) != kExtendedBootSignature) return 0;
  if (Le8(sector, kJumpNopOffset) != 0x90) return 0;
  // The geometry fields are 16-bit, but a volume's geometry always fits their low byte.
  if (Le8(sector, kFatSectorsPerTrack) != g.sectorsPerTrack || Le8(sector, kFatSectorsPerTrack + 1) != 0) return 0;
  if (Le8(sector, kFatHeads) != g.tracksPerCylinder || Le8(sector, kFatHeads + 1) != 0) return 0;
  for (std::size_t i = 0; i < kFat32ReservedBytes; ++i) {
    if (Le8(sector, kFat32Reserved + i) != 0) return 0;
  }

  // Values every reader divides by, subtracts or multiplies.
  if (!IsPowerOfTwo(Le8(sector, kFatSectorsPerCluster))) return 0;
  const std::uint64_t reserved = Le16(sector, kFatReservedSectors);
  const std::uint64_t fatSectors = Le32(sector, kFat32FatSectors);
  const std::uint64_t total = Le32(sector, kFatTotalSectors);
  if (reserved == 0 || fatSectors == 0) return 0;
  if (Le32(sector, kFat32RootCluster) < kFirstCluster) return 0;
  // The data area must begin inside the volume, or the cluster count would underflow.
  const std::uint64_t dataStart = reserved + fatCount * fatSectors;  // below 2^34, no overflow
  if (dataStart >= total) return 0;
  if (!FitsOnDevice(device, entry.firstSector, total)) return 0;

  entry.sectorCount = total;
  CopyBpb(sector, kFatBpbOffset, bpb);
  return 1;
}

int CheckNtfsBootSector(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                        std::uint16_t bytesPerSector, ByteSpan sector) {
  if (!PassesCommonTests(device, bytesPerSector, sector)) return 0;
  if (Le16(sector, kFatBytesPerSector) != bytesPerSector) return 0;
  if (Le8(sector, kJumpNopOffset) != 0x90) return 0;
  if (!BytesEqual(sector, kNtfsOemName, "NTFS")) return 0;

  const std::uint64_t sectorsPerCluster = NtfsSectorsPerCluster(Le8(sector, kFatSectorsPerCluster));
  if (sectorsPerCluster == 0) return 0;
  // The file-record size: a count of clusters, or a negative power of two of bytes.
  const auto clustersPerRecord = static_cast<std::int8_t>(Le8(sector, kNtfsClustersPerRecord));
  std::uint64_t recordBytes = 0;
  if (clustersPerRecord < 0) {
    const int shift = -clustersPerRecord;
    recordBytes = shift < 32 ? std::uint64_t{1} << shift : 0;
  } else if (!CheckedMul(static_cast<std::uint64_t>(clustersPerRecord) * sectorsPerCluster, bytesPerSector,
                         recordBytes)) {
    return 0;
  }
  if (!IsPowerOfTwo(recordBytes) || recordBytes < kMinNtfsRecordBytes || recordBytes > kMaxNtfsRecordBytes) {
    return 0;
  }
  const std::uint64_t total = Le64(sector, kNtfsTotalSectors);
  if (!FitsOnDevice(device, entry.firstSector, total)) return 0;
  // The MFT must start inside the volume; its cluster times the cluster size must not overflow.
  std::uint64_t mftSector = 0;
  if (!CheckedMul(Le64(sector, kNtfsMftCluster), sectorsPerCluster, mftSector) || mftSector >= total) return 0;

  entry.sectorCount = total;
  CopyBpb(sector, kFatBpbOffset, bpb);
  return 1;
}

int CheckExfatBootSector(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                         std::uint16_t bytesPerSector, ByteSpan sector) {
  if (!PassesCommonTests(device, bytesPerSector, sector)) return 0;
  const std::uint64_t sectorShift = Le8(sector, kExfatSectorShift);
  const std::uint64_t clusterShift = Le8(sector, kExfatClusterShift);
  if (sectorShift >= 64 || (std::uint64_t{1} << sectorShift) != bytesPerSector) return 0;
  // Cluster bytes = 2^(sector shift + cluster shift), at least one sector and at most 32 MiB; adding
  // the shifts keeps the test free of overflow for any byte values.
  if (sectorShift + clusterShift > kMaxExfatClusterBytesLog2) return 0;
  if (Le8(sector, kExfatJump) != 0x76 || !BytesEqual(sector, kExfatName, "EXFAT")) return 0;

  const std::uint64_t clusterCount = Le32(sector, kExfatClusterCount);
  const std::uint64_t rootCluster = Le32(sector, kExfatRootCluster);
  if (rootCluster < kFirstCluster || clusterCount <= rootCluster) return 0;
  const std::uint64_t volumeLength = Le64(sector, kExfatVolumeLength);
  const std::uint64_t fatOffset = Le32(sector, kExfatFatOffset);
  const std::uint64_t fatLength = Le32(sector, kExfatFatLength);
  const std::uint64_t heapOffset = Le32(sector, kExfatHeapOffset);
  if (fatLength == 0 || fatLength > volumeLength) return 0;
  const std::uint64_t heapSectors = clusterCount << clusterShift;  // below 2^48
  if (heapSectors >= volumeLength - fatLength) return 0;
  if (heapOffset < fatOffset + fatLength) return 0;
  // The cluster heap must end inside the volume, the volume inside the device.
  if (heapOffset > volumeLength || heapSectors > volumeLength - heapOffset) return 0;
  if (!FitsOnDevice(device, entry.firstSector, volumeLength)) return 0;

  entry.sectorCount = volumeLength;
  CopyBpb(sector, kExfatBpbOffset, bpb);
  return 1;
}

int CheckBootSectorKinds(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                         std::uint16_t bytesPerSector, ByteSpan sector) {
  entry.type = fs_kind::kFat32;
  if (CheckFat32BootSector(device, entry, bpb, bytesPerSector, sector) == 1) return 1;
  entry.type = fs_kind::kNtfs;
  if (CheckNtfsBootSector(device, entry, bpb, bytesPerSector, sector) == 1) return 1;
  entry.type = fs_kind::kExfat;
  return CheckExfatBootSector(device, entry, bpb, bytesPerSector, sector);
}

std::optional<std::uint64_t> NtfsBackupOrigin(ByteSpan sector, std::uint64_t sectorNumber) {
  if (!BytesEqual(sector, kNtfsOemName, "NTFS")) return std::nullopt;
  const std::uint64_t hidden = Le32(sector, kNtfsHiddenSectors);
  const std::uint64_t total = Le64(sector, kNtfsTotalSectors);
  if (total == 0 || total > sectorNumber || hidden == sectorNumber) return std::nullopt;
  const std::uint64_t origin = sectorNumber - total;
  if (origin != hidden) return std::nullopt;
  return origin;
}

std::uint64_t VolumeFullExtent(std::uint8_t kind, std::uint64_t sectorCount) {
  if (kind == fs_kind::kNtfs) return sectorCount == UINT64_MAX ? sectorCount : sectorCount + 1;
  if (IsFat32Kind(kind) || kind == fs_kind::kExfat) return sectorCount;
  return 0;
}

// ---- The device form ----------------------------------------------------------------------------

namespace {

using SectorTest = int (*)(const DeviceRecord&, PartitionEntry&, BpbCopy&, std::uint16_t, ByteSpan);

// Reads one sector of the device; false when it lies outside the device or cannot be read.
bool ReadSectorImage(CKorvaneApp& app, const DeviceRecord& device, std::uint64_t sectorNumber,
                            std::vector<std::uint8_t>& image) {
  const std::uint32_t sectorBytes = device.BytesPerSector();
  std::uint64_t position = 0;
  if (sectorBytes == 0 || !CheckedMul(sectorNumber, sectorBytes, position)) return false;
  image.assign(sectorBytes, 0);
  return app.ReadBytes(device, position, image);
}

// The shared road of the three device-form tests: the given image, or the sector at the entry's first
// sector, then the backup at `backupSector` when there is one. The entry keeps its first sector either
// way: a backup describes the volume that starts there.
int CheckOnDevice(CKorvaneApp& app, SectorTest test, const DeviceRecord& device, PartitionEntry* entry,
                         BpbCopy* bpb, std::uint16_t bytesPerSector, ByteSpan sectorImage,
                         std::optional<std::uint64_t> backupSector) {
  if (entry == nullptr || bpb == nullptr) return 0;
  if (!sectorImage.empty()) return test(device, *entry, *bpb, bytesPerSector, sectorImage);
  if (bytesPerSector != device.BytesPerSector()) return 0;
  std::vector<std::uint8_t> image;
  if (ReadSectorImage(app, device, entry->firstSector, image) &&
      test(device, *entry, *bpb, bytesPerSector, image) == 1) {
    return 1;
  }
  if (!backupSector || !ReadSectorImage(app, device, *backupSector, image)) return 0;
  return test(device, *entry, *bpb, bytesPerSector, image);
}

}  // namespace

int CKorvaneApp::CheckFat32BootSector(const DeviceRecord& device, PartitionEntry* entry, BpbCopy* bpb,
                                      std::uint16_t bytesPerSector, std::span<const std::uint8_t> sectorImage) {
  std::optional<std::uint64_t> backup;
  if (entry != nullptr && entry->firstSector <= UINT64_MAX - kFat32BackupOffset) {
    backup = entry->firstSector + kFat32BackupOffset;
  }
  return CheckOnDevice(*this, &korvane::CheckFat32BootSector, device, entry, bpb, bytesPerSector, sectorImage,
                       backup);
}

int CKorvaneApp::CheckNtfsBootSector(const DeviceRecord& device, PartitionEntry* entry, BpbCopy* bpb,
                                     std::uint16_t bytesPerSector, std::span<const std::uint8_t> sectorImage) {
  // NTFS keeps its backup in the last sector of its partition, which only a partition table can say.
  std::optional<std::uint64_t> backup;
  if (entry != nullptr && entry->sectorCount >= 2 && entry->firstSector <= UINT64_MAX - entry->sectorCount) {
    backup = entry->firstSector + entry->sectorCount - 1;
  }
  return CheckOnDevice(*this, &korvane::CheckNtfsBootSector, device, entry, bpb, bytesPerSector, sectorImage,
                       backup);
}

int CKorvaneApp::CheckExfatBootSector(const DeviceRecord& device, PartitionEntry* entry, BpbCopy* bpb,
                                      std::uint16_t bytesPerSector, std::span<const std::uint8_t> sectorImage) {
  std::optional<std::uint64_t> backup;
  if (entry != nullptr && entry->firstSector <= UINT64_MAX - kExfatBackupOffset) {
    backup = entry->firstSector + kExfatBackupOffset;
  }
  return CheckOnDevice(*this, &korvane::CheckExfatBootSector, device, entry, bpb, bytesPerSector, sectorImage,
                       backup);
}

}  // namespace korvane
