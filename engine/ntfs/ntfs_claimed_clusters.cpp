#include "engine/ntfs/ntfs_claimed_clusters.h"

#include <algorithm>
#include <limits>
#include <new>

namespace korvane::ntfs {

namespace {

// Runs gathered before they are merged and marked: 4 MiB of pairs.
constexpr std::size_t kPendingRuns = 1u << 18;
// Runs up to this many clusters are marked as they come; longer ones wait for the batch.
constexpr std::uint64_t kDirectRunClusters = 64;

bool Bit(ClaimedClusters marks, std::uint64_t cluster) {
  return ((marks[static_cast<std::size_t>(cluster / 8)] >> (cluster % 8)) & 1u) != 0;
}

}  // namespace

ClaimedClusterMarks::ClaimedClusterMarks(std::uint64_t clusters) {
  if (clusters == 0) return;
  try {
    m_bits.assign(static_cast<std::size_t>(clusters / 8 + 1), 0);
    m_pending.reserve(kPendingRuns);
    m_clusters = clusters;
  } catch (const std::bad_alloc&) {
    m_bits.clear();
    m_bits.shrink_to_fit();
    m_pending.clear();
    m_pending.shrink_to_fit();
  }
}

void ClaimedClusterMarks::AddRecord(ByteSpan record) {
  if (m_clusters == 0) return;
  AttributeWalker walker(record);
  while (const auto attribute = walker.Next()) AddAttribute(record, *attribute);
}

void ClaimedClusterMarks::AddAttribute(ByteSpan record, const NtfsAttributeHeader& attribute) {
  if (m_clusters == 0) return;
  // A run that reaches past the marks is marked as far as they reach.
  ForEachAttributeRun(record, attribute, std::numeric_limits<std::uint64_t>::max(),
                      [this](const NtfsRun& run) { Add(run.lcn, run.clusters); });
}

void ClaimedClusterMarks::Add(std::uint64_t lcn, std::uint64_t count) {
  if (lcn >= m_clusters || count == 0) return;
  const std::uint64_t end = lcn + std::min(count, m_clusters - lcn);
  // Short runs, most of a volume's, are marked at once: a few bits each, whatever a table holds.
  if (end - lcn <= kDirectRunClusters) {
    for (std::uint64_t c = lcn; c < end; ++c) {
      m_bits[static_cast<std::size_t>(c / 8)] |= static_cast<std::uint8_t>(1u << (c % 8));
    }
    return;
  }
  if (m_pending.size() >= kPendingRuns) Flush();
  m_pending.emplace_back(lcn, end);
}

void ClaimedClusterMarks::Flush() {
  std::sort(m_pending.begin(), m_pending.end());
  std::uint64_t marked = 0;  // clusters below this are marked in this batch
  for (auto [from, end] : m_pending) {
    from = std::max(from, marked);
    if (from >= end) continue;
    marked = end;
    // Bits up to the next byte, whole bytes, then the bits of the last byte.
    while (from < end && from % 8 != 0) {
      m_bits[static_cast<std::size_t>(from / 8)] |= static_cast<std::uint8_t>(1u << (from % 8));
      ++from;
    }
    const std::uint64_t whole = (end - from) / 8;
    std::fill_n(m_bits.begin() + static_cast<std::ptrdiff_t>(from / 8), static_cast<std::ptrdiff_t>(whole), 0xFF);
    from += whole * 8;
    for (; from < end; ++from) {
      m_bits[static_cast<std::size_t>(from / 8)] |= static_cast<std::uint8_t>(1u << (from % 8));
    }
  }
  m_pending.clear();
}

std::vector<std::uint8_t> ClaimedClusterMarks::Finish() {
  if (m_clusters != 0) Flush();
  m_clusters = 0;
  m_pending.clear();
  m_pending.shrink_to_fit();
  return std::move(m_bits);
}

std::uint64_t ClaimStretch(ClaimedClusters marks, std::uint64_t lcn, std::uint64_t count, bool& claimed) {
  const std::uint64_t reach = std::uint64_t{marks.size()} * 8;
  claimed = false;
  if (count == 0) return 0;
  if (lcn >= reach) return count;
  claimed = Bit(marks, lcn);
  const std::uint8_t whole = claimed ? 0xFF : 0x00;
  const std::uint64_t limit = std::min(count, reach - lcn);
  std::uint64_t n = 1;
  while (n < limit) {
    const std::uint64_t cluster = lcn + n;
    // Whole bytes alike are passed at once.
    if (cluster % 8 == 0 && limit - n >= 8 && marks[static_cast<std::size_t>(cluster / 8)] == whole) {
      n += 8;
      continue;
    }
    if (Bit(marks, cluster) != claimed) return n;
    ++n;
  }
  // Past the marks nothing is claimed: a claimed stretch ends there.
  return claimed ? limit : count;
}

}  // namespace korvane::ntfs
