// FAT32 and exFAT geometry, allocation-table entries and chain following: the pure part. The engine
// methods that use them (NextCluster, Fat32ClusterToSector, ExfatClusterToSector, ReadFatChain,
// ReadExfatChain, LoadFatAllocationMap) are declared in engine/core/app.h.
//
// Everything here treats the boot sector and the table as hostile: the geometry is validated before
// any scan uses it, chain values are checked against the clusters that exist, and every chain walk
// detects revisits so a cyclic chain in a damaged table ends instead of looping or re-reading data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "engine/core/byte_reader.h"
#include "engine/core/records.h"

namespace korvane {

class CKorvaneApp;

// FAT32 table entries: only the low 28 bits are the entry; the top four bits are reserved and ignored.
inline constexpr std::uint32_t kFat32EntryMask = 0x0FFFFFFF;
inline constexpr std::uint32_t kFat32BadFirst = 0x0FFFFFF0;  // reserved / bad: 0x0FFFFFF0..0x0FFFFFF7
inline constexpr std::uint32_t kFat32EndFirst = 0x0FFFFFF8;  // end of chain: 0x0FFFFFF8..0x0FFFFFFF
// exFAT table entries.
inline constexpr std::uint32_t kExfatBad = 0xFFFFFFF7;
inline constexpr std::uint32_t kExfatEnd = 0xFFFFFFFF;
// Cluster numbers start at 2; 0 and 1 are table bookkeeping.
inline constexpr std::uint64_t kFirstDataCluster = 2;
// NextCluster's and the cluster-to-sector operations' "no answer".
inline constexpr std::uint64_t kNoCluster = ~std::uint64_t{0};

// Chain-read variants: a folder read may span many clusters; a file read stays in the first cluster
// (the file readers follow the chain themselves).
inline constexpr int kChainReadFolder = 1;
inline constexpr int kChainReadFile = 3;

// The largest root folder a scan reads whole; a longer root chain is taken as damaged.
inline constexpr std::uint64_t kMaxRootFolderBytes = 0x25600000;

// Largest cluster either file system allows: exFAT's 32 MiB.
inline constexpr std::uint64_t kMaxClusterBytes = 32ull << 20;

// The geometry of a FAT32 or exFAT volume. Sector positions are relative to the volume's first
// sector unless named absolute. Valid clusters are [2, clusterCount + 2), further limited by the
// entries the table can hold: see UnitCount().
struct FatGeometry {
  FsKind kind = 0;                       // fs_kind::kFat32 (also for 0x0C) or fs_kind::kExfat
  std::uint32_t bytesPerSector = 0;      // 512..4096, a power of two
  std::uint32_t sectorsPerCluster = 0;   // a power of two; up to 65536 for exFAT
  std::uint64_t clusterBytes = 0;        // bytesPerSector x sectorsPerCluster, at most 32 MiB
  std::uint64_t partitionStart = 0;      // absolute first sector of the volume on its device
  std::uint64_t partitionSectors = 0;    // sectors of the volume (from its partition entry)
  std::uint64_t fatStart = 0;            // first sector of FAT copy 0 (FAT32: reserved sectors)
  std::uint64_t fatSectors = 0;          // sectors of one FAT copy
  std::uint32_t fatCount = 0;            // FAT copies
  std::uint64_t dataStart = 0;           // first sector of cluster 2
  std::uint64_t clusterCount = 0;        // data clusters that lie inside the volume
  std::uint64_t fatEntries = 0;          // entries one FAT copy holds (fatSectors x bytesPerSector / 4)
  std::uint64_t rootCluster = 0;         // the root folder's first cluster, as recorded

  bool IsExfat() const { return kind == fs_kind::kExfat; }
  // Cluster numbers that may be indexed: below both the data clusters + 2 and the table's entries.
  std::uint64_t UnitCount() const;
  // True for a cluster number that names a data cluster of this volume.
  bool IsDataCluster(std::uint64_t cluster) const { return cluster >= kFirstDataCluster && cluster < UnitCount(); }
  // Sector of a cluster relative to the volume start; kNoCluster for a cluster that is not data.
  std::uint64_t ClusterSector(std::uint64_t cluster) const;
};

// Reads and validates the geometry of a FAT32 boot sector (fields at their on-disk offsets: bytes per
// sector 0x0B, sectors per cluster 0x0D, reserved sectors 0x0E, FAT count 0x10, FAT size 0x24, root
// cluster 0x2C). Refused (nullopt): bytes per sector not a power of two in 512..4096, sectors per
// cluster 0 or not a power of two, a cluster above 32 MiB, no FAT copy, FAT size 0, FATs that do not
// lie inside the volume, or no data area after them. `partitionSectors` bounds the volume; when 0 the
// boot sector's own total (0x20, or 0x13) is used.
std::optional<FatGeometry> DecodeFat32Geometry(ByteSpan bootSector, std::uint64_t partitionStart,
                                               std::uint64_t partitionSectors);

// The same for an exFAT boot sector (FatOffset 0x50, FatLength 0x54, ClusterHeapOffset 0x58,
// ClusterCount 0x5C, root cluster 0x60, BytesPerSectorShift 0x6C, SectorsPerClusterShift 0x6D,
// NumberOfFats 0x6E). Refused: a sector shift outside 9..12, shifts summing above 25, FatLength 0,
// a FAT outside the volume, a cluster heap that starts inside the FATs or outside the volume, a zero
// cluster count. The cluster count is cut to the clusters that fit in the volume.
std::optional<FatGeometry> DecodeExfatGeometry(ByteSpan bootSector, std::uint64_t partitionStart,
                                               std::uint64_t partitionSectors);

// The validated geometry of the FAT32 (kinds 0x0B, 0x0C) or exFAT volume in a slot, from its cached
// boot sector and its partition entry; nullopt for another kind, a missing slot or a refused geometry.
std::optional<FatGeometry> FatGeometryOfSlot(const CKorvaneApp& app, int slot);

// What one table entry means for the chain that reached it.
enum class ChainStep {
  kNext,    // `next` is the following cluster (a valid data cluster)
  kEnd,     // end-of-chain mark
  kFree,    // FAT32 entry 0: the chain is broken at a free cluster
  kBad,     // reserved or bad-cluster mark
  kBroken,  // a link outside [2, unit count)
};
struct ChainLink {
  ChainStep step = ChainStep::kBroken;
  std::uint64_t next = 0;
};

// Interprets the raw table entry of `cluster`. FAT32: the top four bits are masked off first. exFAT:
// an entry 0 means "no chain recorded", so the next cluster is cluster + 1 (kBroken past the end).
ChainLink InterpretFatEntry(FsKind kind, std::uint32_t entry, std::uint64_t cluster, std::uint64_t unitCount);

// The scan's marks of the clusters live files and folders hold (AllocationMap::liveClusters).
inline bool IsLiveCluster(std::span<const std::uint8_t> marks, std::uint64_t cluster) {
  return cluster / 8 < marks.size() && ((marks[cluster / 8] >> (cluster % 8)) & 1u) != 0;
}
inline void MarkLiveCluster(std::vector<std::uint8_t>& marks, std::uint64_t cluster) {
  if (cluster / 8 < marks.size()) marks[cluster / 8] = static_cast<std::uint8_t>(marks[cluster / 8] | (1u << (cluster % 8)));
}

// A table rebuilt by Unformat: marks the clusters that its entries lead to (map.linkedTo) and, for
// FAT32, those that two or more lead to (map.crossLinked), for the `units` entries that may be
// indexed.
void MarkTableLinks(AllocationMap& map, FsKind kind, std::uint64_t units);

// Records entries [first, end) of the map as lost (map.lostEntries), joining them to the last range
// when they follow it; entries must come in increasing order.
void AddLostEntries(AllocationMap& map, std::uint64_t first, std::uint64_t end);
// True when the entry of `cluster` was recorded as lost.
bool IsLostEntry(const AllocationMap& map, std::uint64_t cluster);
// True when the entry of any cluster of [first, end) was recorded as lost.
bool AnyLostEntry(const AllocationMap& map, std::uint64_t first, std::uint64_t end);

// Whether a cluster (below the map's entries) may hold data of a deleted file or folder, after its
// first cluster. FAT32: its table entry is free and no live file or folder holds it. exFAT: no live
// file or folder holds it and it is not marked bad; before a scan has marked the live clusters, an
// entry that links to no cluster (0, an end mark, a number past the volume) is taken as free.
inline bool IsFreeForDeleted(FsKind kind, const AllocationMap& map, std::uint64_t units, std::uint64_t cluster) {
  const std::uint32_t entry = map.fatEntries[cluster];
  if (IsLiveCluster(map.liveClusters, cluster)) return false;
  if (kind != fs_kind::kExfat) return (entry & kFat32EntryMask) == 0;
  if (!map.liveClusters.empty()) return entry != kExfatBad;
  return entry < kFirstDataCluster || entry >= units;
}

// The clusters of a deleted file or folder follow its first one as the free clusters after it, in
// order: the first cluster after `cluster`, below `units` (and the map's entries), that is free by
// IsFreeForDeleted and that `taken` (what a folder walk has claimed meanwhile) does not refuse.
template <typename Taken>
std::optional<std::uint64_t> NextFreeForDeleted(FsKind kind, const AllocationMap& map, std::uint64_t units,
                                                std::uint64_t cluster, Taken&& taken) {
  units = std::min<std::uint64_t>(units, map.fatEntries.size());
  for (std::uint64_t next = cluster + 1; next < units; ++next) {
    if (IsFreeForDeleted(kind, map, units, next) && !taken(next)) return next;
  }
  return std::nullopt;
}

// A file or subfolder that a folder's entries list: where its data begins, how long it is, and
// whether its clusters are contiguous (exFAT NoFatChain) rather than the free clusters after its first.
struct ListedFile {
  std::uint64_t firstCluster = 0;
  std::uint64_t bytes = 0;
  bool contiguous = false;
};

// Finding where a lost folder goes on. Its chain is gone from the table, but its clusters lie on free
// clusters after its first, in order. A folder grows while files are written into it, so the free
// clusters between two of its clusters hold the data of its files, deleted with it: a file holds its
// first cluster and, by the rule its data is read by, the free clusters after it that its size needs
// (or, when contiguous, its extent). The files listed so far explain the clusters they hold; a
// cluster that continues the folder must explain the rest of the gap before it with the files it
// lists itself (some systems write a file's data before its entry, so a folder cluster follows the
// data of the files it lists). The walker hands in every free cluster after the folder's last one, in
// increasing order.
class LostFolderClusters {
 public:
  explicit LostFolderClusters(std::uint64_t clusterBytes) : m_clusterBytes(clusterBytes) {}

  // A file or subfolder the folder's clusters list (at least one cluster is held).
  void Add(const ListedFile& file);
  // Whether the next free cluster, `cluster`, is held by a file added so far. Clusters must come in
  // increasing order, every free one: a file whose first cluster is not among them holds nothing.
  bool Held(std::uint64_t cluster);
  // The free cluster last handed to Held, not held and not the folder's own, joins the gap before
  // the folder's next cluster.
  void AddToGap(std::uint64_t cluster);
  std::size_t GapSize() const { return m_gap.size(); }
  // Whether the files a candidate cluster lists hold every cluster of the gap (an empty gap always).
  bool Explains(std::span<const ListedFile> files) const;
  // The candidate was taken as the folder's next cluster: its files are added, the gap is closed.
  void Accept(std::span<const ListedFile> files);

 private:
  struct Pending {
    ListedFile file;
    std::uint64_t clusters = 0;
    bool operator>(const Pending& other) const { return file.firstCluster > other.file.firstCluster; }
  };
  struct GapCluster {
    std::uint64_t cluster = 0;
    std::uint64_t rank = 0;  // its place among the free clusters handed in
  };
  std::uint64_t Clusters(std::uint64_t bytes) const;

  std::uint64_t m_clusterBytes;
  std::vector<Pending> m_pending;          // a min-heap by first cluster
  std::uint64_t m_freeSeen = 0;            // free clusters handed in so far
  std::uint64_t m_heldUntilFree = 0;       // free clusters whose rank is below this are held
  std::uint64_t m_heldThroughCluster = 0;  // clusters up to this one are held (contiguous files)
  std::vector<GapCluster> m_gap;           // in increasing order
};

// What a folder walk finds in a free cluster it looks at for a lost folder's next cluster.
enum class LostClusterProbe {
  kContinues,     // entries that carry the folder on; the files they list are given
  kOther,         // anything else: data, or the entries of another folder
  kNeverWritten,  // its first sector holds only zeros: nothing was written here, so no folder goes on here or beyond
  kUnreadable,
};
// A gap of this many free clusters, none of them explained, ends the search: each costs a read, and
// a folder whose last cluster happens to be full must not make the walk read all the free space
// after it. Systems that write an entry before the file's data leave no gap at all; one that writes
// the data first leaves the data of one folder cluster's files.
inline constexpr std::size_t kMaxLostFolderGap = 4096;

// The next cluster of a lost folder after `last`: the first free cluster (by the deleted-data rule)
// that its files do not hold, that `taken` (what the walk claimed) does not refuse, that `probe`
// finds to continue the folder, and whose listed files explain the gap of free clusters before it.
// `probe(cluster, files)` reads the cluster and fills `files` for kContinues.
template <typename Taken, typename Probe>
std::optional<std::uint64_t> FindLostFolderCluster(FsKind kind, const AllocationMap& map, std::uint64_t units,
                                                   std::uint64_t last, LostFolderClusters& clusters, Taken&& taken,
                                                   Probe&& probe, std::vector<ListedFile>& files) {
  std::uint64_t cursor = last;
  std::optional<std::uint64_t> next;
  while ((next = NextFreeForDeleted(kind, map, units, cursor, [](std::uint64_t) { return false; }))) {
    cursor = *next;
    if (clusters.Held(cursor) || taken(cursor)) continue;
    files.clear();
    const LostClusterProbe found = probe(cursor, files);
    if (found == LostClusterProbe::kNeverWritten || found == LostClusterProbe::kUnreadable) return std::nullopt;
    if (found == LostClusterProbe::kContinues && clusters.Explains(files)) return cursor;
    clusters.AddToGap(cursor);
    if (clusters.GapSize() >= kMaxLostFolderGap) return std::nullopt;
  }
  return std::nullopt;
}

// Remembers the clusters a chain walk has visited, so that a revisit (a cycle) is seen at once.
// Cheap for the short chains of folders; grows with the chain.
class ChainVisits {
 public:
  // False when the cluster was visited before.
  bool Visit(std::uint64_t cluster);
  std::size_t Count() const { return m_count; }

 private:
  static constexpr std::size_t kInline = 32;
  std::uint64_t m_inline[kInline] = {};
  std::size_t m_count = 0;
  std::unordered_set<std::uint64_t> m_more;
};

// How a walk through the in-memory table ended.
enum class ChainEnd {
  kEndMark,  // reached an end-of-chain mark: the chain is whole
  kBroken,   // free entry (FAT32), bad mark, link out of range, or a revisited cluster
  kCapped,   // reached `maxClusters`
};
struct ChainWalk {
  std::uint64_t clusters = 0;  // distinct clusters visited, the first one included
  ChainEnd end = ChainEnd::kBroken;
};

// Follows a chain in an in-memory table from `first`, calling `visit(cluster)` for each distinct
// cluster in order (first included) until an end mark, a broken link, a revisit or `maxClusters`.
// `first` must be a data cluster (else nothing is visited and the walk is broken). The visitor may
// return false to stop early (the walk then counts as capped).
template <typename Visitor>
ChainWalk WalkFatChain(FsKind kind, std::span<const std::uint32_t> table, std::uint64_t unitCount,
                       std::uint64_t first, std::uint64_t maxClusters, Visitor&& visit) {
  ChainWalk walk;
  if (unitCount > table.size()) unitCount = table.size();
  if (first < kFirstDataCluster || first >= unitCount) return walk;
  ChainVisits visits;
  std::uint64_t cluster = first;
  while (true) {
    if (walk.clusters >= maxClusters) {
      walk.end = ChainEnd::kCapped;
      return walk;
    }
    if (!visits.Visit(cluster)) {
      walk.end = ChainEnd::kBroken;
      return walk;
    }
    ++walk.clusters;
    if (!visit(cluster)) {
      walk.end = ChainEnd::kCapped;
      return walk;
    }
    const ChainLink link = InterpretFatEntry(kind, table[cluster], cluster, unitCount);
    if (link.step == ChainStep::kEnd) {
      walk.end = ChainEnd::kEndMark;
      return walk;
    }
    if (link.step != ChainStep::kNext) {
      walk.end = ChainEnd::kBroken;
      return walk;
    }
    cluster = link.next;
  }
}

// Counts the distinct clusters of a chain (see WalkFatChain).
inline ChainWalk CountFatChain(FsKind kind, std::span<const std::uint32_t> table, std::uint64_t unitCount,
                               std::uint64_t first, std::uint64_t maxClusters) {
  return WalkFatChain(kind, table, unitCount, first, maxClusters, [](std::uint64_t) { return true; });
}

}  // namespace korvane
