// Drive rows rebuilt from the Recover Partition snapshot.
#include "ui/models/row_snapshot.h"

#include <string>

#include "engine/core/app.h"

namespace korvane::ui {

std::vector<DriveRow> RowsFromSnapshot(const std::vector<DriveRow>& snapshot) {
  std::vector<DriveRow> rows;
  rows.reserve(snapshot.size());
  int disks = 0;
  int partitions = 0;
  for (const DriveRow& saved : snapshot) {
    DriveRow row;
    row.volume = saved.volume;
    row.volume.searched = 0;
    row.slot = saved.slot;
    row.iconRoot = saved.iconRoot;
    // The labels are made anew; where the row lies stays said (a disk label alone would not tell).
    if (!saved.location.empty()) {
      row.description = saved.description;
      row.location = saved.location;
    }
    const FsKind kind = row.volume.partition.type;
    row.wholeDisk = kind == fs_kind::kWholeDisk;
    if (kind == fs_kind::kWholeDisk) {
      row.text = "Hard Drive " + std::to_string(disks++);
    } else if (kind == fs_kind::kNtfs) {
      row.text = "NTFS " + std::to_string(partitions++);
    } else if (IsFat32Kind(kind)) {
      row.text = "FAT32 " + std::to_string(partitions++);
    } else if (kind == fs_kind::kExfat) {
      row.text = "EXFAT " + std::to_string(partitions++);
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(row.volume.partition.sectorCount, std::uint64_t{row.volume.device.BytesPerSector()}, &bytes)) {
      bytes = UINT64_MAX;
    }
    row.sizeText = FormatSize(bytes);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace korvane::ui
