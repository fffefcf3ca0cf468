// The exFAT geometry rebuild of the "Unformat" mode. Three outcomes: the volume is no longer exFAT
// but its backup boot sector still is (adopted as it stands); the volume is exFAT and nothing calls
// its boot sector into question (adopted); or the old geometry is rebuilt from the directory sectors
// the format left behind: the cluster size is the largest power of two that divides every old
// folder's size, and the cluster heap is placed where the most old folders land on directory
// sectors (or, when no folder entry survived, where files whose content tells their type land on
// that content). A rebuilt or adopted backup geometry is mounted as the synthetic volume of the
// mounted slot.
#include "engine/exfat/exfat_rebuild.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <numeric>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"
#include "engine/exfat/exfat_entry_set.h"
#include "engine/clusters/fat_chain.h"
#include "filetype/file_type_code.h"
#include "filetype/identify.h"

namespace korvane {

namespace {

// Boot-sector fields: exFAT, and what FAT32 and NTFS give for the exclusion range and the media byte.
constexpr std::size_t kExfatPartitionOffset = 0x40;
constexpr std::size_t kMediaByte = 0x15;

// The backup boot sector of an exFAT volume.
constexpr std::uint64_t kBackupBootSector = 12;
// Records of the present MFT that may hold its root and must not be taken for an old directory.
constexpr std::uint64_t kExcludedMftRecords = 32;
// The up-case table a fresh volume writes, in bytes.
constexpr std::uint64_t kUpcaseTableBytes = 0x16CC;
constexpr std::uint64_t kDefaultMediaByte = 0xF8;
// The scan covers at most this far into the volume: (0x2000000 / bytes per sector) x 1024 sectors.
constexpr std::uint64_t kScanSpanNumerator = 0x2000000;
constexpr std::uint64_t kScanSpanFactor = 1024;
// Reads of the cluster-heap search, and sectors of the FAT search, at most.
constexpr std::uint64_t kMaxHeapSearchReads = 1u << 18;
constexpr std::uint64_t kMaxFatSearchSectors = 1u << 20;
constexpr std::uint64_t kFatEntryBytes = 4;
// The up-case table entry keeps the table's checksum at this offset.
constexpr std::size_t kExfatUpcaseChecksumOffset = 0x04;
// An allocation bitmap or up-case table entry claiming more than these is no old root's.
constexpr std::uint64_t kMaxExfatBitmapBytes = 512u << 20;
constexpr std::uint64_t kMaxExfatUpcaseBytes = 1u << 20;
// The old volume may have ended a little before the space the volume has now (another partition
// size, a formatter that left the last sectors out): its bitmap may be this much shorter.
constexpr std::uint64_t kExfatBitmapSlackBytes = 64;

// True for a sector that opens a directory: a file entry set, in use or not, first.
bool OpensExfatDirectory(ByteSpan sector) {
  if (sector.empty()) return false;
  const std::uint8_t type = sector[0];
  return (type == exfat_entry::kFile || type == (exfat_entry::kFile & ~exfat_entry::kInUse)) &&
         ValidateExfatEntrySet(sector, 0) != 0;
}

// The sectors that may hold the present file system's own root folder (or MFT), which must not be
// taken for an old directory.
SectorRange ExcludedRange(FsKind kind, ByteSpan boot, std::uint64_t start, std::uint32_t bps) {
  SectorRange range;
  auto upTo = [&](std::uint64_t relativeLast) {
    range.first = 0;
    std::uint64_t last = 0;
    range.end = CheckedAdd(start, relativeLast, last) && last < UINT64_MAX ? last + 1 : UINT64_MAX;
  };
  if (kind == fs_kind::kExfat) {
    const std::uint8_t shift = Le8(boot, boot_field::kExfatSectorsPerClusterShift);
    const std::uint64_t root = std::max<std::uint64_t>(Le32(boot, boot_field::kExfatRootCluster), kFirstDataCluster);
    if (shift < 32) upTo(Le32(boot, boot_field::kExfatHeapOffset) + ((root - kFirstDataCluster) << shift));
  } else if (IsFat32Kind(kind)) {
    const std::uint64_t root = std::max<std::uint64_t>(Le32(boot, boot_field::kFat32RootCluster), kFirstDataCluster);
    upTo(Le16(boot, boot_field::kFatReservedSectors) + static_cast<std::uint64_t>(Le8(boot, boot_field::kFatCount)) * Le32(boot, boot_field::kFat32FatSectors) +
         (root - kFirstDataCluster) * Le8(boot, boot_field::kSectorsPerCluster));
  } else if (kind == fs_kind::kNtfs) {
    const std::uint64_t spc = boot_field::NtfsSectorsPerCluster(Le8(boot, boot_field::kSectorsPerCluster));
    std::uint64_t offset = 0;
    std::uint64_t mft = 0;
    if (spc == 0 || !CheckedMul(Le64(boot, boot_field::kNtfsMftCluster), spc, offset) || !CheckedAdd(start, offset, mft)) return {};
    std::array<std::uint8_t, kBootSectorBytes> copy{};
    std::copy(boot.begin(), boot.begin() + std::min(boot.size(), copy.size()), copy.begin());
    const std::uint64_t recordSectors = NtfsFileRecordSize(copy.data()) / bps;
    range.first = mft;
    std::uint64_t last = 0;
    range.end = CheckedAdd(mft, kExcludedMftRecords * recordSectors, last) && last < UINT64_MAX ? last + 1 : UINT64_MAX;
  }
  return range;
}

}  // namespace

// ---- The directory-sector scan ---------------------------------------------------------------------

ExfatDirectoryEvidence::ExfatDirectoryEvidence(std::uint64_t clusterBound, std::uint32_t bytesPerSector,
                                               SectorRange excluded)
    : m_sectorBytes(bytesPerSector), m_excluded(excluded) {
  m_evidence.clusterBound = clusterBound;
}

void ExfatDirectoryEvidence::Add(std::uint64_t sector, ByteSpan bytes) {
  const std::uint8_t previous = m_previousType;
  m_previousType = 0;
  if (m_sectorBytes == 0 || bytes.size() < kExfatGrammarEntries * kExfatEntryBytes) return;
  ExfatScanEvidence& e = m_evidence;
  if (e.roots.size() < kExfatRebuildMaxRoots) {
    if (const std::optional<ExfatOldRoot> root = ExfatOldRootAt(bytes, sector)) e.roots.push_back(*root);
  }
  if (ValidateExfatEntrySet(bytes, previous) == 0) return;
  if (!e.firstDirectorySector && previous == 0 && !m_excluded.Contains(sector)) e.firstDirectorySector = sector;

  for (std::size_t offset = 0; offset + kExfatEntryBytes <= bytes.size() && !Full();) {
    if (bytes[offset] == exfat_entry::kEndOfDirectory) break;
    FoundItem item;
    const std::int64_t used = DecodeExfatEntrySet(bytes.subspan(offset), &item);
    if (used <= 0) break;
    offset += static_cast<std::size_t>(used) * kExfatEntryBytes;
    if (item.start >= kExfatRebuildMinCluster && (!e.smallestCluster || item.start < *e.smallestCluster)) {
      e.smallestCluster = item.start;
    }
    if (item.kind == item_kind::kFile) {
      NoteFile(item);
      continue;
    }
    if (item.kind != item_kind::kFolder) continue;
    const bool wholeSectors = item.size != 0 && item.size % m_sectorBytes == 0;
    if (wholeSectors) {
      const std::uint64_t sectors = item.size / m_sectorBytes;
      if (sectors < e.clusterBound) e.clusterBound = sectors;
      if (e.folderSizes.size() < kExfatRebuildMaxRecorded) e.folderSizes.push_back(sectors);
    }
    if (item.status == item_status::kDeletedFolder) {
      if (e.deletedFolders.size() < kExfatRebuildMaxRecorded) e.deletedFolders.push_back(item.start);
    } else if (item.start >= kExfatRebuildMinCluster) {
      ++e.hits;
      if (e.candidates.size() < kExfatRebuildMaxRecorded) {
        e.candidates.push_back(item.start);
      } else {
        e.candidates.back() = item.start;
      }
    }
  }
  m_previousType = bytes[bytes.size() - kExfatEntryBytes];
}

bool ExfatDirectoryEvidence::StopEarly(std::uint64_t sectorsScanned) {
  const ExfatScanEvidence& e = m_evidence;
  if (sectorsScanned < kExfatEarlyStopSectors || e.folderSizes.empty() || !e.firstDirectorySector || !e.smallestCluster) {
    return false;
  }
  if (e.hits != 0) return true;
  if (e.deletedFolders.empty()) return false;
  UseDeletedFolders();
  return true;
}

void ExfatDirectoryEvidence::Finish() {
  if (m_evidence.hits == 0 && !m_evidence.deletedFolders.empty()) UseDeletedFolders();
}

void ExfatDirectoryEvidence::NoteFile(const FoundItem& item) {
  std::vector<ExfatFileProbe>& files = m_evidence.files;
  if (files.size() >= kExfatRebuildMaxRecorded || item.start < kExfatRebuildMinCluster || item.size == 0) return;
  // A deleted file's clusters may hold another file's data by now.
  if (item.status != item_status::kLive) return;
  // Only a type whose first bytes can confirm it is evidence: text, names without an extension and
  // types accepted unseen fit anything.
  if (!IsContentCheckable(item.name)) return;
  files.push_back({item.start, item.size, item.name});
}

void ExfatDirectoryEvidence::UseDeletedFolders() {
  m_evidence.candidates = m_evidence.deletedFolders;
  m_evidence.hits = static_cast<std::uint32_t>(m_evidence.candidates.size());
}

SectorRange ExfatScanRange(std::uint64_t volumeStart, std::uint64_t volumeSectors, std::uint32_t bytesPerSector) {
  SectorRange range;
  if (bytesPerSector == 0 || volumeSectors == 0 || volumeStart > UINT64_MAX - volumeSectors) return range;
  range.first = volumeStart + 0x20 + (volumeSectors >> 23);
  const std::uint64_t last = volumeStart + volumeSectors - 1;
  if (!CheckedAdd(volumeStart, (kScanSpanNumerator / bytesPerSector) * kScanSpanFactor, range.end) || range.end > last) {
    range.end = last;
  }
  return range;
}

std::uint64_t ExfatClusterSizeFromFolders(std::span<const std::uint64_t> folderSizes, std::uint64_t bound) {
  if (folderSizes.empty() || bound == 0) return 0;
  std::uint64_t divisor = 0;
  for (const std::uint64_t size : folderSizes) divisor = std::gcd(divisor, size);
  if (divisor == 0) return 0;
  // A cluster is a power of two and every folder is whole clusters: the largest power of two that
  // divides them all, no larger than the bound.
  std::uint64_t size = divisor & (~divisor + 1);
  while (size > bound) size >>= 1;
  return size;
}

// ---- The cluster-heap search -----------------------------------------------------------------------

std::optional<ExfatHeapChoice> SearchExfatHeap(const ExfatHeapSearch& s, const RebuildSectorSource& read,
                                               const std::function<bool()>& keepGoing, std::uint64_t maxReads) {
  ExfatHeapChoice best;
  const std::uint64_t bps = s.bytesPerSector;
  const bool byContent = s.candidates.empty();
  if (bps == 0 || s.volumeSectors == 0 || s.volumeSectors > kMaxRebuildSectors || s.firstDirectorySector < s.volumeStart ||
      s.firstDirectorySector - s.volumeStart >= s.volumeSectors || (byContent && s.files.empty())) {
    return best;
  }
  const std::uint64_t start = s.volumeStart;
  const std::uint64_t n = s.volumeSectors;
  const std::uint64_t dirOffset = s.firstDirectorySector - start;  // sectors from the volume's start
  std::size_t listed = std::min(byContent ? s.files.size() : s.candidates.size(), kExfatRebuildMaxRecorded);

  // The first directory's cluster c lies below every cluster the entries name. A smallest cluster
  // that 1-sector clusters would not even leave room for (bitmap and up-case table before it) may
  // be damage: the bound is then raised towards that room, as far as the first directory sector
  // allows, but never lowered below what was seen.
  std::uint64_t smallest = s.smallestCluster;
  const std::uint64_t roomClusters = CeilDiv(CeilDiv(n, 8), bps) + CeilDiv(kUpcaseTableBytes, bps) + 2;
  if (smallest < roomClusters) {
    const std::uint64_t fatSectors = CeilDiv((n + 2) * kFatEntryBytes, bps);
    const std::uint64_t before = kBackupBootSector + fatSectors;
    smallest = std::max(smallest, std::min(roomClusters, dirOffset > before ? dirOffset - before : 0));
  }

  std::vector<std::uint8_t> sector;
  std::uint64_t reads = 0;
  // Folders: how many candidates land on a sector that opens a directory (a file entry set first).
  auto scoreFolders = [&](std::uint64_t heapOffset, std::uint64_t spc) -> std::optional<std::uint32_t> {
    std::uint32_t score = 0;
    for (std::size_t i = 0; i < listed; ++i) {
      const std::uint64_t candidate = s.candidates[i];
      if (candidate < kFirstDataCluster) {
        listed = i;  // the list ends here, for every later choice too
        break;
      }
      std::uint64_t offset = 0;
      std::uint64_t relative = 0;
      if (!CheckedMul(candidate - kFirstDataCluster, spc, offset) || !CheckedAdd(heapOffset, offset, relative) ||
          relative >= n - 1) {
        break;
      }
      if (reads >= maxReads) return std::nullopt;
      ++reads;
      if (read(start + relative, 1, sector) && OpensExfatDirectory(sector)) ++score;
    }
    return score;
  };
  // Files: how many land on content of their own type (two sectors read, within the cluster).
  auto scoreFiles = [&](std::uint64_t heapOffset, std::uint64_t spc) -> std::optional<std::uint32_t> {
    std::uint32_t score = 0;
    const std::uint32_t count = spc >= 2 ? 2 : 1;
    for (std::size_t i = 0; i < listed; ++i) {
      const ExfatFileProbe& file = s.files[i];
      std::uint64_t offset = 0;
      std::uint64_t relative = 0;
      if (file.cluster < kFirstDataCluster || !CheckedMul(file.cluster - kFirstDataCluster, spc, offset) ||
          !CheckedAdd(heapOffset, offset, relative) || relative >= n - count) {
        continue;
      }
      if (reads >= maxReads) return std::nullopt;
      ++reads;
      if (!read(start + relative, count, sector) || sector.empty()) continue;
      if (filetype::VerifyCandidateContent(file.name, file.size, sector) == 1) ++score;
    }
    return score;
  };
  // The first directory's cluster is looked for below the smallest cluster the entries name. That
  // is only likely, not certain (the first directory left may continue a folder whose files lie
  // before it), so when no choice there puts every candidate in place the search goes on above it,
  // up to where the heap would leave no room for the FAT. A choice from above must place at least
  // two candidates, a majority of them, and more than the best below.
  ExfatHeapChoice above;
  for (const bool belowSmallest : {true, false}) {
    ExfatHeapChoice& chosen = belowSmallest ? best : above;
    for (int k = 16; k >= 0; --k) {
      const std::uint64_t spc = std::uint64_t{1} << k;
      if (spc > s.clusterBound) continue;
      for (std::uint64_t c = belowSmallest ? 4 : std::max<std::uint64_t>(4, smallest);
           !belowSmallest || c < smallest; ++c) {
        if (!keepGoing()) return std::nullopt;
        // The heap moves towards the volume's start as c grows; once it leaves no room for the boot
        // region and the FAT before it, no larger c can either.
        const std::uint64_t back = (c - kFirstDataCluster) << k;
        if (back > dirOffset) break;
        const std::uint64_t heapOffset = dirOffset - back;
        const std::uint64_t clusters = (n - heapOffset) / spc;
        const std::uint64_t fatRoom = CeilDiv(CeilDiv((clusters + 2) * kFatEntryBytes, bps), spc) * spc;
        if (heapOffset < kBackupBootSector + fatRoom) break;
        const std::uint64_t clusterBytes = spc * bps;
        if (c < CeilDiv(CeilDiv(clusters, 8), clusterBytes) + CeilDiv(kUpcaseTableBytes, clusterBytes) + 2) continue;
        if (clusters < 3 || c > clusters - 3) break;

        const std::optional<std::uint32_t> score = byContent ? scoreFiles(heapOffset, spc) : scoreFolders(heapOffset, spc);
        if (!score.has_value()) break;  // the read cap is reached
        if (*score > chosen.score) {
          chosen = {static_cast<std::uint32_t>(k), c, *score};
        } else if (chosen.score == listed && *score == listed) {
          // A folder of two clusters or more opens a directory at its second cluster as well: the
          // heaps a cluster apart that both place every folder cannot be told apart by the folders.
          chosen.ambiguous = true;
        }
        if (chosen.score == listed && (chosen.ambiguous || c != chosen.directoryCluster)) break;
      }
      if (chosen.score == listed || reads >= maxReads) break;
    }
    if (best.score == listed || reads >= maxReads) return best;
  }
  const bool aboveHolds = above.score >= 2 && 2 * std::uint64_t{above.score} > listed && above.score > best.score;
  return aboveHolds ? above : best;
}

std::optional<ExfatOldRoot> ExfatOldRootAt(ByteSpan sector, std::uint64_t at) {
  std::optional<std::uint64_t> bitmapCluster;
  std::optional<std::uint64_t> upcaseCluster;
  ExfatOldRoot root;
  root.sector = at;
  for (std::size_t offset = 0; offset + kExfatEntryBytes <= sector.size(); offset += kExfatEntryBytes) {
    const ByteSpan entry = sector.subspan(offset, kExfatEntryBytes);
    const std::uint8_t type = Le8(entry, 0);
    if (type == exfat_entry::kEndOfDirectory) break;
    // The first bitmap entry is the first FAT's (a volume with two FATs has a second one).
    if (type == exfat_entry::kBitmap && !bitmapCluster) {
      bitmapCluster = Le32(entry, kExfatFirstClusterOffset);
      root.bitmapBytes = Le64(entry, kExfatDataLengthOffset);
    } else if (type == exfat_entry::kUpcase && !upcaseCluster) {
      upcaseCluster = Le32(entry, kExfatFirstClusterOffset);
      root.upcaseBytes = Le64(entry, kExfatDataLengthOffset);
      root.upcaseChecksum = Le32(entry, kExfatUpcaseChecksumOffset);
    }
  }
  if (!bitmapCluster || !upcaseCluster || *bitmapCluster < kFirstDataCluster || *upcaseCluster <= *bitmapCluster ||
      root.bitmapBytes == 0 || root.upcaseBytes == 0 || root.bitmapBytes > kMaxExfatBitmapBytes ||
      root.upcaseBytes > kMaxExfatUpcaseBytes) {
    return std::nullopt;
  }
  root.bitmapCluster = *bitmapCluster;
  root.upcaseCluster = *upcaseCluster;
  return root;
}

std::vector<ExfatHeapChoice> ExfatChoicesFromRoot(const ExfatOldRoot& root, std::uint64_t volumeStart,
                                                  std::uint64_t volumeSectors, std::uint32_t bytesPerSector) {
  std::vector<ExfatHeapChoice> choices;
  if (bytesPerSector == 0 || root.sector < volumeStart || root.sector - volumeStart >= volumeSectors ||
      root.bitmapBytes == 0 || root.bitmapBytes > kMaxExfatBitmapBytes || root.upcaseBytes > kMaxExfatUpcaseBytes) {
    return choices;
  }
  const std::uint64_t rootOffset = root.sector - volumeStart;
  for (int k = 16; k >= 0; --k) {
    const std::uint64_t spc = std::uint64_t{1} << k;
    const std::uint64_t clusterBytes = spc * bytesPerSector;
    if (clusterBytes > kExfatMaxClusterBytes) continue;
    if (root.upcaseCluster != root.bitmapCluster + CeilDiv(root.bitmapBytes, clusterBytes)) continue;
    const std::uint64_t rootCluster = root.upcaseCluster + CeilDiv(root.upcaseBytes, clusterBytes);
    const std::uint64_t back = (rootCluster - kFirstDataCluster) << k;  // both far below 2^40
    if (back > rootOffset) continue;
    const std::uint64_t heapOffset = rootOffset - back;
    // The bitmap holds one bit per cluster of the volume: the clusters that fit after the heap must
    // need exactly its bytes (the old volume may have been a little shorter than the space now).
    const std::uint64_t clusters = (volumeSectors - heapOffset) / spc;
    if (CeilDiv(clusters, 8) < root.bitmapBytes || clusters / 8 > root.bitmapBytes + kExfatBitmapSlackBytes) continue;
    choices.push_back({static_cast<std::uint32_t>(k), rootCluster, 1});
  }
  return choices;
}

std::optional<ClusterLayout> ExfatHeapFromFileContent(const std::vector<ExfatFileProbe>& files, std::uint64_t volumeStart,
                                                        std::uint64_t volumeSectors, std::uint32_t bytesPerSector,
                                                        const RebuildSectorSource& read,
                                                        const std::function<bool()>& keepGoing) {
  if (bytesPerSector == 0 || volumeSectors > kMaxRebuildSectors || volumeStart > UINT64_MAX - volumeSectors) return std::nullopt;
  ContentLayoutSearch search;
  search.volumeSectors = volumeSectors;
  search.bytesPerSector = bytesPerSector;
  // A heap leaves room for both boot regions and the FAT of its clusters before it.
  auto fatBefore = [&](std::uint64_t heapOffset, std::uint64_t spc) {
    const std::uint64_t clusters = (volumeSectors - heapOffset) / spc;
    return 2 * kBackupBootSector + CeilDiv((clusters + 2) * kFatEntryBytes, bytesPerSector);
  };
  search.allowed = [&](const ClusterLayout& l) {
    return l.dataStart < volumeSectors && (volumeSectors - l.dataStart) / l.sectorsPerCluster >= 1 &&
           l.dataStart >= fatBefore(l.dataStart, l.sectorsPerCluster);
  };
  // The cluster sizes formatters choose most (4 KiB to 128 KiB on 512-byte sectors) first: the
  // search has a budget. A heap may be aligned to its cluster size.
  for (const int k : {3, 4, 5, 6, 7, 8, 2, 1, 0, 9, 10, 11, 12, 13, 14, 15, 16}) {
    const std::uint64_t spc = std::uint64_t{1} << k;
    if (spc * bytesPerSector > kExfatMaxClusterBytes) continue;
    const std::uint64_t low = std::min(volumeSectors, fatBefore(0, spc));
    const std::uint64_t high = std::min(volumeSectors, low + std::max({low, spc, kExfatMaxHeapSlack}));
    search.ranges.push_back({spc, low, high});
  }
  const VolumeSectorReader relative = [&](std::uint64_t sector, std::uint32_t count, std::vector<std::uint8_t>& out) {
    return read(volumeStart + sector, count, out);
  };
  return LayoutFromFileContent(files, search, relative, keepGoing);
}

std::uint32_t ExfatUpcaseChecksum(ByteSpan table) {
  std::uint32_t sum = 0;
  for (const std::uint8_t b : table) sum = ((sum & 1u) != 0 ? 0x80000000u : 0u) + (sum >> 1) + b;
  return sum;
}

std::uint32_t ExfatFoldersInPlace(std::span<const std::uint64_t> candidates, std::uint64_t volumeStart,
                                  std::uint64_t volumeSectors, std::uint64_t heapOffset, std::uint64_t spc,
                                  const RebuildSectorSource& read) {
  std::uint32_t placed = 0;
  std::vector<std::uint8_t> sector;
  for (const std::uint64_t candidate : candidates) {
    if (candidate < kFirstDataCluster) break;
    std::uint64_t offset = 0;
    std::uint64_t relative = 0;
    if (!CheckedMul(candidate - kFirstDataCluster, spc, offset) || !CheckedAdd(heapOffset, offset, relative) ||
        relative >= volumeSectors || relative > UINT64_MAX - volumeStart) {
      continue;
    }
    if (read(volumeStart + relative, 1, sector) && OpensExfatDirectory(sector)) ++placed;
  }
  return placed;
}

std::optional<ExfatRebuiltGeometry> ExfatGeometryFromChoice(std::uint64_t volumeStart, std::uint64_t volumeSectors,
                                                            std::uint32_t bytesPerSector, std::uint64_t firstDirectorySector,
                                                            const ExfatHeapChoice& choice) {
  if (bytesPerSector == 0 || volumeSectors > kMaxRebuildSectors || choice.clusterShift > 16 ||
      choice.directoryCluster < kFirstDataCluster ||
      firstDirectorySector < volumeStart) {
    return std::nullopt;
  }
  ExfatRebuiltGeometry g;
  g.volumeStart = volumeStart;
  g.volumeSectors = volumeSectors;
  g.bytesPerSector = bytesPerSector;
  g.clusterShift = choice.clusterShift;
  const std::uint64_t spc = std::uint64_t{1} << choice.clusterShift;
  std::uint64_t back = 0;
  if (!CheckedMul(choice.directoryCluster - kFirstDataCluster, spc, back) || back > firstDirectorySector - volumeStart) {
    return std::nullopt;
  }
  g.heap = firstDirectorySector - back;
  const std::uint64_t heapOffset = g.heap - volumeStart;
  if (heapOffset >= volumeSectors) return std::nullopt;
  g.clusterCount = (volumeSectors - heapOffset) / spc;
  if (g.clusterCount == 0) return std::nullopt;
  g.fatLength = CeilDiv(CeilDiv((g.clusterCount + 2) * kFatEntryBytes, bytesPerSector), spc) * spc;
  const std::uint64_t clusterBytes = spc * bytesPerSector;
  g.bitmapClusters = CeilDiv(CeilDiv(g.clusterCount, 8), clusterBytes);
  g.upcaseClusters = CeilDiv(kUpcaseTableBytes, clusterBytes);
  if (g.fatLength > heapOffset) return std::nullopt;
  g.fatStart = g.heap - g.fatLength;
  return g;
}

std::optional<BootSectorCache> BuildExfatBootImage(const ExfatRebuiltGeometry& g) {
  const int sectorShift = std::has_single_bit(g.bytesPerSector) ? std::countr_zero(g.bytesPerSector) : 0;
  if (sectorShift < 9 || sectorShift > 12 || g.clusterShift + sectorShift > 25) return std::nullopt;
  if (g.fatStart < g.volumeStart || g.heap < g.fatStart) return std::nullopt;
  const std::uint64_t fatOffset = g.fatStart - g.volumeStart;
  const std::uint64_t heapOffset = g.heap - g.volumeStart;
  const std::uint64_t root = g.bitmapClusters + g.upcaseClusters + kFirstDataCluster;
  for (const std::uint64_t value : {fatOffset, g.fatLength, heapOffset, g.clusterCount, root}) {
    if (value > UINT32_MAX) return std::nullopt;
  }
  BootSectorCache image{};
  const std::uint8_t header[] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
  std::copy(std::begin(header), std::end(header), image.begin());
  const MutableByteSpan out(image);
  StoreLe64(out, kExfatPartitionOffset, g.volumeStart);
  StoreLe64(out, boot_field::kExfatVolumeLength, g.volumeSectors);
  StoreLe32(out, boot_field::kExfatFatOffset, static_cast<std::uint32_t>(fatOffset));
  StoreLe32(out, boot_field::kExfatFatLength, static_cast<std::uint32_t>(g.fatLength));
  StoreLe32(out, boot_field::kExfatHeapOffset, static_cast<std::uint32_t>(heapOffset));
  StoreLe32(out, boot_field::kExfatClusterCount, static_cast<std::uint32_t>(g.clusterCount));
  StoreLe32(out, boot_field::kExfatRootCluster, static_cast<std::uint32_t>(root));
  image[boot_field::kExfatBytesPerSectorShift] = static_cast<std::uint8_t>(sectorShift);
  image[boot_field::kExfatSectorsPerClusterShift] = static_cast<std::uint8_t>(g.clusterShift);
  image[boot_field::kExfatFatCount] = 1;
  image[boot_field::kSignature] = 0x55;
  image[boot_field::kSignature + 1] = 0xAA;
  return image;
}

bool IsExfatTableStart(ByteSpan sector, std::uint8_t media) {
  if (sector.size() < 8 || sector[0] != media) return false;
  return std::all_of(sector.begin() + 1, sector.begin() + 8, [](std::uint8_t b) { return b == 0xFF; });
}

// ---- The rebuild on the device ---------------------------------------------------------------------

namespace {

// Reads the entries of an exFAT table that the geometry can index, from the absolute sector
// `tableStart` (none: no table was found, and every entry is lost), into a new map. Unreadable sectors leave their entries 0 (the following cluster). The
// entries of sectors that lie in `written` (what the present file system's format wrote) are recorded
// as lost: an old table's are left 0; the present volume's own table (`present`) is read whole, as the
// files written since the format have their chains there. nullptr when the map cannot be allocated.
std::shared_ptr<AllocationMap> LoadExfatTable(RebuildReader& reader, const FatGeometry& g,
                                              std::optional<std::uint64_t> tableStart,
                                              const std::vector<SectorRange>& written, bool present) {
  const std::uint64_t entries = g.UnitCount();
  auto map = std::make_shared<AllocationMap>();
  try {
    map->fatEntries.assign(entries, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // No table found: nothing there can be trusted, and every chain in it is lost.
  if (!tableStart) {
    AddLostEntries(*map, 0, entries);
    return map;
  }
  const std::uint64_t fatStart = *tableStart;
  const std::uint32_t bps = reader.SectorBytes();
  const std::uint64_t perSector = bps / kFatEntryBytes;
  reader.Scan(fatStart, CeilDiv(entries, perSector), [&](std::uint64_t sector, ByteSpan bytes) {
    const std::uint64_t index = (sector - fatStart) * perSector;
    const bool lost = std::any_of(written.begin(), written.end(), [&](const SectorRange& r) { return r.Contains(sector); });
    if (lost) AddLostEntries(*map, index, std::min(index + perSector, entries));
    if (bytes.empty() || (lost && !present)) return true;
    for (std::uint64_t i = 0; i < perSector && index + i < entries; ++i) map->fatEntries[index + i] = Le32(bytes, i * 4);
    return true;
  });
  return map;
}

}  // namespace

namespace {

// Whether the up-case table an old root names holds its checksum where a heap at absolute `heap`
// with clusters of `spc` sectors puts it; nullopt when that cannot be told (the table lies past the
// volume, cannot be read, or the present format wrote over some of it).
std::optional<bool> UpcaseChecksumHolds(RebuildReader& reader, const ExfatOldRoot& root, std::uint64_t heap,
                                        std::uint64_t spc, const std::vector<SectorRange>& written) {
  const std::uint32_t bps = reader.SectorBytes();
  if (bps == 0 || root.upcaseBytes == 0 || root.upcaseBytes > RebuildReader::kChunkBytes) return std::nullopt;
  std::uint64_t offset = 0;
  std::uint64_t first = 0;
  if (!CheckedMul(root.upcaseCluster - kFirstDataCluster, spc, offset) || !CheckedAdd(heap, offset, first)) return std::nullopt;
  const std::uint64_t sectors = CeilDiv(root.upcaseBytes, bps);
  for (const SectorRange& r : written) {
    if (r.first < first + sectors && first < r.end) return std::nullopt;
  }
  std::vector<std::uint8_t> table;
  if (!reader.ReadSectors(first, static_cast<std::uint32_t>(sectors), table)) return std::nullopt;
  return ExfatUpcaseChecksum(ByteSpan(table).first(static_cast<std::size_t>(root.upcaseBytes))) == root.upcaseChecksum;
}

}  // namespace

std::int64_t CKorvaneApp::RebuildExfatGeometry(int slot) {
  m_nRebuildEvidence = RebuildEvidence::kNone;
  if (slot < 0 || slot >= kSlotCount || !m_devices[slot].IsOpen() || !m_partitions[slot]) return -1;
  m_pAllocationMap.reset();
  m_nMapBytes = 0;

  const PartitionEntry volume = *m_partitions[slot];
  const FsKind kind = volume.type;
  const std::uint64_t start = volume.firstSector;
  const std::uint64_t n = volume.sectorCount;
  const std::uint32_t bps = m_devices[slot].BytesPerSector();
  if (bps < 512 || bps > 4096 || !std::has_single_bit(bps) || n < kBackupBootSector + 2 || n > kMaxRebuildSectors ||
      start > UINT64_MAX - n) {
    return -1;
  }
  BootSectorCache present{};
  if (m_bootSectors[slot]) present = *m_bootSectors[slot];
  const ByteSpan presentBoot(present);
  const SectorRange excluded = ExcludedRange(kind, presentBoot, start, bps);
  const std::uint8_t media =
      (IsFat32Kind(kind) || kind == fs_kind::kNtfs) ? Le8(presentBoot, kMediaByte) : static_cast<std::uint8_t>(kDefaultMediaByte);
  RebuildReader reader(*this, m_devices[slot]);
  auto tableTooLarge = [&] {
    ReportFailure("The old exFAT table is too large to be held in memory.");
    return std::int64_t{-1};
  };

  // What the present file system's format wrote: old table entries and old file data there are gone.
  const std::vector<SectorRange> presentWrites = PresentFormatWrites(reader, kind, presentBoot, start, n);
  // Takes a geometry as the engine's current one: its table in the map, its cluster addressing.
  auto adopt = [&](const FatGeometry& g, std::optional<std::uint64_t> absoluteFatStart, bool present) {
    std::shared_ptr<AllocationMap> map = LoadExfatTable(reader, g, absoluteFatStart, presentWrites, present);
    if (!map) return false;
    MarkTableLinks(*map, fs_kind::kExfat, g.UnitCount());
    m_nMapBytes = map->fatEntries.size() * kFatEntryBytes;
    m_pAllocationMap = std::move(map);
    m_nSectorsPerCluster = g.sectorsPerCluster;
    m_nUnitCount = g.UnitCount();
    m_nWorkLeft = m_nUnitCount.load();
    m_nDataStart = start + g.dataStart;
    return true;
  };

  // Old file data under what the present file system's format wrote is gone, whatever the old table
  // says (not when the present volume is the one adopted).
  auto markOverwritten = [&] {
    m_pAllocationMap->overwritten = AsOverwritten(presentWrites);
  };

  // A volume formatted as something else may still carry the old exFAT backup boot sector.
  if (kind != fs_kind::kExfat) {
    BootSectorCache backup{};
    if (IsExfatBootSector(slot, start + kBackupBootSector, backup.data()) == fs_kind::kExfat) {
      // A backup whose geometry does not hold together is passed over for the search below.
      if (const std::optional<FatGeometry> g = DecodeExfatGeometry(backup, start, n)) {
        if (!adopt(*g, start + g->fatStart, false)) return tableTooLarge();
        markOverwritten();
        MountRebuiltVolume(*this, slot, fs_kind::kExfat, backup);
        m_nRebuildEvidence = RebuildEvidence::kBackupBootSector;
        return 0;
      }
    }
  }

  // The directory-sector scan.
  const std::uint8_t presentShift = Le8(presentBoot, boot_field::kExfatSectorsPerClusterShift);
  const bool presentExfat = kind == fs_kind::kExfat && presentShift < 26;
  const std::uint64_t presentSpc = presentExfat ? std::uint64_t{1} << presentShift : 0;
  ExfatDirectoryEvidence evidence(ExfatMaxClusterSectors(bps), bps, excluded);
  const SectorRange scan = ExfatScanRange(start, n, bps);
  const std::uint64_t scanFirst = scan.first;
  const std::uint64_t scanEnd = scan.end;
  bool stopped = false;
  if (scanFirst < scanEnd) {
    reader.Scan(scanFirst, scanEnd - scanFirst, [&](std::uint64_t sector, ByteSpan bytes) {
      if (!KeepGoing()) {
        stopped = true;
        return false;
      }
      if (evidence.Full() || evidence.StopEarly(sector - scanFirst)) return false;
      evidence.Add(sector, bytes);
      return true;
    });
  }
  if (stopped) return -1;
  evidence.Finish();
  const ExfatScanEvidence& e = evidence.Evidence();
  const bool rebuildable = !e.folderSizes.empty() && e.hits != 0;
  // With no folder at all, files whose content tells their type may still place the heap.
  const bool byContent = e.folderSizes.empty() && e.hits == 0 && e.deletedFolders.empty() && !e.files.empty();
  std::uint64_t bound = e.clusterBound;
  if (rebuildable) bound = ExfatClusterSizeFromFolders(e.folderSizes, bound);
  const RebuildSectorSource readSectors = [&](std::uint64_t sector, std::uint32_t count, std::vector<std::uint8_t>& out) {
    return reader.ReadSectors(sector, count, out);
  };
  // The live folders found (deleted ones when there are none), which a layout must put on directories.
  std::vector<std::uint64_t> candidates;
  if (rebuildable) {
    for (const std::uint64_t c : e.candidates) {
      if (c < kFirstDataCluster) break;
      candidates.push_back(c);
    }
  }
  const std::optional<FatGeometry> presentGeometry =
      presentExfat ? DecodeExfatGeometry(presentBoot, start, n) : std::nullopt;

  // An old root folder names where its bitmap and up-case table lie and how long they are: with the
  // volume's size that leaves one layout, which the up-case table's checksum confirms where the
  // table is still there.
  std::optional<ExfatHeapChoice> rootChoice;
  std::uint64_t rootSector = 0;
  for (const ExfatOldRoot& root : e.roots) {
    if (presentGeometry && root.sector == start + presentGeometry->ClusterSector(presentGeometry->rootCluster)) continue;
    for (const ExfatHeapChoice& choice : ExfatChoicesFromRoot(root, start, n, bps)) {
      const std::uint64_t spc = std::uint64_t{1} << choice.clusterShift;
      const std::uint64_t heapOffset = root.sector - start - ((choice.directoryCluster - kFirstDataCluster) << choice.clusterShift);
      const std::optional<bool> sum = UpcaseChecksumHolds(reader, root, start + heapOffset, spc, presentWrites);
      if (sum && !*sum) continue;
      if (!sum && !candidates.empty() &&
          !ExfatFoldersConfirm(ExfatFoldersInPlace(candidates, start, n, heapOffset, spc, readSectors), candidates.size())) {
        continue;
      }
      rootChoice = choice;
      rootSector = root.sector;
      break;
    }
    if (rootChoice) break;
  }
  auto samePresentLayout = [&](const ExfatHeapChoice& choice, std::uint64_t directorySector) {
    if (!presentGeometry || presentGeometry->sectorsPerCluster != (std::uint64_t{1} << choice.clusterShift)) return false;
    const std::uint64_t back = (choice.directoryCluster - kFirstDataCluster) << choice.clusterShift;
    return directorySector >= back && directorySector - back == start + presentGeometry->dataStart;
  };

  // The present boot sector serves when nothing calls it into question: an old root that names its
  // layout, or old folders that land on directories under its geometry. With no old folder at all it
  // is a guess, taken when old files of known content do not place the heap elsewhere, and which the
  // old files' content must confirm after the scan.
  auto adoptPresent = [&](bool unproven) {
    if (!adopt(*presentGeometry, start + presentGeometry->fatStart, true)) return tableTooLarge();
    m_pAllocationMap->layoutUnproven = unproven;
    m_nRebuildEvidence = RebuildEvidence::kPresentBootSector;
    return std::int64_t{0};
  };
  const bool guessPresent = presentGeometry && !rootChoice && !rebuildable;
  if (presentGeometry && rootChoice && samePresentLayout(*rootChoice, rootSector)) return adoptPresent(false);
  // The folder sizes only bound the cluster size from above (folders of two clusters each suggest
  // clusters twice the size): a present cluster size within the bound is weighed by the folders.
  if (presentGeometry && !rootChoice && rebuildable && presentSpc != 0 && presentSpc <= bound && bound % presentSpc == 0 &&
      ExfatFoldersConfirm(ExfatFoldersInPlace(candidates, start, n, presentGeometry->dataStart, presentSpc, readSectors),
                          candidates.size())) {
    return adoptPresent(false);
  }
  if (presentExfat && !presentGeometry && (presentSpc == bound || !rebuildable) && !rootChoice) {
    ReportFailure(
        "The present exFAT boot sector's layout does not hold together, and no old exFAT folders were "
        "found to rebuild it from.");
    return -1;
  }
  const bool searchable = rebuildable || byContent;
  if (!rootChoice && (!searchable || !e.firstDirectorySector || !e.smallestCluster)) {
    if (guessPresent) return adoptPresent(true);
    ReportFailure("No trace of the old exFAT volume was found: no exFAT boot sector and no old exFAT folders.");
    return -1;
  }

  std::optional<ExfatHeapChoice> choice = rootChoice;
  std::uint64_t directorySector = rootSector;
  bool proven = rootChoice.has_value();
  if (!choice) {
    ExfatHeapSearch search;
    search.volumeStart = start;
    search.volumeSectors = n;
    search.bytesPerSector = bps;
    search.firstDirectorySector = *e.firstDirectorySector;
    search.smallestCluster = *e.smallestCluster;
    search.clusterBound = bound;
    if (rebuildable) {
      search.candidates = e.candidates;
    } else {
      search.files = e.files;
    }
    choice = SearchExfatHeap(search, readSectors, [this] { return KeepGoing(); }, kMaxHeapSearchReads);
    if (!choice) return -1;  // stopped
    directorySector = *e.firstDirectorySector;
    bool placedByFiles = false;
    // The search goes by the first directory sector found, which need not begin its cluster (a set
    // may run on from the cluster before), and two files of a kind may land on the starts of others
    // by chance: unless most of them land in place, the files alone are asked where the heap lies.
    const std::size_t files = std::min(e.files.size(), kExfatRebuildMaxRecorded);
    if (!rebuildable && !ExfatFoldersConfirm(choice->score, files)) {
      if (const std::optional<ClusterLayout> byFiles =
              ExfatHeapFromFileContent(e.files, start, n, bps, readSectors, [this] { return KeepGoing(); })) {
        // Cluster 2 at the heap itself stands for the directory sector.
        choice = ExfatHeapChoice{static_cast<std::uint32_t>(std::countr_zero(byFiles->sectorsPerCluster)),
                                 kFirstDataCluster, kExfatMinContentScore};
        directorySector = start + byFiles->dataStart;
        placedByFiles = true;
      }
      if (!KeepGoing()) return -1;
    }
    if (choice->score == 0 || (!rebuildable && choice->score < kExfatMinContentScore)) {
      if (guessPresent) return adoptPresent(true);
      ReportFailure(
          "The old exFAT volume's layout cannot be worked out: no cluster size places the old folders that "
          "were found.");
      return -1;
    }
    // A heap that puts only a few of the old folders on directories may be one of chance, and one
    // that the next cluster number matches as well may be a cluster off: the old files' content
    // must then confirm it after the scan.
    proven = placedByFiles || (!choice->ambiguous && ExfatFoldersConfirm(choice->score, rebuildable ? candidates.size() : files));
  }
  std::optional<ExfatRebuiltGeometry> geometry = ExfatGeometryFromChoice(start, n, bps, directorySector, *choice);
  if (!geometry) return -1;

  // The old FAT: the first sector after the backup boot region that begins like a FAT, else right
  // before the heap. A present exFAT's own FAT is passed over where its layout is not the old one
  // (another cluster size, or its heap elsewhere): its chains are of the present volume's clusters.
  const std::uint64_t fatSearchFirst = start + kBackupBootSector;
  const std::uint64_t fatSearchEnd = geometry->heap - geometry->fatLength;
  const bool skipPresentFat =
      presentExfat && (presentSpc != (std::uint64_t{1} << geometry->clusterShift) || !presentGeometry ||
                       start + presentGeometry->dataStart != geometry->heap);
  bool fatFound = false;
  const std::uint64_t presentFat = start + Le32(presentBoot, boot_field::kExfatFatOffset);
  if (fatSearchFirst < fatSearchEnd) {
    const std::uint64_t count = std::min(fatSearchEnd - fatSearchFirst, kMaxFatSearchSectors);
    reader.Scan(fatSearchFirst, count, [&](std::uint64_t sector, ByteSpan bytes) {
      if (!KeepGoing()) {
        stopped = true;
        return false;
      }
      if (bytes.empty() || (skipPresentFat && sector == presentFat)) return true;
      if (!IsExfatTableStart(bytes, media)) return true;
      geometry->fatStart = sector;
      fatFound = true;
      return false;
    });
  }
  if (stopped) return -1;
  // A table right before the heap must begin like one as well.
  if (!fatFound && !(skipPresentFat && geometry->fatStart == presentFat)) {
    std::vector<std::uint8_t> first;
    fatFound = reader.ReadSectors(geometry->fatStart, 1, first) && IsExfatTableStart(first, media);
  }

  const std::optional<BootSectorCache> image = BuildExfatBootImage(*geometry);
  if (!image) return -1;
  const std::optional<FatGeometry> g = DecodeExfatGeometry(*image, start, n);
  if (!g) return -1;
  // No sector begins like the old FAT: what lies before the heap is no table that can be trusted.
  if (!adopt(*g, fatFound ? std::optional<std::uint64_t>(geometry->fatStart) : std::nullopt, false)) return tableTooLarge();
  markOverwritten();
  m_pAllocationMap->layoutUnproven = !proven;
  MountRebuiltVolume(*this, slot, fs_kind::kExfat, *image);
  m_nRebuildEvidence = RebuildEvidence::kDirectorySectors;
  return 0;
}

}  // namespace korvane
