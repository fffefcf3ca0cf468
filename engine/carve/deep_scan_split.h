// Recover Partition: a lost region (a whole disk, or what is left of one) may hold volumes whose
// partition entries are gone. The deep scan of such a region tests the first sector of every
// candidate for a boot sector; at the first volume it finds, the region is cut there, the volume gets
// its two roots (its file system and its free space) and is mounted, and the rest of the region after
// the volume becomes a region of its own, scanned next by the same loop, never by a nested call.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/core/byte_reader.h"
#include "engine/core/records.h"

namespace korvane {

class CKorvaneApp;

// One scan of a range of a slot: what DeepScan was called with, or the rest of a split region.
struct DeepScanRegion {
  int slot = 0;
  std::uint64_t startOffset = 0;  // sectors from the slot's first sector
  std::uint64_t endOffset = 0;    // the last sector scanned, from the slot's first sector
  FoundItem root;                 // root.item: where the type folders go
};

// A volume that starts at a sector of a lost region.
struct FoundVolumeStart {
  std::uint64_t sector = 0;
  PartitionEntry entry;  // type = the kind found, first sector, sector count
  BpbCopy bpb{};
};

// Whether the scan of a region looks for volumes: Recover Partition, a lost region (0xFF), an engine
// record of the region (m_pVolume), and a scan root whose parent is the region's "RAW" root with its
// saved parameters.
bool SearchesForVolumes(const CKorvaneApp& app, const DeepScanRegion& region);

// The volume whose boot sector `bytes` (one sector, read at absolute sector `sector`) is: a FAT32, NTFS
// or exFAT boot sector that the validators pass and whose volume fits the device. An NTFS backup boot
// sector (the copy at the end of a volume) starts nothing.
std::optional<FoundVolumeStart> FindVolumeStart(const DeviceRecord& device, std::uint64_t sector, ByteSpan bytes);

// Splits the region at a found volume: cuts the region's root at the volume, adds and mounts the
// volume's roots, and, when the region goes on after the volume's full extent, adds the root of the
// rest, makes it the mounted slot and sets `rest` to its scan. 0, or -1 when a record or an item
// cannot be made.
std::int64_t SplitLostRegion(CKorvaneApp& app, const DeepScanRegion& region, const FoundVolumeStart& found,
                             std::optional<DeepScanRegion>& rest);

}  // namespace korvane
