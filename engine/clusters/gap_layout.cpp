// The cluster size that distances between successive files speak for (see gap_layout.h).
#include "engine/clusters/gap_layout.h"

#include <algorithm>
#include <array>

namespace korvane {

namespace {

constexpr std::size_t kSizes = 8;  // 1 to 128 sectors per cluster
constexpr std::uint64_t kMaxVotedClusterBytes = 64u << 10;

std::uint64_t ClustersOf(std::uint64_t bytes, std::uint64_t clusterBytes) { return (bytes - 1) / clusterBytes + 1; }

}  // namespace

GapVotes VoteClusterSizeByGaps(const std::vector<FileStart>& files, std::uint64_t presentClusterBytes,
                               std::uint64_t bytesPerSector) {
  GapVotes votes;
  if (presentClusterBytes == 0 || bytesPerSector == 0) return votes;
  std::array<std::uint64_t, kSizes> sizes{};
  std::array<std::uint64_t, kSizes> tally{};
  std::size_t count = 0;
  for (std::uint64_t c = bytesPerSector; count < kSizes && c <= kMaxVotedClusterBytes; c *= 2) {
    if (c != presentClusterBytes) sizes[count++] = c;
  }
  const std::size_t looked = std::min(files.size(), kMaxGapFiles);
  for (std::size_t i = 0; i + 1 < looked; ++i) {
    const FileStart& file = files[i];
    const std::uint64_t next = files[i + 1].cluster;
    // Files that hold no cluster, and a next file that does not lie after this one, tell nothing.
    if (file.cluster == 0 || file.size == 0 || next <= file.cluster) continue;
    const std::uint64_t gap = next - file.cluster;
    const bool present = ClustersOf(file.size, presentClusterBytes) == gap;
    std::size_t matched = 0;
    std::size_t which = 0;
    for (std::size_t s = 0; s < count; ++s) {
      if (ClustersOf(file.size, sizes[s]) == gap) {
        ++matched;
        which = s;
      }
    }
    if (present && matched == 0) ++votes.present;
    if (!present && matched == 1) ++tally[which];
  }
  for (std::size_t s = 0; s < count; ++s) {
    if (tally[s] > votes.other) {
      votes.other = tally[s];
      votes.otherClusterBytes = sizes[s];
    }
  }
  return votes;
}

}  // namespace korvane
