// The FAT32 geometry rebuild of the "Unformat" mode. A later format leaves the old volume's folders
// in place but describes something else in its boot sector. Three old folders, each found by its "."
// and ".." entries, give the cluster size and where cluster 2 was; the old FAT copies are then found
// near where that geometry puts them, the layouts that fit being weighed by what the old folders
// list, and the old table is assembled sector by sector from the copy that reads as a table there,
// leaving out what the present file system wrote over. The result is a synthetic FAT32 volume in
// the mounted slot for the ordinary FAT32 scan.
#include "engine/fat/fat32_rebuild.h"

#include <algorithm>
#include <bit>
#include <new>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"
#include "engine/clusters/fat_chain.h"
#include "engine/fat/fat_dir_entry.h"
#include "engine/core/rebuild_support.h"

namespace korvane {

namespace {

// The archive attribute, which a volume label may carry, and the length of a short name.
constexpr std::uint8_t kArchiveAttribute = 0x20;
constexpr std::size_t kShortNameBytes = 11;
// FAT32 clusters hold 1 to 128 sectors.
constexpr std::uint64_t kMaxFat32SectorsPerCluster = 128;

// Boot-sector fields of the present file system and of the synthetic one.
constexpr std::size_t kBootRootEntries = 0x11;
constexpr std::size_t kBootTotalSectors16 = 0x13;
constexpr std::size_t kBootFat16Size = 0x16;
constexpr std::size_t kBootTotalSectors32 = 0x20;
constexpr std::size_t kBootFat32ExtFlags = 0x28;

// Two FAT copies are assumed only when they leave at least this many reserved sectors before them.
constexpr std::uint64_t kMinReservedForTwoFats = 0x20;
// The search for the FAT copies tries FAT sizes this far on either side of the estimate (at least),
// or 1/64 of it on large volumes: formatters round and align the FAT differently.
constexpr std::uint64_t kMinFatSizeSlack = 4096;
constexpr std::uint64_t kFatSizeSlackDivisor = 64;
// Layouts whose copies begin with a table's first entries that are weighed against each other.
constexpr std::size_t kMaxFatCandidates = 64;
// The old folders read for the chain starts that weigh the layouts, and how many starts are weighed.
constexpr std::size_t kMaxStartFolders = 64;
constexpr std::size_t kMaxChainStarts = 512;
// A layout that this many starts agree with, and none contradicts, is taken without weighing others.
constexpr std::int64_t kSureAgreements = 16;

// The link vote for where the old table copies begin reads at most this many runs of this many
// sectors, spread over everything before the data, and gives at most this many places.
constexpr std::uint64_t kMaxVoteRuns = 512;
constexpr std::uint64_t kVoteRunSectors = 8;
constexpr std::size_t kMaxVotedStarts = 4;
// Table sectors a layout's weighing keeps read.
constexpr std::size_t kMaxCachedTableSectors = 4096;

constexpr std::uint32_t kFat32MediaEntry = 0x0FFFFFF8;
constexpr std::uint32_t kFat32EndEntry = 0xFFFFFFFF;
// The one value of the reserved range that marks a bad cluster.
constexpr std::uint32_t kFat32BadCluster = 0x0FFFFFF7;

bool InAny(const std::vector<SectorRange>& ranges, std::uint64_t sector) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const SectorRange& r) { return r.Contains(sector); });
}

// Where the first sector of a FAT copy may lie, and what is known of each such sector.
enum class SectorMark : std::uint8_t { kOther, kTableStart, kUnknown };

class TableStartMarks {
 public:
  // Marks every sector of [first, end) (relative): a table start, unknown (unreadable, or written
  // over by the present file system), or other. False when the search was stopped.
  bool Add(CKorvaneApp& app, RebuildReader& reader, std::uint64_t volumeStart, std::uint64_t first, std::uint64_t end,
           const std::vector<SectorRange>& damaged, bool presentFat32) {
    if (end <= first) return true;
    Window window{first, {}};
    window.marks.reserve(end - first);
    const bool finished = reader.Scan(volumeStart + first, end - first, [&](std::uint64_t sector, ByteSpan bytes) {
      if (!app.KeepGoing()) return false;
      // A table start counts inside the present structures only when they are a FAT32's: one
      // formatted again with the old layout has its own tables where the old ones were. Any other
      // file system's table there (exFAT's begins the same way) is not the old one.
      const bool overwritten = InAny(damaged, sector);
      if (!bytes.empty() && IsFat32TableStart(bytes) && (presentFat32 || !overwritten)) {
        window.marks.push_back(SectorMark::kTableStart);
      } else {
        window.marks.push_back(bytes.empty() || overwritten ? SectorMark::kUnknown : SectorMark::kOther);
      }
      return true;
    });
    m_windows.push_back(std::move(window));
    return finished;
  }

  SectorMark At(std::uint64_t relative) const {
    for (const Window& w : m_windows) {
      if (relative >= w.first && relative - w.first < w.marks.size()) return w.marks[relative - w.first];
    }
    return SectorMark::kOther;
  }

 private:
  struct Window {
    std::uint64_t first;
    std::vector<SectorMark> marks;
  };
  std::vector<Window> m_windows;
};

// The chain starts that the old folders list: from the old root and the folder heads found, the first
// cluster of each folder read (at most kMaxStartFolders) and of what it lists, then an even sample
// of at most kMaxChainStarts of them, in cluster order.
std::vector<OldChainStart> CollectChainStarts(RebuildReader& reader, std::uint64_t volumeStart, std::uint64_t volumeSectors,
                                              const FatHeadGeometry& g, std::uint64_t tableEntries,
                                              const std::vector<FatDirectoryHead>& heads) {
  const std::uint32_t bps = reader.SectorBytes();
  const std::uint64_t clusterBytes = std::uint64_t{g.sectorsPerCluster} * bps;
  std::vector<OldChainStart> starts;
  std::vector<std::uint64_t> pending{kFirstDataCluster};
  for (const FatDirectoryHead& head : heads) {
    if (HeadFitsGeometry(g, head, volumeSectors)) pending.push_back(head.cluster);
  }
  std::unordered_set<std::uint64_t> seen;
  std::vector<std::uint8_t> folder;
  std::vector<std::uint64_t> subfolders;
  for (std::size_t i = 0; i < pending.size() && seen.size() < kMaxStartFolders; ++i) {
    const std::uint64_t cluster = pending[i];
    if (cluster < kFirstDataCluster || cluster >= tableEntries || !seen.insert(cluster).second) continue;
    const std::uint64_t sector = volumeStart + g.dataStart + (cluster - kFirstDataCluster) * g.sectorsPerCluster;
    if (!reader.ReadSectors(sector, g.sectorsPerCluster, folder)) continue;
    subfolders.clear();
    ListChainStarts(folder, clusterBytes, tableEntries, starts, subfolders);
    for (const std::uint64_t sub : subfolders) {
      if (pending.size() < 4 * kMaxStartFolders) pending.push_back(sub);
    }
  }
  std::sort(starts.begin(), starts.end(), [](const OldChainStart& a, const OldChainStart& b) { return a.cluster < b.cluster; });
  starts.erase(std::unique(starts.begin(), starts.end(),
                           [](const OldChainStart& a, const OldChainStart& b) { return a.cluster == b.cluster; }),
               starts.end());
  if (starts.size() > kMaxChainStarts) {
    std::vector<OldChainStart> sample;
    sample.reserve(kMaxChainStarts);
    for (std::size_t i = 0; i < kMaxChainStarts; ++i) sample.push_back(starts[i * starts.size() / kMaxChainStarts]);
    starts = std::move(sample);
  }
  return starts;
}

// Where the old FAT copies start, found by their first entries.
struct LocatedFats {
  std::uint64_t fatSectors = 0;
  std::uint32_t fatCount = 0;
  bool found = false;
};

// The first sectors of table copies that the links of the old volume's table sectors point at, most
// voted first: runs of sectors are sampled over everything before the data, passing over what the
// present file system wrote; each table sector whose links agree on a place votes for it. Only
// places with at least a quarter of the votes of the best are given.
std::vector<std::uint64_t> LinkVotedTableStarts(CKorvaneApp& app, RebuildReader& reader, std::uint64_t volumeStart,
                                                std::uint64_t dataStart, const std::vector<SectorRange>& damaged,
                                                std::uint64_t entries) {
  if (dataStart < 2) return {};
  const std::uint64_t area = dataStart - 1;  // sector 0 is the boot sector
  const std::uint64_t runs = std::max<std::uint64_t>(1, std::min(kMaxVoteRuns, area / kVoteRunSectors));
  const std::uint64_t stride = area / runs;
  std::map<std::uint64_t, std::uint64_t> votes;
  std::vector<std::uint8_t> run;
  const std::uint32_t bps = reader.SectorBytes();
  for (std::uint64_t r = 0; r < runs && app.KeepGoing(); ++r) {
    const std::uint64_t first = 1 + r * stride;
    const std::uint32_t count = static_cast<std::uint32_t>(std::min(kVoteRunSectors, dataStart - first));
    if (count == 0 || !reader.ReadSectors(volumeStart + first, count, run)) continue;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (InAny(damaged, volumeStart + first + i)) continue;
      const ByteSpan sector = ByteSpan(run).subspan(std::size_t{i} * bps, bps);
      if (const std::optional<std::uint64_t> start = TableStartFromLinks(sector, first + i, entries)) ++votes[*start];
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranked(votes.begin(), votes.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::uint64_t> starts;
  for (const auto& [start, count] : ranked) {
    if (starts.size() >= kMaxVotedStarts || 4 * count < ranked.front().second) break;
    starts.push_back(start);
  }
  return starts;
}

// Tries FAT sizes outward from the estimate. The candidates: the layouts whose two copies both begin
// with a FAT's first entries; then those with one copy that does while the other's first sector is
// unknown, or a single copy; then the estimate itself. The old folders' chain starts weigh them.
// The copies always end where the data starts.
std::optional<LocatedFats> LocateFatCopies(CKorvaneApp& app, RebuildReader& reader, std::uint64_t volumeStart,
                                           std::uint64_t dataStart, std::uint64_t estimate,
                                           const std::vector<SectorRange>& damaged, bool presentFat32,
                                           const std::vector<OldChainStart>& starts, std::uint64_t entries) {
  const std::uint64_t slack = std::max(kMinFatSizeSlack, estimate / kFatSizeSlackDivisor);
  const std::uint64_t low = estimate > slack ? estimate - slack : 1;
  const std::uint64_t high = estimate + slack;
  // The first sectors of the second (or only) copy lie at dataStart - size, those of the first
  // copy at dataStart - 2 x size; sector 0 is the boot sector.
  auto clampLow = [](std::uint64_t value) { return std::max<std::uint64_t>(value, 1); };
  TableStartMarks marks;
  const std::uint64_t secondFirst = dataStart > high ? clampLow(dataStart - high) : 1;
  const std::uint64_t secondEnd = dataStart > low ? dataStart - low + 1 : 1;
  if (!marks.Add(app, reader, volumeStart, secondFirst, secondEnd, damaged, presentFat32)) return std::nullopt;
  if (dataStart > 2 * low) {
    const std::uint64_t firstFirst = dataStart > 2 * high ? clampLow(dataStart - 2 * high) : 1;
    const std::uint64_t firstEnd = std::min(dataStart - 2 * low + 1, secondFirst);
    if (!marks.Add(app, reader, volumeStart, firstFirst, firstEnd, damaged, presentFat32)) return std::nullopt;
  }

  // Sizes in the order tried: the estimate, then one more, one less, two more, ...
  auto forEachSize = [&](auto&& test) -> std::optional<LocatedFats> {
    for (std::uint64_t step = 0; step <= slack; ++step) {
      for (int side = 0; side < (step == 0 ? 1 : 2); ++side) {
        if (side == 1 && step >= estimate) continue;
        const std::uint64_t size = side == 0 ? estimate + step : estimate - step;
        if (size == 0 || size >= dataStart) continue;
        if (std::optional<LocatedFats> found = test(size)) return found;
      }
    }
    return std::nullopt;
  };
  auto bothCopies = [&](std::uint64_t size) -> std::optional<LocatedFats> {
    if (dataStart <= 2 * size) return std::nullopt;
    if (marks.At(dataStart - 2 * size) == SectorMark::kTableStart && marks.At(dataStart - size) == SectorMark::kTableStart) {
      return LocatedFats{size, 2, true};
    }
    return std::nullopt;
  };
  auto oneCopy = [&](std::uint64_t size) -> std::optional<LocatedFats> {
    const SectorMark second = marks.At(dataStart - size);
    const bool roomForTwo = dataStart > 2 * size;
    const SectorMark firstOfTwo = roomForTwo ? marks.At(dataStart - 2 * size) : SectorMark::kOther;
    if (second == SectorMark::kTableStart) return LocatedFats{size, firstOfTwo == SectorMark::kUnknown ? 2u : 1u, true};
    if (firstOfTwo == SectorMark::kTableStart && second == SectorMark::kUnknown) return LocatedFats{size, 2, true};
    return std::nullopt;
  };
  // Every layout whose copies begin where a table begins is a candidate, in the order above. A
  // sector that merely looks like a table's first one (a run of end marks inside a copy, another
  // file system's table) makes a layout that reads the old folders' entries shifted: the candidate
  // whose table gives the old folders' own clusters the entries of clusters in use wins.
  std::vector<LocatedFats> candidates;
  auto addCandidate = [&](const LocatedFats& found) {
    const bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const LocatedFats& c) {
      return c.fatSectors == found.fatSectors && c.fatCount == found.fatCount;
    });
    if (!seen) candidates.push_back(found);
  };
  auto collect = [&](auto&& test) {
    forEachSize([&](std::uint64_t size) -> std::optional<LocatedFats> {
      if (candidates.size() >= kMaxFatCandidates) return LocatedFats{};
      if (std::optional<LocatedFats> found = test(size)) addCandidate(*found);
      return std::nullopt;
    });
  };
  collect(bothCopies);
  const std::size_t bothCount = candidates.size();
  // Where the format wrote over the copies' first sectors, the links of the sectors that are left
  // still tell where their copy begins; a copy always ends where the next one (or the data) begins.
  for (const std::uint64_t start : LinkVotedTableStarts(app, reader, volumeStart, dataStart, damaged, entries)) {
    const std::uint64_t size = dataStart - start;
    if (dataStart > 2 * size) addCandidate(LocatedFats{size, 2, true});
    addCandidate(LocatedFats{size, 1, true});
    if (size % 2 == 0 && start >= 1) addCandidate(LocatedFats{size / 2, 2, true});
  }
  collect(oneCopy);
  // Where the format wrote over both copies' first sectors, the estimate is all there is; it must
  // earn its place by the old folders' entries like the others.
  if (!starts.empty() && dataStart > estimate) {
    const std::uint32_t count = dataStart > 2 * estimate && dataStart - 2 * estimate >= kMinReservedForTwoFats ? 2 : 1;
    addCandidate(LocatedFats{estimate, count, true});
  }
  if (candidates.empty()) return LocatedFats{};
  if (starts.empty()) return candidates.front();
  const std::uint32_t bps = reader.SectorBytes();
  const std::uint64_t perSector = bps / 4;
  // The old folders' entries weigh a layout: each chain that runs in its table as its folder entry
  // says counts for it, each that runs otherwise (or meets a sector that is no table) against it.
  // The copy written last by the old volume's order is read first: a later format writes from the
  // volume's start.
  struct CachedSector {
    bool table = false;
    std::vector<std::uint8_t> bytes;
  };
  struct Weight {
    std::int64_t agree = 0;
    std::int64_t contradict = 0;
  };
  std::unordered_map<std::uint64_t, CachedSector> cache;
  auto score = [&](const LocatedFats& c) {
    Weight total;
    const TableEntryLookup entryAt = [&](std::uint64_t cluster) -> std::optional<std::uint32_t> {
      const std::uint64_t index = cluster / perSector;
      if (index >= c.fatSectors) return std::nullopt;
      for (std::uint32_t copy = c.fatCount; copy-- > 0;) {
        const std::uint64_t sector = volumeStart + dataStart - (c.fatCount - copy) * c.fatSectors + index;
        if (InAny(damaged, sector)) continue;
        if (cache.size() >= kMaxCachedTableSectors) cache.clear();
        auto [it, added] = cache.try_emplace(sector);
        CachedSector& cached = it->second;
        if (added) {
          cached.table = reader.ReadSector(sector, cached.bytes) && IsFat32TableSector(cached.bytes, index * perSector, entries);
        }
        if (!cached.table) continue;
        return Le32(cached.bytes, (cluster % perSector) * 4);
      }
      return std::nullopt;
    };
    for (const OldChainStart& start : starts) {
      const int fit = ScoreChain(start, entryAt, entries);
      (fit > 0 ? total.agree : total.contradict) += fit != 0 ? 1 : 0;
    }
    return total;
  };
  // A layout needs an old folder's entry in use, unless both its copies begin with a table's first
  // entries (a FAT32 formatted again with the old layout has only empty tables there).
  std::optional<LocatedFats> best;
  std::int64_t bestScore = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Weight w = score(candidates[i]);
    // Many agreeing chains and not one against: no shifted table does that.
    if (w.contradict == 0 && w.agree >= kSureAgreements) return candidates[i];
    const std::int64_t s = w.agree - w.contradict;
    if (s > bestScore || (!best && s == 0 && i < bothCount)) {
      best = candidates[i];
      bestScore = s;
    }
  }
  return best ? *best : LocatedFats{};
}

// How many sectors of the rebuilt table each copy gave.
struct FatCopyCount {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint64_t neither = 0;
  // Sectors of the table (counted from its start) that tell nothing of the old chains, in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> lostSectors;
  void Lost(std::uint64_t index) {
    ++neither;
    if (!lostSectors.empty() && lostSectors.back().second == index) {
      lostSectors.back().second = index + 1;
    } else {
      lostSectors.emplace_back(index, index + 1);
    }
  }
  RebuildFatCopy Used() const {
    if (first == 0 && second == 0) return RebuildFatCopy::kNeither;
    if (second == 0) return RebuildFatCopy::kFirst;
    if (first == 0) return RebuildFatCopy::kSecond;
    return RebuildFatCopy::kBoth;
  }
};

// Fills `entries` from the copies at absolute `fat1` and `fat2` (0: one copy only), sector by sector
// as ChooseFatSector decides; sectors of neither copy stay free, and are listed as lost: a free entry
// there does not say that no file held the cluster. Sectors in `damaged` and sectors
// that cannot be read are no copy's. A sector that the present format wrote (`written`) and that
// holds no chain is the present format's blank table (a FAT32 formatted again in place): its
// entries are taken, but it is counted as neither copy's, for it tells nothing of the old chains.
FatCopyCount AssembleFatCopies(RebuildReader& reader, std::uint64_t fat1, std::uint64_t fat2, std::uint64_t fatSectors,
                               std::uint64_t tableEntries, const std::vector<SectorRange>& damaged,
                               const std::vector<SectorRange>& written, std::vector<std::uint32_t>& entries) {
  const std::uint32_t bps = reader.SectorBytes();
  const std::uint64_t perSector = bps / 4;
  // Entries of clusters 0 and 1 and of a fresh root (cluster 2) are set by every format.
  auto blankFormatSector = [&](std::uint64_t sector, const std::uint32_t* at, std::uint64_t index) {
    if (!InAny(written, sector)) return false;
    for (std::uint64_t i = index == 0 ? kFirstDataCluster + 1 : 0; i < perSector; ++i) {
      if ((at[i] & kFat32EntryMask) != 0) return false;
    }
    return true;
  };
  // The first copy's sectors that read as a table, kept in the map until the second copy is seen.
  std::vector<std::uint8_t> firstValid(fatSectors, 0);
  reader.Scan(fat1, fatSectors, [&](std::uint64_t sector, ByteSpan bytes) {
    const std::uint64_t index = sector - fat1;
    if (bytes.empty() || InAny(damaged, sector) || !IsFat32TableSector(bytes, index * perSector, tableEntries)) return true;
    firstValid[index] = 1;
    for (std::uint64_t i = 0; i < perSector; ++i) entries[index * perSector + i] = Le32(bytes, 4 * i);
    return true;
  });
  FatCopyCount counts;
  if (fat2 == 0) {
    for (std::uint64_t i = 0; i < fatSectors; ++i) {
      if (firstValid[i] != 0 && !blankFormatSector(fat1 + i, entries.data() + i * perSector, i)) {
        ++counts.first;
      } else {
        counts.Lost(i);
      }
    }
    return counts;
  }
  std::vector<std::uint8_t> kept(bps);
  reader.Scan(fat2, fatSectors, [&](std::uint64_t sector, ByteSpan bytes) {
    const std::uint64_t index = sector - fat2;
    std::uint32_t* const at = entries.data() + index * perSector;
    ByteSpan first;
    if (firstValid[index] != 0) {
      for (std::uint64_t i = 0; i < perSector; ++i) StoreLe32(MutableByteSpan(kept), 4 * i, at[i]);
      first = kept;
    }
    ByteSpan second;
    if (!bytes.empty() && !InAny(damaged, sector)) second = bytes;
    switch (ChooseFatSector(first, second, index * perSector, tableEntries)) {
      case FatCopyChoice::kFirst:
        if (blankFormatSector(fat1 + index, at, index)) {
          counts.Lost(index);
        } else {
          ++counts.first;
        }
        break;
      case FatCopyChoice::kSecond:
        for (std::uint64_t i = 0; i < perSector; ++i) at[i] = Le32(second, 4 * i);
        if (blankFormatSector(sector, at, index)) {
          counts.Lost(index);
        } else {
          ++counts.second;
        }
        break;
      case FatCopyChoice::kNeither:
        counts.Lost(index);
        std::fill(at, at + perSector, 0u);
        break;
    }
    return true;
  });
  return counts;
}

// The geometry and table layout of the FAT32 volume on the volume now, when its boot sector holds
// together and matches the device's sectors, with where its root folder's first cluster lies.
struct PresentFat32 {
  FatHeadGeometry geometry;
  Fat32Layout layout;
  SectorRange rootCluster;  // relative
};

std::optional<PresentFat32> PresentFat32Layout(const CKorvaneApp& app, int slot, std::uint64_t volumeSectors,
                                               std::uint32_t bytesPerSector) {
  const std::optional<FatGeometry> g = FatGeometryOfSlot(app, slot);
  if (!g || g->IsExfat() || g->bytesPerSector != bytesPerSector || g->dataStart >= volumeSectors) return std::nullopt;
  PresentFat32 now;
  now.geometry = {g->sectorsPerCluster, g->dataStart};
  const std::uint64_t entries = CeilDiv(volumeSectors - g->dataStart, g->sectorsPerCluster) + kFirstDataCluster;
  if (entries > kMaxFat32Entries || g->fatStart == 0) return std::nullopt;
  now.layout = Fat32Layout{entries, g->fatSectors, g->fatCount, g->fatStart};
  const std::uint64_t root = g->ClusterSector(g->rootCluster);
  if (root != kNoCluster) now.rootCluster = {root, root + g->sectorsPerCluster};
  return now;
}

}  // namespace

std::optional<FatDirectoryHead> FatDirectoryHeadAt(ByteSpan sector, std::uint64_t at, std::uint64_t volumeSectors) {
  if (sector.size() < 2 * kFatDirEntryBytes) return std::nullopt;
  const ByteSpan dot = sector.subspan(0, kFatDirEntryBytes);
  const ByteSpan dotDot = sector.subspan(kFatDirEntryBytes, kFatDirEntryBytes);
  if (!BytesEqual(dot, 0, ".       ") || !BytesEqual(dotDot, 0, "..      ")) return std::nullopt;
  if ((Le8(dot, fat_dir::kAttributes) & fat_dir::kAttrDirectory) == 0 ||
      (Le8(dotDot, fat_dir::kAttributes) & fat_dir::kAttrDirectory) == 0) {
    return std::nullopt;
  }
  const std::uint64_t self = FatEntryCluster(dot);
  const std::uint64_t parent = FatEntryCluster(dotDot);
  if (self < kFirstDataCluster || parent >= volumeSectors) return std::nullopt;
  return FatDirectoryHead{at, self, parent};
}

bool IsLabelledRootStart(ByteSpan sector) {
  if (sector.size() < kFatDirEntryBytes) return false;
  const ByteSpan label = sector.first(kFatDirEntryBytes);
  // A label entry; the archive bit may be set beside it.
  if ((Le8(label, fat_dir::kAttributes) & ~kArchiveAttribute) != fat_dir::kAttrVolumeLabel) return false;
  const std::uint8_t first = Le8(label, fat_dir::kName);
  if (first == fat_dir::kEndMark || first == fat_dir::kDeletedMark || first == '.') return false;
  for (std::size_t i = 0; i < kShortNameBytes; ++i) {
    const std::uint8_t c = Le8(label, fat_dir::kName + i);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return FatEntryCluster(label) == 0 && Le32(label, fat_dir::kSize) == 0;
}

bool FolderEntryNames(ByteSpan entries, std::uint64_t cluster) {
  for (std::size_t at = 0; at + kFatDirEntryBytes <= entries.size(); at += kFatDirEntryBytes) {
    const ByteSpan entry = entries.subspan(at, kFatDirEntryBytes);
    const std::uint8_t first = Le8(entry, fat_dir::kName);
    if (first == fat_dir::kEndMark) return false;
    const std::uint8_t attributes = Le8(entry, fat_dir::kAttributes);
    if (attributes == fat_dir::kAttrLongName || (attributes & fat_dir::kAttrVolumeLabel) != 0 ||
        (attributes & fat_dir::kAttrDirectory) == 0 || first == '.') {
      continue;
    }
    if (FatEntryCluster(entry) == cluster) return true;
  }
  return false;
}

bool HeadFitsGeometry(const FatHeadGeometry& g, const FatDirectoryHead& head, std::uint64_t volumeSectors) {
  if (g.sectorsPerCluster == 0 || head.cluster < kFirstDataCluster || g.dataStart >= volumeSectors) return false;
  // The cluster must be one of the volume's ...
  if (head.cluster - kFirstDataCluster >= (volumeSectors - g.dataStart) / g.sectorsPerCluster) return false;
  // ... and lie at the head's sector.
  std::uint64_t offset = 0;
  std::uint64_t sector = 0;
  return CheckedMul(head.cluster - kFirstDataCluster, g.sectorsPerCluster, offset) &&
         CheckedAdd(g.dataStart, offset, sector) && sector == head.sector;
}

std::optional<FatHeadGeometry> GeometryFromHeads(const FatDirectoryHead& a, const FatDirectoryHead& b,
                                                 std::uint64_t volumeSectors) {
  if (!(a.cluster < b.cluster) || !(a.sector < b.sector) || a.cluster < kFirstDataCluster) return std::nullopt;
  const std::uint64_t sectorGap = b.sector - a.sector;
  const std::uint64_t clusterGap = b.cluster - a.cluster;
  if (sectorGap % clusterGap != 0) return std::nullopt;
  const std::uint64_t spc = sectorGap / clusterGap;
  if (spc == 0 || spc > kMaxFat32SectorsPerCluster || !std::has_single_bit(spc)) return std::nullopt;
  // Cluster 2 lies (b - 2) clusters before the second head; it must leave a reserved sector.
  std::uint64_t back = 0;
  if (!CheckedMul(b.cluster - kFirstDataCluster, spc, back) || back >= b.sector) return std::nullopt;
  const FatHeadGeometry g{static_cast<std::uint32_t>(spc), b.sector - back};
  // Both clusters must be the volume's (the first lies before the second).
  if (!HeadFitsGeometry(g, b, volumeSectors)) return std::nullopt;
  return g;
}

std::optional<FatHeadGeometry> GeometryFromHeads(const FatDirectoryHead& a, const FatDirectoryHead& b,
                                                 const FatDirectoryHead& c, std::uint64_t volumeSectors) {
  if (!(b.cluster < c.cluster) || !(b.sector < c.sector)) return std::nullopt;
  const std::optional<FatHeadGeometry> g = GeometryFromHeads(a, b, volumeSectors);
  if (!g || !HeadFitsGeometry(*g, c, volumeSectors)) return std::nullopt;
  return g;
}

std::optional<FatHeadGeometry> FatFolderHeads::Add(const FatDirectoryHead& head, std::uint64_t volumeSectors) {
  if (m_earliest.size() < kKeep) m_earliest.push_back(head);
  for (std::size_t i = 0; i < m_latest.size(); ++i) {
    for (std::size_t j = i + 1; j < m_latest.size(); ++j) {
      if (std::optional<FatHeadGeometry> g = GeometryFromHeads(m_latest[i], m_latest[j], head, volumeSectors)) return g;
    }
  }
  m_latest.push_back(head);
  if (m_latest.size() > kKeep) m_latest.pop_front();
  return std::nullopt;
}

std::optional<FatHeadGeometry> FatFolderHeads::TwoAgreeing(std::uint64_t volumeSectors) const {
  for (std::size_t j = 1; j < m_earliest.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (std::optional<FatHeadGeometry> g = GeometryFromHeads(m_earliest[i], m_earliest[j], volumeSectors)) return g;
    }
  }
  return std::nullopt;
}

std::optional<FatHeadGeometry> GeometryFromHeadAndRoot(const FatDirectoryHead& head, std::uint64_t volumeSectors,
                                                       std::uint32_t bytesPerSector, const RelativeSectorReader& read) {
  // ".." names cluster 0 in a folder of the root; the root itself lies at cluster 2.
  if (head.parent != 0 || head.cluster <= kFirstDataCluster) return std::nullopt;
  std::optional<FatHeadGeometry> found;
  std::vector<std::uint8_t> root;
  for (std::uint32_t spc = 1; spc <= kMaxFat32SectorsPerCluster; spc *= 2) {
    std::uint64_t back = 0;
    if (!CheckedMul(head.cluster - kFirstDataCluster, spc, back) || back >= head.sector) continue;
    const FatHeadGeometry g{spc, head.sector - back};
    if (!HeadFitsGeometry(g, head, volumeSectors) || !EstimateFat32Layout(volumeSectors, g, bytesPerSector)) continue;
    if (!read(g.dataStart, spc, root) || !FolderEntryNames(root, head.cluster)) continue;
    if (found) return std::nullopt;  // two roots that both name it: nothing tells them apart
    found = g;
  }
  return found;
}

void CollectFatContentProbes(ByteSpan sector, std::uint64_t clusterLimit, std::vector<ContentProbe>& probes) {
  if (probes.size() >= kMaxContentProbes || sector.size() < kFatDirEntryBytes) return;
  // A folder's first sector begins with "." and ".."; its entries follow.
  const bool head = BytesEqual(sector, 0, ".       ");
  const ByteSpan entries = head ? sector.subspan(std::min(sector.size(), 2 * kFatDirEntryBytes)) : sector;
  if (!head && !LooksLikeFatDirEntries(sector, clusterLimit)) return;
  for (std::size_t at = 0; at + kFatDirEntryBytes <= entries.size() && probes.size() < kMaxContentProbes;
       at += kFatDirEntryBytes) {
    const ByteSpan entry = entries.subspan(at, kFatDirEntryBytes);
    const std::uint8_t first = Le8(entry, fat_dir::kName);
    if (first == fat_dir::kEndMark) return;
    const std::uint8_t attributes = Le8(entry, fat_dir::kAttributes);
    if (first == fat_dir::kDeletedMark || first == '.' || attributes == fat_dir::kAttrLongName ||
        (attributes & (fat_dir::kAttrVolumeLabel | fat_dir::kAttrDirectory)) != 0) {
      continue;
    }
    const std::uint64_t cluster = FatEntryCluster(entry);
    const std::uint64_t size = Le32(entry, fat_dir::kSize);
    if (cluster < kFirstDataCluster || cluster >= clusterLimit || size == 0) continue;
    FoundItem item;
    if (DecodeFatDirEntry(entry, &item) <= 0) continue;
    if (!IsContentCheckable(item.name)) continue;
    const bool seen = std::any_of(probes.begin(), probes.end(), [&](const ContentProbe& p) { return p.cluster == cluster; });
    if (!seen) probes.push_back({cluster, size, item.name});
  }
}

std::optional<FatHeadGeometry> GeometryFromFileContent(const std::vector<ContentProbe>& probes,
                                                       const std::vector<FatDirectoryHead>& heads,
                                                       std::uint64_t volumeSectors, std::uint32_t bps,
                                                       const RelativeSectorReader& read,
                                                       const std::function<bool()>& keepGoing) {
  ContentLayoutSearch search;
  search.volumeSectors = volumeSectors;
  search.bytesPerSector = bps;
  search.allowed = [&](const ClusterLayout& l) {
    return l.sectorsPerCluster <= kMaxFat32SectorsPerCluster &&
           EstimateFat32Layout(volumeSectors, {static_cast<std::uint32_t>(l.sectorsPerCluster), l.dataStart}, bps).has_value();
  };
  // Large clusters first: their FATs, and so the places to look at, are the smallest.
  for (std::uint64_t spc = kMaxFat32SectorsPerCluster; spc >= 1; spc /= 2) {
    for (const FatDirectoryHead& head : heads) {
      std::uint64_t back = 0;
      if (!CheckedMul(head.cluster - kFirstDataCluster, spc, back) || back >= head.sector) continue;
      const FatHeadGeometry g{static_cast<std::uint32_t>(spc), head.sector - back};
      if (HeadFitsGeometry(g, head, volumeSectors)) search.given.push_back({spc, g.dataStart});
    }
    // With no head, the data start lies after the FATs this cluster size needs (one copy or two)
    // and at most kMaxFat32Reserved sectors of reserved area.
    const std::uint64_t clusters = CeilDiv(volumeSectors, spc) + kFirstDataCluster;
    if (!heads.empty() || clusters > kMaxFat32Entries || bps < 4) continue;
    const std::uint64_t fatMost = CeilDiv(clusters * 4, bps);
    search.ranges.push_back({spc, std::min(volumeSectors, fatMost / 2 + 1), std::min(volumeSectors, 2 * fatMost + kMaxFat32Reserved)});
  }
  const std::optional<ClusterLayout> found = LayoutFromFileContent(probes, search, read, keepGoing);
  if (!found) return std::nullopt;
  return FatHeadGeometry{static_cast<std::uint32_t>(found->sectorsPerCluster), found->dataStart};
}

std::optional<Fat32Layout> EstimateFat32Layout(std::uint64_t volumeSectors, const FatHeadGeometry& geometry,
                                               std::uint32_t bytesPerSector) {
  const std::uint64_t d = geometry.dataStart;
  if (geometry.sectorsPerCluster == 0 || bytesPerSector < 4 || d == 0 || d >= volumeSectors) return std::nullopt;
  Fat32Layout layout;
  layout.entries = CeilDiv(volumeSectors - d, geometry.sectorsPerCluster) + kFirstDataCluster;
  if (layout.entries > kMaxFat32Entries) return std::nullopt;
  layout.fatSectors = CeilDiv(layout.entries * 4, bytesPerSector);
  const bool two = d > 2 * layout.fatSectors && d - 2 * layout.fatSectors >= kMinReservedForTwoFats;
  layout.fatCount = two ? 2 : 1;
  if (d <= layout.fatCount * layout.fatSectors) return std::nullopt;  // no reserved sector left
  layout.reservedSectors = d - layout.fatCount * layout.fatSectors;
  return layout;
}

bool IsFat32TableStart(ByteSpan sector) {
  const auto entry0 = TryReadLe<std::uint32_t>(sector, 0);
  const auto entry1 = TryReadLe<std::uint32_t>(sector, 4);
  if (!entry0 || !entry1) return false;
  const std::uint32_t media = *entry0 & 0xFF;
  if (media != 0xF0 && media < 0xF8) return false;
  if ((*entry0 & kFat32EntryMask) != (0x0FFFFF00u | media)) return false;
  // Entry 1 is an end mark; Windows clears its top two bits while the volume is dirty or had errors.
  constexpr std::uint32_t kStateBits = 0x0C000000;
  return ((*entry1 | kStateBits) & kFat32EntryMask) == kFat32EntryMask;
}

int ScoreChainStart(const OldChainStart& start, std::uint32_t entry, std::uint64_t tableEntries) {
  entry &= kFat32EntryMask;
  if (entry == 0) return 0;  // free: a deleted chain, or a sector the format zeroed
  const bool end = entry >= kFat32EndFirst;
  const bool link = entry >= kFirstDataCluster && entry < tableEntries && entry != start.cluster;
  if (start.clusters == 0) return end || link ? 1 : -1;
  if (start.clusters == 1) return end ? 1 : -1;
  return link ? 1 : -1;
}

void ListChainStarts(ByteSpan folder, std::uint64_t clusterBytes, std::uint64_t tableEntries,
                     std::vector<OldChainStart>& out, std::vector<std::uint64_t>& subfolders) {
  if (clusterBytes == 0) return;
  for (std::size_t at = 0; at + kFatDirEntryBytes <= folder.size(); at += kFatDirEntryBytes) {
    const ByteSpan entry = folder.subspan(at, kFatDirEntryBytes);
    const std::uint8_t first = Le8(entry, fat_dir::kName);
    if (first == fat_dir::kEndMark) return;
    const std::uint8_t attributes = Le8(entry, fat_dir::kAttributes);
    if (first == fat_dir::kDeletedMark || first == '.' || attributes == fat_dir::kAttrLongName ||
        (attributes & fat_dir::kAttrVolumeLabel) != 0) {
      continue;
    }
    const std::uint64_t cluster = FatEntryCluster(entry);
    if (cluster < kFirstDataCluster || cluster >= tableEntries) continue;
    if ((attributes & fat_dir::kAttrDirectory) != 0) {
      out.push_back({cluster, 0});
      subfolders.push_back(cluster);
      continue;
    }
    const std::uint64_t size = Le32(entry, fat_dir::kSize);
    if (size != 0) out.push_back({cluster, CeilDiv(size, clusterBytes)});
  }
}

int ScoreChain(const OldChainStart& start, const TableEntryLookup& entryAt, std::uint64_t tableEntries) {
  const std::optional<std::uint32_t> first = entryAt(start.cluster);
  if (!first) return 0;
  const int fit = ScoreChainStart(start, *first, tableEntries);
  if (fit <= 0 || start.clusters == 1) return fit;
  // Follow the chain: a file's must end exactly where its size does, a folder's somewhere. A free
  // entry or one that is not known leaves the chain open (lost with the sector that held it).
  std::uint32_t entry = *first & kFat32EntryMask;
  for (std::uint64_t steps = 1; steps < kMaxScoredChainClusters; ++steps) {
    if (entry >= kFat32EndFirst) return start.clusters == 0 || steps == start.clusters ? 1 : -1;
    if (entry < kFirstDataCluster || entry >= tableEntries || entry == kFat32BadCluster) return -1;
    if (start.clusters != 0 && steps >= start.clusters) return -1;  // longer than its size
    const std::optional<std::uint32_t> next = entryAt(entry);
    if (!next || (*next & kFat32EntryMask) == 0) return 0;
    entry = *next & kFat32EntryMask;
  }
  return 0;
}

std::optional<std::uint64_t> TableStartFromLinks(ByteSpan sector, std::uint64_t at, std::uint64_t tableEntries) {
  const std::size_t perSector = sector.size() / 4;
  if (perSector == 0 || sector.size() % 4 != 0) return std::nullopt;
  // Votes for the sector's place in its copy (its first entry's index / entries per sector).
  std::map<std::uint64_t, std::size_t> places;
  for (std::size_t j = 0; j < perSector; ++j) {
    const std::uint64_t link = Le32(sector, 4 * j) & kFat32EntryMask;
    if (link < kFirstDataCluster || link >= tableEntries || link - 1 < j) continue;
    const std::uint64_t firstIndex = link - 1 - j;
    if (firstIndex % perSector == 0) ++places[firstIndex / perSector];
  }
  auto best = std::max_element(places.begin(), places.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  if (best == places.end() || 4 * best->second < perSector || best->first > at) return std::nullopt;
  return at - best->first;
}

bool IsFat32TableSector(ByteSpan sector, std::uint64_t firstIndex, std::uint64_t tableEntries) {
  if (sector.empty() || sector.size() % 4 != 0) return false;
  std::size_t from = 0;
  if (firstIndex == 0) {
    // Entries 0 and 1 hold the media byte and an end mark.
    if (!IsFat32TableStart(sector)) return false;
    from = 2;
  }
  for (std::size_t i = from; i < sector.size() / 4; ++i) {
    const std::uint32_t entry = Le32(sector, 4 * i) & kFat32EntryMask;
    const bool fits = entry == 0 || entry == kFat32BadCluster || entry >= kFat32EndFirst ||
                      (entry >= kFirstDataCluster && entry < tableEntries);
    if (!fits) return false;
  }
  return true;
}

FatCopyChoice ChooseFatSector(ByteSpan first, ByteSpan second, std::uint64_t firstIndex, std::uint64_t tableEntries) {
  const bool firstFits = IsFat32TableSector(first, firstIndex, tableEntries);
  const bool secondFits = IsFat32TableSector(second, firstIndex, tableEntries);
  if (firstFits && secondFits && !std::equal(first.begin(), first.end(), second.begin(), second.end())) {
    // Entries that mean the same (the reserved top bits aside, any end mark) make the copies agree;
    // the second is then taken, as it was written last. Entries 0 and 1 are bookkeeping.
    auto meaning = [](std::uint32_t entry) {
      entry &= kFat32EntryMask;
      return entry >= kFat32EndFirst ? kFat32EndFirst : entry;
    };
    bool agree = first.size() == second.size();
    for (std::size_t i = firstIndex == 0 ? 2 : 0; agree && i < first.size() / 4; ++i) {
      agree = meaning(Le32(first, 4 * i)) == meaning(Le32(second, 4 * i));
    }
    if (agree) return FatCopyChoice::kSecond;
    // The copies were written alike: one of them was written over with something that reads as a
    // table too. A format zeroes; anything else leaves nothing to choose by.
    auto zero = [](ByteSpan s) { return std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == 0; }); };
    if (zero(first)) return FatCopyChoice::kSecond;
    if (zero(second)) return FatCopyChoice::kFirst;
    return FatCopyChoice::kNeither;
  }
  if (firstFits) return FatCopyChoice::kFirst;
  if (secondFits) return FatCopyChoice::kSecond;
  return FatCopyChoice::kNeither;
}

std::int64_t CKorvaneApp::RebuildFat32Geometry(int slot) {
  m_nRebuildEvidence = RebuildEvidence::kNone;
  m_nRebuildFatCopy = RebuildFatCopy::kNone;
  if (slot < 0 || slot >= kSlotCount || !m_devices[slot].IsOpen() || !m_partitions[slot]) return -1;
  m_pAllocationMap.reset();
  m_nMapBytes = 0;

  const PartitionEntry volume = *m_partitions[slot];
  const std::uint64_t first = volume.firstSector;
  const std::uint64_t n = volume.sectorCount;
  const std::uint32_t bps = m_devices[slot].BytesPerSector();
  if (bps < 512 || bps > 4096 || !std::has_single_bit(bps) || n == 0 || n > kMaxRebuildSectors || first > UINT64_MAX - n) {
    ReportFailure("The volume cannot be rebuilt as FAT32: its sector size or its size is outside what FAT32 allows.");
    return -1;
  }
  BootSectorCache present{};
  if (m_bootSectors[slot]) present = *m_bootSectors[slot];
  const FsKind presentKind = volume.type;
  const ByteSpan presentBoot(present);
  const std::optional<PresentFat32> now = PresentFat32Layout(*this, slot, n, bps);
  RebuildReader reader(*this, m_devices[slot]);

  // The search for old folder heads; three that agree end it. Labelled root folders that lie where
  // the present volume does not put its root are noted: they tell that the old volume had another
  // layout. Unreadable sectors are passed over.
  const std::uint64_t searchFirst = 0x20 + (n >> 14);
  const std::uint64_t searchEnd = std::min(n - 1, 2 * (n >> 7) + 0x810000);
  FatFolderHeads heads;
  std::vector<ContentProbe> probes;
  std::optional<FatHeadGeometry> geometry;
  RebuildEvidence evidence = RebuildEvidence::kThreeFolders;
  bool otherRoot = false;
  bool stopped = false;
  if (searchFirst < searchEnd) {
    reader.Scan(first + searchFirst, searchEnd - searchFirst, [&](std::uint64_t sector, ByteSpan bytes) {
      if (!KeepGoing()) {
        stopped = true;
        return false;
      }
      if (bytes.empty()) return true;
      const std::uint64_t relative = sector - first;
      // Old files whose type their content tells may place the volume when its folders do not.
      if (probes.size() < kMaxContentProbes && (!now || !now->rootCluster.Contains(relative))) {
        CollectFatContentProbes(bytes, n, probes);
      }
      if (const std::optional<FatDirectoryHead> head = FatDirectoryHeadAt(bytes, relative, n)) {
        geometry = heads.Add(*head, n);
        if (geometry) return false;
      } else if (!otherRoot && IsLabelledRootStart(bytes)) {
        otherRoot = !now || !now->rootCluster.Contains(relative);
      }
      return true;
    });
  }
  if (stopped) return -1;

  // Weaker evidence, strongest first, when no three folders agree.
  const std::vector<FatDirectoryHead>& found = heads.Earliest();
  bool presentLayout = false;
  if (!geometry) {
    geometry = heads.TwoAgreeing(n);
    evidence = RebuildEvidence::kTwoFolders;
  }
  if (!geometry && now) {
    const bool placed = std::any_of(found.begin(), found.end(), [&](const FatDirectoryHead& head) {
      return HeadFitsGeometry(now->geometry, head, n);
    });
    if (placed) {
      geometry = now->geometry;
      evidence = RebuildEvidence::kFolderAndBootSector;
      presentLayout = true;
    }
  }
  if (!geometry) {
    const RelativeSectorReader readRelative = [&](std::uint64_t sector, std::uint32_t count,
                                                  std::vector<std::uint8_t>& out) {
      return sector <= UINT64_MAX - first && reader.ReadSectors(first + sector, count, out);
    };
    for (const FatDirectoryHead& head : found) {
      geometry = GeometryFromHeadAndRoot(head, n, bps, readRelative);
      if (geometry) break;
    }
    evidence = RebuildEvidence::kFolderAndRoot;
    // Folders too few to fix the layout: the old files' content may, where the folders (or, with
    // none, the room the FATs need) allow it.
    if (!geometry) {
      geometry = GeometryFromFileContent(probes, found, n, bps, readRelative, [this] { return KeepGoing(); });
      evidence = RebuildEvidence::kFileContent;
    }
    if (!KeepGoing()) return -1;
  }
  // No old folder at all: the present geometry is the guess that a reformat with the same settings
  // makes right, unless an old root elsewhere says otherwise. A folder that the present geometry
  // does not place says otherwise too.
  if (!geometry && now && found.empty() && !otherRoot) {
    geometry = now->geometry;
    evidence = RebuildEvidence::kPresentBootSector;
    presentLayout = true;
  }
  if (!geometry) {
    if (found.empty() && !now) {
      ReportFailure("No trace of the old FAT32 volume was found: no old folders and no FAT32 boot sector.");
    } else if (found.empty()) {
      ReportFailure(
          "The old FAT32 volume's layout cannot be worked out: no old folders were found, and its old root "
          "folder does not lie where the present boot sector puts the root.");
    } else if (found.size() == 1) {
      ReportFailure(
          "The old FAT32 volume's layout cannot be worked out: only one old folder was found, and neither "
          "the present boot sector nor an old root folder places it.");
    } else {
      ReportFailure(
          "The old FAT32 volume's layout cannot be worked out: the old folders found do not agree on a "
          "cluster size, and neither the present boot sector nor an old root folder places any of them.");
    }
    return -1;
  }

  std::optional<Fat32Layout> layout =
      presentLayout ? std::optional<Fat32Layout>(now->layout) : EstimateFat32Layout(n, *geometry, bps);
  if (!layout) {
    ReportFailure(
        "The old FAT32 volume's layout cannot be worked out: the old folders found leave no room for its tables.");
    return -1;
  }
  const std::uint64_t d = geometry->dataStart;
  const std::uint32_t spc = geometry->sectorsPerCluster;

  // Where the present file system's format wrote its own structures.
  const std::vector<SectorRange> presentWrites = PresentFormatWrites(reader, presentKind, presentBoot, first, n);
  std::vector<SectorRange> damaged = presentWrites;
  const bool presentFat32 = IsFat32Kind(presentKind);
  // What the old folders say of the chains' first clusters, which the old table must agree with.
  const std::vector<OldChainStart> starts =
      presentLayout ? std::vector<OldChainStart>{} : CollectChainStarts(reader, first, n, *geometry, layout->entries, found);

  // The present layout's tables are where its boot sector says. An estimate misses the true FAT size
  // whenever the formatter rounded or aligned it: find the copies by their first entries instead.
  bool tablesFound = presentLayout;
  if (!presentLayout) {
    const std::optional<LocatedFats> located = LocateFatCopies(*this, reader, first, d, layout->fatSectors, damaged,
                                                               presentFat32, starts, layout->entries);
    if (!located) return -1;  // stopped
    if (located->found) {
      layout->fatSectors = located->fatSectors;
      layout->fatCount = located->fatCount;
      layout->reservedSectors = d - located->fatCount * located->fatSectors;
      tablesFound = true;
    }
  }
  const std::uint64_t fatSectors = layout->fatSectors;
  std::uint64_t mapBytes = 0;
  if (layout->reservedSectors == 0 || layout->reservedSectors > 0xFFFF || !CheckedMul(fatSectors, bps, mapBytes)) {
    ReportFailure(
        "The old FAT32 volume's layout cannot be worked out: the old folders found leave no room for its tables.");
    return -1;
  }

  // A FAT32 volume formatted again with the same FAT layout has its present first FAT where the old
  // one was; with the same cluster size as well both copies are taken whole.
  if (presentFat32 && Le8(presentBoot, boot_field::kFatCount) == layout->fatCount && Le32(presentBoot, boot_field::kFat32FatSectors) == fatSectors &&
      Le16(presentBoot, boot_field::kFatReservedSectors) == layout->reservedSectors) {
    damaged = {SectorRange{first + layout->reservedSectors, first + layout->reservedSectors + fatSectors}};
  }
  if (presentFat32 && Le8(presentBoot, boot_field::kSectorsPerCluster) == spc) damaged = {};

  auto map = std::make_shared<AllocationMap>();
  try {
    map->fatEntries.assign(mapBytes / 4, 0);
  } catch (const std::bad_alloc&) {
    ReportFailure("The old FAT32 table is too large to be held in memory.");
    return -1;
  }
  std::vector<std::uint32_t>& entries = map->fatEntries;
  entries[0] = kFat32MediaEntry;
  entries[1] = kFat32EndEntry;
  RebuildFatCopy copyUsed = RebuildFatCopy::kNeither;
  if (tablesFound) {
    const std::uint64_t fat1 = first + layout->reservedSectors;
    const FatCopyCount counts = AssembleFatCopies(reader, fat1, layout->fatCount == 2 ? fat1 + fatSectors : 0, fatSectors,
                                                  layout->entries, damaged, presentWrites, entries);
    copyUsed = counts.Used();
    for (const auto& [from, to] : counts.lostSectors) {
      AddLostEntries(*map, from * (bps / 4), std::min<std::uint64_t>(to * (bps / 4), entries.size()));
    }
  } else {
    AddLostEntries(*map, 0, entries.size());
  }
  MarkTableLinks(*map, fs_kind::kFat32, std::min<std::uint64_t>(layout->entries, entries.size()));
  // File data under what the present format wrote is gone, whatever the table says.
  map->overwritten = AsOverwritten(presentWrites);
  // Without any old folder the present geometry is a guess until the old files confirm it.
  map->layoutUnproven = evidence == RebuildEvidence::kPresentBootSector;

  m_nUnitCount = std::min<std::uint64_t>(layout->entries, entries.size());
  m_nWorkLeft = m_nUnitCount.load();
  m_nSectorsPerCluster = spc;
  m_nDataStart = first + d;
  m_nMapBytes = mapBytes;
  m_pAllocationMap = std::move(map);

  BootSectorCache image = present;
  const MutableByteSpan patch(image);
  StoreLe16(patch, boot_field::kBytesPerSector, static_cast<std::uint16_t>(bps));
  image[boot_field::kSectorsPerCluster] = static_cast<std::uint8_t>(spc);
  StoreLe16(patch, boot_field::kFatReservedSectors, static_cast<std::uint16_t>(layout->reservedSectors));
  image[boot_field::kFatCount] = static_cast<std::uint8_t>(layout->fatCount);
  StoreLe32(patch, boot_field::kFat32FatSectors, static_cast<std::uint32_t>(fatSectors));
  StoreLe32(patch, boot_field::kFat32RootCluster, static_cast<std::uint32_t>(kFirstDataCluster));
  // The copied boot sector may be another file system's: give the FAT32 fields that the readers
  // also look at their FAT32 values (no fixed root folder, no 16-bit sizes, both FATs mirrored).
  StoreLe16(patch, kBootRootEntries, 0);
  StoreLe16(patch, kBootTotalSectors16, 0);
  StoreLe16(patch, kBootFat16Size, 0);
  StoreLe32(patch, kBootTotalSectors32, n <= UINT32_MAX ? static_cast<std::uint32_t>(n) : 0);
  StoreLe16(patch, kBootFat32ExtFlags, 0);
  MountRebuiltVolume(*this, slot, fs_kind::kFat32, image);
  m_nRebuildEvidence = evidence;
  m_nRebuildFatCopy = copyUsed;
  return 0;
}

}  // namespace korvane
