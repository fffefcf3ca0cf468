#include "engine/clusters/fat_deleted_claims.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>

#include "engine/core/app.h"
#include "engine/clusters/fat_chain.h"
#include "filetype/file_type_code.h"

namespace korvane {

namespace {

// The guesses of all files together visit at most this many clusters per cluster of the volume
// (plus a floor): many deleted files that each name the whole volume (a damaged table) cost their
// number, not the volume's size times their number. Files past it claim their first cluster only,
// and a reader works their clusters out itself.
constexpr std::uint64_t kGuessClustersPerCluster = 8;
constexpr std::uint64_t kGuessClustersFloor = std::uint64_t{1} << 20;
// Starts checked by their content at most: each costs a read of the disk.
constexpr std::size_t kMaxStartChecks = 1u << 16;

// A difference of two numbers that wrap around, as a number that is small when the difference is
// small either way (0, -1, 1, -2, ... become 0, 1, 2, 3, ...).
std::uint64_t ZigZag(std::uint64_t from, std::uint64_t to) {
  const std::uint64_t d = to - from;
  return (d << 1) ^ (0 - (d >> 63));
}

std::uint64_t UnZigZag(std::uint64_t from, std::uint64_t z) { return from + ((z >> 1) ^ (0 - (z & 1))); }

}  // namespace

FreeClusterIndex::FreeClusterIndex(FsKind kind, const AllocationMap& map, std::uint64_t units) {
  m_units = std::min<std::uint64_t>(units, map.fatEntries.size());
  m_words.assign(static_cast<std::size_t>(m_units / 64 + 1), 0);
  m_summary.assign(m_words.size() / 64 + 1, 0);
  for (std::uint64_t c = kFirstDataCluster; c < m_units; ++c) {
    if (!IsFreeForDeleted(kind, map, m_units, c)) continue;
    m_words[static_cast<std::size_t>(c / 64)] |= std::uint64_t{1} << (c % 64);
    m_summary[static_cast<std::size_t>(c / 4096)] |= std::uint64_t{1} << ((c / 64) % 64);
  }
}

std::optional<std::uint64_t> FreeClusterIndex::NextAfter(std::uint64_t cluster) const {
  if (cluster >= m_units || cluster + 1 >= m_units) return std::nullopt;
  const std::uint64_t from = cluster + 1;
  std::uint64_t word = from / 64;
  const std::uint64_t here = m_words[static_cast<std::size_t>(word)] & (~std::uint64_t{0} << (from % 64));
  if (here != 0) return word * 64 + static_cast<std::uint64_t>(std::countr_zero(here));
  // The next word with a free cluster, by the summary.
  ++word;
  for (std::uint64_t s = word / 64; s < m_summary.size(); ++s) {
    std::uint64_t bits = m_summary[static_cast<std::size_t>(s)];
    if (s == word / 64) bits &= ~std::uint64_t{0} << (word % 64);
    if (bits == 0) continue;
    const std::uint64_t w = s * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
    const std::uint64_t found = w * 64 + static_cast<std::uint64_t>(std::countr_zero(m_words[static_cast<std::size_t>(w)]));
    return found < m_units ? std::optional<std::uint64_t>(found) : std::nullopt;
  }
  return std::nullopt;
}

std::uint64_t FreeClusterIndex::FreeRun(std::uint64_t cluster, std::uint64_t limit) const {
  std::uint64_t n = 0;
  while (n < limit && cluster + n < m_units) {
    const std::uint64_t at = cluster + n;
    const std::uint64_t bits = m_words[static_cast<std::size_t>(at / 64)] >> (at % 64);
    const std::uint64_t room = 64 - at % 64;
    const auto ones = static_cast<std::uint64_t>(std::countr_one(bits));
    n += std::min(ones, room);
    if (ones < room) break;
  }
  return std::min({n, limit, m_units - std::min(m_units, cluster)});
}

void LiveStartLog::Add(const LiveFileStart& file) {
  if (m_capacity - m_used < 2 * kMaxPackedBytes) {
    // Grown without filling the new room first: only what is written is ever touched.
    const std::size_t capacity = std::max<std::size_t>(2 * m_capacity, 1u << 12);
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (m_used != 0) std::memcpy(grown.get(), m_bytes.get(), m_used);
    m_bytes = std::move(grown);
    m_capacity = capacity;
  }
  std::uint8_t* out = m_bytes.get() + m_used;
  for (std::uint64_t value : {ZigZag(m_last.start, file.start), ZigZag(m_last.written, file.written)}) {
    for (; value >= 0x80; value >>= 7) *out++ = static_cast<std::uint8_t>(value | 0x80);
    *out++ = static_cast<std::uint8_t>(value);
  }
  m_used = static_cast<std::size_t>(out - m_bytes.get());
  m_last = file;
  ++m_count;
}

std::vector<LiveFileStart> LiveStartLog::Sorted() const {
  std::vector<LiveFileStart> files;
  files.reserve(m_count);
  std::size_t at = 0;
  // The log holds only what Add wrote: every number ends inside it, in at most ten bytes.
  const auto get = [&] {
    std::uint64_t value = 0;
    for (unsigned shift = 0; at < m_used && shift < 64; shift += 7) {
      const std::uint8_t byte = m_bytes[at++];
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) break;
    }
    return value;
  };
  LiveFileStart last;
  for (std::size_t i = 0; i < m_count; ++i) {
    last.start = UnZigZag(last.start, get());
    last.written = UnZigZag(last.written, get());
    files.push_back(last);
  }
  std::sort(files.begin(), files.end(), [](const LiveFileStart& a, const LiveFileStart& b) { return a.start < b.start; });
  return files;
}

StartEvidence CheckDeletedStart(CKorvaneApp& app, int slot, const DeletedFatFile& file) {
  // Only a type whose every file begins with its signature can show anything.
  if (!filetype::StartShowsType(file.type)) return StartEvidence::kUnknown;
  FoundItem probe;
  probe.slot = static_cast<std::uint8_t>(slot + 1);
  probe.kind = item_kind::kFile;
  probe.status = item_status::kDeletedFile;
  probe.start = file.start;
  probe.size = file.size;
  probe.name = "." + filetype::TypeCodeText(file.type);
  return app.CheckStartEvidence(probe);
}

DeletedClaims BuildFatDeletedClaims(FsKind kind, const AllocationMap& map, std::uint64_t units, std::uint64_t clusterBytes,
                                    std::vector<DeletedFatFile> files, const LiveStartLog& live,
                                    const std::function<StartEvidence(const DeletedFatFile&)>& start) {
  units = std::min<std::uint64_t>(units, map.fatEntries.size());
  if (clusterBytes == 0 || units <= kFirstDataCluster) return {};
  std::erase_if(files, [&](const DeletedFatFile& f) { return f.dataBytes == 0 || f.start < kFirstDataCluster || f.start >= units; });
  // A file listed twice (a folder met again, a lost folder and its entry) is one file.
  std::sort(files.begin(), files.end(), [](const DeletedFatFile& a, const DeletedFatFile& b) {
    return std::tie(a.start, a.size, a.written, a.contiguous) < std::tie(b.start, b.size, b.written, b.contiguous);
  });
  files.erase(std::unique(files.begin(), files.end(),
                          [](const DeletedFatFile& a, const DeletedFatFile& b) {
                            return a.start == b.start && a.size == b.size && a.written == b.written;
                          }),
              files.end());
  if (files.empty()) return {};
  // True when a file in use, written after `written`, begins in [first, end). One written at the
  // same time was written beside the deleted file, not over it after its deletion.
  std::optional<std::vector<LiveFileStart>> liveStarts;  // unpacked at the first question
  const auto newerLiveStart = [&](std::uint64_t first, std::uint64_t end, std::uint64_t written) {
    if (!liveStarts) liveStarts = live.Sorted();
    auto it = std::lower_bound(liveStarts->begin(), liveStarts->end(), first,
                               [](const LiveFileStart& f, std::uint64_t cluster) { return f.start < cluster; });
    for (; it != liveStarts->end() && it->start < end; ++it) {
      if (it->written > written) return true;
    }
    return false;
  };

  DeletedClaimsBuilder builder(units);
  builder.Reserve(files.size(), 2 * files.size());
  // Each file is named once now: its claims go under its own index.
  for (const DeletedFatFile& file : files) builder.Owner(FatClaimOwner(file.start, file.size, file.written), FatClaimStamp(file));
  std::vector<StartEvidence> starts(files.size(), StartEvidence::kUnknown);
  std::vector<bool> checked(files.size(), false);
  std::size_t checks = 0;
  const auto startOf = [&](std::size_t j) {
    if (!checked[j] && checks < kMaxStartChecks) {
      checked[j] = true;
      ++checks;
      starts[j] = start ? start(files[j]) : StartEvidence::kUnknown;
    }
    return starts[j];
  };
  std::optional<FreeClusterIndex> free;
  std::uint64_t budget = kGuessClustersFloor;
  if (units <= (~std::uint64_t{0} - budget) / kGuessClustersPerCluster) budget += units * kGuessClustersPerCluster;

  std::vector<ClusterRun> runs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const DeletedFatFile& file = files[i];
    const std::uint64_t wanted = std::min(file.dataBytes / clusterBytes + (file.dataBytes % clusterBytes != 0 ? 1 : 0), units);
    if (file.contiguous) {
      builder.Add(i, file.start, std::min(wanted, units - file.start), true);
      continue;
    }
    builder.Add(i, file.start, 1, file.startCertain);
    if (wanted > 1 && budget == 0) continue;
    runs.assign(1, ClusterRun{file.start, 1});
    std::uint64_t taken = 1;
    std::uint64_t readClusters = 0;
    bool readCut = false;
    std::uint64_t cursor = file.start;
    while (taken < wanted && budget > 0) {
      if (!free) free.emplace(kind, map, units);
      const std::optional<std::uint64_t> next = free->NextAfter(cursor);
      if (!next) break;
      // The clusters passed over are in use. A file in use that was written after this one and
      // begins among them may hold what this one had there: the guess cannot go on.
      if (*next > cursor + 1 && !file.inUse && newerLiveStart(cursor + 1, *next, file.written)) {
        if (!readCut) {
          readCut = true;
          readClusters = taken;
        }
        break;
      }
      const std::uint64_t end = *next + free->FreeRun(*next, std::min(wanted - taken, budget));
      std::uint64_t cut = end;
      // The starts of other deleted files among these clusters (files are in order of their start).
      auto other = std::lower_bound(files.begin(), files.end(), *next,
                                    [](const DeletedFatFile& f, std::uint64_t cluster) { return f.start < cluster; });
      for (; other != files.end() && other->start < end; ++other) {
        const auto j = static_cast<std::size_t>(other - files.begin());
        // Written at the same time or later (or still in use): it took the cluster from this file.
        if (FatClaimStamp(*other) >= FatClaimStamp(file)) continue;
        const StartEvidence there = startOf(j);
        if (there == StartEvidence::kGone) continue;
        if (!readCut) {
          readCut = true;
          readClusters = taken + (other->start - *next);
        }
        if (there == StartEvidence::kThere) {
          cut = other->start;
          break;
        }
      }
      if (cut > *next) {
        // Clusters that carry the last run on join it: a read takes them at once.
        if (runs.back().first + runs.back().count == *next) {
          runs.back().count += cut - *next;
        } else {
          runs.push_back({*next, cut - *next});
        }
        builder.Add(i, *next, cut - *next, false);
        taken += cut - *next;
        budget -= std::min(budget, cut - *next);
      }
      if (cut < end) break;
      cursor = end - 1;
    }
    builder.SetRuns(i, runs, readCut ? readClusters : taken);
  }
  // The files are let go before the claims are put in order: that memory serves them.
  files.clear();
  files.shrink_to_fit();
  return builder.Finish();
}

}  // namespace korvane
