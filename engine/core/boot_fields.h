// Where the fields the engine reads lie in FAT32, exFAT and NTFS boot sectors (byte offsets from the
// sector's start). One table, so that every reader of a boot sector names a field the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::boot_field {

// FAT32 and NTFS share the BIOS parameter block's first fields.
inline constexpr std::size_t kBytesPerSector = 0x0B;     // u16
inline constexpr std::size_t kSectorsPerCluster = 0x0D;  // u8 (NTFS: a count, or a negative power of two)
inline constexpr std::size_t kFatReservedSectors = 0x0E;  // u16
inline constexpr std::size_t kFatCount = 0x10;            // u8
inline constexpr std::size_t kFat32FatSectors = 0x24;     // u32, sectors per FAT
inline constexpr std::size_t kFat32RootCluster = 0x2C;    // u32
inline constexpr std::size_t kNtfsTotalSectors = 0x28;    // u64, the backup boot sector not counted
inline constexpr std::size_t kNtfsMftCluster = 0x30;      // u64

// exFAT.
inline constexpr std::size_t kExfatVolumeLength = 0x48;            // u64, sectors
inline constexpr std::size_t kExfatFatOffset = 0x50;               // u32, sectors
inline constexpr std::size_t kExfatFatLength = 0x54;               // u32, sectors
inline constexpr std::size_t kExfatHeapOffset = 0x58;              // u32, sectors
inline constexpr std::size_t kExfatClusterCount = 0x5C;            // u32
inline constexpr std::size_t kExfatRootCluster = 0x60;             // u32
inline constexpr std::size_t kExfatBytesPerSectorShift = 0x6C;     // u8
inline constexpr std::size_t kExfatSectorsPerClusterShift = 0x6D;  // u8
inline constexpr std::size_t kExfatFatCount = 0x6E;                // u8

// NTFS keeps sectors per cluster (kSectorsPerCluster) as a count up to 128, or as 2^(256 - v) for
// v = 0xF4..0xFF; 0 for anything else, which is no NTFS cluster size.
constexpr std::uint32_t NtfsSectorsPerCluster(std::uint8_t value) {
  if (value >= 1 && value <= 0x80) return value;
  if (value >= 0xF4) return std::uint32_t{1} << (256 - value);
  return 0;
}

// Every boot sector ends in 55 AA here.
inline constexpr std::size_t kSignature = 0x1FE;

}  // namespace korvane::boot_field
