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
  std::string description;  // empty for volumes; the disk's text for whole-disk rows
  std::string iconRoot;     // "C:\" for the row's icon
  bool wholeDisk = false;
  std::uint8_t slot = kNoVolume;  // VolumeSlot + 1
  VolumeRecord volume;            // the volume, or the whole disk, this row stands for
};

}  // namespace korvane
