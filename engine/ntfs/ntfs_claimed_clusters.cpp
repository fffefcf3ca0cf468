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

void AddDeletedClaims(DeletedClaimsBuilder& claims, std::size_t owner, ByteSpan record) {
  AttributeWalker walker(record);
  while (const auto attribute = walker.Next()) AddDeletedClaims(claims, owner, record, *attribute);
}

void AddDeletedClaims(DeletedClaimsBuilder& claims, std::size_t owner, ByteSpan record,
                      const NtfsAttributeHeader& attribute) {
  // A run that reaches past the volume is claimed as far as the claims reach.
  ForEachAttributeRun(record, attribute, std::numeric_limits<std::uint64_t>::max(),
                      [&](const NtfsRun& run) { claims.Add(owner, run.lcn, run.clusters, true); });
}

WrittenStamp RecordWrittenStamp(ByteSpan record) {
  WrittenStamp stamp;
  if (record.size() < record_field::kLogSequenceNumber + 8) return stamp;
  stamp.sequence = Le64(record, record_field::kLogSequenceNumber);
  const auto standard = FindMftAttribute(record, kAttrStandardInformation);
  if (!standard || standard->nonResident) return stamp;
  const auto value = ResidentValue(record, *standard);
  // Created, modified and record changed: the first three FILETIMEs of the value.
  constexpr std::size_t kTimes = 3;
  if (!value || value->size() < kTimes * 8) return stamp;
  for (std::size_t i = 0; i < kTimes; ++i) stamp.time = std::max(stamp.time, Le64(*value, i * 8));
  return stamp;
}

}  // namespace korvane::ntfs
