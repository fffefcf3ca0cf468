#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"

namespace korvane {
namespace {

// An engine whose scanners only record that they were called.
class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() : app(machine) {
    auto record = [this](const char* name) { calls.emplace_back(name); };
    auto& d = app.Dispatch();
    d.fat32Volume = [=](int, FoundItem) { record("fat32"); return std::int64_t{0}; };
    d.exfatVolume = [=](int, FoundItem) { record("exfat"); return std::int64_t{0}; };
    d.ntfsVolume = [=](int, FoundItem) { record("ntfs"); return std::int64_t{0}; };
    d.fat32Unformatted = [=](FoundItem) { record("fat32-unformatted"); return std::int64_t{0}; };
    d.exfatUnformatted = [=](FoundItem) { record("exfat-unformatted"); return std::int64_t{0}; };
    d.ntfsUnformatted = [=](FoundItem) { record("ntfs-unformatted"); return std::int64_t{0}; };
    d.rebuildGeometry = [this, record](const FormatOptions*, int) {
      record("rebuild");
      return rebuildResult;
    };
    d.deepScan = [=](int, std::uint64_t start, std::uint64_t end, FoundItem) {
      record(start == 100 && end == 200 ? "deep 100-200" : "deep");
      return std::int64_t{0};
    };
    d.mountFoundVolume = [=] { record("mount"); return std::int64_t{0}; };
    app.MakeTopItem("top");
  }

  std::vector<std::string> Scan(std::uint8_t mode, FsKind kind, ScanParams params = {}) {
    calls.clear();
    const int slot = 2;
    app.m_partitions[slot] = std::make_unique<PartitionEntry>();
    app.m_partitions[slot]->type = kind;
    app.m_devices[slot].handle = 77;  // never read: the scanners are fakes
    app.m_nCurrentVolume = slot + 1;
    app.m_nScanMode = mode;
    params.mode = mode;
    app.m_nWorkerState = worker_state::kRunning;
    EXPECT_EQ(app.ScanThreadProc(std::make_unique<ScanParams>(params)), 0);
    EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
    app.m_devices[slot] = DeviceRecord{};
    return calls;
  }

  platform::VirtualPlatform machine{{}};
  CKorvaneApp app;
  std::vector<std::string> calls;
  std::int64_t rebuildResult = 0;
};

using Calls = std::vector<std::string>;

TEST_F(WorkerTest, DispatchesByModeAndKind) {
  struct Case {
    std::uint8_t mode;
    FsKind kind;
    Calls expected;
  };
  const Case cases[] = {
      {scan_mode::kUndelete, fs_kind::kNtfs, {"ntfs"}},
      {scan_mode::kUndelete, fs_kind::kFat32, {"fat32"}},
      {scan_mode::kUndelete, fs_kind::kFat32Lba, {"fat32"}},
      {scan_mode::kUndelete, fs_kind::kExfat, {"exfat"}},
      {scan_mode::kUndelete, fs_kind::kFat16, {}},
      {scan_mode::kUndelete, fs_kind::kRaw, {}},
      {scan_mode::kUnformat, fs_kind::kNtfs, {"rebuild", "ntfs-unformatted"}},
      {scan_mode::kUnformat, fs_kind::kFat32, {"rebuild", "fat32-unformatted"}},
      {scan_mode::kUnformat, fs_kind::kExfat, {"rebuild", "exfat-unformatted"}},
      {scan_mode::kUnformat, fs_kind::kFat16, {}},
      {scan_mode::kAdvanceScan, fs_kind::kFat16, {"deep"}},
      {scan_mode::kAdvanceScan, fs_kind::kNtfs, {"deep"}},
      {scan_mode::kRecoverPartition, fs_kind::kWholeDisk, {"mount"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.mode, c.kind), c.expected) << int(c.mode) << " " << int(c.kind);
}

TEST_F(WorkerTest, UnformatOptionsChooseTheFileSystemAndRangeReachesTheDeepScan) {
  ScanParams asNtfs;
  asNtfs.options = FormatOptions{0, 0, fs_kind::kNtfs};
  EXPECT_EQ(Scan(scan_mode::kUnformat, fs_kind::kFat32, asNtfs), (Calls{"rebuild", "ntfs-unformatted"}));
  ScanParams sameAsNow;
  sameAsNow.options = FormatOptions{};
  EXPECT_EQ(Scan(scan_mode::kUnformat, fs_kind::kNtfs, sameAsNow), (Calls{"rebuild", "ntfs-unformatted"}));
  ScanParams range;
  range.options = RawRange{100, 200};
  EXPECT_EQ(Scan(scan_mode::kAdvanceScan, fs_kind::kFat32, range), (Calls{"deep 100-200"}));
}

TEST_F(WorkerTest, FailedRebuildClearsTheParametersAndScansNothing) {
  rebuildResult = -1;
  app.m_nSectorsPerCluster = 8;
  EXPECT_EQ(Scan(scan_mode::kUnformat, fs_kind::kExfat), (Calls{"rebuild"}));
  EXPECT_EQ(app.m_nSectorsPerCluster, 0u);
  EXPECT_EQ(app.m_nUnformatKind, 0);
}

TEST_F(WorkerTest, NoVolumeOrNoParamsEndsAtOnce) {
  app.m_nCurrentVolume = kNoVolume;
  app.m_nScanMode = scan_mode::kUndelete;
  app.m_nWorkerState = worker_state::kRunning;
  ScanParams params;
  params.mode = scan_mode::kUndelete;
  EXPECT_EQ(app.ScanThreadProc(std::make_unique<ScanParams>(params)), 0);
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
  app.m_nWorkerState = worker_state::kRunning;
  EXPECT_EQ(app.ScanThreadProc(nullptr), -1);
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
  EXPECT_TRUE(calls.empty());
}

TEST_F(WorkerTest, ThreadedScanStopsOnRequestEvenWhenPaused) {
  std::atomic<int> passes{0};
  app.Dispatch().fat32Volume = [&](int, FoundItem) {
    while (app.KeepGoing()) ++passes;
    return std::int64_t{0};
  };
  app.m_partitions[2] = std::make_unique<PartitionEntry>();
  app.m_partitions[2]->type = fs_kind::kFat32;
  app.m_nCurrentVolume = 3;
  ScanParams params;
  params.mode = scan_mode::kUndelete;
  ASSERT_TRUE(app.StartScan(std::make_unique<ScanParams>(params)));
  EXPECT_FALSE(app.StartScan(std::make_unique<ScanParams>(params)));  // one worker at a time
  while (passes.load() < 100) std::this_thread::yield();
  app.SetPaused(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(app.WorkerFinished());
  app.RequestStop();
  app.JoinWorker();
  EXPECT_TRUE(app.WorkerFinished());
  EXPECT_EQ(app.WorkerExitCode(), 0);
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
  app.SetPaused(false);
}

TEST_F(WorkerTest, PartitionSearchWithoutARowEndsQuietly) {
  app.m_nWorkerState = worker_state::kRunning;
  EXPECT_EQ(app.PartitionSearchThreadProc(nullptr, 0), 0);
  std::vector<DriveRow> rows;
  app.m_nWorkerState = worker_state::kRunning;
  EXPECT_EQ(app.PartitionSearchThreadProc(&rows, 0), 0);
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
}

}  // namespace
}  // namespace korvane
