#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"

namespace korvane {
namespace {

TEST(EngineState, StartsEmptyAndIdle) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kIdle);
  EXPECT_EQ(app.m_nCurrentVolume, kNoVolume);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    EXPECT_FALSE(app.m_devices[slot].IsOpen());
    EXPECT_FALSE(app.m_partitions[slot]);
  }
  // An idle engine does not run loops.
  EXPECT_FALSE(app.KeepGoing());
  app.Shutdown();
  EXPECT_EQ(machine.CloseCount(), 0u);
}

TEST(EngineState, PauseBlocksTheWorkerAndStopReleasesIt) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  app.m_nWorkerState = worker_state::kRunning;
  EXPECT_TRUE(app.KeepGoing());

  std::atomic<int> passes{0};
  std::atomic<bool> ended{false};
  app.SetPaused(true);
  std::thread worker([&] {
    while (app.KeepGoing()) ++passes;
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(passes.load(), 0);  // paused before the first pass
  app.SetPaused(false);
  while (passes.load() < 10) std::this_thread::yield();
  app.SetPaused(true);
  // A stop while paused wakes the worker and ends its loop.
  app.RequestStop();
  worker.join();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
}

TEST(EngineState, CurrentNameIsSharedSafely) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) app.SetCurrentName(i % 2 ? "short" : std::string(300, 'x'));
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string name = app.CurrentName();
    EXPECT_TRUE(name.empty() || name == "short" || name.size() == 300);
  }
  writer.join();
}

TEST(VolumeParams, SaveMovesTheMapAndApplyRebuildsTheSlot) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  app.m_nScanMode = scan_mode::kRecoverPartition;
  app.m_pVolume = std::make_unique<VolumeRecord>();
  app.m_pVolume->partition.type = fs_kind::kExfat;
  app.m_pVolume->partition.firstSector = 2048;
  app.m_pVolume->bpb[0x2C] = 9;  // bytes-per-sector shift, at 0x6C of the boot sector
  app.m_pVolume->device.handle = 42;
  app.m_nUnitCount = 1000;
  app.m_nSectorsPerCluster = 65536;
  app.m_pAllocationMap = std::make_shared<AllocationMap>();
  app.m_pAllocationMap->fatEntries.assign(10, 7);
  app.SetCurrentName("EXFAT");

  FsParams saved;
  ResetFsParams(&saved);
  EXPECT_EQ(app.SaveVolumeParams(&saved), 0);
  EXPECT_FALSE(app.m_pAllocationMap);  // the record owns the map now
  ASSERT_TRUE(saved.map);
  EXPECT_EQ(saved.unitCount, 1000u);
  EXPECT_EQ(saved.sectorsPerCluster, 65536u);
  EXPECT_EQ(saved.name, "EXFAT");

  app.ResetVolumeParams();
  EXPECT_EQ(app.m_nUnitCount.load(), 0u);
  EXPECT_TRUE(saved.map);  // resetting the engine leaves the saved record's map alone

  app.m_nCurrentVolume = 1;  // drive A: goes to the mounted slot too
  ASSERT_EQ(app.ApplyVolumeParams(saved), 0);
  EXPECT_EQ(app.m_pAllocationMap, saved.map);
  EXPECT_EQ(app.m_nSectorsPerCluster, 65536u);
  const BootSectorCache& boot = *app.m_bootSectors[kMountedSlot];
  EXPECT_EQ(boot[0], 0xEB);
  EXPECT_EQ(boot[1], 0x76);
  EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "EXFAT   ");
  EXPECT_EQ(boot[0x6C], 9);
  EXPECT_EQ(boot[510], 0x55);
  EXPECT_EQ(app.m_partitions[kMountedSlot]->firstSector, 2048u);
  EXPECT_EQ(app.m_devices[kMountedSlot].handle, 42);
  app.m_devices[kMountedSlot] = DeviceRecord{};  // not a real handle: do not close it

  // Any other kind puts the parameter block at 0x0B.
  saved.volume.partition.type = fs_kind::kNtfs;
  saved.volume.bpb.fill(0);
  saved.volume.bpb[0] = 0x00;
  saved.volume.bpb[1] = 0x02;
  saved.volume.device = DeviceRecord{};
  app.m_nCurrentVolume = 5;
  ASSERT_EQ(app.ApplyVolumeParams(saved), 0);
  EXPECT_EQ(app.m_bootSectors[4]->at(0x0C), 0x02);
  EXPECT_EQ(app.m_bootSectors[4]->at(0), 0);
}

}  // namespace
}  // namespace korvane
