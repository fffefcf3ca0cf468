// Recognising the first sector of a volume (FAT, NTFS, exFAT). The platform needs this to tell a
// bare volume from a partition table in sector 0, to find the sector size of an image, and to take
// a disk's heads and sectors per track from its first volume.
#pragma once

#include <cstdint>
#include <span>

namespace korvane::platform {

enum class BootSectorKind { kNone, kFat, kNtfs, kExfat };

struct VolumeBootSector {
  BootSectorKind kind = BootSectorKind::kNone;
  std::uint32_t bytesPerSector = 0;   // FAT/NTFS: the BPB field; exFAT: 1 << its shift
  std::uint16_t heads = 0;            // FAT/NTFS only, as stored (may be implausible)
  std::uint16_t sectorsPerTrack = 0;  // FAT/NTFS only, as stored
};

// Strict enough that the boot code of a partition table does not pass: the 55 AA signature, the
// file-system name for NTFS and exFAT, and a consistent BIOS parameter block for FAT. At least 512
// bytes are needed; shorter input is not a boot sector.
[[nodiscard]] VolumeBootSector RecogniseVolumeBootSector(std::span<const std::uint8_t> sector);

}  // namespace korvane::platform
