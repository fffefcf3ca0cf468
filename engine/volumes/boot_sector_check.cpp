// The FAT32, NTFS and exFAT boot-sector tests, as pure decisions over a sector image, and their device
// form on the engine, which reads the sector itself and falls back to the kind's backup boot sector.
#include "engine/volumes/boot_sector_check.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"

namespace korvane {

namespace {

// Fields shared by every kind.
constexpr std::size_t kMinSectorBytes = 0x200;       // the signature must lie inside the sector
// The largest sector a volume found on a disk of smaller sectors may name.
constexpr std::uint32_t kMaxLargeSectorBytes = 4096;
constexpr std::size_t kJumpNopOffset = 0x02;         // 0x90 after a short jump

// FAT32 BIOS parameter block.
constexpr std::size_t kFatMedia = 0x15;              // u8, repeated in the low byte of FAT entry 0
constexpr std::size_t kFatSectorsPerTrack = 0x18;    // u16
constexpr std::size_t kFatHeads = 0x1A;              // u16
constexpr std::size_t kFatHiddenSectors = 0x1C;      // u32, the volume's first sector on its disk
constexpr std::size_t kFatTotalSectors = 0x20;       // u32
constexpr std::size_t kFat32BackupSector = 0x32;     // u16, the backup boot sector's place in the volume
constexpr std::size_t kFat32Reserved = 0x34;         // 12 bytes, zero
constexpr std::size_t kFat32ReservedBytes = 12;
constexpr std::size_t kFat32ExtendedSignature = 0x42;  // 0x29
constexpr std::uint8_t kExtendedBootSignature = 0x29;
// The largest geometry CHS addressing can name: a boot sector written for any disk stays inside it.
constexpr std::uint16_t kMaxSectorsPerTrack = 63;
constexpr std::uint16_t kMaxHeads = 255;
// FAT entries 0 and 1 of a FAT32 volume: the media byte under the high bits, then an end mark whose
// two top bits may be cleared (volume dirty, hard errors).
constexpr std::uint32_t kFat32EntryMask = 0x0FFFFFFF;
constexpr std::uint32_t kFat32Entry0High = 0x0FFFFF00;
constexpr std::uint32_t kFat32Entry1Mask = 0x03FFFFFF;

// NTFS.
constexpr std::size_t kNtfsOemName = 0x03;           // "NTFS"
constexpr std::size_t kNtfsHiddenSectors = 0x1C;     // u32, the volume's first sector on its disk
constexpr std::size_t kNtfsTotalSectors = 0x28;      // u64, without the backup boot sector
constexpr std::size_t kNtfsMftMirrorCluster = 0x38;  // u64
constexpr std::size_t kNtfsClustersPerRecord = 0x40;  // s8: count, or -log2 of the bytes
constexpr std::uint64_t kMinNtfsRecordBytes = 512;     // one update-sequence stride
constexpr std::uint64_t kMaxNtfsRecordBytes = 65536;
constexpr char kNtfsRecordMagic[] = "FILE";

// exFAT.
constexpr std::size_t kExfatJump = 0x01;             // 0x76
constexpr std::size_t kExfatName = 0x03;             // "EXFAT"
constexpr std::size_t kExfatPartitionOffset = 0x40;  // u64, the volume's first sector on its disk
constexpr std::size_t kExfatSectorShift = 0x6C;      // u8, log2 bytes per sector
constexpr std::uint64_t kMaxExfatClusterBytesLog2 = 25;  // clusters of at most 32 MiB
// FAT entries 0 and 1 of an exFAT volume: the media type, then all ones.
constexpr std::uint32_t kExfatEntry0 = 0xFFFFFFF8;
constexpr std::uint32_t kExfatEntry1 = 0xFFFFFFFF;

// Cluster numbering of FAT and exFAT starts at 2: the first two entries of the FAT are not clusters.
constexpr std::uint32_t kFirstCluster = 2;

// Where the backup boot sector lies, counted from the volume's first sector (FAT32's usual place; its
// BPB says where it really is).
constexpr std::uint64_t kFat32BackupOffset = 6;
constexpr std::uint64_t kExfatBackupOffset = 12;

constexpr bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// What every test asks first: the caller's sector size is the device's, the image holds a whole
// sector, and the sector ends in the boot signature.
bool PassesCommonTests(const DeviceRecord& device, std::uint16_t bytesPerSector, ByteSpan sector) {
  if (bytesPerSector == 0 || bytesPerSector != device.BytesPerSector()) return false;
  if (bytesPerSector < kMinSectorBytes || sector.size() < bytesPerSector) return false;
  return Le8(sector, boot_field::kSignature) == 0x55 && Le8(sector, boot_field::kSignature + 1) == 0xAA;
}

// What a passing boot sector says about its volume, wherever the volume starts.
struct VolumeShape {
  std::uint64_t totalSectors = 0;
  // Sectors from the volume's start that must lie on the device for the volume to be read at all.
  std::uint64_t metadataSectors = 0;
  std::size_t bpbOffset = kFatBpbOffset;
};

// True when a volume of this shape starting at `first` can be read from the device: it starts on it,
// its metadata lies on it, and its extent (with the sector past it, where NTFS keeps its backup) is a
// sector number that does not overflow. The rest of the volume may lie past the device's end (a
// device of unknown length holds nothing).
bool FitsOnDevice(const DeviceRecord& device, std::uint64_t first, const VolumeShape& shape) {
  const std::uint32_t sectorBytes = device.BytesPerSector();
  std::uint64_t end = 0;
  if (sectorBytes == 0 || shape.totalSectors == 0 || !CheckedAdd(first, shape.totalSectors, end) || end == UINT64_MAX) {
    return false;
  }
  const std::uint64_t deviceSectors = device.length / sectorBytes;
  return first < deviceSectors && shape.metadataSectors <= deviceSectors - first;
}

// The NTFS sectors per cluster, when they are a power of two (a validated boot sector has no other).
std::uint64_t ValidNtfsSectorsPerCluster(std::uint8_t v) {
  const std::uint64_t sectors = boot_field::NtfsSectorsPerCluster(v);
  return IsPowerOfTwo(sectors) ? sectors : 0;
}

void CopyBpb(ByteSpan sector, std::size_t from, BpbCopy& bpb) {
  std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(from), kBpbBytes, bpb.begin());
}

// A FAT32 boot sector's geometry is the disk's it was written for. It need not be this device's (a
// volume made in an image file names 16 heads, and its disk 255), but it must be one that CHS
// addressing can name, or the device's own.
bool PlausibleFatGeometry(const DeviceRecord& device, ByteSpan sector) {
  const std::uint16_t sectorsPerTrack = Le16(sector, kFatSectorsPerTrack);
  const std::uint16_t heads = Le16(sector, kFatHeads);
  if (sectorsPerTrack <= kMaxSectorsPerTrack && heads <= kMaxHeads) return true;
  return sectorsPerTrack == device.geometry.sectorsPerTrack && heads == device.geometry.tracksPerCylinder;
}

std::optional<VolumeShape> Fat32Shape(const DeviceRecord& device, std::uint16_t bytesPerSector, ByteSpan sector) {
  if (!PassesCommonTests(device, bytesPerSector, sector)) return std::nullopt;
  if (Le16(sector, boot_field::kBytesPerSector) != bytesPerSector) return std::nullopt;
  const std::uint8_t fatCount = Le8(sector, boot_field::kFatCount);
  if (fatCount != 1 && fatCount != 2) return std::nullopt;
  if (Le8(sector, kFat32ExtendedSignature) != kExtendedBootSignature) return std::nullopt;
  if (Le8(sector, kJumpNopOffset) != 0x90) return std::nullopt;
  if (!PlausibleFatGeometry(device, sector)) return std::nullopt;
  for (std::size_t i = 0; i < kFat32ReservedBytes; ++i) {
    if (Le8(sector, kFat32Reserved + i) != 0) return std::nullopt;
  }

  // Values every reader divides by, subtracts or multiplies.
  if (!IsPowerOfTwo(Le8(sector, boot_field::kSectorsPerCluster))) return std::nullopt;
  const std::uint64_t reserved = Le16(sector, boot_field::kFatReservedSectors);
  const std::uint64_t fatSectors = Le32(sector, boot_field::kFat32FatSectors);
  const std::uint64_t total = Le32(sector, kFatTotalSectors);
  if (reserved == 0 || fatSectors == 0) return std::nullopt;
  if (Le32(sector, boot_field::kFat32RootCluster) < kFirstCluster) return std::nullopt;
  // The data area must begin inside the volume, or the cluster count would underflow.
  const std::uint64_t dataStart = reserved + fatCount * fatSectors;  // below 2^34, no overflow
  if (dataStart >= total) return std::nullopt;
  return VolumeShape{total, reserved + fatSectors, kFatBpbOffset};
}

std::optional<VolumeShape> NtfsShape(const DeviceRecord& device, std::uint16_t bytesPerSector, ByteSpan sector) {
  if (!PassesCommonTests(device, bytesPerSector, sector)) return std::nullopt;
  if (Le16(sector, boot_field::kBytesPerSector) != bytesPerSector) return std::nullopt;
  if (Le8(sector, kJumpNopOffset) != 0x90) return std::nullopt;
  if (!BytesEqual(sector, kNtfsOemName, "NTFS")) return std::nullopt;

  const std::uint64_t sectorsPerCluster = ValidNtfsSectorsPerCluster(Le8(sector, boot_field::kSectorsPerCluster));
  if (sectorsPerCluster == 0) return std::nullopt;
  // The file-record size: a count of clusters, or a negative power of two of bytes.
  const auto clustersPerRecord = static_cast<std::int8_t>(Le8(sector, kNtfsClustersPerRecord));
  std::uint64_t recordBytes = 0;
  if (clustersPerRecord < 0) {
    const int shift = -clustersPerRecord;
    recordBytes = shift < 32 ? std::uint64_t{1} << shift : 0;
  } else if (!CheckedMul(static_cast<std::uint64_t>(clustersPerRecord) * sectorsPerCluster, bytesPerSector,
                         recordBytes)) {
    return std::nullopt;
  }
  if (!IsPowerOfTwo(recordBytes) || recordBytes < kMinNtfsRecordBytes || recordBytes > kMaxNtfsRecordBytes) {
    return std::nullopt;
  }
  const std::uint64_t total = Le64(sector, kNtfsTotalSectors);
  // The MFT must start inside the volume; its cluster times the cluster size must not overflow.
  std::uint64_t mftSector = 0;
  if (!CheckedMul(Le64(sector, boot_field::kNtfsMftCluster), sectorsPerCluster, mftSector) || mftSector >= total) {
    return std::nullopt;
  }
  // The volume is read through the MFT's first record, the MFT's own.
  const std::uint64_t recordSectors = (recordBytes + bytesPerSector - 1) / bytesPerSector;
  return VolumeShape{total, mftSector + recordSectors, kFatBpbOffset};
}

std::optional<VolumeShape> ExfatShape(const DeviceRecord& device, std::uint16_t bytesPerSector, ByteSpan sector) {
  if (!PassesCommonTests(device, bytesPerSector, sector)) return std::nullopt;
  const std::uint64_t sectorShift = Le8(sector, kExfatSectorShift);
  const std::uint64_t clusterShift = Le8(sector, boot_field::kExfatSectorsPerClusterShift);
  if (sectorShift >= 64 || (std::uint64_t{1} << sectorShift) != bytesPerSector) return std::nullopt;
  // Cluster bytes = 2^(sector shift + cluster shift), at least one sector and at most 32 MiB; adding
  // the shifts keeps the test free of overflow for any byte values.
  if (sectorShift + clusterShift > kMaxExfatClusterBytesLog2) return std::nullopt;
  if (Le8(sector, kExfatJump) != 0x76 || !BytesEqual(sector, kExfatName, "EXFAT")) return std::nullopt;

  const std::uint64_t clusterCount = Le32(sector, boot_field::kExfatClusterCount);
  const std::uint64_t rootCluster = Le32(sector, boot_field::kExfatRootCluster);
  if (rootCluster < kFirstCluster || clusterCount <= rootCluster) return std::nullopt;
  const std::uint64_t volumeLength = Le64(sector, boot_field::kExfatVolumeLength);
  const std::uint64_t fatOffset = Le32(sector, boot_field::kExfatFatOffset);
  const std::uint64_t fatLength = Le32(sector, boot_field::kExfatFatLength);
  const std::uint64_t heapOffset = Le32(sector, boot_field::kExfatHeapOffset);
  if (fatLength == 0 || fatLength > volumeLength) return std::nullopt;
  const std::uint64_t heapSectors = clusterCount << clusterShift;  // below 2^48
  if (heapSectors >= volumeLength - fatLength) return std::nullopt;
  if (heapOffset < fatOffset + fatLength) return std::nullopt;
  // The cluster heap must end inside the volume.
  if (heapOffset > volumeLength || heapSectors > volumeLength - heapOffset) return std::nullopt;
  // The volume is read through its FAT and its root folder's first cluster (inside the heap, so
  // below 2^49 sectors).
  const std::uint64_t rootEnd = heapOffset + ((rootCluster - kFirstCluster + 1) << clusterShift);
  return VolumeShape{volumeLength, std::max(fatOffset + fatLength, rootEnd), kExfatBpbOffset};
}

using ShapeTest = std::optional<VolumeShape> (*)(const DeviceRecord&, std::uint16_t, ByteSpan);

int CheckShape(ShapeTest shapeOf, const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
               std::uint16_t bytesPerSector, ByteSpan sector) {
  const std::optional<VolumeShape> shape = shapeOf(device, bytesPerSector, sector);
  if (!shape || !FitsOnDevice(device, entry.firstSector, *shape)) return 0;
  entry.sectorCount = shape->totalSectors;
  CopyBpb(sector, shape->bpbOffset, bpb);
  return 1;
}

// ---- Primary or backup ---------------------------------------------------------------------------

// How far behind a kind's boot sector its copy lies, and where the volume records its own start.
struct BackupRule {
  std::uint64_t distance = 0;  // 0: this volume keeps no copy
  std::uint64_t recordedStart = 0;
};

BackupRule BackupRuleOf(FsKind kind, ByteSpan sector) {
  if (kind == fs_kind::kFat32) {
    // The copy lies among the reserved sectors; a field outside them names no copy.
    const std::uint64_t at = Le16(sector, kFat32BackupSector);
    const bool inReserved = at != 0 && at < Le16(sector, boot_field::kFatReservedSectors);
    return {inReserved ? at : 0, Le32(sector, kFatHiddenSectors)};
  }
  if (kind == fs_kind::kNtfs) return {Le64(sector, kNtfsTotalSectors), Le32(sector, kNtfsHiddenSectors)};
  if (kind == fs_kind::kExfat) return {kExfatBackupOffset, Le64(sector, kExfatPartitionOffset)};
  return {};
}

// Reads one sector at `volumeStart + offset`; false when it lies past 64 bits or cannot be read.
bool ReadVolumeSector(const SectorReader& read, std::uint64_t volumeStart, std::uint64_t offset,
                      std::vector<std::uint8_t>& buffer) {
  std::uint64_t sector = 0;
  return read && CheckedAdd(volumeStart, offset, sector) && read(sector, buffer);
}

bool Fat32TableStartsAt(const SectorReader& read, std::uint64_t volumeStart, std::uint64_t offset,
                        std::uint8_t media, std::vector<std::uint8_t>& buffer) {
  if (!ReadVolumeSector(read, volumeStart, offset, buffer)) return false;
  const std::uint32_t entry0 = Le32(buffer, 0) & kFat32EntryMask;
  const std::uint32_t entry1 = Le32(buffer, 4) & kFat32Entry1Mask;
  return entry0 == (kFat32Entry0High | media) && entry1 == kFat32Entry1Mask;
}

// True when the volume that this boot sector describes has its own structures in place if it starts
// at `volumeStart`: the first entries of a FAT (either copy), or a file record where the MFT or its
// mirror begins.
bool LayoutFitsAt(FsKind kind, ByteSpan boot, std::uint64_t volumeStart, std::uint32_t sectorBytes,
                  const SectorReader& read) {
  std::vector<std::uint8_t> buffer(sectorBytes);
  if (kind == fs_kind::kFat32) {
    const std::uint64_t reserved = Le16(boot, boot_field::kFatReservedSectors);
    const std::uint8_t media = Le8(boot, kFatMedia);
    if (Fat32TableStartsAt(read, volumeStart, reserved, media, buffer)) return true;
    return Le8(boot, boot_field::kFatCount) == 2 &&
           Fat32TableStartsAt(read, volumeStart, reserved + Le32(boot, boot_field::kFat32FatSectors), media, buffer);
  }
  if (kind == fs_kind::kExfat) {
    return ReadVolumeSector(read, volumeStart, Le32(boot, boot_field::kExfatFatOffset), buffer) &&
           Le32(buffer, 0) == kExfatEntry0 && Le32(buffer, 4) == kExfatEntry1;
  }
  if (kind == fs_kind::kNtfs) {
    const std::uint64_t sectorsPerCluster = ValidNtfsSectorsPerCluster(Le8(boot, boot_field::kSectorsPerCluster));
    for (const std::size_t field : {boot_field::kNtfsMftCluster, kNtfsMftMirrorCluster}) {
      std::uint64_t offset = 0;
      if (CheckedMul(Le64(boot, field), sectorsPerCluster, offset) &&
          ReadVolumeSector(read, volumeStart, offset, buffer) && BytesEqual(buffer, 0, kNtfsRecordMagic)) {
        return true;
      }
    }
  }
  return false;
}

// Where the volume starts when the sector read at `at` is its backup boot sector; nothing when it is
// the volume's first sector. What the volume recorded decides first; a volume that recorded neither
// place (0, made in a file) is placed by its layout; when even that says nothing, the sector counts as
// a first sector, as it always did.
std::optional<std::uint64_t> BackupOrigin(FsKind kind, ByteSpan sector, std::uint64_t at, std::uint32_t sectorBytes,
                                          const SectorReader& read) {
  const BackupRule rule = BackupRuleOf(kind, sector);
  if (rule.distance == 0 || rule.distance > at) return std::nullopt;
  const std::uint64_t origin = at - rule.distance;
  if (rule.recordedStart == at) return std::nullopt;
  if (rule.recordedStart == origin && origin != 0) return origin;
  if (LayoutFitsAt(kind, sector, at, sectorBytes, read)) return std::nullopt;
  if (LayoutFitsAt(kind, sector, origin, sectorBytes, read)) return origin;
  return std::nullopt;
}

}  // namespace

int CheckFat32BootSector(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                         std::uint16_t bytesPerSector, ByteSpan sector) {
  return CheckShape(&Fat32Shape, device, entry, bpb, bytesPerSector, sector);
}

int CheckNtfsBootSector(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                        std::uint16_t bytesPerSector, ByteSpan sector) {
  return CheckShape(&NtfsShape, device, entry, bpb, bytesPerSector, sector);
}

int CheckExfatBootSector(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                         std::uint16_t bytesPerSector, ByteSpan sector) {
  return CheckShape(&ExfatShape, device, entry, bpb, bytesPerSector, sector);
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

namespace {

// MatchBootSector at the device's own sector size.
std::optional<BootSectorMatch> MatchAtSectorSize(const DeviceRecord& device, std::uint64_t sectorNumber,
                                                 ByteSpan sector, const SectorReader& read) {
  const std::uint32_t sectorBytes = device.BytesPerSector();
  const auto bytesPerSector = static_cast<std::uint16_t>(sectorBytes);
  const std::uint64_t deviceSectors = device.length / sectorBytes;
  struct Kind {
    FsKind type;
    ShapeTest shapeOf;
  };
  static constexpr Kind kKinds[] = {
      {fs_kind::kFat32, &Fat32Shape}, {fs_kind::kNtfs, &NtfsShape}, {fs_kind::kExfat, &ExfatShape}};
  for (const Kind& kind : kKinds) {
    std::optional<VolumeShape> shape = kind.shapeOf(device, bytesPerSector, sector);
    if (!shape) continue;
    const std::optional<std::uint64_t> origin = BackupOrigin(kind.type, sector, sectorNumber, sectorBytes, read);
    BootSectorMatch match;
    match.backup = origin.has_value();
    match.sectorBytes = sectorBytes;
    match.entry.type = kind.type;
    match.entry.firstSector = origin.value_or(sectorNumber);
    const std::uint64_t first = match.entry.firstSector;
    if (!FitsOnDevice(device, first, *shape)) continue;

    match.bpbFrom = match.backup ? BootCopy::kBackup : BootCopy::kMain;
    ByteSpan used = sector;
    std::optional<ChosenBootSector> chosen;
    if (kind.type != fs_kind::kNtfs) {
      // The volume is read by the copy of its boot sector that holds together: the main one, or
      // the backup where only that one is sound.
      std::vector<std::uint8_t> main;
      ByteSpan mainSector = sector;
      if (match.backup) {
        main.assign(sectorBytes, 0);
        const bool mainRead = read && read(first, main);
        if (!mainRead) main.assign(sectorBytes, 0);
        mainSector = main;
      }
      const BootCopyTest fits = [&](ByteSpan copy, BootCopy) {
        const std::optional<VolumeShape> s = kind.shapeOf(device, bytesPerSector, copy);
        return s && FitsOnDevice(device, first, *s);
      };
      chosen = ChooseBootCopy(kind.type, first, mainSector, sectorBytes, deviceSectors, read, fits);
      if (chosen) {
        shape = kind.shapeOf(device, bytesPerSector, chosen->sector);
        used = chosen->sector;
        match.bpbFrom = chosen->copy;
      }
    }
    match.entry.sectorCount = shape->totalSectors;
    CopyBpb(used, shape->bpbOffset, match.bpb);
    return match;
  }
  return std::nullopt;
}

// The sector size a boot sector names: FAT's and NTFS's field, exFAT's shift; 0 for none.
std::uint32_t NamedSectorBytes(ByteSpan sector) {
  if (Le8(sector, kExfatJump) == 0x76 && BytesEqual(sector, kExfatName, "EXFAT")) {
    const std::uint8_t shift = Le8(sector, kExfatSectorShift);
    return shift < 32 ? std::uint32_t{1} << shift : 0;
  }
  return Le16(sector, boot_field::kBytesPerSector);
}

}  // namespace

std::optional<BootSectorMatch> MatchBootSector(const DeviceRecord& device, std::uint64_t sectorNumber, ByteSpan sector,
                                               const SectorReader& read) {
  const std::uint32_t sectorBytes = device.BytesPerSector();
  if (sectorBytes < kMinSectorBytes || sectorBytes > UINT16_MAX || sector.size() < sectorBytes) return std::nullopt;
  // Every kind ends its boot sector in the signature: most sectors are passed over here.
  if (Le8(sector, boot_field::kSignature) != 0x55 || Le8(sector, boot_field::kSignature + 1) != 0xAA) return std::nullopt;
  if (std::optional<BootSectorMatch> match = MatchAtSectorSize(device, sectorNumber, sector, read)) return match;

  // A volume made for larger sectors than the device is taken to have (an image of a disk of
  // 4096-byte sectors whose partition table is gone, read as 512-byte sectors) is read in its own
  // sectors: the boot sector starts one of them, and every test runs in their size.
  const std::uint32_t named = NamedSectorBytes(sector);
  if (named <= sectorBytes || named > kMaxLargeSectorBytes || !IsPowerOfTwo(named) || !read) return std::nullopt;
  const std::uint64_t ratio = named / sectorBytes;
  if (sectorNumber % ratio != 0) return std::nullopt;
  std::vector<std::uint8_t> whole(named, 0);
  if (!read(sectorNumber, whole)) return std::nullopt;
  DeviceRecord large = device;
  large.geometry.bytesPerSector = named;
  const SectorReader readLarge = [&read, ratio](std::uint64_t at, std::span<std::uint8_t> out) {
    std::uint64_t small = 0;
    return CheckedMul(at, ratio, small) && read(small, out);
  };
  return MatchAtSectorSize(large, sectorNumber / ratio, whole, readLarge);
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
  image.assign(device.BytesPerSector(), 0);
  return DeviceSectorReader(app, device)(sectorNumber, image);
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
