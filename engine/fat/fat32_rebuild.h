// The pure part of the FAT32 geometry rebuild: recognising the first sector of a folder by its "."
// and ".." entries, deriving sectors per cluster and the data start from such folder heads (three,
// two, or one with the old root that names it), estimating the FAT layout that goes with them, and
// recognising the first sector of a FAT copy and of a labelled root folder.
// The search over the disk is CKorvaneApp::RebuildFat32Geometry (engine/fat/fat32_rebuild.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/byte_reader.h"
#include "engine/clusters/content_layout.h"

namespace korvane {

// A folder's first sector: where it lies (relative to the volume's first sector), the cluster
// number its "." entry gives, and its ".." entry's (0 for a folder in the root).
struct FatDirectoryHead {
  std::uint64_t sector = 0;
  std::uint64_t cluster = 0;
  std::uint64_t parent = 0;
};

// The head of the folder whose "." and ".." entries open `sector`, found at relative sector `at`:
// "." and ".." padded with blanks, both with the directory bit, the folder's own cluster at least 2
// and its parent's below `volumeSectors`. nullopt for any other sector.
std::optional<FatDirectoryHead> FatDirectoryHeadAt(ByteSpan sector, std::uint64_t at, std::uint64_t volumeSectors);

// True for the first sector of a FAT root folder that carries a volume label: its first entry is a
// label entry (no cluster, no size, a name of printable bytes).
bool IsLabelledRootStart(ByteSpan sector);

// True when a folder entry among the 32-byte entries of `entries` (up to a 0x00 entry; deleted
// entries count, "." and ".." do not) names `cluster` as its first cluster.
bool FolderEntryNames(ByteSpan entries, std::uint64_t cluster);

// What old folder heads say about the old volume, relative to its first sector.
struct FatHeadGeometry {
  std::uint32_t sectorsPerCluster = 0;
  std::uint64_t dataStart = 0;  // sector of cluster 2
};

// True when the geometry puts the head's cluster exactly at the head's sector and the cluster is
// one of the volume's.
bool HeadFitsGeometry(const FatHeadGeometry& geometry, const FatDirectoryHead& head, std::uint64_t volumeSectors);

// The geometry two heads (in increasing sector order) agree on, or nullopt when they do not:
// clusters must increase with the sectors, the sector distance must be the cluster distance times
// one sectors-per-cluster value (a power of two, 1 to 128), the data start must lie inside the volume
// after at least one reserved sector, and both heads' clusters must exist in the volume.
std::optional<FatHeadGeometry> GeometryFromHeads(const FatDirectoryHead& first, const FatDirectoryHead& second,
                                                 std::uint64_t volumeSectors);
// The same for three heads: the first two agree and the geometry fits the third.
std::optional<FatHeadGeometry> GeometryFromHeads(const FatDirectoryHead& first, const FatDirectoryHead& second,
                                                 const FatDirectoryHead& third, std::uint64_t volumeSectors);

// Collects folder heads in scan order. Add answers the geometry of the first three that agree: a head
// that fits with no two others (a stale copy, a folder image inside a file) does not spoil the heads
// around it, and only the latest kKeep heads are compared. The first kKeep heads are kept for the
// weaker evidence that serves when no three agree.
class FatFolderHeads {
 public:
  static constexpr std::size_t kKeep = 32;
  std::optional<FatHeadGeometry> Add(const FatDirectoryHead& head, std::uint64_t volumeSectors);
  // The first two heads (in scan order) that agree, when no three did.
  std::optional<FatHeadGeometry> TwoAgreeing(std::uint64_t volumeSectors) const;
  const std::vector<FatDirectoryHead>& Earliest() const { return m_earliest; }

 private:
  std::deque<FatDirectoryHead> m_latest;
  std::vector<FatDirectoryHead> m_earliest;
};

// Reads `count` sectors from a relative sector of the volume into `out`; false when they cannot be
// read.
using RelativeSectorReader = VolumeSectorReader;

// One head of a folder in the root and the old root folder that names it: for each FAT32 cluster
// size, the head puts cluster 2 (the root) somewhere; the geometry is the one cluster size whose
// root's first cluster holds a folder entry naming the head's cluster. nullopt when the head is not
// a folder in the root, or no size or more than one size fits.
std::optional<FatHeadGeometry> GeometryFromHeadAndRoot(const FatDirectoryHead& head, std::uint64_t volumeSectors,
                                                       std::uint32_t bytesPerSector, const RelativeSectorReader& read);

// Appends to `probes` (up to kMaxContentProbes in all, one per first cluster) the files that a
// sector of old directory entries lists in use whose type their content can confirm. Only a sector
// that holds well-formed directory entries (a folder's first sector, after "." and "..", or a later
// one) is read; first clusters must be below `clusterLimit`.
void CollectFatContentProbes(ByteSpan sector, std::uint64_t clusterLimit, std::vector<ContentProbe>& probes);

// The FAT32 layout that the content of old files fixes (LayoutFromFileContent), among those the old
// folder heads allow (each fixes where cluster 2 lies for every cluster size) or, without any head,
// those whose data start leaves room for the FATs their cluster size needs and at most
// kMaxFat32Reserved sectors before them. nullopt when none holds or `keepGoing` says stop.
inline constexpr std::uint64_t kMaxFat32Reserved = 8192;
std::optional<FatHeadGeometry> GeometryFromFileContent(const std::vector<ContentProbe>& probes,
                                                       const std::vector<FatDirectoryHead>& heads,
                                                       std::uint64_t volumeSectors, std::uint32_t bytesPerSector,
                                                       const RelativeSectorReader& read,
                                                       const std::function<bool()>& keepGoing);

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

// A chain's first cluster as an old folder lists it, and how many clusters its entry's size takes
// (0 for a folder, whose entry gives no size).
struct OldChainStart {
  std::uint64_t cluster = 0;
  std::uint64_t clusters = 0;
};

// The live files and folders of a folder's 32-byte entries (up to a 0x00 entry; deleted entries,
// ".", "..", long-name parts, labels, empty files and clusters outside [2, tableEntries) left out),
// appended to `out`; the folders' clusters also to `subfolders`.
void ListChainStarts(ByteSpan folder, std::uint64_t clusterBytes, std::uint64_t tableEntries,
                     std::vector<OldChainStart>& out, std::vector<std::uint64_t>& subfolders);

// How a table entry at a chain's first cluster fits what the folder entry says: 1 when it does (an
// end mark for a one-cluster file, a link for a longer one, either for a folder), -1 when it
// contradicts it, 0 for a free entry, which says nothing (a deleted chain, a zeroed sector).
int ScoreChainStart(const OldChainStart& start, std::uint32_t entry, std::uint64_t tableEntries);

// Looks up entry `index` of a table being weighed: nullopt when it is not known (its sector cannot
// be read, is no table in any copy, or was written over by the present file system).
using TableEntryLookup = std::function<std::optional<std::uint32_t>(std::uint64_t index)>;

// How a table agrees with a chain that an old folder lists, followed from its first cluster: 1 when
// the chain ends exactly after the clusters the entry's size takes (a folder's anywhere), -1 when it
// ends elsewhere, runs on too long or leaves the table, 0 when a free or unknown entry leaves it
// open (as ScoreChainStart for the first entry). Chains are followed at most this far.
inline constexpr std::uint64_t kMaxScoredChainClusters = 4096;
int ScoreChain(const OldChainStart& start, const TableEntryLookup& entryAt, std::uint64_t tableEntries);

// Where the copy that a table sector lies in begins (relative, like `at`, the sector's own place),
// told by the sector's links: files mostly take consecutive clusters, so an entry that links to
// cluster v is mostly entry v - 1, which gives the index of the sector's first entry. nullopt when
// fewer than a quarter of its entries agree on one place, or the place would lie before sector 0.
std::optional<std::uint64_t> TableStartFromLinks(ByteSpan sector, std::uint64_t at, std::uint64_t tableEntries);

// FAT32 entries that exist: cluster numbers stop below 0x0FFFFFF7.
inline constexpr std::uint64_t kMaxFat32Entries = 0x0FFFFFF7;

// True for the first sector of a FAT32 table: entry 0 holds a media byte (0xF0, 0xF8 to 0xFF) with
// the rest of its 28 bits set, entry 1 an end-of-chain mark (its two state bits, clean shut-down and
// no disk error, may be clear).
bool IsFat32TableStart(ByteSpan sector);

// True when `sector` reads as a sector of a FAT32 table of `tableEntries` entries whose first entry
// is number `firstIndex`: every entry (its low 28 bits) is free, bad, an end mark or a cluster of
// the table, [2, tableEntries); in the table's first sector entries 0 and 1 hold the media byte and
// an end mark (IsFat32TableStart). False for an empty span.
bool IsFat32TableSector(ByteSpan sector, std::uint64_t firstIndex, std::uint64_t tableEntries);

// Which copy's sector the rebuilt table takes, from the same sector of the first and the second copy
// (an empty span: the copy has none there, or it was written over or cannot be read): the one that
// reads as a table (IsFat32TableSector); when both do and differ, the second when their entries
// mean the same (top bits, end marks), else the one that is not all zeros (a format zeroes), and
// neither when both hold something.
enum class FatCopyChoice : std::uint8_t { kFirst, kSecond, kNeither };
FatCopyChoice ChooseFatSector(ByteSpan first, ByteSpan second, std::uint64_t firstIndex, std::uint64_t tableEntries);

}  // namespace korvane
