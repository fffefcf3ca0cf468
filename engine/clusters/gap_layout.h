// The cluster size that a folder's own entries speak for. Cameras and most writers put files one
// after another, each on the clusters right after the one before: the distance from a file's first
// cluster to the next file's is then its size in clusters. A folder written under another cluster
// size (an earlier file system on the same volume) keeps distances of that size.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// A file in folder order: its first cluster (0 when it has none) and its size in bytes.
struct FileStart {
  std::uint64_t cluster = 0;
  std::uint64_t size = 0;
};

// What the distances between successive files say. `present`: distances that only the present
// cluster size explains. `other`: the most distances that one other cluster size explains and the
// present one does not, and `otherClusterBytes` that size (0 when none). Distances that several
// sizes or none explain (a file smaller than every cluster, a fragmented file, another folder's
// files between) say nothing.
struct GapVotes {
  std::uint64_t present = 0;
  std::uint64_t other = 0;
  std::uint64_t otherClusterBytes = 0;
};

// Files looked at, at most.
inline constexpr std::size_t kMaxGapFiles = 4096;

// Weighs the cluster sizes of `bytesPerSector` times 1, 2, 4 ... 128 (up to 64 KiB) against the
// present one. Nothing when the present size is 0.
GapVotes VoteClusterSizeByGaps(const std::vector<FileStart>& files, std::uint64_t presentClusterBytes,
                               std::uint64_t bytesPerSector);

}  // namespace korvane
