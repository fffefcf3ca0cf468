// Telling a volume's file system from its first sector, registering partitions in slots and keeping
// a copy of each volume's boot sector.
#include <algorithm>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"
#include "engine/core/byte_reader.h"

namespace korvane {

namespace {

constexpr std::size_t kFirstMbrEntry = 0x1BE;
// IsExfatBootSector's answer for a sector that was read but holds no exFAT boot sector.
constexpr std::int32_t kNotExfat = 7;

bool HasBootSignature(ByteSpan boot) { return Le8(boot, boot_field::kSignature) == 0x55 && Le8(boot, boot_field::kSignature + 1) == 0xAA; }

// What FAT and NTFS boot sectors have in common, loosely: the drive list only names the kind; the
// scanners validate the geometry they use.
bool PassesCommonTests(ByteSpan boot) {
  const std::uint16_t bytesPerSector = Le16(boot, 0x0B);
  const std::uint8_t sectorsPerCluster = Le8(boot, 0x0D);
  return (bytesPerSector & 0x1FF) == 0 && (sectorsPerCluster % 2 == 0 || sectorsPerCluster == 1) &&
         Le8(boot, 2) == 0x90;
}

bool LooksLikeMbr(ByteSpan boot) {
  const std::uint8_t bootFlag = Le8(boot, kFirstMbrEntry);
  const std::uint8_t type = Le8(boot, kFirstMbrEntry + 4);
  const std::uint32_t count = Le32(boot, kFirstMbrEntry + 12);
  static constexpr std::uint8_t kTypes[] = {0x01, 0x04, 0x05, 0x06, 0x07, 0x0B, 0x0C, 0x0E, 0x0F, 0x83};
  return (bootFlag == 0 || bootFlag == 0x80) && count != 0 && std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

bool IsExfatHeader(ByteSpan boot) {
  return Le8(boot, 0) == 0xEB && Le8(boot, 1) == 0x76 && Le8(boot, 2) == 0x90 && BytesEqual(boot, 3, "EXFAT   ");
}

bool IsNtfsHeader(ByteSpan boot) { return BytesEqual(boot, 3, "NTFS    "); }

// What the probe takes for a FAT32 boot sector.
bool IsFat32Header(ByteSpan boot) {
  return HasBootSignature(boot) && BytesEqual(boot, 0x52, "FAT32   ") && PassesCommonTests(boot) && Le32(boot, 0x20) != 0;
}

// The copies the probe takes for an exFAT or a FAT32 boot sector, either copy alike.
bool ExfatCopy(ByteSpan boot, BootCopy) { return HasBootSignature(boot) && IsExfatHeader(boot); }
bool Fat32Copy(ByteSpan boot, BootCopy) { return IsFat32Header(boot); }

// FAT keeps a 16-bit total for small volumes and a 32-bit one for larger; the copy carries the
// 16-bit total in the 32-bit field so readers look in one place.
void MergeFatTotals(BootSectorCache& cache) {
  const std::uint16_t total16 = Le16(cache, 0x13);
  const std::uint32_t total32 = Le32(cache, 0x20);
  if (total16 != 0 && total32 <= 0xFFFF) StoreLe16(cache, 0x20, total16);
}

}  // namespace

bool CKorvaneApp::ReadBootSector(int slot, std::uint64_t sector, std::array<std::uint8_t, kBootSectorBytes>& out) {
  if (slot < 0 || slot >= kSlotCount) return false;
  const DeviceRecord& device = m_devices[slot];
  if (!device.IsOpen()) return false;
  std::uint64_t position = 0;
  if (!CheckedMul(sector, device.BytesPerSector(), position) || position >= device.length) return false;
  std::uint32_t got = 0;
  return ReadBounded(position, device, out.data(), static_cast<std::uint32_t>(out.size()), &got);
}

bool CKorvaneApp::ReadChosenBootSector(int slot, std::uint64_t sector, FsKind kind, const BootCopyTest& acceptable,
                                       BootSectorCache& out) {
  if (slot < 0 || slot >= kSlotCount || !m_devices[slot].IsOpen()) return false;
  const DeviceRecord device = m_devices[slot];
  const std::uint32_t sectorBytes = device.BytesPerSector();
  if (sectorBytes < kBootSectorBytes) return false;
  std::vector<std::uint8_t> main(sectorBytes, 0);
  std::uint64_t position = 0;
  const bool mainRead = CheckedMul(sector, sectorBytes, position) && ReadBytes(device, position, main);
  const BootCopyTest test = [&](ByteSpan copy, BootCopy which) {
    return (which == BootCopy::kBackup || mainRead) && acceptable(copy, which);
  };
  const std::optional<ChosenBootSector> chosen =
      ChooseBootCopy(kind, sector, main, sectorBytes, device.length / sectorBytes, DeviceSectorReader(*this, device), test);
  if (!chosen || chosen->sector.size() < kBootSectorBytes) return false;
  std::copy_n(chosen->sector.begin(), kBootSectorBytes, out.begin());
  return true;
}

std::int32_t CKorvaneApp::ProbeVolumeKind(int slot, std::uint64_t* sectorCount) {
  std::array<std::uint8_t, kBootSectorBytes> boot{};
  const bool readable = ReadBootSector(slot, 0, boot);
  const ByteSpan b(boot);
  std::int32_t kind = -1;
  std::uint64_t count = 0;
  if (readable && HasBootSignature(b)) {
    if (LooksLikeMbr(b)) return 0;
    if (IsNtfsHeader(b) && PassesCommonTests(b) && Le64(b, 0x28) != 0) {
      kind = fs_kind::kNtfs;
      count = Le64(b, 0x28);
    } else if (BytesEqual(b, 0x36, "FAT16   ") && PassesCommonTests(b) && Le32(b, 0x20) != 0) {
      kind = fs_kind::kFat16;
      count = Le32(b, 0x20);
    } else if (IsFat32Header(b)) {
      kind = fs_kind::kFat32Lba;
    } else if (IsExfatHeader(b)) {
      kind = fs_kind::kExfat;
    }
  }
  // A FAT32 or exFAT volume is counted by the copy of its boot sector it is read by; one whose main
  // copy is gone is known by its backup.
  BootSectorCache chosen{};
  auto choose = [&](FsKind of, const BootCopyTest& test) { return ReadChosenBootSector(slot, 0, of, test, chosen); };
  if ((kind == fs_kind::kFat32Lba || kind == -1) && choose(fs_kind::kFat32, Fat32Copy)) {
    kind = fs_kind::kFat32Lba;
    count = Le32(chosen, 0x20);
  } else if ((kind == fs_kind::kExfat || kind == -1) && choose(fs_kind::kExfat, ExfatCopy)) {
    kind = fs_kind::kExfat;
    count = Le64(chosen, 0x48);
  }
  if (kind >= 0 && sectorCount != nullptr) *sectorCount = count;
  return kind;
}

std::int32_t CKorvaneApp::IsExfatBootSector(int slot, std::uint64_t sector, std::uint8_t* output512) {
  std::array<std::uint8_t, kBootSectorBytes> boot{};
  if (!ReadBootSector(slot, sector, boot)) return -1;
  if (output512 != nullptr) std::copy(boot.begin(), boot.end(), output512);
  const ByteSpan b(boot);
  const std::uint64_t deviceSector = m_devices[slot].BytesPerSector();
  const std::uint8_t sectorShift = Le8(b, 0x6C);
  const std::uint8_t clusterShift = Le8(b, 0x6D);
  if (sectorShift >= 32 || clusterShift >= 32) return kNotExfat;
  const std::uint64_t clusterBytes = (std::uint64_t{1} << clusterShift) * deviceSector;
  const bool ok = (std::uint64_t{1} << sectorShift) == deviceSector && clusterBytes >= deviceSector &&
                  clusterBytes <= 0x2000000 && Le8(b, 1) == 0x76 && BytesEqual(b, 3, "EXFAT");
  return ok ? fs_kind::kExfat : kNotExfat;
}

std::int32_t CKorvaneApp::RegisterPartition(int slot, PartitionEntry entry) {
  if (slot < 0 || slot >= kMountedSlot) return -1;
  if (!m_partitions[slot]) m_partitions[slot] = std::make_unique<PartitionEntry>();
  const FsKind given = entry.type;
  *m_partitions[slot] = entry;
  if (given == fs_kind::kNtfs && (IsExfatBootSector(slot, entry.firstSector, nullptr) == fs_kind::kExfat ||
                                  SoundExfatBackupStands(slot, entry.firstSector))) {
    m_partitions[slot]->type = fs_kind::kExfat;
  }
  if (m_nScanMode == scan_mode::kAdvanceScan && given != fs_kind::kFat32 && given != fs_kind::kFat32Lba &&
      given != fs_kind::kExfat && given != fs_kind::kNtfs) {
    m_partitions[slot]->type = fs_kind::kRaw;
  }
  if (slot >= m_nPartitionSlots) m_nPartitionSlots = static_cast<std::uint8_t>(slot + 1);
  return 0;
}

namespace {

// The copy FAT32's cache takes: any main copy with the signature; a backup only where a FAT32 boot
// sector stands.
bool Fat32CacheCopy(ByteSpan boot, BootCopy copy) {
  return copy == BootCopy::kMain ? HasBootSignature(boot) : IsFat32Header(boot);
}

// exFAT's cache takes its main copy as it reads (the scan judges it); a backup only where an exFAT
// boot sector stands.
bool ExfatCacheCopy(ByteSpan boot, BootCopy copy) { return copy == BootCopy::kMain || ExfatCopy(boot, copy); }

// Fills a slot's cache from a boot sector read by the caller, keeping `keep` bytes.
void StoreCache(std::unique_ptr<BootSectorCache>& cache, const std::array<std::uint8_t, kBootSectorBytes>& boot,
                std::size_t keep) {
  if (!cache) cache = std::make_unique<BootSectorCache>();
  cache->fill(0);
  std::copy_n(boot.begin(), keep, cache->begin());
}

}  // namespace

int CKorvaneApp::CacheRawBootSector(int slot, std::uint64_t sector) {
  std::array<std::uint8_t, kBootSectorBytes> boot{};
  if (!ReadBootSector(slot, sector, boot)) return 1;
  StoreCache(m_bootSectors[slot], boot, 0);
  return 0;
}

int CKorvaneApp::CacheFat16BootSector(int slot, std::uint64_t sector) {
  std::array<std::uint8_t, kBootSectorBytes> boot{};
  if (!ReadBootSector(slot, sector, boot) || !HasBootSignature(boot)) return 1;
  StoreCache(m_bootSectors[slot], boot, 62);
  MergeFatTotals(*m_bootSectors[slot]);
  return 0;
}

int CKorvaneApp::CacheFat32BootSector(int slot, std::uint64_t sector) {
  std::array<std::uint8_t, kBootSectorBytes> boot{};
  if (!ReadChosenBootSector(slot, sector, fs_kind::kFat32, Fat32CacheCopy, boot)) return 1;
  StoreCache(m_bootSectors[slot], boot, 90);
  MergeFatTotals(*m_bootSectors[slot]);
  return 0;
}

int CKorvaneApp::CacheExfatBootSector(int slot, std::uint64_t sector) {
  std::array<std::uint8_t, kBootSectorBytes> boot{};
  if (!ReadChosenBootSector(slot, sector, fs_kind::kExfat, ExfatCacheCopy, boot)) return 1;
  StoreCache(m_bootSectors[slot], boot, 110);
  return 0;
}

int CKorvaneApp::CacheNtfsBootSector(int slot, std::uint64_t sector) {
  std::array<std::uint8_t, kBootSectorBytes> boot{};
  if (!ReadBootSector(slot, sector, boot)) return 1;
  StoreCache(m_bootSectors[slot], boot, kBootSectorBytes);
  return 0;
}

std::uint8_t CKorvaneApp::ProbeGptPartitionType(int slot, std::uint64_t firstSector) {
  std::array<std::uint8_t, kBootSectorBytes> boot{};
  if (ReadBootSector(slot, firstSector, boot) && HasBootSignature(boot)) {
    const ByteSpan b(boot);
    if (IsNtfsHeader(b)) return fs_kind::kNtfs;
    if (IsExfatHeader(b)) return fs_kind::kExfat;
    if (BytesEqual(b, 0x52, "FAT32   ")) return fs_kind::kFat32Lba;
    if (BytesEqual(b, 0x36, "FAT16   ")) return fs_kind::kFat16;
  }
  // A volume whose main boot sector is gone is named by its backup.
  BootSectorCache backup{};
  const auto backupOnly = [](const BootCopyTest& test) {
    return [test](ByteSpan copy, BootCopy which) { return which == BootCopy::kBackup && test(copy, which); };
  };
  if (ReadChosenBootSector(slot, firstSector, fs_kind::kExfat, backupOnly(ExfatCopy), backup)) return fs_kind::kExfat;
  if (ReadChosenBootSector(slot, firstSector, fs_kind::kFat32, backupOnly(Fat32Copy), backup)) return fs_kind::kFat32Lba;
  return 0;
}

bool CKorvaneApp::SoundExfatBackupStands(int slot, std::uint64_t firstSector) {
  std::array<std::uint8_t, kBootSectorBytes> boot{};
  // A readable NTFS boot sector is the volume's own, whatever an older volume left behind it.
  if (!ReadBootSector(slot, firstSector, boot) || IsNtfsHeader(boot)) return false;
  const DeviceRecord device = m_devices[slot];
  const std::uint32_t sectorBytes = device.BytesPerSector();
  std::uint64_t at = 0;
  std::vector<std::uint8_t> backup(sectorBytes, 0);
  return sectorBytes >= kBootSectorBytes && CheckedAdd(firstSector, kExfatBackupBootOffset, at) &&
         DeviceSectorReader(*this, device)(at, backup) && ExfatCopy(backup, BootCopy::kBackup) &&
         BootCopyIsSound(fs_kind::kExfat, backup, at, firstSector, sectorBytes, device.length / sectorBytes,
                         DeviceSectorReader(*this, device));
}

}  // namespace korvane
