// The pure part of the FAT32 geometry rebuild: recognising the first sector of a folder by its "."
// and ".." entries, deriving sectors per cluster and the data start from three such folder heads,
// estimating the FAT layout that goes with them, and recognising the first sector of a FAT copy.
// The search over the disk is CKorvaneApp::RebuildFat32Geometry (engine/fat/fat32_rebuild.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "engine/core/byte_reader.h"

namespace korvane {

// A folder's first sector: where it lies (relative to the volume's first sector) and the cluster
// number its "." entry gives.
struct FatDirectoryHead {
  std::uint64_t sector = 0;
  std::uint64_t cluster = 0;
};

// The cluster of the folder whose "." and ".." entries open `sector`: "." and ".." padded with
// blanks, both with the directory bit, the folder's own cluster at least 2 and its parent's below
// `volumeSectors`. nullopt for any other sector.
std::optional<std::uint64_t> FatDirectoryHeadCluster(ByteSpan sector, std::uint64_t volumeSectors);

// What three folder heads say about the old volume, relative to its first sector.
struct FatHeadGeometry {
  std::uint32_t sectorsPerCluster = 0;
  std::uint64_t dataStart = 0;  // sector of cluster 2
};

// The geometry three heads (in increasing sector order) agree on, or nullopt when they do not:
// clusters must increase with the sectors, every sector distance must be the cluster distance times
// one sectors-per-cluster value (a power of two, 1 to 128), the data start must lie inside the volume
// after at least one reserved sector, and every head's cluster must exist in the volume.
std::optional<FatHeadGeometry> GeometryFromHeads(const FatDirectoryHead& first, const FatDirectoryHead& second,
                                                 const FatDirectoryHead& third, std::uint64_t volumeSectors);

// Collects folder heads in scan order and answers the geometry of the first three that agree. A
// head that fits with no two others (a stale copy, a folder image inside a file) does not spoil the
// heads around it. Only the latest kKeep heads are compared.
class FatHeadTriples {
 public:
  static constexpr std::size_t kKeep = 32;
  std::optional<FatHeadGeometry> Add(const FatDirectoryHead& head, std::uint64_t volumeSectors);

 private:
  std::deque<FatDirectoryHead> m_heads;
};

// The FAT layout estimated from the geometry: the entries the volume needs, the sectors one copy
// needs for them, two copies when they leave at least 32 reserved sectors (else one), and the
// reserved sectors before the first copy. nullopt when no layout leaves a reserved sector or the
// entries pass what FAT32 can number.
struct Fat32Layout {
  std::uint64_t entries = 0;
  std::uint64_t fatSectors = 0;
  std::uint32_t fatCount = 0;
  std::uint64_t reservedSectors = 0;
};
std::optional<Fat32Layout> EstimateFat32Layout(std::uint64_t volumeSectors, const FatHeadGeometry& geometry,
                                               std::uint32_t bytesPerSector);

// FAT32 entries that exist: cluster numbers stop below 0x0FFFFFF7.
inline constexpr std::uint64_t kMaxFat32Entries = 0x0FFFFFF7;

// True for the first sector of a FAT32 table: entry 0 holds a media byte (0xF0, 0xF8 to 0xFF) with
// the rest of its 28 bits set, entry 1 an end-of-chain mark (its two state bits, clean shut-down and
// no disk error, may be clear).
bool IsFat32TableStart(ByteSpan sector);

}  // namespace korvane
