/*
 * Tests the claimed-cluster marks. `ClaimedClusterMarks` is sized by a cluster count and collects
 * runs through `Add` or through `AddRecord`, which takes a whole MFT record. `Finish` hands back a
 * byte vector, and `ClaimStretch` reads that vector from a given cluster and returns how many
 * clusters in a row share one claimed state. Runs are clipped to the size given to the
 * constructor. A default-built set gives an empty vector, and an empty vector claims nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/ntfs/ntfs_claimed_clusters.h"
#include "tests/common/ntfs_record_builder.h"

namespace korvane {
namespace {

using test::Bytes;
using test::NonResidentSpec;
using test::NtfsRecordBuilder;

using Extents = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The stretches ClaimStretch gives over [lcn, lcn + count): (clusters, claimed) each.
std::vector<std::pair<std::uint64_t, bool>> Stretches(ntfs::ClaimedClusters marks, std::uint64_t lcn,
                                                      std::uint64_t count) {
  // Each call covers the rest of the range from `lcn + done`, and a return of 0 stops the loop so
  // it cannot spin. For example, a run {10, 5} over [0, 30) comes back as 10 unclaimed, 5 claimed,
  // 15 unclaimed.
  std::vector<std::pair<std::uint64_t, bool>> out;
  for (std::uint64_t done = 0; done < count;) {
    bool claimed = false;
    const std::uint64_t n = ntfs::ClaimStretch(marks, lcn + done, count - done, claimed);
    if (n == 0) break;
    out.emplace_back(n, claimed);
    done += n;
  }
  return out;
}

TEST(NtfsClaimedClusters, MarksWhatWasAddedAndGivesItBackInStretches) {
  struct Case {
    const char* what;
    Extents added;
    std::uint64_t lcn;
    std::uint64_t count;
    std::vector<std::pair<std::uint64_t, bool>> expected;
  };
  // The overlap case has runs 8..27, 3..12 and 28..31, which merge into 3..31: 3 unclaimed, 29
  // claimed, then 8 unclaimed up to 40. In the clipped case, {990, 1000} on 1001 marks only
  // 990..1000, which is 11 clusters.
  const Case cases[] = {
      {"nothing added", {}, 0, 100, {{100, false}}},
      {"one run in the middle", {{10, 5}}, 0, 30, {{10, false}, {5, true}, {15, false}}},
      {"runs that overlap and touch are one", {{8, 20}, {3, 10}, {28, 4}}, 0, 40, {{3, false}, {29, true}, {8, false}}},
      {"a run inside another changes nothing", {{16, 64}, {20, 3}}, 16, 64, {{64, true}}},
      {"whole bytes and odd ends", {{5, 123}}, 0, 200, {{5, false}, {123, true}, {72, false}}},
      {"clipped at the end of the marks", {{990, 1000}}, 980, 40, {{10, false}, {11, true}, {19, false}}},
      {"a run past the end marks nothing", {{1001, 5}, {5000, 1}}, 995, 20, {{20, false}}},
      {"a stretch asked from past the end", {{0, 1001}}, 2000, 7, {{7, false}}},
  };
  for (const Case& c : cases) {
    // 1001 is not a multiple of 8, so the last byte of the marks is only partly used.
    ntfs::ClaimedClusterMarks marks(1001);
    for (const auto& [lcn, count] : c.added) marks.Add(lcn, count);
    const std::vector<std::uint8_t> bits = marks.Finish();
    EXPECT_EQ(Stretches(bits, c.lcn, c.count), c.expected) << c.what;
  }
}

TEST(NtfsClaimedClusters, MoreRunsThanOneBatchAreAllMarked) {
  // Every third cluster of 3,000,000: more runs than are merged at once.
  constexpr std::uint64_t kClusters = 3'000'000;
  ntfs::ClaimedClusterMarks marks(kClusters);
  // One million single-cluster runs, at every multiple of 3.
  for (std::uint64_t c = 0; c < kClusters; c += 3) marks.Add(c, 1);
  // A run named again and again is marked once per batch, not once per naming.
  for (int i = 0; i < 100'000; ++i) marks.Add(0, kClusters / 2);
  const std::vector<std::uint8_t> bits = marks.Finish();
  // The repeated run covers the whole first half, so that half is one claimed stretch.
  EXPECT_EQ(Stretches(bits, 0, kClusters / 2), (std::vector<std::pair<std::uint64_t, bool>>{{kClusters / 2, true}}));
  // Past the half, only the every-third runs remain. 1,500,001 and 2,999,999 are not multiples of
  // 3, so they are unclaimed; 2,999,997 is a multiple of 3, so it is claimed.
  for (const std::uint64_t c : {kClusters / 2 + 1, kClusters - 3, kClusters - 1}) {
    bool claimed = false;
    EXPECT_EQ(ntfs::ClaimStretch(bits, c, 1, claimed), 1u);
    EXPECT_EQ(claimed, c % 3 == 0) << c;
  }
}

TEST(NtfsClaimedClusters, TakesTheRunsOfEveryNonResidentAttributeOfARecord) {
  NonResidentSpec data;
  data.runList = test::RunListFromExtents({{40, 2}, {0, 3}, {60, 1}});  // a hole between
  data.allocatedSize = data.dataSize = data.initializedSize = 6 * 4096;
  NonResidentSpec stream = data;
  stream.runList = test::RunListFromExtents({{80, 4}});
  stream.allocatedSize = stream.dataSize = stream.initializedSize = 4 * 4096;
  stream.name = u"side";
  const Bytes record =
      NtfsRecordBuilder(30).ClusterBytes(4096).InUse().FileName({5, u"f", 1}).NonResidentData(data).NonResidentData(stream).Build();
  ntfs::ClaimedClusterMarks marks(100);
  marks.AddRecord(record);
  const std::vector<std::uint8_t> bits = marks.Finish();
  // The hole run marks nothing, so cluster 0 stays free. Only 40-41, 60 and the named stream's
  // 80-83 are claimed.
  const std::vector<std::pair<std::uint64_t, bool>> expected{{40, false}, {2, true}, {18, false}, {1, true},
                                                             {19, false}, {4, true}, {16, false}};
  EXPECT_EQ(Stretches(bits, 0, 100), expected);
}

TEST(NtfsClaimedClusters, WithoutMarksNothingIsClaimed) {
  // With no cluster count, `Add` leaves nothing behind and `ClaimStretch` reports the whole asked
  // count as unclaimed. A count of 0 gives 0.
  ntfs::ClaimedClusterMarks none;
  none.Add(0, 10);
  EXPECT_TRUE(none.Finish().empty());
  bool claimed = true;
  EXPECT_EQ(ntfs::ClaimStretch({}, 5, 12, claimed), 12u);
  EXPECT_FALSE(claimed);
  EXPECT_EQ(ntfs::ClaimStretch({}, 5, 0, claimed), 0u);
}

}  // namespace
}  // namespace korvane
