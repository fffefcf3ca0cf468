// The clusters an NTFS volume's files in use hold, one bit per cluster. A deleted file's runs still
// name the clusters it had; where a file in use holds one of them now (it was freed and taken again),
// the bytes there are that file's, not the deleted one's. The marks are learnt from the records in
// use as a scan meets them: each non-resident attribute's runs.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/byte_reader.h"
#include "engine/core/cluster_claims.h"
#include "engine/ntfs/ntfs_record.h"

namespace korvane::ntfs {

// One bit per cluster (bit c % 8 of byte c / 8), as AllocationMap::liveClusters keeps them.
using ClaimedClusters = std::span<const std::uint8_t>;

// Calls `visit(run)` for every run with clusters of one attribute of a record, as far as its run
// list reads (a damaged list or a run past `volumeClusters` ends it); none for a resident one.
template <typename Visit>
void ForEachAttributeRun(ByteSpan record, const NtfsAttributeHeader& attribute, std::uint64_t volumeClusters,
                         Visit visit) {
  const auto runs = RunListBytes(record, attribute);
  if (!runs) return;
  RunListReader reader(*runs, volumeClusters);
  NtfsRun run;
  while (reader.Next(run) == RunStatus::kRun) {
    if (!run.sparse) visit(run);
  }
}

// The same for every non-resident attribute of a record.
template <typename Visit>
void ForEachRun(ByteSpan record, std::uint64_t volumeClusters, Visit visit) {
  AttributeWalker walker(record);
  while (const auto attribute = walker.Next()) ForEachAttributeRun(record, *attribute, volumeClusters, visit);
}

// Collects the marks: runs are gathered and merged in batches, so that runs named many times (a
// hostile table's records all naming the whole volume) cost their number, not their length each;
// marking touches each cluster's bit at most once per batch.
class ClaimedClusterMarks {
 public:
  // Marks for clusters [0, clusters). When the bits do not fit in memory there are none, and
  // nothing is ever marked.
  explicit ClaimedClusterMarks(std::uint64_t clusters = 0);

  // Every run of the record's non-resident attributes (the record in use).
  void AddRecord(ByteSpan record);
  // Every run of one non-resident attribute of the record.
  void AddAttribute(ByteSpan record, const NtfsAttributeHeader& attribute);
  // Clusters [lcn, lcn + count), as far as the marks reach.
  void Add(std::uint64_t lcn, std::uint64_t count);
  // The marks of everything added; the collector is empty afterwards.
  [[nodiscard]] std::vector<std::uint8_t> Finish();

 private:
  void Flush();

  std::uint64_t m_clusters = 0;
  std::vector<std::uint8_t> m_bits;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_pending;  // [first, end), not yet marked
};

// From cluster `lcn` on, the number of clusters (1..count) that are all claimed or all not, and
// which of the two in `claimed`. Clusters past the marks are not claimed; count 0 gives 0.
inline std::uint64_t ClaimStretch(ClaimedClusters marks, std::uint64_t lcn, std::uint64_t count, bool& claimed) {
  return MarkedStretch(marks, lcn, count, claimed);
}

// A deleted record's name among the claims (AllocationMap::deletedClaims).
inline ClaimOwner RecordClaimOwner(std::uint64_t record) { return ClaimOwner{record, 0, 0}; }

// Every run of a deleted record's non-resident attributes (or of one of them), claimed in `owner`'s
// name (DeletedClaimsBuilder::Owner).
void AddDeletedClaims(DeletedClaimsBuilder& claims, std::size_t owner, ByteSpan record);
void AddDeletedClaims(DeletedClaimsBuilder& claims, std::size_t owner, ByteSpan record,
                      const NtfsAttributeHeader& attribute);

// When a record's file was last written: the latest of its $STANDARD_INFORMATION's creation,
// modification and record-change times, then its log sequence number. {0, 0} without them.
WrittenStamp RecordWrittenStamp(ByteSpan record);

}  // namespace korvane::ntfs
