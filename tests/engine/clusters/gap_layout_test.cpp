#include "engine/clusters/gap_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

// Files laid out one after another with `clusterBytes` clusters, from cluster `first` on.
std::vector<FileStart> Contiguous(const std::vector<std::uint64_t>& sizes, std::uint64_t clusterBytes, std::uint64_t first = 100) {
  std::vector<FileStart> files;
  std::uint64_t cluster = first;
  for (const std::uint64_t size : sizes) {
    files.push_back({cluster, size});
    cluster += (size + clusterBytes - 1) / clusterBytes;
  }
  return files;
}

struct GapCase {
  const char* name;
  std::vector<FileStart> files;
  std::uint64_t presentClusterBytes;
  GapVotes expected;
};

TEST(VoteClusterSizeByGaps, CountsTheDistancesEachClusterSizeAloneExplains) {
  const std::vector<std::uint64_t> photos = {14000, 30000, 9000, 70000, 45000};
  const std::vector<GapCase> cases = {
      {"written with the present size", Contiguous(photos, 4096), 4096, {4, 0, 0}},
      {"written with 4 KiB, read with 2 KiB", Contiguous(photos, 4096), 2048, {0, 4, 4096}},
      {"written with 2 KiB, read with 32 KiB", Contiguous(photos, 2048), 32768, {0, 4, 2048}},
      // Files no larger than any cluster are one cluster long under every size: nothing told.
      {"small files", Contiguous({100, 300, 511, 20}, 4096), 2048, {0, 0, 0}},
      // A later file before an earlier one, files without clusters, gaps no size explains.
      {"out of order, empty, fragmented",
       {{500, 9000}, {200, 9000}, {0, 0}, {300, 9000}, {900, 9000}},
       4096,
       {0, 0, 0}},
      {"one file", {{100, 90000}}, 4096, {0, 0, 0}},
      {"none", {}, 4096, {0, 0, 0}},
      {"no present size", Contiguous(photos, 4096), 0, {0, 0, 0}},
      // A mixed folder: each size keeps its own count.
      {"mixed",
       [] {
         std::vector<FileStart> files = Contiguous({14000, 30000, 9000}, 4096, 100);
         const std::vector<FileStart> more = Contiguous({14000, 30000, 9000}, 2048, 5000);
         files.insert(files.end(), more.begin(), more.end());
         return files;
       }(),
       4096,
       {2, 2, 2048}},
  };
  for (const GapCase& c : cases) {
    const GapVotes votes = VoteClusterSizeByGaps(c.files, c.presentClusterBytes, 512);
    EXPECT_EQ(votes.present, c.expected.present) << c.name;
    EXPECT_EQ(votes.other, c.expected.other) << c.name;
    EXPECT_EQ(votes.otherClusterBytes, c.expected.otherClusterBytes) << c.name;
  }
}

TEST(VoteClusterSizeByGaps, LooksAtABoundedNumberOfFiles) {
  const std::vector<FileStart> files = Contiguous(std::vector<std::uint64_t>(3 * kMaxGapFiles, 9000), 4096);
  EXPECT_EQ(VoteClusterSizeByGaps(files, 4096, 512).present, kMaxGapFiles - 1);
}

}  // namespace
}  // namespace korvane
