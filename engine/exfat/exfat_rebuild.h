// The pure parts of the exFAT geometry rebuild: what the scan for old directory sectors learns from
// each sector, the cluster size that the folder sizes allow, the search for the cluster heap that
// puts the old folders where their entries say, the geometry and boot-sector image that follow from
// it. The device side is CKorvaneApp::RebuildExfatGeometry (engine/exfat/exfat_rebuild.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/clusters/content_layout.h"
#include "engine/core/byte_reader.h"
#include "engine/core/records.h"
#include "engine/core/rebuild_support.h"

namespace korvane {

// The scan stops at this many live folders; at most this many folder sizes, deleted folders and
// candidate folders are kept.
inline constexpr std::uint32_t kExfatRebuildMaxHits = 20;
inline constexpr std::size_t kExfatRebuildMaxRecorded = 10;
inline constexpr std::size_t kExfatRebuildMaxRoots = 4;
// First clusters below this are the bitmap, the up-case table and the root of a fresh volume.
inline constexpr std::uint64_t kExfatRebuildMinCluster = 5;
// The largest cluster exFAT allows, 32 MiB, in sectors: the bound before any folder is seen. The
// present volume's own cluster size does not bound the old one: a volume formatted with smaller
// clusters than before is the common case.
inline constexpr std::uint64_t kExfatMaxClusterBytes = 32u << 20;
constexpr std::uint64_t ExfatMaxClusterSectors(std::uint32_t bytesPerSector) {
  return bytesPerSector == 0 ? 0 : kExfatMaxClusterBytes / bytesPerSector;
}

// A file whose type its content tells (a picture, an archive, ...): where the old volume had its
// first cluster, and its name and size to check the content against.
using ExfatFileProbe = ContentProbe;

// An old root folder, told by its allocation bitmap and up-case table entries: where its first
// sector lies (absolute) and what the two entries name.
struct ExfatOldRoot {
  std::uint64_t sector = 0;
  std::uint64_t bitmapCluster = 0;
  std::uint64_t bitmapBytes = 0;
  std::uint64_t upcaseCluster = 0;
  std::uint64_t upcaseBytes = 0;
  std::uint32_t upcaseChecksum = 0;
};

// The old root folder whose first 32-byte entries (up to an end entry) hold an allocation bitmap
// entry and an up-case table entry in use, found at absolute `sector`; nullopt for any other sector.
std::optional<ExfatOldRoot> ExfatOldRootAt(ByteSpan sector, std::uint64_t at);

// What the directory-sector scan has learnt.
struct ExfatScanEvidence {
  std::optional<std::uint64_t> firstDirectorySector;  // absolute
  std::optional<std::uint64_t> smallestCluster;       // smallest first cluster of at least 5 met
  std::uint64_t clusterBound = 0;                     // sectors
  std::vector<std::uint64_t> folderSizes;             // sectors
  std::vector<std::uint64_t> deletedFolders;          // first clusters
  std::vector<std::uint64_t> candidates;              // first clusters of live folders
  std::uint32_t hits = 0;
  std::vector<ExfatFileProbe> files;                  // files whose content can be checked
  std::vector<ExfatOldRoot> roots;                    // old root folders met (at most a few)
};

// Takes the sectors of the scan one by one, in order, and keeps the evidence.
class ExfatDirectoryEvidence {
 public:
  // `excluded` holds the present file system's own root (or MFT), which must not be taken for an
  // old directory.
  ExfatDirectoryEvidence(std::uint64_t clusterBound, std::uint32_t bytesPerSector, SectorRange excluded);

  // One sector; an empty span for a sector that could not be read.
  void Add(std::uint64_t sector, ByteSpan bytes);
  // True once enough live folders were met.
  bool Full() const { return m_evidence.hits >= kExfatRebuildMaxHits; }
  // True when the scan may end here, this far into its range, with the evidence it has. When only
  // deleted folders were met, they become the candidates.
  bool StopEarly(std::uint64_t sectorsScanned);
  // At the end of the range: deleted folders serve when no live one was met.
  void Finish();
  const ExfatScanEvidence& Evidence() const { return m_evidence; }

 private:
  void NoteFile(const FoundItem& item);
  void UseDeletedFolders();

  std::uint32_t m_sectorBytes;
  SectorRange m_excluded;
  std::uint8_t m_previousType = 0;  // last entry type of the previous sector when it was valid
  ExfatScanEvidence m_evidence;
};

// The sectors the directory scan reads: from 32 (plus one per 2^23 sectors of the volume) into the
// volume up to 32 GiB into it (counted in 512-byte units, so 8,388,608 sectors of 4096 bytes), and
// never the volume's last sector.
SectorRange ExfatScanRange(std::uint64_t volumeStart, std::uint64_t volumeSectors, std::uint32_t bytesPerSector);

// Sectors scanned before the scan may end early.
inline constexpr std::uint64_t kExfatEarlyStopSectors = 0x80000;

// The cluster size (in sectors) that the folder sizes allow: the largest power of two that divides
// every size and does not pass `bound`; 0 when there is no size or no bound.
std::uint64_t ExfatClusterSizeFromFolders(std::span<const std::uint64_t> folderSizes, std::uint64_t bound);

// The search for the cluster heap: which cluster size 2^k and which cluster number c of the first
// directory sector put the most candidate folders on directory sectors. When no folder at all was
// met, the files whose content can be checked serve instead: the choice that puts the most of them
// on content of their type.
struct ExfatHeapSearch {
  std::uint64_t volumeStart = 0;
  std::uint64_t volumeSectors = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint64_t firstDirectorySector = 0;  // absolute
  std::uint64_t smallestCluster = 0;
  std::uint64_t clusterBound = 0;           // sectors
  std::vector<std::uint64_t> candidates;
  std::vector<ExfatFileProbe> files;        // used only when there are no candidates
};
// Files that must agree before a heap placed by content alone is believed.
inline constexpr std::uint32_t kExfatMinContentScore = 2;
struct ExfatHeapChoice {
  std::uint32_t clusterShift = 0;
  std::uint64_t directoryCluster = 0;
  std::uint32_t score = 0;
  // The next cluster number places every folder as well (folders of two clusters or more, one
  // cluster apart): the folders do not prove the choice.
  bool ambiguous = false;
};
// Reads `count` sectors from an absolute sector into the vector; false when they cannot be read.
using RebuildSectorSource = std::function<bool(std::uint64_t sector, std::uint32_t count, std::vector<std::uint8_t>& out)>;
// The best choice (score 0 when no candidate landed where it should), or nullopt when
// `keepGoing` said stop. At most `maxReads` sectors are read; the best so far then stands.
std::optional<ExfatHeapChoice> SearchExfatHeap(const ExfatHeapSearch& search, const RebuildSectorSource& read,
                                               const std::function<bool()>& keepGoing, std::uint64_t maxReads);

// The old volume's layout: its heap where the choice puts it, a FAT that fits its clusters, and the
// bitmap and up-case clusters that a fresh volume places before its root.
struct ExfatRebuiltGeometry {
  std::uint64_t volumeStart = 0;
  std::uint64_t volumeSectors = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t clusterShift = 0;
  std::uint64_t heap = 0;          // absolute first sector of cluster 2
  std::uint64_t clusterCount = 0;
  std::uint64_t fatLength = 0;     // sectors, whole clusters
  std::uint64_t bitmapClusters = 0;
  std::uint64_t upcaseClusters = 0;
  std::uint64_t fatStart = 0;      // absolute; set once the FAT is found
};
std::optional<ExfatRebuiltGeometry> ExfatGeometryFromChoice(std::uint64_t volumeStart, std::uint64_t volumeSectors,
                                                            std::uint32_t bytesPerSector, std::uint64_t firstDirectorySector,
                                                            const ExfatHeapChoice& choice);

// The boot-sector image of the rebuilt volume, made from zero: the exFAT header, the geometry, both
// shifts and the signature. nullopt when a field does not fit its width or the sector size is not
// one exFAT can state.
std::optional<BootSectorCache> BuildExfatBootImage(const ExfatRebuiltGeometry& geometry);

// The layouts that an old root folder allows, as heap choices whose directory cluster is the root's
// own (its first sector is `root.sector`): a volume of `volumeSectors` from `volumeStart` keeps its
// allocation bitmap from cluster 2 for as many clusters as the bitmap's length names (one bit per
// cluster), its up-case table right after it and its root right after that, as the formatters lay
// them out. Largest clusters first; empty when no cluster size fits.
std::vector<ExfatHeapChoice> ExfatChoicesFromRoot(const ExfatOldRoot& root, std::uint64_t volumeStart,
                                                  std::uint64_t volumeSectors, std::uint32_t bytesPerSector);

// The checksum an up-case table entry keeps of the table's bytes.
std::uint32_t ExfatUpcaseChecksum(ByteSpan table);

// How many of the candidate folders (first clusters; the list ends at one below 2) open a directory
// (their first sector begins with a file entry set, in use or not) where a heap at relative
// `heapOffset` with clusters of `spc` sectors puts them. `read` gives one sector.
std::uint32_t ExfatFoldersInPlace(std::span<const std::uint64_t> candidates, std::uint64_t volumeStart,
                                  std::uint64_t volumeSectors, std::uint64_t heapOffset, std::uint64_t spc,
                                  const RebuildSectorSource& read);

// The heap that old files of known content alone place (LayoutFromFileContent), for a volume of
// `volumeSectors` from `volumeStart` whose folders left no evidence: every cluster size, every heap
// that leaves room after the boot regions for the FAT the cluster count needs, and at most
// kExfatMaxHeapSlack sectors more. The heap is given relative to the volume's start.
inline constexpr std::uint64_t kExfatMaxHeapSlack = 8192;
std::optional<ClusterLayout> ExfatHeapFromFileContent(const std::vector<ExfatFileProbe>& files, std::uint64_t volumeStart,
                                                        std::uint64_t volumeSectors, std::uint32_t bytesPerSector,
                                                        const RebuildSectorSource& read,
                                                        const std::function<bool()>& keepGoing);

// True when `placed` of `listed` candidate folders confirm a layout: at least two (or the only one),
// and more than half of them.
constexpr bool ExfatFoldersConfirm(std::uint64_t placed, std::uint64_t listed) {
  return listed != 0 && placed >= (listed < 2 ? listed : 2) && 2 * placed > listed;
}

// True for the first sector of an old exFAT FAT: the media byte, then seven bytes 0xFF.
bool IsExfatTableStart(ByteSpan sector, std::uint8_t media);

}  // namespace korvane
