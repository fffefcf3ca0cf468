// The units of a volume as content carving sees them: which unit numbers exist, where each lies on the
// device, and which are free. One definition serves the deep scan, which measures a carved file over
// the free units that follow its first one, and the carved-file reader and writer, which read the file
// back by the same rule, so that what is read back is what was measured.
//
// A unit is a cluster of an NTFS, FAT32 or exFAT volume, or one sector of a lost region or a volume
// without a file system the engine reads. Every unit below `limit` lies whole inside the volume and the
// device, and the map answers for every one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/core/records.h"

namespace korvane {

class CKorvaneApp;

enum class UnitMapForm {
  kAllFree,        // lost regions and volumes without a readable file system: every sector counts
  kFatEntries,     // FAT32: a cluster is free when its table entry is 0
  kClusterBitmap,  // NTFS $Bitmap, exFAT allocation bitmap: a cluster is free when its bit is clear
};

struct UnitMap {
  FsKind kind = 0;
  UnitMapForm form = UnitMapForm::kAllFree;
  std::uint32_t bytesPerSector = 0;
  std::uint64_t sectorsPerUnit = 0;
  std::uint64_t unitBytes = 0;
  std::uint64_t firstUnit = 0;   // the lowest unit number: 2 on FAT32 and exFAT, 0 otherwise
  std::uint64_t baseSector = 0;  // absolute device sector of the first unit
  std::uint64_t limit = 0;       // unit numbers below this exist
  std::uint64_t bitmapBias = 0;  // unit number of bit 0 of a cluster bitmap (NTFS 0, exFAT 2)
  std::shared_ptr<const AllocationMap> map;

  bool Exists(std::uint64_t unit) const { return unit >= firstUnit && unit < limit; }
  // A unit that exists and that the map marks free.
  bool IsFree(std::uint64_t unit) const;
  // Absolute device sector of an existing unit (cannot overflow: checked when the map was made).
  std::uint64_t UnitSector(std::uint64_t unit) const { return baseSector + (unit - firstUnit) * sectorsPerUnit; }
  // The unit that holds an absolute sector at or after the base sector.
  std::uint64_t UnitOfSector(std::uint64_t sector) const { return firstUnit + (sector - baseSector) / sectorsPerUnit; }
  bool OnUnitBoundary(std::uint64_t sector) const {
    return sector >= baseSector && (sector - baseSector) % sectorsPerUnit == 0;
  }

  // The first free unit in [from, to), or `to` when there is none. `to` is cut to the limit.
  std::uint64_t NextFree(std::uint64_t from, std::uint64_t to) const;
  // The first unit in [from, to) that is not free, or `to`.
  std::uint64_t FreeRunEnd(std::uint64_t from, std::uint64_t to) const;
  // The free unit that lies `count` free units after `unit` (itself counted as 0, whatever the map
  // says of it), below `to`; nothing when fewer follow.
  std::optional<std::uint64_t> AdvanceFree(std::uint64_t unit, std::uint64_t count, std::uint64_t to) const;
};

// The units of the volume in a slot, by its file-system kind: NTFS clusters from cluster 0, FAT32 and
// exFAT clusters from cluster 2, sectors for lost regions (0xFF), other volumes (0xFE) and FAT16 (whose
// folders the engine does not read). Cluster kinds take their map from the engine's current
// allocation map, which must be in the form the kind needs (FAT entries for FAT32, a bitmap for NTFS
// and exFAT); the unit count is cut to what the map covers. Nothing for a refused kind or geometry, a
// missing or mismatched map, or a device whose sector size differs from the volume's.
std::optional<UnitMap> UnitMapOfSlot(const CKorvaneApp& app, int slot);

// Walks the units of a carved file, or of a scan, in runs of consecutive units: the first unit whatever
// the map says (when asked), then every free unit after it below `end`.
class UnitRunIterator {
 public:
  UnitRunIterator(const UnitMap& units, std::uint64_t first, std::uint64_t end, bool takeFirst);
  // The next run [start, start + count), at most `maxCount` units long (a run cut short goes on in the
  // next call); false when no unit is left.
  bool Next(std::uint64_t maxCount, std::uint64_t& start, std::uint64_t& count);

 private:
  const UnitMap& m_units;
  std::uint64_t m_next;
  std::uint64_t m_end;
  bool m_takeNext;
};

}  // namespace korvane
