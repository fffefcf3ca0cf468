#include <gtest/gtest.h>

#include "ui/models/sector_run_list.h"

namespace korvane::ui {
namespace {

TEST(SectorRunList, MergesContinuationsAndReplacesOverlaps) {
  SectorRunList runs;
  runs.AppendSectors(0, 100, 8);
  runs.AppendSectors(8, 108, 8);  // continues on the device: one run
  runs.AppendSectors(16, kHoleSector, 4);
  runs.AppendSectors(20, kHoleSector, 4);  // hole after hole: one run
  runs.AppendSectors(24, 500, 4);
  runs.AppendSectors(26, 900, 2);  // starts inside the last run: replaces its end
  ASSERT_EQ(runs.Runs().size(), 4u);
  EXPECT_EQ(runs.Runs()[0].count, 16u);
  EXPECT_EQ(runs.Runs()[1].count, 8u);
  EXPECT_TRUE(runs.Runs()[1].IsHole());
  EXPECT_EQ(runs.Runs()[2].count, 2u);
  EXPECT_EQ(runs.Runs()[3].deviceSector, 900u);

  ASSERT_NE(runs.Find(15), nullptr);
  EXPECT_EQ(runs.Find(15)->deviceSector + (15 - runs.Find(15)->fileSector), 115u);
  EXPECT_TRUE(runs.Find(23)->IsHole());
  EXPECT_EQ(runs.Find(27)->deviceSector, 900u);
  EXPECT_EQ(runs.Find(28), nullptr);  // past the list: unknown
  EXPECT_EQ(runs.FindFrom(28), nullptr);
}

TEST(SectorRunList, GapsAreUnknownAndOneRunCoversAHugeFile) {
  SectorRunList runs;
  runs.AppendSectors(0, 10, 2);
  runs.AppendSectors(5, 40, 1);
  EXPECT_EQ(runs.Find(3), nullptr);
  EXPECT_EQ(runs.FindFrom(3)->fileSector, 5u);
  // A 32 GiB file in one piece: one run, not 64 million entries.
  SectorRunList big;
  for (std::uint64_t s = 0; s < 64ull * 1024 * 1024; s += 1024 * 1024) big.AppendSectors(s, 2048 + s, 1024 * 1024);
  EXPECT_EQ(big.Runs().size(), 1u);
  EXPECT_LT(big.MemoryBytes(), 1024u);
  // Counts that would wrap are cut.
  SectorRunList wrap;
  wrap.AppendSectors(~0ull - 2, 7, 100);
  ASSERT_EQ(wrap.Runs().size(), 1u);
  EXPECT_EQ(wrap.Runs()[0].count, 2u);
}

}  // namespace
}  // namespace korvane::ui
