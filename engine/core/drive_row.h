// One row of the drive list, as data. The drive page shows the three texts; the wizard reads the slot
// (Undelete, Unformat, Advance Scan) or the whole volume record (Recover Partition).
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/records.h"

namespace korvane {

struct DriveRow {
  std::string text;         // "C:(NTFS)", "Hard drive 0", "FAT32 1", ...
  std::string sizeText;     // FormatSize of the volume or disk
  // Where the row lies as the user knows it: the device or image file and the partition
  // ("/dev/sdb1", "card.img, partition 2"). When the platform cannot say: empty for volumes, the
  // label again for whole disks. Printable text (no control characters).
  std::string description;
  std::string location;     // the same in full (whole paths, sectors), for a tooltip; may be empty
  std::string iconRoot;     // "C:\" for the row's icon
  bool wholeDisk = false;
  std::uint8_t slot = kNoVolume;  // VolumeSlot + 1
  VolumeRecord volume;            // the volume, or the whole disk, this row stands for
};

}  // namespace korvane
