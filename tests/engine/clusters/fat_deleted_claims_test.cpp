#include "engine/clusters/fat_deleted_claims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

Pairs SortedPairs(const std::vector<LiveFileStart>& files) {
  Pairs pairs;
  for (const LiveFileStart& f : files) pairs.emplace_back(f.start, f.written);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Every file added comes back unchanged, in order of its first cluster.
void ExpectGivesBack(const std::vector<LiveFileStart>& added) {
  LiveStartLog log;
  for (const LiveFileStart& file : added) log.Add(file);
  EXPECT_EQ(log.Empty(), added.empty());
  const std::vector<LiveFileStart> got = log.Sorted();
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                             [](const LiveFileStart& a, const LiveFileStart& b) { return a.start < b.start; }));
  EXPECT_EQ(SortedPairs(got), SortedPairs(added));
}

// Differences between neighbours of every kind: none, small either way, at the seven-bit steps, and
// across the whole 64-bit range (values a damaged entry may hold).
TEST(LiveStartLog, GivesBackEveryFileExactlyInClusterOrder) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  ExpectGivesBack({});
  ExpectGivesBack({
      {0, 0},    {5, 1000},           {5, 1000},  {4, 999},   {kMax, kMax},  {0, kMax},
      {kMax, 0}, {1u << 28, 1u << 7}, {127, 128}, {128, 127}, {1, kMax - 1}, {kMax / 2, kMax / 2 + 1},
      {kMax / 2 + 1, kMax / 2},       {3, 0x0123456789ABCDEFu},
  });
}

// Many more files than the log's first room, as a walk adds them: none is lost or changed.
TEST(LiveStartLog, KeepsManyFiles) {
  std::vector<LiveFileStart> added;
  std::uint64_t state = 12345;
  for (int i = 0; i < 300000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    added.push_back({state >> 36, (state >> 8) & 0xFFFFFFFFFFu});
  }
  ExpectGivesBack(added);
}

}  // namespace
}  // namespace korvane
