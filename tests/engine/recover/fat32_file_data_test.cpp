// The FAT32 writers and readers on volumes built byte by byte: chains of every shape (fragmented,
// cut short, pointing outside the volume, cyclic), deleted files, the start-cluster candidates of a
// deleted FAT32 file, the guards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/app.h"
#include "engine/clusters/fat_chain.h"
#include "engine/recover/target_folder.h"
#include "platform/byte_source.h"
#include "platform/virtual_platform.h"
#include "tests/common/fat_image_builder.h"
#include "tests/common/fixture.h"
#include "tests/engine/recover/fat_file_data_test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ClusterPattern;
using test::CountingSink;
using test::Fat32ImageBuilder;
using test::FullDiskSink;

// An engine over one in-memory FAT32 volume whose every data cluster holds its ClusterPattern, with
// the table loaded as after a scan.
class Fat32Rig {
 public:
  explicit Fat32Rig(Fat32ImageBuilder& builder, std::vector<platform::ByteRange> failing = {},
                    std::uint8_t mode = scan_mode::kUndelete) {
    m_source = std::make_shared<platform::MemoryByteSource>(builder.Image(), 0, std::move(failing));
    platform::VirtualDisk disk;
    disk.source = m_source;
    disk.name = "image";
    m_machine = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
    m_app = std::make_unique<CKorvaneApp>(*m_machine);
    m_app->m_nScanMode = mode;
    std::vector<DriveRow> rows;
    EXPECT_EQ(m_app->EnumerateDrives(rows), 0);
    for (const DriveRow& row : rows) {
      if (!row.wholeDisk && row.slot != 0) {
        m_slot = row.slot - 1;
        break;
      }
    }
    EXPECT_GE(m_slot, 0);
    m_app->m_nCurrentVolume = static_cast<std::uint8_t>(m_slot + 1);
    EXPECT_EQ(m_app->LoadFatAllocationMap(m_slot, 0), 0);
  }
  ~Fat32Rig() { m_app->Shutdown(); }

  CKorvaneApp& App() { return *m_app; }
  int Slot() const { return m_slot; }
  std::uint64_t ReadCalls() const { return m_source->ReadCalls(); }
  FoundItem File(std::uint64_t start, std::uint64_t size, bool deleted = false, std::string name = "FILE.DAT") const {
    FoundItem item;
    item.kind = item_kind::kFile;
    item.status = deleted ? item_status::kDeletedFile : item_status::kLive;
    item.slot = static_cast<std::uint8_t>(m_slot + 1);
    item.start = start;
    item.size = size;
    item.name = std::move(name);
    return item;
  }

 private:
  std::shared_ptr<platform::MemoryByteSource> m_source;
  std::unique_ptr<platform::VirtualPlatform> m_machine;
  std::unique_ptr<CKorvaneApp> m_app;
  int m_slot = -1;
};

Fat32ImageBuilder PatternVolume(std::uint8_t sectorsPerCluster = 1, std::uint32_t totalSectors = 4096) {
  Fat32ImageBuilder::Layout layout;
  layout.sectorsPerCluster = sectorsPerCluster;
  layout.totalSectors = totalSectors;
  Fat32ImageBuilder b(layout);
  b.Chain({2});  // the root folder
  for (std::uint32_t c = 3; c < b.DataClusters() + 2; ++c) b.Write(c, ClusterPattern(c, b.ClusterBytes()));
  return b;
}

// The bytes a file of `size` bytes has when it lies in `clusters`, in order.
Bytes Expected(const Fat32ImageBuilder& b, const std::vector<std::uint32_t>& clusters, std::uint64_t size) {
  Bytes out;
  for (std::uint32_t c : clusters) {
    const Bytes part = ClusterPattern(c, b.ClusterBytes());
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(std::min<std::uint64_t>(size, out.size()));
  return out;
}

std::vector<std::uint64_t> ExpectedSectors(const Fat32ImageBuilder& b, const std::vector<std::uint32_t>& clusters,
                                           std::uint64_t size, std::uint32_t sectorBytes = 512) {
  std::vector<std::uint64_t> out;
  const std::uint64_t perCluster = b.ClusterBytes() / sectorBytes;
  for (std::uint32_t c : clusters) {
    for (std::uint64_t s = 0; s < perCluster; ++s) out.push_back(b.ClusterOffset(c) / sectorBytes + s);
  }
  out.resize((size + sectorBytes - 1) / sectorBytes);
  return out;
}

// ---- FAT32 chains --------------------------------------------------------------------------------

TEST(Fat32FileData, LiveChainsAreCopiedInRunsByWriterReaderAndSectorList) {
  Fat32ImageBuilder b = PatternVolume();
  const std::vector<std::uint32_t> chain = {10, 11, 12, 40, 41, 5, 100};
  b.Chain(chain);
  const std::vector<std::uint32_t> whole = {200, 201, 202, 203};  // a size that fills its clusters
  b.Chain(whole);
  Fat32Rig rig(b);
  CKorvaneApp& app = rig.App();

  struct Case {
    std::vector<std::uint32_t> clusters;
    std::uint64_t size;
  };
  for (const Case& c : {Case{chain, 6 * 512 + 77}, Case{whole, 4 * 512}, Case{chain, 1}}) {
    SCOPED_TRACE(c.size);
    const FoundItem item = rig.File(c.clusters.front(), c.size);
    VectorSink sink;
    const FileDataResult written = app.WriteFat32File(sink, nullptr, item);
    EXPECT_TRUE(written.Ok());
    EXPECT_EQ(written.bytes, c.size);
    EXPECT_EQ(sink.Bytes(), Expected(b, c.clusters, c.size));

    Bytes memory(c.size);
    EXPECT_TRUE(app.ReadFat32File(FileDataTarget{memory, {}}, item).Ok());
    EXPECT_EQ(memory, Expected(b, c.clusters, c.size));

    std::vector<std::uint64_t> sectors((c.size + 511) / 512);
    EXPECT_TRUE(app.ReadFat32File(FileDataTarget{{}, sectors}, item).Ok());
    EXPECT_EQ(sectors, ExpectedSectors(b, c.clusters, c.size));
  }
}

TEST(Fat32FileData, ContiguousClustersAreReadInLargeRequests) {
  // 2,000 consecutive clusters (1,000 KiB) in one chain: a handful of reads, not one per cluster.
  Fat32ImageBuilder b = PatternVolume();
  std::vector<std::uint32_t> chain;
  for (std::uint32_t c = 1000; c < 3000; ++c) chain.push_back(c);
  b.Chain(chain);
  Fat32Rig rig(b);
  const std::uint64_t before = rig.ReadCalls();
  VectorSink sink;
  ASSERT_TRUE(rig.App().WriteFat32File(sink, nullptr, rig.File(1000, 2000 * 512)).Ok());
  EXPECT_LE(rig.ReadCalls() - before, 2u);
  EXPECT_EQ(sink.Bytes(), Expected(b, chain, 2000 * 512));
}

TEST(Fat32FileData, AChainValueThatIsNoClusterOfTheVolumeEndsTheCopyAsBroken) {
  // The file is 10 -> 11 -> X -> ...; whatever X is, a value that names no data cluster (or one
  // already copied) ends the copy after clusters 10 and 11, and nothing else is taken as data.
  struct Case {
    const char* what;
    std::uint32_t value;
  };
  const Fat32ImageBuilder probe = PatternVolume();
  const std::uint32_t units = probe.DataClusters() + 2;
  const Case cases[] = {
      {"free entry", 0},
      {"reserved cluster 1", 1},
      {"end mark before the size", 0x0FFFFFF8},
      {"bad-cluster mark", 0x0FFFFFF7},
      {"first number past the volume", units},
      {"far past the volume", 0x0FFFFFEF},
      {"back to the first cluster", 10},
      {"back to itself", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fat32ImageBuilder b = PatternVolume();
    b.SetFat(10, 11);
    b.SetFat(11, c.value);
    Fat32Rig rig(b);
    const FoundItem item = rig.File(10, 5 * 512);
    VectorSink sink;
    const FileDataResult written = rig.App().WriteFat32File(sink, nullptr, item);
    EXPECT_EQ(written.error, FileDataError::kBrokenChain);
    EXPECT_EQ(written.bytes, 2 * 512u);
    EXPECT_EQ(sink.Bytes(), Expected(b, {10, 11}, 2 * 512));

    Bytes memory(item.size, 0xEE);
    const FileDataResult read = rig.App().ReadFat32File(FileDataTarget{memory, {}}, item);
    EXPECT_EQ(read.error, FileDataError::kBrokenChain);
    EXPECT_EQ(read.bytes, 2 * 512u);

    std::vector<std::uint64_t> sectors(5, 0);
    const FileDataResult listed = rig.App().ReadFat32File(FileDataTarget{{}, sectors}, item);
    EXPECT_EQ(listed.error, FileDataError::kBrokenChain);
    EXPECT_EQ(listed.bytes, 2 * 512u);
    EXPECT_EQ(sectors, (std::vector<std::uint64_t>{b.ClusterOffset(10) / 512, b.ClusterOffset(11) / 512, 0, 0, 0}));
  }
}

TEST(Fat32FileData, ReservedTopBitsOfALinkAreIgnored) {
  Fat32ImageBuilder b = PatternVolume();
  b.SetFat(10, 0xF0000000 | 30);
  b.SetFat(30, 0x0FFFFFFF);
  Fat32Rig rig(b);
  VectorSink sink;
  EXPECT_TRUE(rig.App().WriteFat32File(sink, nullptr, rig.File(10, 1024)).Ok());
  EXPECT_EQ(sink.Bytes(), Expected(b, {10, 30}, 1024));
}

TEST(Fat32FileData, DeletedFilesTakeTheFreeClustersAfterTheirFirst) {
  Fat32ImageBuilder b = PatternVolume();
  b.SetFat(51, 0x0FFFFFFF);  // in use by some other file
  b.SetFat(53, 0x0FFFFFFF);
  b.SetFat(54, 0x10000000);  // only a reserved bit: free
  const std::uint32_t last = b.DataClusters() + 1;
  for (std::uint32_t c = last - 10; c < last - 1; ++c) b.SetFat(c, 0x0FFFFFFF);
  Fat32Rig rig(b);
  CKorvaneApp& app = rig.App();

  VectorSink sink;
  const FoundItem deleted = rig.File(50, 4 * 512 - 100, true);
  EXPECT_TRUE(app.WriteFat32File(sink, nullptr, deleted).Ok());
  EXPECT_EQ(sink.Bytes(), Expected(b, {50, 52, 54, 55}, deleted.size));

  // The volume's last cluster ends a file without any search past it.
  VectorSink atEnd;
  const FoundItem lastOne = rig.File(last - 1, 1024, true);
  EXPECT_TRUE(app.WriteFat32File(atEnd, nullptr, lastOne).Ok());
  EXPECT_EQ(atEnd.Bytes(), Expected(b, {last - 1, last}, 1024));

  // No free cluster left after the first: what there is, then a broken chain.
  VectorSink shortOne;
  const FileDataResult broken = app.WriteFat32File(shortOne, nullptr, rig.File(last - 11, 4 * 512, true));
  EXPECT_EQ(broken.error, FileDataError::kBrokenChain);
  EXPECT_EQ(shortOne.Bytes(), Expected(b, {last - 11, last - 1, last}, 3 * 512));
}

TEST(Fat32FileData, TailsAndSectorListsWithLargeClusters) {
  // 512-byte sectors, 8 per cluster: a 1,000-byte file lists 2 sectors; a tail is cut exactly.
  Fat32ImageBuilder b = PatternVolume(8, 8192);
  b.Chain({20, 21, 7});
  Fat32Rig rig(b);
  CKorvaneApp& app = rig.App();
  std::vector<std::uint64_t> sectors(2);
  ASSERT_TRUE(app.ReadFat32File(FileDataTarget{{}, sectors}, rig.File(20, 1000)).Ok());
  EXPECT_EQ(sectors, (std::vector<std::uint64_t>{b.ClusterOffset(20) / 512, b.ClusterOffset(20) / 512 + 1}));

  for (std::uint64_t size : {std::uint64_t{1000}, std::uint64_t{4096}, std::uint64_t{4097}, std::uint64_t{3 * 4096}}) {
    VectorSink sink;
    EXPECT_TRUE(app.WriteFat32File(sink, nullptr, rig.File(20, size)).Ok()) << size;
    EXPECT_EQ(sink.Bytes(), Expected(b, {20, 21, 7}, size)) << size;
  }
}

TEST(Fat32FileData, GuardsRefuseWithoutTouchingTheOutput) {
  Fat32ImageBuilder b = PatternVolume();
  b.Chain({10, 11});
  Fat32Rig rig(b);
  CKorvaneApp& app = rig.App();
  const FoundItem good = rig.File(10, 1000);
  const std::uint64_t units = app.m_nUnitCount;

  struct Case {
    const char* what;
    FoundItem item;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, auto change) {
    FoundItem item = good;
    change(item);
    cases.push_back({what, item});
  };
  with("another volume", [](FoundItem& i) { i.slot = 1; });
  with("no volume", [](FoundItem& i) { i.slot = 0; });
  with("a folder", [](FoundItem& i) { i.kind = item_kind::kFolder; });
  with("cluster 0", [](FoundItem& i) { i.start = 0; });
  with("cluster 1", [](FoundItem& i) { i.start = 1; });
  with("first cluster past the volume", [&](FoundItem& i) { i.start = units; });
  with("larger than FAT32 can record", [](FoundItem& i) { i.size = 0x100000000; });
  for (const Case& c : cases) {
    VectorSink sink;
    const FileDataResult result = app.WriteFat32File(sink, nullptr, c.item);
    EXPECT_EQ(result.error, FileDataError::kRefused) << c.what;
    EXPECT_TRUE(sink.Bytes().empty()) << c.what;
    Bytes memory(1000, 0xEE);
    EXPECT_EQ(app.ReadFat32File(FileDataTarget{memory, {}}, c.item).error, FileDataError::kRefused) << c.what;
    EXPECT_EQ(memory, Bytes(1000, 0xEE)) << c.what;
  }

  // A target smaller than the file is refused before anything is stored.
  Bytes small(999);
  EXPECT_EQ(app.ReadFat32File(FileDataTarget{small, {}}, good).error, FileDataError::kRefused);
  std::vector<std::uint64_t> fewSectors(1);
  EXPECT_EQ(app.ReadFat32File(FileDataTarget{{}, fewSectors}, good).error, FileDataError::kRefused);

  // An empty file succeeds at once: no rewind, no read, whatever its cluster says.
  CountingSink untouched;
  FoundItem empty = good;
  empty.size = 0;
  empty.start = 0;
  const FileDataResult none = app.WriteFat32File(untouched, nullptr, empty);
  EXPECT_TRUE(none.Ok());
  EXPECT_EQ(none.bytes, 0u);
  EXPECT_EQ(untouched.rewinds, 0);

  // The largest size FAT32 records is not refused: the copy runs until the chain ends.
  FoundItem largest = good;
  largest.size = 0xFFFFFFFF;
  VectorSink sink;
  const FileDataResult result = app.WriteFat32File(sink, nullptr, largest);
  EXPECT_EQ(result.error, FileDataError::kBrokenChain);
  EXPECT_EQ(result.bytes, 1024u);

  // No table, no copy.
  app.m_pAllocationMap.reset();
  VectorSink noMap;
  EXPECT_EQ(app.WriteFat32File(noMap, nullptr, good).error, FileDataError::kRefused);
}

TEST(Fat32FileData, UnformattedMembersServeUnformatAndRecoverPartitionOnly) {
  Fat32ImageBuilder b = PatternVolume();
  b.Chain({10, 11});
  Fat32Rig rig(b);
  CKorvaneApp& app = rig.App();
  const FoundItem item = rig.File(10, 1000);
  const Bytes expected = Expected(b, {10, 11}, 1000);

  for (std::uint8_t mode : {scan_mode::kNone, scan_mode::kUndelete, scan_mode::kAdvanceScan}) {
    app.m_nScanMode = mode;
    VectorSink sink;
    EXPECT_EQ(app.WriteFat32FileUnformatted(sink, nullptr, item).error, FileDataError::kRefused) << int(mode);
    Bytes memory(1000);
    EXPECT_EQ(app.ReadFat32FileUnformatted(FileDataTarget{memory, {}}, item).error, FileDataError::kRefused);
    // The plain members do not look at the mode.
    VectorSink plain;
    EXPECT_TRUE(app.WriteFat32File(plain, nullptr, item).Ok()) << int(mode);
  }
  for (std::uint8_t mode : {scan_mode::kUnformat, scan_mode::kRecoverPartition}) {
    app.m_nScanMode = mode;
    VectorSink sink;
    EXPECT_TRUE(app.WriteFat32FileUnformatted(sink, nullptr, item).Ok()) << int(mode);
    EXPECT_EQ(sink.Bytes(), expected);
    Bytes memory(1000);
    EXPECT_TRUE(app.ReadFat32FileUnformatted(FileDataTarget{memory, {}}, item).Ok());
    EXPECT_EQ(memory, expected);
  }

  // In Unformat the rebuilt geometry places the clusters: here one sector further on.
  app.m_nScanMode = scan_mode::kUnformat;
  app.m_nUnformatKind = fs_kind::kFat32;
  app.m_nSectorsPerCluster = 1;
  app.m_nDataStart = b.ClusterOffset(2) / 512 + 1;
  VectorSink shifted;
  EXPECT_TRUE(app.WriteFat32FileUnformatted(shifted, nullptr, item).Ok());
  EXPECT_EQ(shifted.Bytes(), Expected(b, {11, 12}, 1000));
}

TEST(Fat32FileData, ReadWriteAndStopFailuresKeepWhatCameBefore) {
  Fat32ImageBuilder b = PatternVolume();
  b.Chain({10, 11, 30, 31});
  const platform::ByteRange bad{b.ClusterOffset(30), b.ClusterOffset(30) + 512};
  Fat32Rig rig(b, {bad});
  CKorvaneApp& app = rig.App();
  const FoundItem item = rig.File(10, 4 * 512);

  // The unreadable sector fails the file but costs it only that sector: the copy goes on after it.
  VectorSink sink;
  const FileDataResult unreadable = app.WriteFat32File(sink, nullptr, item);
  EXPECT_EQ(unreadable.error, FileDataError::kReadFailed);
  EXPECT_EQ(unreadable.bytes, 4u * 512);
  EXPECT_EQ(unreadable.unreadable, 512u);
  Bytes expected = Expected(b, {10, 11}, 1024);
  expected.resize(3 * 512, 0);
  const Bytes last = Expected(b, {31}, 512);
  expected.insert(expected.end(), last.begin(), last.end());
  EXPECT_EQ(sink.Bytes(), expected);

  FullDiskSink full(1024);
  EXPECT_EQ(app.WriteFat32File(full, nullptr, rig.File(10, 1024)).error, FileDataError::kNone);
  FullDiskSink tooSmall(1023);
  EXPECT_EQ(app.WriteFat32File(tooSmall, nullptr, rig.File(10, 1024)).error, FileDataError::kNoSpace);

  app.RequestJobStop(true);
  VectorSink stopped;
  EXPECT_EQ(app.WriteFat32File(stopped, nullptr, rig.File(10, 1024)).error, FileDataError::kStopped);
  app.RequestJobStop(false);
}

// ---- FAT32 start-cluster candidates --------------------------------------------------------------

// A volume of a little over 0x10000 clusters, so a recorded cluster r below 0x10000 has a second
// candidate r + 0x10000. Deleted picture files lie where their entries do not say.
class Fat32CandidateTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kStep = 0x10000;

  void SetUp() override {
    bmp = ToBytes(test::ReadTextFile(test::FixtureSourceFile("samples/ident_image.bmp")));
    ASSERT_GT(bmp.size(), 2048u);
    other = bmp;
    other.back() ^= 0x5A;  // the same picture header, other pixels
    Fat32ImageBuilder::Layout layout;
    layout.totalSectors = kStep + 3000;
    builder = std::make_unique<Fat32ImageBuilder>(layout);
    Fat32ImageBuilder& b = *builder;
    ASSERT_GT(b.DataClusters() + 2u, 700 + kStep + 20);
    b.Chain({2});
    b.Chain({100});  // a live file where SHIFTED.BMP's entry points
    // Free space that is not a picture.
    for (std::uint32_t c : {100u, 500u + kStep, 700u, 700u + kStep, 701u}) b.Write(c, ClusterPattern(c, 512));
    b.Write(100 + kStep, bmp);  // SHIFTED.BMP: only its second candidate holds it
    b.Write(300, bmp);          // TWICE.BMP: both candidates hold a picture of its size
    b.Write(300 + kStep, other);
    b.SetFat(500, 0x0FFFFFFF);  // NONE.BMP: r is in use, r + 0x10000 is free, neither fits
    b.SetFat(700, 0x0FFFFFFF);  // USED.BMP: every candidate is in use
    b.SetFat(700 + kStep, 0x0FFFFFFF);
    // Deleted entries as a system leaves them that clears the high half of the first cluster.
    Bytes root;
    for (const auto& [name, cluster] : {std::pair{"SHIFTED BMP", 100u + kStep}, std::pair{"TWICE   BMP", 300u}}) {
      Bytes entry = test::FatShortEntry(name, 0x20, cluster & 0xFFFF, static_cast<std::uint32_t>(bmp.size()));
      entry[0] = 0xE5;
      root.insert(root.end(), entry.begin(), entry.end());
    }
    b.Write(2, root);
    rig = std::make_unique<Fat32Rig>(b);
    dir = fs::temp_directory_path() / ("korvane-candidates-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
  FoundItem Deleted(std::uint64_t start, const std::string& name) const {
    return rig->File(start, bmp.size(), true, name);
  }
  Bytes Cluster(std::uint32_t c) const { return ClusterPattern(c, 512); }

  Bytes bmp, other;
  std::unique_ptr<Fat32ImageBuilder> builder;
  std::unique_ptr<Fat32Rig> rig;
  fs::path dir;
};

TEST_F(Fat32CandidateTest, TheFirstCandidateWhoseContentFitsIsCopied) {
  CKorvaneApp& app = rig->App();
  const FoundItem shifted = Deleted(100, "SHIFTED.BMP");
  VectorSink sink;
  const FileDataResult result = app.WriteFat32File(sink, nullptr, shifted);
  EXPECT_TRUE(result.Ok());
  EXPECT_EQ(sink.Bytes(), bmp);
  Bytes memory(bmp.size());
  EXPECT_TRUE(app.ReadFat32File(FileDataTarget{memory, {}}, shifted).Ok());
  EXPECT_EQ(memory, bmp);
  std::vector<std::uint64_t> sectors((bmp.size() + 511) / 512);
  EXPECT_TRUE(app.ReadFat32File(FileDataTarget{{}, sectors}, shifted).Ok());
  EXPECT_EQ(sectors.front(), builder->ClusterOffset(100 + kStep) / 512);

  // A live file, or a recorded cluster at or above 0x10000, is taken as recorded.
  VectorSink live;
  FoundItem liveItem = shifted;
  liveItem.status = item_status::kLive;
  liveItem.size = 512;
  EXPECT_TRUE(app.WriteFat32File(live, nullptr, liveItem).Ok());
  EXPECT_EQ(live.Bytes(), Cluster(100));
  VectorSink high;
  EXPECT_TRUE(app.WriteFat32File(high, nullptr, Deleted(300 + kStep, "TWICE.BMP")).Ok());
  EXPECT_EQ(high.Bytes(), other);
}

TEST_F(Fat32CandidateTest, FurtherMatchesGoBesideTheFileAsCandidateFiles) {
  CKorvaneApp& app = rig->App();
  auto target = TargetFolder::Open(dir.string());
  ASSERT_TRUE(target);
  const FoundItem twice = Deleted(300, "TWICE.BMP");
  // The recovery job hears of each candidate file that gets its name, to list it.
  std::vector<std::pair<std::string, std::uint64_t>> heard;
  app.m_sideFileWritten = [&heard](const std::string& name, const FileDataResult& written) {
    heard.emplace_back(name, written.bytes);
  };
  VectorSink sink;
  EXPECT_TRUE(app.WriteFat32File(sink, target.get(), twice).Ok());
  EXPECT_EQ(sink.Bytes(), bmp);
  EXPECT_EQ(test::ReadTextFile((dir / "Candidate(1)TWICE.BMP").string()), std::string(other.begin(), other.end()));
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::uint64_t>>{{"Candidate(1)TWICE.BMP", other.size()}}));
  heard.clear();
  // Nothing else is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // An existing file of that name is never replaced; the main copy is unaffected.
  std::ofstream(dir / "Candidate(1)TWICE.BMP", std::ios::trunc) << "mine";
  VectorSink again;
  EXPECT_TRUE(app.WriteFat32File(again, target.get(), twice).Ok());
  EXPECT_EQ(again.Bytes(), bmp);
  EXPECT_EQ(test::ReadTextFile((dir / "Candidate(1)TWICE.BMP").string()), "mine");
  EXPECT_TRUE(heard.empty());
  app.m_sideFileWritten = nullptr;

  // A text file's content cannot be checked: every free candidate "fits", so only the first free
  // one is taken and no candidate files are made of the others.
  const FoundItem text = rig->File(900, 1000, true, "NOTES.TXT");
  VectorSink textSink;
  EXPECT_TRUE(app.WriteFat32File(textSink, target.get(), text).Ok());
  EXPECT_EQ(textSink.Bytes(), Bytes(1000, 0));
  EXPECT_FALSE(fs::exists(dir / "Candidate(1)NOTES.TXT"));

  // The reader takes the first match only.
  Bytes memory(bmp.size());
  EXPECT_TRUE(app.ReadFat32File(FileDataTarget{memory, {}}, twice).Ok());
  EXPECT_EQ(memory, bmp);
}

// A name without an extension says nothing its content could be checked against: like text, it
// takes the first free candidate, whatever that holds, and gets no candidate files. The recorded
// cluster is its own even when it begins with zeros (only a further candidate of zeros is none).
TEST_F(Fat32CandidateTest, UncheckedNamesGetNoCandidateFilesAndZerosAreNoCandidate) {
  const Bytes readme = ClusterPattern(800, 512);
  const Bytes log = ClusterPattern(950 + kStep, 512);
  builder->Write(800, readme);
  builder->Write(800 + kStep, ClusterPattern(800 + kStep, 512));
  builder->Write(950 + kStep, log);  // 950 itself holds zeros
  builder->Write(850, bmp);
  builder->Write(850 + kStep, ClusterPattern(850 + kStep, 512));
  rig = std::make_unique<Fat32Rig>(*builder);
  CKorvaneApp& app = rig->App();
  auto target = TargetFolder::Open(dir.string());
  ASSERT_TRUE(target);
  for (const char* name : {"README", "notes.txt"}) {
    VectorSink sink;
    EXPECT_TRUE(app.WriteFat32File(sink, target.get(), rig->File(800, 512, true, name)).Ok()) << name;
    EXPECT_EQ(sink.Bytes(), readme) << name;
  }
  // Whatever an unchecked file's start holds fits it, a picture too: the recorded cluster is taken.
  VectorSink picture;
  EXPECT_TRUE(app.WriteFat32File(picture, target.get(), rig->File(850, bmp.size(), true, "PICTURE")).Ok());
  EXPECT_EQ(picture.Bytes(), bmp);
  VectorSink zeroHeaded;
  EXPECT_TRUE(app.WriteFat32File(zeroHeaded, target.get(), rig->File(950, 512, true, "LOG")).Ok());
  EXPECT_EQ(zeroHeaded.Bytes(), Bytes(512, 0));
  Bytes memory(512, 0xFF);
  EXPECT_TRUE(app.ReadFat32File(FileDataTarget{memory, {}}, rig->File(950, 512, true, "backup.bak")).Ok());
  EXPECT_EQ(memory, Bytes(512, 0));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

// Without a match the file is read from its recorded cluster, as a deleted file is read: where a
// file in use holds that cluster, the file fails (overwritten) with zeros there and the free clusters
// after it kept. A further candidate whose content does not fit is no place of the file's.
TEST_F(Fat32CandidateTest, WithoutAMatchTheRecordedClusterIsCopied) {
  CKorvaneApp& app = rig->App();
  FoundItem none = Deleted(500, "NONE.BMP");
  none.size = 512;
  VectorSink held;
  EXPECT_EQ(app.WriteFat32File(held, nullptr, none).error, FileDataError::kOverwritten);
  EXPECT_EQ(held.Bytes(), Bytes(512, 0));

  // Every candidate in use: zeros for the recorded cluster, then the free cluster after it.
  FoundItem used = Deleted(700, "USED.BMP");
  used.size = 1024;
  VectorSink recorded;
  EXPECT_EQ(app.WriteFat32File(recorded, nullptr, used).error, FileDataError::kOverwritten);
  Bytes expected(512, 0);
  const Bytes next = Cluster(701);
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_EQ(recorded.Bytes(), expected);
}

// A signature of one byte (0x03 for .dat) fits one cluster in 256 of anything: it keeps a file at
// its recorded cluster but never takes it away from there, nor makes a candidate file. A signature
// of four bytes does.
TEST_F(Fat32CandidateTest, AOneByteSignatureIsNoReasonToLeaveTheRecordedCluster) {
  Bytes decoy = ClusterPattern(1000 + kStep, 512);
  decoy[0] = 0x03;
  Bytes registry = ClusterPattern(1100 + kStep, 512);
  std::copy_n("regf", 4, registry.begin());
  Bytes own = ClusterPattern(1200, 512);
  own[0] = 0x03;
  builder->Write(1000, ClusterPattern(1000, 512));
  builder->Write(1000 + kStep, decoy);
  builder->Write(1100, ClusterPattern(1100, 512));
  builder->Write(1100 + kStep, registry);
  builder->Write(1200, own);
  builder->Write(1200 + kStep, decoy);
  rig = std::make_unique<Fat32Rig>(*builder);
  CKorvaneApp& app = rig->App();
  auto target = TargetFolder::Open(dir.string());
  ASSERT_TRUE(target);
  const struct {
    std::uint64_t recorded;
    const char* name;
    Bytes expected;
  } cases[] = {
      {1000, "save.dat", ClusterPattern(1000, 512)},  // no fit at r, a one-byte fit at r + 0x10000
      {1100, "hive.dat", registry},                   // no fit at r, a four-byte fit at r + 0x10000
      {1200, "own.dat", own},                         // a one-byte fit at r
  };
  for (const auto& c : cases) {
    const FoundItem item = rig->File(c.recorded, 512, true, c.name);
    VectorSink sink;
    EXPECT_TRUE(app.WriteFat32File(sink, target.get(), item).Ok()) << c.name;
    EXPECT_EQ(sink.Bytes(), c.expected) << c.name;
    Bytes memory(512);
    EXPECT_TRUE(app.ReadFat32File(FileDataTarget{memory, {}}, item).Ok()) << c.name;
    EXPECT_EQ(memory, c.expected) << c.name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

TEST_F(Fat32CandidateTest, TheScannedEntryWithoutItsHighBitsIsRecovered) {
  CKorvaneApp& app = rig->App();
  app.MakeTopItem("top");
  app.m_nWorkerState = worker_state::kRunning;
  FoundItem root;
  ASSERT_EQ(app.MakeRootEntry(rig->Slot(), &root), 0);
  root.item = app.TopItem();
  ASSERT_EQ(app.ScanFat32Volume(rig->Slot(), root), 0);
  app.m_nWorkerState = worker_state::kStopped;
  const FolderNode* top = app.Results().Node(app.TopItem());
  ASSERT_NE(top, nullptr);
  const FoundItem* found = nullptr;
  for (const FoundItem& file : *top->files) {
    if (file.name.size() > 1 && file.name.substr(1) == "HIFTED.BMP") found = &file;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->start, 100u);
  VectorSink sink;
  EXPECT_TRUE(app.WriteFat32File(sink, nullptr, *found).Ok());
  EXPECT_EQ(sink.Bytes(), bmp);
}

// A deleted entry that still records a first cluster of 0x10000 or more shows that the system that
// deleted files on this volume keeps the high half: a deleted file's recorded cluster is then its
// real one, and nothing 0x10000 further on is tried.
TEST_F(Fat32CandidateTest, AVolumeThatKeepsTheHighBitsHasNoFurtherCandidates) {
  Bytes root;
  for (const auto& [name, cluster] : {std::pair{"SHIFTED BMP", 100u}, std::pair{"KEPT    BIN", 720u + kStep}}) {
    Bytes entry = test::FatShortEntry(name, 0x20, cluster, static_cast<std::uint32_t>(bmp.size()));
    entry[0] = 0xE5;
    root.insert(root.end(), entry.begin(), entry.end());
  }
  builder->Write(2, root);
  builder->Write(101, ClusterPattern(101, 512));
  rig = std::make_unique<Fat32Rig>(*builder);
  CKorvaneApp& app = rig->App();
  app.MakeTopItem("top");
  app.m_nWorkerState = worker_state::kRunning;
  FoundItem rootItem;
  ASSERT_EQ(app.MakeRootEntry(rig->Slot(), &rootItem), 0);
  rootItem.item = app.TopItem();
  ASSERT_EQ(app.ScanFat32Volume(rig->Slot(), rootItem), 0);
  app.m_nWorkerState = worker_state::kStopped;
  ASSERT_TRUE(app.m_pAllocationMap->deletedKeepHighClusterBits);
  const FolderNode* top = app.Results().Node(app.TopItem());
  ASSERT_NE(top, nullptr);
  const FoundItem* found = nullptr;
  for (const FoundItem& file : *top->files) {
    if (file.name.size() > 1 && file.name.substr(1) == "HIFTED.BMP") found = &file;
  }
  ASSERT_NE(found, nullptr);
  // Its recorded cluster is the file in use's now: it fails with zeros there, and nothing is taken
  // from 0x10000 further on.
  FoundItem small = *found;
  small.size = 512;
  VectorSink sink;
  EXPECT_EQ(app.WriteFat32File(sink, nullptr, small).error, FileDataError::kOverwritten);
  EXPECT_EQ(sink.Bytes(), Bytes(512, 0));

  // Without such an entry (the fixture's scan above) the same file is found 0x10000 further on.
  app.m_pAllocationMap->deletedKeepHighClusterBits = false;
  VectorSink moved;
  EXPECT_TRUE(app.WriteFat32File(moved, nullptr, *found).Ok());
  EXPECT_EQ(moved.Bytes(), bmp);
}

}  // namespace
}  // namespace korvane
