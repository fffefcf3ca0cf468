// The free-unit walk that the deep scan and the carved-file reader share, against a plain
// unit-by-unit reading of the same map.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/carve/deep_scan_units.h"
#include "engine/clusters/fat_chain.h"

namespace korvane {
namespace {

// A map of `count` units from `first`, each free with the given odds, in the given form.
UnitMap RandomMap(UnitMapForm form, std::uint64_t first, std::uint64_t count, double freeOdds, std::uint32_t seed) {
  // Builds one unit per sector (512 bytes) over [first, first + count), seeded so each case gives
  // the same map on every run.
  std::mt19937 engine(seed);
  std::bernoulli_distribution isFree(freeOdds);
  auto map = std::make_shared<AllocationMap>();
  UnitMap units;
  units.form = form;
  units.bytesPerSector = 512;
  units.sectorsPerUnit = 1;
  units.unitBytes = 512;
  units.firstUnit = first;
  units.limit = first + count;
  // bitmapBias = first makes bit 0 stand for unit `first`. The bitmap starts all ones and free
  // units clear their bit. For count 777 that is 98 bytes plus 3 spare.
  if (form == UnitMapForm::kClusterBitmap) {
    units.bitmapBias = first;
    map->bitmap.assign((count + 7) / 8 + 3, 0xFF);  // bits past the limit say "used"
    for (std::uint64_t i = 0; i < count; ++i) {
      if (isFree(engine)) map->bitmap[i / 8] &= static_cast<std::uint8_t>(~(1u << (i % 8)));
    }
  } else {
    // The table is indexed by unit number directly, so units below `first` keep entry 0 but lie
    // outside [firstUnit, limit).
    map->fatEntries.assign(first + count, 0);
    for (std::uint64_t u = first; u < first + count; ++u) {
      // Free entries, sometimes with the reserved top bits set; used ones of every sort.
      const std::uint32_t used[] = {static_cast<std::uint32_t>(u + 1), 0x0FFFFFFF, 0x0FFFFFF7, 0x0FFFFFF0, 1};
      // A unit's used value is picked by u % 5. Free units with u % 3 == 0 carry only top bits,
      // which must still read as free.
      map->fatEntries[u] = isFree(engine) ? (u % 3 == 0 ? 0xF0000000u : 0u) : used[u % 5];
    }
  }
  units.map = map;
  return units;
}

// Reference reading: anything outside [firstUnit, limit) is used. A FAT entry is free when its low
// 28 bits are zero, and a bitmap unit is free when its bit is clear.
bool PlainFree(const UnitMap& units, std::uint64_t u) {
  if (u < units.firstUnit || u >= units.limit) return false;
  if (units.form == UnitMapForm::kFatEntries) return (units.map->fatEntries[u] & 0x0FFFFFFF) == 0;
  const std::uint64_t bit = u - units.bitmapBias;
  return ((units.map->bitmap[bit / 8] >> (bit % 8)) & 1) == 0;
}

struct MapCase {
  UnitMapForm form;
  std::uint64_t first;
  std::uint64_t count;
  double freeOdds;
};

class UnitWalk : public ::testing::TestWithParam<MapCase> {};

TEST_P(UnitWalk, AgreesWithAPlainReadingOfTheMap) {
  const MapCase c = GetParam();
  const UnitMap units = RandomMap(c.form, c.first, c.count, c.freeOdds, static_cast<std::uint32_t>(c.count));
  const std::uint64_t end = units.limit;
  // Starts below firstUnit and runs two units past limit to cover both edges. NextFree gets a
  // bound of end + 5 yet must stop at limit.
  for (std::uint64_t u = 0; u <= end + 2; ++u) {
    ASSERT_EQ(units.IsFree(u), PlainFree(units, u)) << u;
    std::uint64_t next = std::max(u, units.firstUnit);
    while (next < end && !PlainFree(units, next)) ++next;
    ASSERT_EQ(units.NextFree(u, end + 5), std::min(next, end)) << u;
    // FreeRunEnd is only defined from a free unit, so only those are checked.
    if (PlainFree(units, u)) {
      std::uint64_t runEnd = u;
      while (runEnd < end && PlainFree(units, runEnd)) ++runEnd;
      ASSERT_EQ(units.FreeRunEnd(u, end), runEnd) << u;
    }
  }
  // The k-th free unit after a unit, counted one by one.
  for (std::uint64_t u = units.firstUnit; u < end; u += 7) {
    std::uint64_t at = u;
    for (std::uint64_t k = 0; k < 40; ++k) {
      const auto advanced = units.AdvanceFree(u, k, end);
      if (k > 0) {
        ++at;
        while (at < end && !PlainFree(units, at)) ++at;
      }
      // Once the count runs past limit, AdvanceFree gives nothing, and larger k are not tried.
      if (at >= end) {
        EXPECT_FALSE(advanced) << u << "+" << k;
        break;
      }
      ASSERT_TRUE(advanced) << u << "+" << k;
      EXPECT_EQ(*advanced, at) << u << "+" << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, UnitWalk,
                         ::testing::Values(MapCase{UnitMapForm::kClusterBitmap, 0, 1000, 0.5},
                                           MapCase{UnitMapForm::kClusterBitmap, 2, 777, 0.97},
                                           MapCase{UnitMapForm::kClusterBitmap, 2, 640, 0.03},
                                           MapCase{UnitMapForm::kFatEntries, 2, 900, 0.5},
                                           MapCase{UnitMapForm::kFatEntries, 2, 500, 0.9}),
                         [](const ::testing::TestParamInfo<MapCase>& info) {
                           const MapCase& c = info.param;
                           // The test name reads, for example, "FatEntriesFrom2Count900Free50" for
                           // FAT entries from 2, 900 units, odds 0.5.
                           return std::string(c.form == UnitMapForm::kFatEntries ? "FatEntries" : "Bitmap") + "From" +
                                  std::to_string(c.first) + "Count" + std::to_string(c.count) + "Free" +
                                  std::to_string(static_cast<int>(c.freeOdds * 100));
                         });

TEST(UnitRunIterator, TakesTheFirstUnitWhateverTheMapSaysThenFreeRunsCutToTheMaximum) {
  // Odds 1.0 leave all 64 units free before byte 0 is overwritten.
  UnitMap units = RandomMap(UnitMapForm::kClusterBitmap, 0, 64, 1.0, 1);
  // Works on a new copy of the map so the change does not go through the pointer RandomMap
  // returned.
  auto map = std::make_shared<AllocationMap>(*units.map);
  map->bitmap[0] = 0b00100110;  // units 1, 2 and 5 used
  units.map = map;
  // Walks units 1 to 63, and the true flag hands out the first unit regardless of its bit.
  UnitRunIterator runs(units, 1, 64, true);
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  ASSERT_TRUE(runs.Next(100, start, count));
  EXPECT_EQ(start, 1u);  // used, but the file's own first unit
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(runs.Next(100, start, count));
  // Units 3 and 4 are the free run between used units 2 and 5.
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(count, 2u);
  // The maximum of 10 cuts the run that starts at 6. The next call goes on at 16 and takes the
  // rest, 16 to 63, which is 48 units.
  ASSERT_TRUE(runs.Next(10, start, count));
  EXPECT_EQ(start, 6u);
  EXPECT_EQ(count, 10u);
  ASSERT_TRUE(runs.Next(100, start, count));
  EXPECT_EQ(start, 16u);
  EXPECT_EQ(count, 48u);
  EXPECT_FALSE(runs.Next(100, start, count));

  // A first unit past the end gives nothing.
  UnitRunIterator none(units, 64, 64, true);
  EXPECT_FALSE(none.Next(1, start, count));
}

}  // namespace
}  // namespace korvane
