/*
 * Tests of the scan worker's dispatch and its failure reasons, with every scanner in the engine's
 * dispatch table replaced by a fake. Each fake records its name in calls and returns the value set
 * for it in results. Scan puts a partition of the chosen kind in slot 2, marks the worker running,
 * and runs ScanThreadProc on the calling thread. It checks that the worker ends stopped and that a
 * zero exit goes with an empty reason. Within one test the same engine runs every Scan, so results
 * and addsFile stay as the last case left them; the threaded test uses StartScan and the last test
 * checks the partition search's refusals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"

namespace korvane {
namespace {

// An engine whose scanners only record that they were called. Each answers the result set for it
// in `results` (0 when none is set); an Unformat scanner that succeeds adds one file, as a scan of a
// rebuilt volume that found something does.
class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() : app(machine) {
    // A scanner with no entry in results gets 0, so any step that is not listed succeeds.
    auto call = [this](const char* name) {
      calls.emplace_back(name);
      const auto it = results.find(name);
      return it == results.end() ? std::int64_t{0} : it->second;
    };
    // found.txt is added under the scan's root only when the scan returns 0 and addsFile is set.
    // With addsFile false, a successful scan of a rebuilt exFAT volume finds nothing, and the
    // worker reports that as a failure.
    auto unformatted = [this, call](const char* name, FoundItem root) {
      const std::int64_t result = call(name);
      if (result == 0 && addsFile) {
        FoundItem file;
        file.kind = item_kind::kFile;
        file.name = "found.txt";
        app.AddFoundItem(root.item, file);
      }
      return result;
    };
    auto& d = app.Dispatch();
    // Each lambda captures its own copy of call, and each copy still holds this, so every record
    // lands in the fixture's calls.
    d.fat32Volume = [=](int, FoundItem) { return call("fat32"); };
    d.exfatVolume = [=](int, FoundItem) { return call("exfat"); };
    d.ntfsVolume = [=](int, FoundItem) { return call("ntfs"); };
    d.fat32Unformatted = [=](FoundItem root) { return unformatted("fat32-unformatted", root); };
    d.exfatUnformatted = [=](FoundItem root) { return unformatted("exfat-unformatted", root); };
    d.ntfsUnformatted = [=](FoundItem root) { return unformatted("ntfs-unformatted", root); };
    d.rebuildGeometry = [=](const FormatOptions*, int) { return call("rebuild"); };
    d.deepScan = [=](int, std::uint64_t start, std::uint64_t end, FoundItem) {
      // A distinct name is used when the range 100 to 200 arrives, so the RawRange test can see
      // the range was forwarded.
      return call(start == 100 && end == 200 ? "deep 100-200" : "deep");
    };
    d.mountFoundVolume = [=] { return call("mount"); };
  }

  // Runs the scan worker over a volume of `kind` in slot 2; the exit code is in `exitCode`.
  std::vector<std::string> Scan(std::uint8_t mode, FsKind kind, ScanParams params = {}) {
    calls.clear();
    // A fresh top item on each run gives the fake scanners a root to add under.
    app.MakeTopItem("top");
    const int slot = 2;
    app.m_partitions[slot] = std::make_unique<PartitionEntry>();
    app.m_partitions[slot]->type = kind;
    app.m_devices[slot].handle = 77;  // never read: the scanners are fakes
    // m_nCurrentVolume counts from one, so slot 2 is volume 3.
    app.m_nCurrentVolume = slot + 1;
    app.m_nScanMode = mode;
    // The mode is set both on the engine and in the parameters the worker receives.
    params.mode = mode;
    // The state is set as a launch would set it, and the check below sees the worker leave it as
    // kStopped.
    app.m_nWorkerState = worker_state::kRunning;
    exitCode = app.ScanThreadProc(std::make_unique<ScanParams>(params));
    EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
    // The exit code and the reason always agree.
    EXPECT_EQ(exitCode == 0, app.FailureReason().empty()) << app.FailureReason();
    // Clearing the record keeps the fake handle 77 from being closed later.
    app.m_devices[slot] = DeviceRecord{};
    return calls;
  }

  platform::VirtualPlatform machine{{}};
  CKorvaneApp app;
  std::vector<std::string> calls;
  std::map<std::string, std::int64_t> results;
  // This is true by default, so an Unformat scan that succeeds also counts as having found
  // something.
  bool addsFile = true;
  std::int32_t exitCode = 0;
};

using Calls = std::vector<std::string>;

TEST_F(WorkerTest, DispatchesByModeAndKind) {
  struct Case {
    std::uint8_t mode;
    FsKind kind;
    Calls expected;
  };
  // Undelete picks the scanner by kind, and FAT32 LBA goes to the FAT32 scanner. Unformat always
  // rebuilds first, then scans the rebuilt volume. Advance Scan runs the deep scan on any kind,
  // FAT16 included, and Recover Partition mounts the found volume.
  const Case cases[] = {
      {scan_mode::kUndelete, fs_kind::kNtfs, {"ntfs"}},
      {scan_mode::kUndelete, fs_kind::kFat32, {"fat32"}},
      {scan_mode::kUndelete, fs_kind::kFat32Lba, {"fat32"}},
      {scan_mode::kUndelete, fs_kind::kExfat, {"exfat"}},
      {scan_mode::kUnformat, fs_kind::kNtfs, {"rebuild", "ntfs-unformatted"}},
      {scan_mode::kUnformat, fs_kind::kFat32, {"rebuild", "fat32-unformatted"}},
      {scan_mode::kUnformat, fs_kind::kExfat, {"rebuild", "exfat-unformatted"}},
      {scan_mode::kAdvanceScan, fs_kind::kFat16, {"deep"}},
      {scan_mode::kAdvanceScan, fs_kind::kNtfs, {"deep"}},
      {scan_mode::kRecoverPartition, fs_kind::kWholeDisk, {"mount"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(c.mode, c.kind), c.expected) << int(c.mode) << " " << int(c.kind);
    EXPECT_EQ(exitCode, 0) << int(c.mode) << " " << int(c.kind);
  }
}

TEST_F(WorkerTest, UnformatOptionsChooseTheFileSystemAndRangeReachesTheDeepScan) {
  ScanParams asNtfs;
  // The third field names the kind to rebuild, which overrides the partition's FAT32.
  asNtfs.options = FormatOptions{0, 0, fs_kind::kNtfs};
  EXPECT_EQ(Scan(scan_mode::kUnformat, fs_kind::kFat32, asNtfs), (Calls{"rebuild", "ntfs-unformatted"}));
  ScanParams sameAsNow;
  // A default FormatOptions leaves the partition's own kind, here NTFS, in force.
  sameAsNow.options = FormatOptions{};
  EXPECT_EQ(Scan(scan_mode::kUnformat, fs_kind::kNtfs, sameAsNow), (Calls{"rebuild", "ntfs-unformatted"}));
  ScanParams range;
  // The RawRange reaches the deep scan as its start and end.
  range.options = RawRange{100, 200};
  EXPECT_EQ(Scan(scan_mode::kAdvanceScan, fs_kind::kFat32, range), (Calls{"deep 100-200"}));
}

// Every way a scan can fail, in every mode and file system: a non-zero exit and a reason.
TEST_F(WorkerTest, FailedScansSayWhy) {
  struct Case {
    const char* what;
    std::uint8_t mode;
    FsKind kind;
    std::map<std::string, std::int64_t> results;
    bool addsFile;
    Calls expected;
    const char* reason;
  };
  // Cases with an empty call list are refused before any scanner runs: Undelete on FAT16 or RAW,
  // Unformat to FAT16, and no mode. A failing rebuild stops before the rebuilt volume is scanned.
  const Case cases[] = {
      {"Undelete on FAT16", scan_mode::kUndelete, fs_kind::kFat16, {}, true, {},
       "Undelete does not read FAT16 folders: Advance Scan finds the files of this volume by their content."},
      {"Undelete on a RAW volume", scan_mode::kUndelete, fs_kind::kRaw, {}, true, {},
       "Undelete reads NTFS, FAT32 and exFAT volumes only: Advance Scan finds the files of this volume by their "
       "content."},
      {"Undelete, NTFS scan fails", scan_mode::kUndelete, fs_kind::kNtfs, {{"ntfs", -1}}, true, {"ntfs"},
       "The NTFS volume could not be scanned: its master file table cannot be read."},
      {"Undelete, FAT32 scan fails", scan_mode::kUndelete, fs_kind::kFat32, {{"fat32", -1}}, true, {"fat32"},
       "The FAT32 volume could not be scanned: its boot sector, its table or its root folder cannot be used."},
      {"Undelete, exFAT scan fails", scan_mode::kUndelete, fs_kind::kExfat, {{"exfat", -1}}, true, {"exfat"},
       "The exFAT volume could not be scanned: its boot sector, its table or its root folder cannot be used."},
      {"Unformat as FAT16", scan_mode::kUnformat, fs_kind::kFat16, {}, true, {},
       "Unformat rebuilds NTFS, FAT32 and exFAT volumes only: choose the file system the volume had before the "
       "format."},
      {"Unformat, NTFS rebuild fails", scan_mode::kUnformat, fs_kind::kNtfs, {{"rebuild", -1}}, true, {"rebuild"},
       "No trace of the old NTFS volume was found: no old master file table, or too few of its files to tell the "
       "cluster size."},
      {"Unformat, FAT32 rebuild fails", scan_mode::kUnformat, fs_kind::kFat32, {{"rebuild", -1}}, true, {"rebuild"},
       "No trace of the old FAT32 volume was found."},
      {"Unformat, exFAT rebuild fails", scan_mode::kUnformat, fs_kind::kExfat, {{"rebuild", -1}}, true, {"rebuild"},
       "No trace of the old exFAT volume was found: no exFAT boot sector and no old exFAT folders."},
      {"Unformat, FAT32 scan fails", scan_mode::kUnformat, fs_kind::kFat32, {{"fat32-unformatted", -1}}, true,
       {"rebuild", "fat32-unformatted"},
       "The rebuilt FAT32 volume could not be scanned: its boot sector, its table or its root folder cannot be used."},
      {"Unformat, NTFS scan fails", scan_mode::kUnformat, fs_kind::kNtfs, {{"ntfs-unformatted", -1}}, true,
       {"rebuild", "ntfs-unformatted"}, "The rebuilt NTFS volume could not be scanned: its master file table cannot be read."},
      {"Unformat, exFAT scan finds nothing", scan_mode::kUnformat, fs_kind::kExfat, {}, false,
       {"rebuild", "exfat-unformatted"}, "The rebuilt exFAT volume holds no old files or folders."},
      {"Advance Scan fails", scan_mode::kAdvanceScan, fs_kind::kNtfs, {{"deep", -1}}, true, {"deep"},
       "Advance Scan could not run on this volume: its layout or its allocation map cannot be read."},
      {"Recover Partition fails", scan_mode::kRecoverPartition, fs_kind::kWholeDisk, {{"mount", -1}}, true, {"mount"},
       "The chosen partition could not be scanned."},
      {"no mode", scan_mode::kNone, fs_kind::kNtfs, {}, true, {}, "No recovery mode is chosen: choose one and start the scan again."},
  };
  // results and addsFile are replaced for each case, so no setting from the case before carries
  // over.
  for (const Case& c : cases) {
    results = c.results;
    addsFile = c.addsFile;
    EXPECT_EQ(Scan(c.mode, c.kind), c.expected) << c.what;
    EXPECT_EQ(exitCode, -1) << c.what;
    EXPECT_EQ(app.FailureReason(), c.reason) << c.what;
  }
}

TEST_F(WorkerTest, TheFailingStepsOwnReasonStandsAndASuccessCarriesNone) {
  // A rebuild that says why it failed: its reason, not the worker's.
  app.Dispatch().rebuildGeometry = [this](const FormatOptions*, int) {
    app.ReportFailure("Only one old folder was found.");
    return std::int64_t{-1};
  };
  // The worker keeps the reason the rebuild gave instead of its own message for a failed FAT32
  // rebuild.
  Scan(scan_mode::kUnformat, fs_kind::kFat32);
  EXPECT_EQ(exitCode, -1);
  EXPECT_EQ(app.FailureReason(), "Only one old folder was found.");

  // A step that gave a reason but was allowed to fail (a volume met inside a lost region) leaves
  // none behind a scan that succeeded; the sectors a scan passed over are counted afresh.
  app.Dispatch().deepScan = [this](int, std::uint64_t, std::uint64_t, FoundItem) {
    app.ReportFailure("a side volume could not be scanned");
    app.NoteUnreadableSectors(10, 4);
    return std::int64_t{0};
  };
  // Fifty sectors are noted before the scan, and afterwards only the 4 noted during it remain, so
  // each scan starts its count afresh.
  app.NoteUnreadableSectors(1000, 50);
  Scan(scan_mode::kAdvanceScan, fs_kind::kNtfs);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(app.FailureReason(), "");
  EXPECT_EQ(app.m_nUnreadableSectors.load(), 4u);
}

TEST_F(WorkerTest, AStepThatEndsOnAStopIsNoFailure) {
  app.Dispatch().rebuildGeometry = [this](const FormatOptions*, int) {
    // The stop comes before the failure is reported and -1 returned, and the worker treats the
    // step as stopped, not failed.
    app.RequestStop();
    app.ReportFailure("stopped while searching");
    return std::int64_t{-1};
  };
  // The list is empty because this replacement records no name, and the rebuilt volume is not
  // scanned after the stop.
  EXPECT_EQ(Scan(scan_mode::kUnformat, fs_kind::kExfat), Calls{});
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(app.FailureReason(), "");
  // The parameters of the failed rebuild are cleared all the same.
  EXPECT_EQ(app.m_nUnformatKind, 0);
}

TEST_F(WorkerTest, FailedRebuildClearsTheParametersAndScansNothing) {
  results["rebuild"] = -1;
  // This stale value is cleared by the failed rebuild, as checked below.
  app.m_nSectorsPerCluster = 8;
  EXPECT_EQ(Scan(scan_mode::kUnformat, fs_kind::kExfat), (Calls{"rebuild"}));
  EXPECT_EQ(app.m_nSectorsPerCluster, 0u);
  EXPECT_EQ(app.m_nUnformatKind, 0);
  EXPECT_EQ(app.m_nRebuildEvidence.load(), RebuildEvidence::kNone);
}

TEST_F(WorkerTest, NoVolumeOrNoParamsEndsAtOnce) {
  // Both refusals happen before any scanner runs, and each one still leaves the worker stopped.
  app.m_nCurrentVolume = kNoVolume;
  app.m_nScanMode = scan_mode::kUndelete;
  app.m_nWorkerState = worker_state::kRunning;
  ScanParams params;
  params.mode = scan_mode::kUndelete;
  EXPECT_EQ(app.ScanThreadProc(std::make_unique<ScanParams>(params)), -1);
  EXPECT_EQ(app.FailureReason(), "No volume is chosen: choose a drive in the list and start the scan again.");
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
  app.m_nWorkerState = worker_state::kRunning;
  // Null settings are refused with their own reason.
  EXPECT_EQ(app.ScanThreadProc(nullptr), -1);
  EXPECT_EQ(app.FailureReason(), "The scan was started without its settings.");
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
  // StartScan runs the worker on its own thread, and a second call is refused while that worker is
  // still running.
  ASSERT_TRUE(app.StartScan(std::make_unique<ScanParams>(params)));
  EXPECT_FALSE(app.StartScan(std::make_unique<ScanParams>(params)));  // one worker at a time
  while (passes.load() < 100) std::this_thread::yield();
  // The pause keeps the worker alive without finishing it. Only RequestStop ends the fake's
  // KeepGoing loop, and JoinWorker then waits for the thread.
  app.SetPaused(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(app.WorkerFinished());
  app.RequestStop();
  app.JoinWorker();
  EXPECT_TRUE(app.WorkerFinished());
  // A scan ended by a stop exits with 0.
  EXPECT_EQ(app.WorkerExitCode(), 0);
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
  // This lifts the pause so the engine is not left paused.
  app.SetPaused(false);
}

TEST_F(WorkerTest, PartitionSearchWithoutADiskFails) {
  app.m_nWorkerState = worker_state::kRunning;
  // Null rows fail with a reason, and an empty list fails as well.
  EXPECT_EQ(app.PartitionSearchThreadProc(nullptr, 0), -1);
  EXPECT_EQ(app.FailureReason(), "No disk is chosen: choose a whole disk in the list and search again.");
  std::vector<DriveRow> rows;
  app.m_nWorkerState = worker_state::kRunning;
  EXPECT_EQ(app.PartitionSearchThreadProc(&rows, 0), -1);
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
  // A disk row whose device is not open cannot be searched.
  rows.emplace_back();
  // The row is marked as a whole disk, so the reason given is about its device not being open.
  rows.back().wholeDisk = true;
  app.m_nScanMode = scan_mode::kRecoverPartition;
  app.m_nWorkerState = worker_state::kRunning;
  EXPECT_EQ(app.PartitionSearchThreadProc(&rows, 0), -1);
  EXPECT_EQ(app.FailureReason(), "The disk cannot be searched: it is not open.");
}

}  // namespace
}  // namespace korvane
