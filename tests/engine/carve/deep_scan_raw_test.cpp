// The deep scan of a volume without a file system the engine reads (every sector is a possible file
// start): real files at odd and even sectors among random bytes, the range rules, unreadable sectors,
// a stop, and the fixture image against its oracle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/byte_source.h"
#include "platform/virtual_platform.h"
#include "tests/engine/carve/deep_scan_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::CarvedAt;
using test::CarvedFiles;
using test::CarveSample;
using test::kMeasuredSamples;
using test::Place;
using test::RandomBytes;

constexpr std::uint32_t kSector = 512;

// Random bytes, with every measured sample at the given sectors (in order), each followed by a sector
// of zeros so that no file runs on into random bytes that happen to parse.
struct RawLayout {
  Bytes image;
  std::vector<std::uint64_t> sectors;
};

RawLayout RawImageWithSamples(std::uint64_t totalSectors, const std::vector<std::uint64_t>& sectors) {
  RawLayout layout;
  layout.image = RandomBytes(totalSectors * kSector, 7);
  // No partition table and no boot sector: sector 0 is zeros.
  std::fill(layout.image.begin(), layout.image.begin() + kSector, 0);
  std::size_t i = 0;
  for (const auto& sample : kMeasuredSamples) {
    const Bytes bytes = CarveSample(sample.name);
    const std::uint64_t at = sectors[i++] * kSector;
    Place(layout.image, at, bytes);
    const std::uint64_t end = at + bytes.size();
    const std::uint64_t padEnd = (end / kSector + 2) * kSector;
    std::fill(layout.image.begin() + static_cast<std::ptrdiff_t>(end), layout.image.begin() + static_cast<std::ptrdiff_t>(padEnd), 0);
  }
  layout.sectors = sectors;
  return layout;
}

const std::vector<std::uint64_t> kSampleSectors = {3, 40, 61, 100, 171, 240, 301, 400, 501};

void ExpectSamplesCarved(CKorvaneApp& app, const std::vector<std::uint64_t>& sectors, std::uint64_t volumeFirst = 0) {
  const auto files = CarvedFiles(app);
  std::size_t i = 0;
  for (const auto& sample : kMeasuredSamples) {
    const std::uint64_t sector = volumeFirst + sectors[i++];
    const auto found = CarvedAt(files, sector);
    ASSERT_TRUE(found) << sample.name << " at sector " << sector;
    EXPECT_EQ(found->folder, sample.extension);
    EXPECT_EQ(found->item.name, std::to_string(sector) + "." + sample.extension);
    EXPECT_EQ(found->item.kind, item_kind::kFile);
    FileDataResult result;
    const Bytes bytes = test::ReadCarved(app, found->item, &result);
    EXPECT_TRUE(result.Ok()) << sample.name;
    EXPECT_EQ(bytes, CarveSample(sample.name)) << sample.name << " is not carved byte for byte";
  }
}

TEST(DeepScanRaw, EverySampleWithALengthRuleIsCarvedExactlyAtOddAndEvenSectors) {
  RawLayout layout = RawImageWithSamples(700, kSampleSectors);
  auto m = test::MountImage(std::move(layout.image), kSector, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  ASSERT_EQ(m.app->m_partitions[m.slot]->type, fs_kind::kRaw);
  EXPECT_EQ(test::RunDeepScan(m, 0, 699), 0);
  ExpectSamplesCarved(*m.app, kSampleSectors);
  // One folder per type: both JPEGs share "jpg".
  int jpgFolders = 0;
  for (const ItemId child : m.app->Results().Children(m.app->TopItem())) {
    if (m.app->Results().Node(child)->item.name == "jpg") ++jpgFolders;
  }
  EXPECT_EQ(jpgFolders, 1);
  EXPECT_EQ(m.app->m_nWorkLeft.load(), 0u);
  EXPECT_EQ(m.app->m_nUnitCount.load(), 700u);
}

TEST(DeepScanRaw, TheScanWorkerRunsItOverTheChosenRange) {
  RawLayout layout = RawImageWithSamples(700, kSampleSectors);
  auto m = test::MountImage(std::move(layout.image), kSector, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  CKorvaneApp& app = *m.app;
  app.m_nScanMode = scan_mode::kAdvanceScan;
  app.m_nCurrentVolume = static_cast<std::uint8_t>(m.slot + 1);
  app.MakeTopItem("top");
  app.m_nWorkerState = worker_state::kRunning;
  auto params = std::make_unique<ScanParams>();
  params->mode = scan_mode::kAdvanceScan;
  params->options = RawRange{0, 699};
  EXPECT_EQ(app.ScanThreadProc(std::move(params)), 0);
  ExpectSamplesCarved(app, kSampleSectors);
}

TEST(DeepScanRaw, RangeIsCutToTheVolume) {
  RawLayout layout = RawImageWithSamples(700, kSampleSectors);
  auto m = test::MountImage(layout.image, kSector, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  // An end far past the volume: cut to its last sector.
  EXPECT_EQ(test::RunDeepScan(m, 0, UINT64_MAX), 0);
  ExpectSamplesCarved(*m.app, kSampleSectors);
  EXPECT_EQ(m.app->m_nUnitCount.load(), 700u);

  // A start past the volume: nothing to scan, nothing found, no failure.
  EXPECT_EQ(test::RunDeepScan(m, 700, UINT64_MAX), 0);
  EXPECT_TRUE(CarvedFiles(*m.app).empty());

  // A range from the second file on does not see the first.
  EXPECT_EQ(test::RunDeepScan(m, 4, 699), 0);
  const auto files = CarvedFiles(*m.app);
  EXPECT_FALSE(CarvedAt(files, 3));
  EXPECT_TRUE(CarvedAt(files, 40));
}

TEST(DeepScanRaw, AFileEndingOnTheLastSectorOfTheRangeIsFound) {
  // The walk of the last blocks has less than its usual look-ahead left: what there is must do.
  const Bytes gif = CarveSample("anim.gif");
  const std::uint64_t sectors = 100;
  Bytes image(sectors * kSector, 0);
  const std::uint64_t first = sectors - (gif.size() + kSector - 1) / kSector;
  Place(image, first * kSector, gif);
  auto m = test::MountImage(std::move(image), kSector, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, 0, sectors - 1), 0);
  const auto found = CarvedAt(CarvedFiles(*m.app), first);
  ASSERT_TRUE(found);
  EXPECT_EQ(test::ReadCarved(*m.app, found->item), gif);
}

TEST(DeepScanRaw, AWalkThatRunsPastTheRangeEndIsAbandonedAndTheScanGoesOn) {
  // A JPEG whose end lies past the range; a GIF written over the JPEG's middle, inside the range.
  const Bytes jpeg = CarveSample("photo.jpg");  // 30 sectors
  const Bytes gif = CarveSample("anim.gif");    // 18 sectors
  Bytes image(200 * kSector, 0);
  Place(image, 100 * kSector, jpeg);
  Place(image, 110 * kSector, gif);
  auto m = test::MountImage(std::move(image), kSector, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, 0, 128), 0);
  const auto files = CarvedFiles(*m.app);
  EXPECT_FALSE(CarvedAt(files, 100)) << "a file whose walk needs bytes past the range is not recorded";
  const auto found = CarvedAt(files, 110);
  ASSERT_TRUE(found) << "the scan goes on after the abandoned candidate's first sector";
  EXPECT_EQ(test::ReadCarved(*m.app, found->item), gif);
}

TEST(DeepScanRaw, UnreadableSectorsArePassedOverAndCounted) {
  RawLayout layout = RawImageWithSamples(700, kSampleSectors);
  // Sectors 600..609 cannot be read: they hold no sample.
  auto m = test::MountImage(std::move(layout.image), kSector, scan_mode::kAdvanceScan,
                            {{600 * kSector, 610 * kSector}});
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, 0, 699), 0);
  ExpectSamplesCarved(*m.app, kSampleSectors);
  EXPECT_EQ(m.app->m_nUnreadableSectors.load(), 10u);
}

// A source that, once armed, holds reads that reach past `gate` until the test opens it.
class GatedSource final : public platform::ByteSource {
 public:
  GatedSource(Bytes bytes, std::uint64_t gate) : m_inner(std::move(bytes)), m_gate(gate) {}
  std::uint64_t Size() const override { return m_inner.Size(); }
  bool ReadSome(std::uint64_t position, std::span<std::uint8_t> out, std::size_t& got) override {
    if (m_armed.load() && position + out.size() > m_gate) {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [this] { return m_open; });
    }
    return m_inner.ReadSome(position, out, got);
  }
  void Arm() { m_armed = true; }
  void Open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_changed.notify_all();
  }

 private:
  platform::MemoryByteSource m_inner;
  std::uint64_t m_gate;
  std::atomic<bool> m_armed{false};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

TEST(DeepScanRaw, AStopEndsTheScanAndKeepsWhatWasRecorded) {
  // Two GIFs in the first 4 MiB that the scan reads, one after it.
  constexpr std::uint64_t kSectors = 3 * 8192;  // 12 MiB
  Bytes image(kSectors * kSector, 0);
  const Bytes gif = CarveSample("anim.gif");
  Place(image, 10 * kSector, gif);
  Place(image, 1001 * kSector, gif);
  Place(image, 20001 * kSector, gif);
  auto source = std::make_shared<GatedSource>(std::move(image), 4u << 20);
  platform::VirtualDisk disk;
  disk.source = source;
  platform::VirtualPlatform platform({disk});
  CKorvaneApp app(platform);
  app.m_nScanMode = scan_mode::kAdvanceScan;
  std::vector<DriveRow> rows;
  ASSERT_EQ(app.EnumerateDrives(rows), 0);
  test::MountedImage m;
  for (const DriveRow& row : rows) {
    if (!row.wholeDisk && row.slot != 0) m.slot = row.slot - 1;
  }
  ASSERT_GE(m.slot, 0);
  app.m_nCurrentVolume = static_cast<std::uint8_t>(m.slot + 1);
  app.MakeTopItem("top");
  app.m_nWorkerState = worker_state::kRunning;
  FoundItem root;
  root.item = app.TopItem();

  source->Arm();
  std::int64_t result = 1;
  std::thread worker([&] { result = app.DeepScan(m.slot, 0, kSectors - 1, root); });
  // The scan reaches the end of what it could read: both early files are listed.
  for (int wait = 0; wait < 2000 && app.m_nFoundCount.load() < 3; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(app.m_nFoundCount.load(), 3u) << "a type folder and two files";
  app.RequestStop();
  source->Open();
  worker.join();
  EXPECT_EQ(result, 0);
  const auto files = CarvedFiles(app);
  EXPECT_EQ(files.size(), 2u);
  EXPECT_TRUE(CarvedAt(files, 10));
  EXPECT_TRUE(CarvedAt(files, 1001));
}

// The engine reads no FAT16 folders: in Advance Scan such a volume is scanned sector by sector.
TEST(DeepScanRaw, AFat16VolumeIsScannedSectorBySector) {
  test::FatParams p;
  p.totalSectors32 = 4000;
  p.sectorsPerFat = 16;
  Bytes image(4000 * kSector, 0);
  Place(image, 0, test::MakeFat16BootSector(p));
  const Bytes gif = CarveSample("anim.gif");
  Place(image, 1001 * kSector, gif);
  auto m = test::MountImage(std::move(image), kSector, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  // Advance Scan lists it as a volume without a file system.
  ASSERT_EQ(m.app->m_partitions[m.slot]->type, fs_kind::kRaw);
  EXPECT_EQ(test::RunDeepScan(m, 0, 3999), 0);
  const auto found = CarvedAt(CarvedFiles(*m.app), 1001);
  ASSERT_TRUE(found);
  EXPECT_EQ(test::ReadCarved(*m.app, found->item), gif);
}

// Sector numbers past 32 bits stay whole: a GIF beyond sector 2^32 of a sparse 3 TiB image is found
// there and named by its full sector number.
TEST(DeepScanRaw, SectorsPast32BitsKeepTheirNumbers) {
  const std::string path = ::testing::TempDir() + "deep_scan_sparse_3t.img";
  const std::uint64_t sector = (std::uint64_t{1} << 32) + 12345;
  const Bytes gif = CarveSample("anim.gif");
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const bool made = ::ftruncate(::fileno(file), static_cast<off_t>(3ull << 40)) == 0 &&
                      ::pwrite(::fileno(file), gif.data(), gif.size(), static_cast<off_t>(sector * kSector)) ==
                          static_cast<ssize_t>(gif.size());
    std::fclose(file);
    if (!made) {
      std::remove(path.c_str());
      GTEST_SKIP() << "no sparse 3 TiB file here";
    }
  }
  auto m = test::MountImageFile(path, kSector, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, sector - 100, sector + 100), 0);
  const auto found = CarvedAt(CarvedFiles(*m.app), sector);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->item.name, std::to_string(sector) + ".gif");
  EXPECT_EQ(test::ReadCarved(*m.app, found->item), gif);
  EXPECT_EQ(m.app->m_nUnitCount.load(), 201u);
  m.app.reset();
  std::remove(path.c_str());
}

// The fixture: a 4 MiB region that the fixture script wrote the carve_src files into at odd and even
// sectors, zeros between. Its oracle says where each file starts.
TEST(DeepScanRaw, FixtureRegionMatchesItsOracle) {
  KORVANE_REQUIRE_FIXTURE(path, "carve_raw");
  auto m = test::MountImageFile(path, kSector, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::ExpectMeasuredSamplesMatchOracle(m, "carve_raw", kSector), 9);
}

}  // namespace
}  // namespace korvane
