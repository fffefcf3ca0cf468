// Recover Partition: a lost region (a whole disk, or what is left of one) may hold volumes whose
// partition entries are gone. The deep scan of such a region tests the first sector of every
// candidate for a boot sector, or for the backup copy a volume keeps of it; at the first volume it
// finds, the region is cut where the volume starts, the volume gets its two roots (its file system and
// its free space) and is mounted, and the rest of the region after the volume becomes a region of its
// own, scanned next by the same loop, never by a nested call.
//
// A backup copy lies after its volume's start (6 sectors for FAT32, 12 for exFAT, at the very end for
// NTFS), so the scan has already passed over part of the volume when it meets one: what it carved
// there belongs to the volume, and a file that runs from before the volume into it can be read back
// only up to the cut.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/core/byte_reader.h"
#include "engine/core/records.h"
#include "engine/volumes/boot_sector_check.h"

namespace korvane {

class CKorvaneApp;

// One scan of a range of a slot: what DeepScan was called with, or the rest of a split region.
struct DeepScanRegion {
  int slot = 0;
  std::uint64_t startOffset = 0;  // sectors from the slot's first sector
  std::uint64_t endOffset = 0;    // the last sector scanned, from the slot's first sector
  FoundItem root;                 // root.item: where the type folders go
};

// A volume met at a sector of a lost region: its boot sector, or the backup copy it keeps of it.
struct FoundVolumeStart {
  std::uint64_t sector = 0;  // where the boot sector was met
  // type = the kind found, first sector (where the volume starts), sector count; in the volume's own
  // sectors of `sectorBytes`, a whole multiple of the region's (a volume of 4096-byte sectors on a
  // disk read in 512-byte ones).
  PartitionEntry entry;
  BpbCopy bpb{};
  std::uint32_t sectorBytes = 0;
};

// Whether the scan of a region looks for volumes: Recover Partition, a lost region (0xFF), an engine
// record of the region (m_pVolume), and a scan root whose parent is the region's "RAW" root with its
// saved parameters.
bool SearchesForVolumes(const CKorvaneApp& app, const DeepScanRegion& region);

// The volume whose boot sector, or backup copy of it, `bytes` is (one sector, read at absolute sector
// `sector`; MatchBootSector of engine/volumes/boot_sector_check.h, `read` reading the same device).
// Nothing when the volume would start before `regionFirst`, the region's first sector (in the
// device's sectors): it cannot be split off a region it does not lie in.
std::optional<FoundVolumeStart> FindVolumeStart(const DeviceRecord& device, std::uint64_t sector, ByteSpan bytes,
                                                std::uint64_t regionFirst, const SectorReader& read);

// Splits the region at a found volume: cuts the region's root where the volume starts (the carved files
// at or past the cut are dropped, those that run into it are cut short; a root left without sectors
// and files goes), adds and mounts the volume's roots, and, when the region goes on after the
// volume's full extent, adds the root of the rest, makes it the mounted slot and sets `rest` to its
// scan. 0, or -1 when a record or an item cannot be made.
std::int64_t SplitLostRegion(CKorvaneApp& app, const DeepScanRegion& region, const FoundVolumeStart& found,
                             std::optional<DeepScanRegion>& rest);

}  // namespace korvane
