// Which copy of a FAT32 or exFAT volume's boot sector the volume is read by. Both file systems keep a
// second copy a few sectors on: FAT32 where its BPB says (normally 6 sectors on), exFAT its whole boot
// region again 12 sectors on. A copy is sound when every field the scans rely on holds: the tables,
// the data area and the root folder's first cluster inside the volume, the volume inside the disk,
// and for exFAT the checksum of its boot region. The main copy is used when it is sound; else the
// backup when it is sound; else whichever copy the caller accepts, the main one first (a volume cut
// short by the end of its image is sound in neither copy, and is read by its main copy as before).
//
// The drive list, the lost-partition search and the mount all choose through here, so a volume is
// read by the same copy whichever road it is reached by.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/byte_reader.h"
#include "engine/core/records.h"

namespace korvane {

class CKorvaneApp;

// Reads sectors of a device: `out.size()` bytes from an absolute sector. False when they cannot be
// read.
using SectorReader = std::function<bool(std::uint64_t sector, std::span<std::uint8_t> out)>;

// Where exFAT keeps its backup boot region, and how long a boot region is (the checksum sector last).
inline constexpr std::uint64_t kExfatBackupBootOffset = 12;
inline constexpr std::uint64_t kExfatBootRegionSectors = 12;
// Where FAT32 normally keeps its backup boot sector.
inline constexpr std::uint64_t kFat32UsualBackupOffset = 6;

// exFAT's boot checksum: sectors 0 to 10 of a boot region (the volume flags and the percentage in
// use left out, as they change while the volume is used) against the value that fills sector 11.
// False when `region` is shorter than 12 sectors or the sector size is unusable.
[[nodiscard]] bool ExfatBootChecksumMatches(ByteSpan region, std::uint32_t bytesPerSector);

// Where a FAT32 volume keeps its backup boot sector, counted from its first sector: the BPB's field
// when it names one of the reserved sectors, else 0 (the volume names no backup).
[[nodiscard]] std::uint64_t Fat32BackupOffset(ByteSpan boot);

// The fields of a FAT32 or exFAT boot sector that the scans rely on: a sector size of
// `bytesPerSector`, cluster and table sizes that can be used, the tables, the data area and the root
// folder's first cluster inside the volume, and the volume inside the `sectorsOnDisk` sectors that
// lie from its first sector to the disk's end. The exFAT checksum is not looked at here.
[[nodiscard]] bool Fat32BootFieldsSound(ByteSpan boot, std::uint32_t bytesPerSector, std::uint64_t sectorsOnDisk);
[[nodiscard]] bool ExfatBootFieldsSound(ByteSpan boot, std::uint32_t bytesPerSector, std::uint64_t sectorsOnDisk);

enum class BootCopy { kMain, kBackup };

// The caller's own test of a copy: what it needs to take the sector for a boot sector of the kind at
// all. It may ask more of a backup, which is read from a place that holds anything when the volume
// keeps no backup there.
using BootCopyTest = std::function<bool(ByteSpan sector, BootCopy copy)>;

// True when the copy of a boot sector read from absolute sector `at`, for a volume of `kind` that
// starts at absolute sector `first`, is sound: the fields above, and for exFAT the checksum of the
// boot region that starts at `at` (read through `read`).
[[nodiscard]] bool BootCopyIsSound(FsKind kind, ByteSpan sector, std::uint64_t at, std::uint64_t first,
                                   std::uint32_t bytesPerSector, std::uint64_t deviceSectors, const SectorReader& read);

struct ChosenBootSector {
  std::vector<std::uint8_t> sector;  // the chosen copy, one whole sector
  BootCopy copy = BootCopy::kMain;
  std::uint64_t at = 0;              // the absolute sector it was read from
};

// A volume of `kind` (FAT32 0x0B/0x0C or exFAT 0xFD; any other kind has only its main copy) whose
// main boot sector is `mainSector`, read from absolute sector `first` of a device of `deviceSectors`
// sectors of `bytesPerSector` bytes. The chosen copy, or nothing when neither copy passes
// `acceptable`. Reads the backup, and for exFAT the boot region of each copy, through `read`.
[[nodiscard]] std::optional<ChosenBootSector> ChooseBootCopy(FsKind kind, std::uint64_t first, ByteSpan mainSector,
                                                             std::uint32_t bytesPerSector, std::uint64_t deviceSectors,
                                                             const SectorReader& read, const BootCopyTest& acceptable);

// A SectorReader over a device, through the engine's sector reader.
[[nodiscard]] SectorReader DeviceSectorReader(CKorvaneApp& app, const DeviceRecord& device);

}  // namespace korvane
