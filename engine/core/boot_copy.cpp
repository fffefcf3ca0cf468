// Choosing between the main and the backup copy of a FAT32 or exFAT boot sector.
#include "engine/core/boot_copy.h"

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"

namespace korvane {

namespace {

// FAT32 fields besides the shared table.
constexpr std::size_t kFatTotalSectors16 = 0x13;  // u16
// Read first; when it holds 0 the 16-bit count at 0x13 is used instead.
constexpr std::size_t kFatTotalSectors32 = 0x20;  // u32
// Counted in sectors from the volume's first sector; Fat32BackupOffset takes it only when it falls
// below the reserved-sector count.
constexpr std::size_t kFat32BackupSector = 0x32;  // u16, among the reserved sectors

// exFAT: the bytes the boot checksum leaves out (VolumeFlags, PercentInUse), and how many sectors of a
// boot region it covers.
constexpr std::size_t kExfatVolumeFlags = 0x6A;   // 2 bytes
constexpr std::size_t kExfatPercentInUse = 0x70;  // 1 byte
// Sectors 0 to 10 of a boot region are summed; sector 11 holds the result.
constexpr std::uint64_t kExfatChecksummedSectors = 11;
// The FAT begins after both boot regions.
constexpr std::uint64_t kExfatMinFatOffset = 24;

constexpr std::uint32_t kFirstCluster = 2;
// The cap on cluster size for both file systems, e.g. 128 sectors of 512 bytes (64 KiB) passes.
constexpr std::uint64_t kMaxClusterBytesLog2 = 25;  // 32 MiB
constexpr std::uint64_t kMaxClusterBytes = std::uint64_t{1} << kMaxClusterBytesLog2;

// Zero is excluded on its own, because 0 & (0 - 1) is also 0.
constexpr bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Only 512, 1024, 2048 and 4096 pass.
bool UsableSectorSize(std::uint32_t bytes) { return bytes >= 512 && bytes <= 4096 && IsPowerOfTwo(bytes); }

// Reads `count` sectors from `first`, one at a time (a caller that crosses a disk once in large
// reads keeps these looks at a volume apart from them); false past 64 bits or when one cannot be
// read.
bool ReadSectors(const SectorReader& read, std::uint64_t first, std::uint64_t count, std::uint32_t bytesPerSector,
                 std::vector<std::uint8_t>& out) {
  std::uint64_t bytes = 0;
  std::uint64_t last = 0;
  // An empty reader fails. The checked sum keeps first + i from wrapping inside the loop.
  if (!read || !CheckedMul(count, bytesPerSector, bytes) || !CheckedAdd(first, count, last)) return false;
  out.assign(static_cast<std::size_t>(bytes), 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Sector i lands at byte i * bytesPerSector, e.g. i = 3 with 512-byte sectors fills bytes 1536
    // to 2047.
    if (!read(first + i, std::span<std::uint8_t>(out).subspan(static_cast<std::size_t>(i * bytesPerSector),
                                                            bytesPerSector))) {
      return false;
    }
  }
  // A count of 0 returns true with `out` empty.
  return true;
}

}  // namespace

bool ExfatBootChecksumMatches(ByteSpan region, std::uint32_t bytesPerSector) {
  // Bytes past the twelfth whole sector are ignored.
  if (!UsableSectorSize(bytesPerSector) || region.size() / bytesPerSector < kExfatBootRegionSectors) return false;
  // For 512-byte sectors this is 5632 bytes.
  const std::size_t covered = static_cast<std::size_t>(kExfatChecksummedSectors * bytesPerSector);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < covered; ++i) {
    // The indices are absolute, so these skips fall only in the region's first sector.
    if (i == kExfatVolumeFlags || i == kExfatVolumeFlags + 1 || i == kExfatPercentInUse) continue;
    // A rotate right by one bit, then the byte is added, e.g. a sum of 3 becomes 0x80000001 plus
    // the byte.
    sum = ((sum & 1u) != 0 ? 0x80000000u : 0u) + (sum >> 1) + region[i];
  }
  // The checksum sector holds the value over and over.
  for (std::size_t i = covered; i + 4 <= covered + bytesPerSector; i += 4) {
    // Every 4-byte word of sector 11 must match, which is 128 words for 512-byte sectors.
    if (Le32(region, i) != sum) return false;
  }
  return true;
}

std::uint64_t Fat32BackupOffset(ByteSpan boot) {
  // A result of 0 makes ChooseBootCopy skip the backup read, because the distance is then 0.
  const std::uint64_t at = Le16(boot, kFat32BackupSector);
  return at != 0 && at < Le16(boot, boot_field::kFatReservedSectors) ? at : 0;
}

bool Fat32BootFieldsSound(ByteSpan boot, std::uint32_t bytesPerSector, std::uint64_t sectorsOnDisk) {
  if (!UsableSectorSize(bytesPerSector) || boot.size() < 512) return false;
  if (Le16(boot, boot_field::kBytesPerSector) != bytesPerSector) return false;
  const std::uint64_t sectorsPerCluster = Le8(boot, boot_field::kSectorsPerCluster);
  // A count of 0 fails IsPowerOfTwo.
  if (!IsPowerOfTwo(sectorsPerCluster) || sectorsPerCluster * bytesPerSector > kMaxClusterBytes) return false;
  const std::uint64_t reserved = Le16(boot, boot_field::kFatReservedSectors);
  const std::uint64_t fatCount = Le8(boot, boot_field::kFatCount);
  const std::uint64_t fatSectors = Le32(boot, boot_field::kFat32FatSectors);
  std::uint64_t total = Le32(boot, kFatTotalSectors32);
  if (total == 0) total = Le16(boot, kFatTotalSectors16);
  // A volume longer than the sectors left on the disk fails here, so an image cut short is
  // unsound.
  if (reserved == 0 || fatCount == 0 || fatSectors == 0 || total == 0 || total > sectorsOnDisk) return false;
  // reserved is below 2^16, fatCount below 2^8 and fatSectors below 2^32.
  const std::uint64_t dataStart = reserved + fatCount * fatSectors;  // below 2^41, no overflow
  if (dataStart >= total) return false;
  // Example: a total of 1,000,000, dataStart 8,000 and 8 sectors per cluster give 124,000
  // clusters.
  const std::uint64_t clusters = (total - dataStart) / sectorsPerCluster;
  const std::uint64_t root = Le32(boot, boot_field::kFat32RootCluster);
  // Valid cluster numbers start at 2, so the root must lie in [2, clusters + 2).
  return root >= kFirstCluster && root < clusters + kFirstCluster;
}

bool ExfatBootFieldsSound(ByteSpan boot, std::uint32_t bytesPerSector, std::uint64_t sectorsOnDisk) {
  if (!UsableSectorSize(bytesPerSector) || boot.size() < 512) return false;
  const std::uint64_t sectorShift = Le8(boot, boot_field::kExfatBytesPerSectorShift);
  const std::uint64_t clusterShift = Le8(boot, boot_field::kExfatSectorsPerClusterShift);
  // The shift is bounded before it is used; it must rebuild the given size exactly, e.g. 9 for
  // 512.
  if (sectorShift >= 32 || (std::uint64_t{1} << sectorShift) != bytesPerSector) return false;
  // Example: 9 + 16 = 25 is allowed, while 9 + 17 is rejected.
  if (sectorShift + clusterShift > kMaxClusterBytesLog2) return false;
  const std::uint64_t volumeLength = Le64(boot, boot_field::kExfatVolumeLength);
  const std::uint64_t fatOffset = Le32(boot, boot_field::kExfatFatOffset);
  const std::uint64_t fatLength = Le32(boot, boot_field::kExfatFatLength);
  const std::uint64_t heapOffset = Le32(boot, boot_field::kExfatHeapOffset);
  const std::uint64_t clusterCount = Le32(boot, boot_field::kExfatClusterCount);
  const std::uint64_t root = Le32(boot, boot_field::kExfatRootCluster);
  const std::uint64_t fatCount = Le8(boot, boot_field::kExfatFatCount);
  if (volumeLength == 0 || volumeLength > sectorsOnDisk) return false;
  if (fatCount != 1 && fatCount != 2) return false;
  // The minimum puts the FAT past both 12-sector boot regions.
  if (fatOffset < kExfatMinFatOffset || fatLength == 0 || clusterCount == 0) return false;
  // Every term is below 2^33, so the sums cannot overflow.
  if (fatOffset + fatCount * fatLength > heapOffset) return false;
  // The table holds an entry for every cluster, the two bookkeeping entries included.
  if ((clusterCount + kFirstCluster) * 4 > fatLength * bytesPerSector) return false;
  const std::uint64_t heapSectors = clusterCount << clusterShift;  // below 2^57
  // Comparing against the length that remains, instead of adding, avoids an overflow.
  if (heapOffset > volumeLength || heapSectors > volumeLength - heapOffset) return false;
  return root >= kFirstCluster && root < clusterCount + kFirstCluster;
}

bool BootCopyIsSound(FsKind kind, ByteSpan sector, std::uint64_t at, std::uint64_t first, std::uint32_t bytesPerSector,
                     std::uint64_t deviceSectors, const SectorReader& read) {
  // A volume starting at or past the device's end is never sound.
  if (first >= deviceSectors) return false;
  // Volume lengths are judged against the sectors from the volume's start to the device's end.
  const std::uint64_t onDisk = deviceSectors - first;
  // FAT32 has no checksum, so the fields decide alone.
  if (IsFat32Kind(kind)) return Fat32BootFieldsSound(sector, bytesPerSector, onDisk);
  // Any kind that is neither FAT32 nor exFAT is unsound.
  if (kind != fs_kind::kExfat || !ExfatBootFieldsSound(sector, bytesPerSector, onDisk)) return false;
  std::vector<std::uint8_t> region;
  // The region is read from `at`, so a backup is checked against its own checksum sector.
  return ReadSectors(read, at, kExfatBootRegionSectors, bytesPerSector, region) &&
         ExfatBootChecksumMatches(region, bytesPerSector);
}

std::optional<ChosenBootSector> ChooseBootCopy(FsKind kind, std::uint64_t first, ByteSpan mainSector,
                                               std::uint32_t bytesPerSector, std::uint64_t deviceSectors,
                                               const SectorReader& read, const BootCopyTest& acceptable) {
  // An empty test leaves the main copy unaccepted.
  const bool mainAcceptable = acceptable && acceptable(mainSector, BootCopy::kMain);
  // Copies the sector's bytes, so the result owns them apart from the caller's span.
  auto chosen = [&](ByteSpan sector, BootCopy copy, std::uint64_t at) {
    return ChosenBootSector{std::vector<std::uint8_t>(sector.begin(), sector.end()), copy, at};
  };
  const bool hasBackup = IsFat32Kind(kind) || kind == fs_kind::kExfat;
  // A sound main copy is taken without reading the backup. For kinds that have no backup,
  // acceptance alone is enough.
  if (mainAcceptable && (!hasBackup || BootCopyIsSound(kind, mainSector, first, first, bytesPerSector, deviceSectors, read))) {
    return chosen(mainSector, BootCopy::kMain, first);
  }
  // With an unusable sector size no backup is read, and only the main copy can be returned.
  if (!hasBackup || !UsableSectorSize(bytesPerSector)) {
    return mainAcceptable ? std::optional(chosen(mainSector, BootCopy::kMain, first)) : std::nullopt;
  }

  // A FAT32 main copy that can be read names its backup's place; one that cannot is looked for where
  // the backup usually is.
  std::uint64_t distance = kExfatBackupBootOffset;
  // exFAT looks 12 sectors on. An accepted FAT32 main copy may name no backup (0), which skips the
  // read.
  if (IsFat32Kind(kind)) distance = mainAcceptable ? Fat32BackupOffset(mainSector) : kFat32UsualBackupOffset;
  std::vector<std::uint8_t> backup;
  std::uint64_t backupAt = 0;
  // The backup's sector must lie on the device, and only one sector is read.
  const bool backupRead = distance != 0 && CheckedAdd(first, distance, backupAt) && backupAt < deviceSectors &&
                          ReadSectors(read, backupAt, 1, bytesPerSector, backup);
  const bool backupAcceptable = backupRead && acceptable(backup, BootCopy::kBackup);
  // Passing backupAt as `at` makes exFAT read the backup boot region for its checksum.
  if (backupAcceptable && BootCopyIsSound(kind, backup, backupAt, first, bytesPerSector, deviceSectors, read)) {
    return chosen(backup, BootCopy::kBackup, backupAt);
  }
  // When neither copy is sound, the accepted main copy comes before the accepted backup.
  if (mainAcceptable) return chosen(mainSector, BootCopy::kMain, first);
  if (backupAcceptable) return chosen(backup, BootCopy::kBackup, backupAt);
  return std::nullopt;
}

SectorReader DeviceSectorReader(CKorvaneApp& app, const DeviceRecord& device) {
  // The device is copied into the reader, but the app is held by reference and must outlive it.
  return [&app, device](std::uint64_t sector, std::span<std::uint8_t> out) {
    // The sector size is fetched on each call, and a size of 0 fails the read.
    const std::uint32_t sectorBytes = device.BytesPerSector();
    std::uint64_t position = 0;
    // The byte position is sector * sectorBytes, checked for overflow.
    return sectorBytes != 0 && CheckedMul(sector, sectorBytes, position) && app.ReadBytes(device, position, out);
  };
}

}  // namespace korvane
