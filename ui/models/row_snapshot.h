// Recover Partition keeps a copy of the drive list when the wizard moves on to the scan, so that
// Back shows the disks and the partitions found on them again without searching a second time.
#pragma once

#include <vector>

#include "engine/core/drive_row.h"

namespace korvane::ui {

// The rows rebuilt from a snapshot, in its order: labelled by kind ("Hard Drive %d" for a whole
// disk, "NTFS %d", "FAT32 %d", "EXFAT %d" for partitions, empty for any other kind; the disk and the
// partition counters both start at 0), sized sector count x bytes per sector, no description, and
// unsearched, so that picking a disk searches it again.
std::vector<DriveRow> RowsFromSnapshot(const std::vector<DriveRow>& snapshot);

}  // namespace korvane::ui
