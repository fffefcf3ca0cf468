// The allocation map a deep scan works from, loaded from the volume itself: the FAT of a FAT32 volume,
// the allocation bitmap of an exFAT volume, the $Bitmap of an NTFS volume. Lost regions and volumes
// without a file system the engine reads have none: every sector of them is scanned.
#pragma once

#include <cstdint>

namespace korvane {

class CKorvaneApp;

// FAT32 entries: a table whose entry 0 (the media mark) is below this was not written by a format.
inline constexpr std::uint32_t kFat32MediaEntryMin = 0x00FFFFF8;

// Frees the engine's current map, then loads the map of the volume in `slot` into it (m_pAllocationMap,
// m_nMapBytes). FAT32: FAT copy 1, or copy 2 when copy 1 cannot be read or its media entry is damaged.
// exFAT: the allocation bitmap the root folder names (the FAT is no map of use: contiguous files keep
// entries of 0 there). NTFS: the value of $Bitmap, read from MFT record 6. Refused maps: a bitmap far
// larger than the volume's clusters. 0, or -1 with no map (nothing read, nothing valid, no memory).
std::int64_t LoadDeepScanMap(CKorvaneApp& app, int slot);

}  // namespace korvane
