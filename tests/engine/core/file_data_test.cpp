#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/file_data.h"
#include "platform/virtual_platform.h"
#include "tests/common/memory_disk.h"

namespace korvane {
namespace {

class FileDataTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> Slice(std::size_t offset, std::size_t length) { return memoryDisk.Slice(offset, length); }

  test::MemoryDisk memoryDisk;
  CKorvaneApp* app = &memoryDisk.App();
  const DeviceRecord& device = memoryDisk.Device();
};

TEST_F(FileDataTest, RunsAndHolesAreCutToTheFileSize) {
  // A file of 1,300 bytes: a sector run, a hole of one sector, then a run that is longer than needed.
  const std::uint64_t size = 1300;
  VectorSink sink;
  FileDataOutput out(*app, device, size, sink);
  ASSERT_EQ(out.Begin(), FileDataError::kNone);
  ASSERT_EQ(out.AppendRun(4 * 512, 512), FileDataError::kNone);
  ASSERT_EQ(out.AppendHole(512), FileDataError::kNone);
  ASSERT_EQ(out.AppendRun(10 * 512, 4096), FileDataError::kNone);
  const FileDataResult result = out.Finish();
  EXPECT_TRUE(result.Ok());
  EXPECT_EQ(result.bytes, size);
  std::vector<std::uint8_t> expected = Slice(4 * 512, 512);
  expected.resize(1024, 0);
  const auto tail = Slice(10 * 512, 276);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(sink.Bytes(), expected);

  // The same file into memory and as a sector list.
  std::vector<std::uint8_t> memory(size);
  FileDataOutput toMemory(*app, device, size, FileDataTarget{memory, {}});
  ASSERT_EQ(toMemory.Begin(), FileDataError::kNone);
  ASSERT_EQ(toMemory.AppendRun(4 * 512, 512), FileDataError::kNone);
  ASSERT_EQ(toMemory.AppendHole(512), FileDataError::kNone);
  ASSERT_EQ(toMemory.AppendRun(10 * 512, 4096), FileDataError::kNone);
  EXPECT_EQ(memory, expected);

  std::vector<std::uint64_t> sectors(3, 12345);
  FileDataOutput toSectors(*app, device, size, FileDataTarget{{}, sectors});
  ASSERT_EQ(toSectors.Begin(), FileDataError::kNone);
  ASSERT_EQ(toSectors.AppendRun(4 * 512, 512), FileDataError::kNone);
  ASSERT_EQ(toSectors.AppendHole(512), FileDataError::kNone);
  ASSERT_EQ(toSectors.AppendRun(10 * 512, 4096), FileDataError::kNone);
  EXPECT_EQ(sectors, (std::vector<std::uint64_t>{4, kHoleSector, 10}));
  EXPECT_TRUE(toSectors.Finish().Ok());
}

// Collects the runs a reader reports, merged the way a caller would keep them.
struct RecordedRuns : SectorRunSink {
  struct Run {
    std::uint64_t fileSector, deviceSector, count;
    bool operator==(const Run&) const = default;
  };
  void AppendSectors(std::uint64_t fileSector, std::uint64_t deviceSector, std::uint64_t count) override {
    runs.push_back({fileSector, deviceSector, count});
  }
  std::vector<Run> runs;
};

TEST_F(FileDataTest, SectorListsAsRunsMatchTheArrayAndNeedNoArray) {
  // 1,300 bytes: a run, a one-sector hole, a run; then a hole that starts inside a sector (the data
  // before it keeps that sector) and a run that starts inside one (listed from the sector it is in).
  RecordedRuns recorded;
  FileDataTarget target;
  target.runs = &recorded;
  FileDataOutput out(*app, device, 2600, target);
  ASSERT_EQ(out.Begin(), FileDataError::kNone);  // no array to be big enough
  ASSERT_EQ(out.AppendRun(4 * 512, 512), FileDataError::kNone);
  ASSERT_EQ(out.AppendHole(512), FileDataError::kNone);
  ASSERT_EQ(out.AppendRun(10 * 512, 700), FileDataError::kNone);   // file bytes 1024..1723: sectors 2, 3
  ASSERT_EQ(out.AppendHole(100), FileDataError::kNone);            // 1724..1823: inside sector 3, kept by the data
  ASSERT_EQ(out.AppendRun(20 * 512 + 300, 776), FileDataError::kNone);  // 1824..2599: from sector 3 again
  EXPECT_TRUE(out.Finish().Ok());
  EXPECT_EQ(recorded.runs, (std::vector<RecordedRuns::Run>{
                               {0, 4, 1}, {1, kHoleSector, 1}, {2, 10, 2}, {3, 20, 3}}));

  // The array form of the same file, entry for entry.
  std::vector<std::uint64_t> sectors(6, 12345);
  FileDataOutput toSectors(*app, device, 2600, FileDataTarget{{}, sectors});
  ASSERT_EQ(toSectors.Begin(), FileDataError::kNone);
  ASSERT_EQ(toSectors.AppendRun(4 * 512, 512), FileDataError::kNone);
  ASSERT_EQ(toSectors.AppendHole(512), FileDataError::kNone);
  ASSERT_EQ(toSectors.AppendRun(10 * 512, 700), FileDataError::kNone);
  ASSERT_EQ(toSectors.AppendHole(100), FileDataError::kNone);
  ASSERT_EQ(toSectors.AppendRun(20 * 512 + 300, 776), FileDataError::kNone);
  EXPECT_EQ(sectors, (std::vector<std::uint64_t>{4, kHoleSector, 10, 20, 21, 22}));
}

TEST_F(FileDataTest, ShortChainsReadErrorsAndSmallTargetsAreFailures) {
  VectorSink sink;
  FileDataOutput shortChain(*app, device, 2048, sink);
  ASSERT_EQ(shortChain.Begin(), FileDataError::kNone);
  ASSERT_EQ(shortChain.AppendRun(0, 1024), FileDataError::kNone);
  const FileDataResult broken = shortChain.Finish();
  EXPECT_EQ(broken.error, FileDataError::kBrokenChain);
  EXPECT_EQ(broken.bytes, 1024u);  // what was written is reported, not the full size
  EXPECT_EQ(broken.Code(), -1);

  // An unreadable sector fails the file, yet the copy goes on past it (see below).
  FileDataOutput badSector(*app, device, 2048, sink);
  ASSERT_EQ(badSector.Begin(), FileDataError::kNone);
  EXPECT_EQ(badSector.AppendRun(59 * 512, 2048), FileDataError::kNone);
  EXPECT_EQ(badSector.Finish().error, FileDataError::kReadFailed);

  std::vector<std::uint8_t> tooSmall(100);
  FileDataOutput small(*app, device, 2048, FileDataTarget{tooSmall, {}});
  EXPECT_EQ(small.Begin(), FileDataError::kRefused);
  std::vector<std::uint64_t> fewSectors(3);
  FileDataOutput few(*app, device, 2048, FileDataTarget{{}, fewSectors});
  EXPECT_EQ(few.Begin(), FileDataError::kRefused);
}

TEST_F(FileDataTest, AnUnreadableSectorCostsTheFileOnlyThatSector) {
  // Sector 60 of the disk cannot be read. Every other byte of a run over it is kept, the sector
  // stands as zeros, and the file is a failure that says so.
  const std::uint64_t bad = test::MemoryDisk::kBadSector * 512;
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"a run across the bad sector", bad - 512, 2048},
      {"a run that starts on it", bad, 1536},
      {"a run that ends on it", bad - 1024, 1536},
      {"a run of the bad sector alone", bad, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> expected = Slice(c.offset, c.length);
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(bad - c.offset), 512, 0);
    // After the run, a hole and a readable run: the copy went on.
    const std::vector<std::uint8_t> after = Slice(2 * 512, 100);
    expected.resize(expected.size() + 512, 0);
    expected.insert(expected.end(), after.begin(), after.end());
    const std::uint64_t size = expected.size();

    VectorSink sink;
    FileDataOutput out(*app, device, size, sink);
    ASSERT_EQ(out.Begin(), FileDataError::kNone);
    EXPECT_EQ(out.AppendRun(c.offset, c.length), FileDataError::kNone);
    EXPECT_EQ(out.AppendHole(512), FileDataError::kNone);
    EXPECT_EQ(out.AppendRun(2 * 512, 100), FileDataError::kNone);
    const FileDataResult result = out.Finish();
    EXPECT_EQ(result.error, FileDataError::kReadFailed);
    EXPECT_EQ(result.bytes, size);
    EXPECT_EQ(result.unreadable, 512u);
    EXPECT_EQ(sink.Bytes(), expected);
    // A writer's unreadable sector counts with the scan's, once however often it is met.
    EXPECT_EQ(app->m_nUnreadableSectors.load(), 1u);

    // Into memory (a preview) the same bytes, and nothing counted.
    std::vector<std::uint8_t> memory(size);
    FileDataOutput toMemory(*app, device, size, FileDataTarget{memory, {}});
    ASSERT_EQ(toMemory.Begin(), FileDataError::kNone);
    EXPECT_EQ(toMemory.AppendRun(c.offset, c.length), FileDataError::kNone);
    EXPECT_EQ(toMemory.AppendHole(512), FileDataError::kNone);
    EXPECT_EQ(toMemory.AppendRun(2 * 512, 100), FileDataError::kNone);
    EXPECT_EQ(toMemory.Finish().error, FileDataError::kReadFailed);
    EXPECT_EQ(memory, expected);
  }
  // A worse error that ends the copy is the one reported; a file cut short stays a broken chain.
  VectorSink sink;
  FileDataOutput cut(*app, device, 4096, sink);
  ASSERT_EQ(cut.Begin(), FileDataError::kNone);
  EXPECT_EQ(cut.AppendRun(bad, 1024), FileDataError::kNone);
  EXPECT_EQ(cut.Finish().error, FileDataError::kBrokenChain);
  EXPECT_EQ(cut.Finish(FileDataError::kNoSpace).error, FileDataError::kNoSpace);
  EXPECT_EQ(cut.Finish().unreadable, 512u);
}

TEST_F(FileDataTest, ARunPastTheDeviceEndGivesWhatTheDeviceHolds) {
  // A volume cut short by the end of its device: a file's run of 8 sectors from sector 62 has its
  // first 2 on the 64-sector device. Those are produced, then the file ends there.
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t produced;
  };
  const Case cases[] = {
      {"runs past the end", 62 * 512, 8 * 512, 2 * 512},
      {"starts at the end", 64 * 512, 512, 0},
      {"starts far past the end", 1000 * 512, 512, 0},
      {"ends on the last sector", 63 * 512, 512, 512},
  };
  for (const Case& c : cases) {
    VectorSink sink;
    FileDataOutput out(*app, device, c.length, sink);
    ASSERT_EQ(out.Begin(), FileDataError::kNone);
    const FileDataError error = out.AppendRun(c.offset, c.length);
    const FileDataResult result = out.Finish(error);
    EXPECT_EQ(result.error, c.produced == c.length ? FileDataError::kNone : FileDataError::kPastDeviceEnd) << c.what;
    EXPECT_EQ(result.bytes, c.produced) << c.what;
    EXPECT_EQ(sink.Bytes(), Slice(c.offset < memoryDisk.Bytes().size() ? c.offset : 0, c.produced)) << c.what;
  }
}

TEST_F(FileDataTest, LargeRunsCrossChunksAndStopIsHonoured) {
  // Runs longer than one read request arrive whole and in order.
  platform::VirtualDisk vd;
  std::vector<std::uint8_t> bytes((FileDataOutput::kChunkBytes * 2) + 4096);
  std::iota(bytes.begin(), bytes.end(), 0);
  const std::vector<std::uint8_t> copy = bytes;
  vd.source = std::make_shared<platform::MemoryByteSource>(std::move(bytes));
  platform::VirtualPlatform bigMachine({vd});
  CKorvaneApp bigApp(bigMachine);
  DeviceRecord bigDevice;
  bigDevice.handle = bigMachine.Open(platform::DiskPath(0));
  bigDevice.length = copy.size();
  bigDevice.geometry.bytesPerSector = 512;
  VectorSink sink;
  FileDataOutput out(bigApp, bigDevice, copy.size() - 512, sink);
  ASSERT_EQ(out.Begin(), FileDataError::kNone);
  ASSERT_EQ(out.AppendRun(512, copy.size() - 512), FileDataError::kNone);
  EXPECT_TRUE(std::equal(sink.Bytes().begin(), sink.Bytes().end(), copy.begin() + 512));

  bigApp.RequestJobStop();
  FileDataOutput stopped(bigApp, bigDevice, 4096, sink);
  ASSERT_EQ(stopped.Begin(), FileDataError::kNone);
  EXPECT_EQ(stopped.AppendRun(0, 4096), FileDataError::kStopped);
  bigMachine.Close(bigDevice.handle);
}

}  // namespace
}  // namespace korvane
