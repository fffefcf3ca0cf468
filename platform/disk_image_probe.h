// What a disk image does not say outright: its sector size and the heads and sectors per track its
// volumes were made with. Both are read from the image's own structures.
#pragma once

#include <cstdint>

#include "platform/byte_source.h"

namespace korvane::platform {

// 4096 when the image shows 4096-byte sectors, otherwise 512:
// - a GPT header ("EFI PART") at byte 4096 and none at byte 512; or, with neither, a backup
//   header in the last 4096-byte sector and none in the last 512-byte one;
// - sector 0 is a bare FAT or NTFS boot sector saying 4096 bytes per sector, or an exFAT one with
//   a sector shift of 12;
// - sector 0 is an MBR whose first volume's boot sector is found at its first LBA x 4096 and says
//   4096, while there is no boot sector at its first LBA x 512.
[[nodiscard]] std::uint32_t DetectImageSectorSize(ByteSource& source);

struct ChsShape {
  std::uint32_t heads = 0;            // 0: not known
  std::uint32_t sectorsPerTrack = 0;  // 0: not known
};

// The heads and sectors per track written in the boot sector of the disk's first volume (sector 0
// for a bare volume, else the first volume of the partition table), when it is FAT or NTFS and the
// values are plausible (heads 1 to 255, sectors per track 1 to 63). Zeros otherwise.
[[nodiscard]] ChsShape DetectChsShape(ByteSource& source, std::uint32_t sectorSize);

}  // namespace korvane::platform
