// The Advance Scan range: slider positions to sectors, and the current volume it is taken from.
#include <gtest/gtest.h>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "ui/models/raw_range.h"

namespace korvane::ui {
namespace {

// One volume size, with its expected last sector, its sectors per slider step, and the sector that
// one slider position maps to.
struct RangeCase {
  std::uint64_t sectors;
  std::uint64_t last;
  std::uint64_t step;
  int position;
  std::uint64_t sector;
};

// Each case gets SectorsPerStep equal to LastSector / 100 + 1, and SectorAt equal to position ×
// step, capped at LastSector. For 1000 sectors: last 999, step 999 / 100 + 1 = 10, position 50
// gives 500, and 100 × 10 = 1000 is capped to 999. For 0xFFFFFFFF sectors the step is 42949673, so
// position 99 stays below the last sector.
TEST(RawRange, SliderPositionsToSectors) {
  const RangeCase cases[] = {
      {1000, 999, 10, 0, 0},
      {1000, 999, 10, 50, 500},
      {1000, 999, 10, 100, 999},  // 100 x 10 is capped at the last sector
      {1, 0, 1, 0, 0},
      {1, 0, 1, 37, 0},
      {1, 0, 1, 100, 0},
      {0xFFFFFFFFull, 0xFFFFFFFEull, 42949673, 99, 99ull * 42949673},
      {0xFFFFFFFFull, 0xFFFFFFFEull, 42949673, 100, 0xFFFFFFFEull},
      // Past 32 bits the sectors keep every bit.
      {1ull << 40, (1ull << 40) - 1, ((1ull << 40) - 1) / 100 + 1, 100, (1ull << 40) - 1},
      {1ull << 40, (1ull << 40) - 1, ((1ull << 40) - 1) / 100 + 1, 1, ((1ull << 40) - 1) / 100 + 1},
  };
  // A fresh model for every case, so no start or end sector is left over from the case before.
  for (const RangeCase& c : cases) {
    RawRangeModel model;
    model.SetVolume(c.sectors);
    EXPECT_TRUE(model.HasVolume());
    EXPECT_EQ(model.LastSector(), c.last) << c.sectors;
    EXPECT_EQ(model.SectorsPerStep(), c.step) << c.sectors;
    EXPECT_EQ(model.SectorAt(c.position), c.sector) << c.sectors << " at " << c.position;
    // The whole volume at first.
    EXPECT_EQ(model.StartSector(), 0u);
    EXPECT_EQ(model.EndSector(), c.last);
  }
}

// A zero-sector volume counts as no volume. The bounds stay 0, and MoveEnd reports slider position
// 0 whatever position is asked for.
TEST(RawRange, NoSectorsIsNoVolume) {
  RawRangeModel model;
  model.SetVolume(0);
  EXPECT_FALSE(model.HasVolume());
  EXPECT_EQ(model.StartSector(), 0u);
  EXPECT_EQ(model.EndSector(), 0u);
  EXPECT_EQ(model.MoveEnd(100), 0);
  EXPECT_EQ(model.EndSector(), 0u);
}

// Positions map to sectors by the step of 10: position 40 is sector 400. MoveStart(60) is clamped
// to the end's position 40, and MoveEnd(10) is clamped to the start's 20. MoveEnd(500) stops at
// position 100, which is the last sector, 999.
TEST(RawRange, SlidersStopAtEachOther) {
  RawRangeModel model;
  model.SetVolume(1000);
  EXPECT_EQ(model.MoveEnd(40), 40);
  EXPECT_EQ(model.EndSector(), 400u);
  // The start dragged past the end stops at the end, and the other way round.
  EXPECT_EQ(model.MoveStart(60), 40);
  EXPECT_EQ(model.StartSector(), 400u);
  EXPECT_EQ(model.MoveStart(20), 20);
  EXPECT_EQ(model.MoveEnd(10), 20);
  EXPECT_EQ(model.EndSector(), 200u);
  EXPECT_EQ(model.MoveEnd(500), 100);
  EXPECT_EQ(model.EndSector(), 999u);
}

// CurrentRawVolume treats m_nCurrentVolume as one more than the slot index: 3 reads slot 2. It
// gives nothing unless the slot has a partition entry, a boot sector cache and a nonzero sector
// count. 2048 × 512 gives the size text for 1048576 bytes.
TEST(RawRange, TheCurrentVolumeIsCheckedBeforeUse) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  // 0, one past the last slot and 255 are all out of range.
  for (const std::uint8_t volume : {std::uint8_t{0}, std::uint8_t{kSlotCount + 1}, std::uint8_t{255}}) {
    app.m_nCurrentVolume = volume;
    EXPECT_FALSE(CurrentRawVolume(app)) << int(volume);
  }
  app.m_nCurrentVolume = 3;  // slot 2, empty
  EXPECT_FALSE(CurrentRawVolume(app));
  app.m_partitions[2] = std::make_unique<PartitionEntry>();
  app.m_bootSectors[2] = std::make_unique<BootSectorCache>();
  app.m_devices[2].geometry.bytesPerSector = 512;
  EXPECT_FALSE(CurrentRawVolume(app));  // 0 sectors
  app.m_partitions[2]->sectorCount = 2048;
  const std::optional<RawVolume> volume = CurrentRawVolume(app);
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->sectors, 2048u);
  EXPECT_EQ(volume->bytesPerSector, 512u);
  EXPECT_EQ(volume->sizeText, FormatSize(1048576));
  app.m_bootSectors[2].reset();
  EXPECT_FALSE(CurrentRawVolume(app));
}

}  // namespace
}  // namespace korvane::ui
