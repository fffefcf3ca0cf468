// The exFAT writers and readers on volumes built byte by byte: contiguous (NoFatChain) files, chains
// and where they break, deleted files, ValidDataLength, sizes of 4 GiB and more, the guards.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/app.h"
#include "engine/exfat/exfat_entry_set.h"
#include "tests/common/exfat_builder.h"
#include "tests/engine/exfat/exfat_test_support.h"
#include "tests/engine/recover/fat_file_data_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::ClusterPattern;
using test::CountingSink;

// ---- exFAT -----------------------------------------------------------------------------------------

class ExfatFileDataTest : public ::testing::Test {
 protected:
  void Build(std::vector<platform::ByteRange> failing = {}) {
    rig = std::make_unique<test::ExfatRig>(volume.Image(), 512, std::move(failing));
    ASSERT_EQ(rig->App().LoadFatAllocationMap(test::ExfatRig::kSlot, 0), 0);
  }
  void SetUp() override {
    test::ExfatVolumeParams params;
    params.clusterCount = 64;
    volume = test::ExfatVolumeBuilder(params);
    volume.WriteRoot(volume.RootHeader());
    for (std::uint32_t c = 5; c < 66; ++c) volume.WriteClusters(c, ClusterPattern(c, 512));
  }
  FoundItem File(std::uint64_t start, std::uint64_t size, bool contiguous, bool deleted = false) const {
    FoundItem item;
    item.kind = item_kind::kFile;
    item.status = deleted ? item_status::kDeletedFile : item_status::kLive;
    item.slot = test::ExfatRig::kSlot + 1;
    item.start = start;
    item.size = size;
    item.attributes = contiguous ? exfat_flag::kAllocationPossible | exfat_flag::kNoFatChain
                                 : exfat_flag::kAllocationPossible;
    item.name = "file.dat";
    return item;
  }
  static Bytes Clusters(const std::vector<std::uint32_t>& clusters, std::uint64_t size) {
    Bytes out;
    for (std::uint32_t c : clusters) {
      const Bytes part = ClusterPattern(c, 512);
      out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(size);
    return out;
  }
  std::uint64_t SectorOf(std::uint32_t cluster) const { return volume.HeapOffsetSectors() + (cluster - 2); }

  test::ExfatVolumeBuilder volume;
  std::unique_ptr<test::ExfatRig> rig;
};

TEST_F(ExfatFileDataTest, ContiguousFilesIgnoreTheTable) {
  volume.SetFat(11, 0xFFFFFFFF);  // claimed by another chain: a NoFatChain file does not care
  volume.SetFat(12, 40);
  Build();
  CKorvaneApp& app = rig->App();
  for (bool deleted : {false, true}) {
    VectorSink sink;
    EXPECT_TRUE(app.WriteExfatFile(sink, File(10, 3 * 512 - 5, true, deleted)).Ok());
    EXPECT_EQ(sink.Bytes(), Clusters({10, 11, 12}, 3 * 512 - 5));
  }
  // Running off the volume's last cluster is a broken chain, with what came before.
  VectorSink sink;
  const FileDataResult past = app.WriteExfatFile(sink, File(64, 4 * 512, true));
  EXPECT_EQ(past.error, FileDataError::kBrokenChain);
  EXPECT_EQ(sink.Bytes(), Clusters({64, 65}, 1024));
}

TEST_F(ExfatFileDataTest, ChainedFilesFollowTheirChainAndEndWhereItBreaks) {
  volume.Chain({20, 21, 30, 8});
  volume.SetFat(40, 0);  // exFAT: an entry of 0 in a live chain goes on at the next cluster
  volume.SetFat(41, 0xFFFFFFFF);
  volume.SetFat(50, 51);
  volume.SetFat(51, 0xFFFFFFF7);  // bad
  volume.SetFat(52, 1000);        // past the volume
  volume.SetFat(53, 0xFFFFFFFF);  // end, early
  volume.SetFat(54, 54);          // itself
  Build();
  CKorvaneApp& app = rig->App();
  VectorSink sink;
  EXPECT_TRUE(app.WriteExfatFile(sink, File(20, 4 * 512 - 1, false)).Ok());
  EXPECT_EQ(sink.Bytes(), Clusters({20, 21, 30, 8}, 4 * 512 - 1));
  VectorSink zero;
  EXPECT_TRUE(app.WriteExfatFile(zero, File(40, 1024, false)).Ok());
  EXPECT_EQ(zero.Bytes(), Clusters({40, 41}, 1024));
  for (std::uint32_t first : {50u, 52u, 53u, 54u}) {
    VectorSink broken;
    const FileDataResult result = app.WriteExfatFile(broken, File(first, 3 * 512, false));
    EXPECT_EQ(result.error, FileDataError::kBrokenChain) << first;
    const std::uint64_t expectedBytes = first == 50 ? 1024 : 512;
    EXPECT_EQ(result.bytes, expectedBytes) << first;
  }
}

// Before a scan has marked the clusters live files hold, the table alone decides what is free.
TEST_F(ExfatFileDataTest, DeletedChainedFilesTakeTheClustersWithoutALinkAfterTheirFirst) {
  volume.SetFat(31, 32);          // a link: in use
  volume.SetFat(32, 0xFFFFFFFF);  // an end mark: no link, taken as free
  volume.SetFat(33, 2);           // a link to cluster 2: in use
  Build();
  VectorSink sink;
  EXPECT_TRUE(rig->App().WriteExfatFile(sink, File(30, 3 * 512, false, true)).Ok());
  EXPECT_EQ(sink.Bytes(), Clusters({30, 32, 34}, 3 * 512));
}

// Once a scan has marked what live files hold, a deleted file's clusters after its first are those no
// live file holds: the last cluster of a live chain (its end mark) and the clusters of a live
// contiguous file (entries 0) are passed over; a link that another deleted file left is no reason to.
TEST_F(ExfatFileDataTest, AfterAScanDeletedFilesPassOverEveryClusterOfLiveFiles) {
  auto desc = [](const char16_t* name, std::uint32_t first, std::uint64_t clusters, bool contiguous, bool deleted) {
    test::ExfatFileDesc d;
    d.name = name;
    d.firstCluster = first;
    d.dataLength = clusters * 512;
    d.contiguous = contiguous;
    d.deleted = deleted;
    return test::ExfatFileSet(d);
  };
  volume.Chain({20, 22, 24});  // live a.bin, interleaved with the deleted c.txt
  volume.SetFat(27, 40);       // left by some deleted chain
  volume.WriteRoot(test::Join({volume.RootHeader(), desc(u"a.bin", 20, 3, false, false), desc(u"b.bin", 25, 2, true, false),
                               desc(u"c.txt", 21, 5, false, true)}));
  Build();
  CKorvaneApp& app = rig->App();
  const FoundItem deleted = File(21, 5 * 512, false, true);
  // Before any scan only the table can tell, and it cannot tell these apart from free clusters.
  VectorSink before;
  EXPECT_TRUE(app.WriteExfatFile(before, deleted).Ok());
  EXPECT_EQ(before.Bytes(), Clusters({21, 23, 24, 25, 26}, 5 * 512));

  ASSERT_EQ(rig->Scan(), 0);
  VectorSink after;
  EXPECT_TRUE(app.WriteExfatFile(after, deleted).Ok());
  EXPECT_EQ(after.Bytes(), Clusters({21, 23, 27, 28, 29}, 5 * 512));
  // The live files themselves are unchanged.
  VectorSink live;
  EXPECT_TRUE(app.WriteExfatFile(live, File(20, 3 * 512, false)).Ok());
  EXPECT_EQ(live.Bytes(), Clusters({20, 22, 24}, 3 * 512));
}

TEST_F(ExfatFileDataTest, BytesPastTheValidLengthAreZeros) {
  Build();
  CKorvaneApp& app = rig->App();
  FoundItem item = File(10, 4 * 512, true);
  item.validLength = 512 + 100;
  Bytes expected = Clusters({10, 11}, 612);
  expected.resize(item.size, 0);
  VectorSink sink;
  EXPECT_TRUE(app.WriteExfatFile(sink, item).Ok());
  EXPECT_EQ(sink.Bytes(), expected);
  Bytes memory(item.size, 0xEE);
  EXPECT_TRUE(app.ReadExfatFile(FileDataTarget{memory, {}}, item).Ok());
  EXPECT_EQ(memory, expected);
  std::vector<std::uint64_t> sectors(4);
  EXPECT_TRUE(app.ReadExfatFile(FileDataTarget{{}, sectors}, item).Ok());
  EXPECT_EQ(sectors, (std::vector<std::uint64_t>{SectorOf(10), SectorOf(11), kHoleSector, kHoleSector}));

  // Nothing valid at all: zeros, and the first cluster is not even read.
  item.validLength = 0;
  VectorSink zeros;
  EXPECT_TRUE(app.WriteExfatFile(zeros, item).Ok());
  EXPECT_EQ(zeros.Bytes(), Bytes(item.size, 0));
}

TEST_F(ExfatFileDataTest, FilesOfFourGibibytesAndMoreAreNotRefused) {
  Build();
  CKorvaneApp& app = rig->App();
  // Sparse beyond its first cluster: the whole size comes out, the data first.
  FoundItem big = File(10, (4ull << 30) + 5, true);
  big.validLength = 512;
  CountingSink counted;
  const FileDataResult written = app.WriteExfatFile(counted, big);
  EXPECT_TRUE(written.Ok());
  EXPECT_EQ(written.bytes, big.size);
  EXPECT_EQ(counted.total, big.size);
  Bytes head = Clusters({10}, 512);
  head.resize(CountingSink::kHeadBytes, 0);
  EXPECT_EQ(counted.head, head);

  // A chained one that really is that large on this small volume: its chain ends first.
  volume.Chain({20, 21});
  Build();
  VectorSink sink;
  const FileDataResult broken = rig->App().WriteExfatFile(sink, File(20, 5ull << 30, false));
  EXPECT_EQ(broken.error, FileDataError::kBrokenChain);
  EXPECT_EQ(sink.Bytes(), Clusters({20, 21}, 1024));
}

TEST_F(ExfatFileDataTest, GuardsAndTheUnformattedMembers) {
  Build();
  CKorvaneApp& app = rig->App();
  const FoundItem item = File(10, 1000, true);
  VectorSink sink;
  FoundItem wrong = item;
  wrong.start = app.m_nUnitCount;
  EXPECT_EQ(app.WriteExfatFile(sink, wrong).error, FileDataError::kRefused);
  wrong = item;
  wrong.kind = item_kind::kFolder;
  EXPECT_EQ(app.WriteExfatFile(sink, wrong).error, FileDataError::kRefused);
  // The FAT32 members refuse an exFAT volume and the other way round.
  EXPECT_EQ(app.WriteFat32File(sink, nullptr, item).error, FileDataError::kRefused);
  EXPECT_TRUE(sink.Bytes().empty());

  app.m_nScanMode = scan_mode::kUndelete;
  EXPECT_EQ(app.WriteExfatFileUnformatted(sink, item).error, FileDataError::kRefused);
  Bytes memory(1000);
  EXPECT_EQ(app.ReadExfatFileUnformatted(FileDataTarget{memory, {}}, item).error, FileDataError::kRefused);
  for (std::uint8_t mode : {scan_mode::kUnformat, scan_mode::kRecoverPartition}) {
    app.m_nScanMode = mode;
    VectorSink ok;
    EXPECT_TRUE(app.WriteExfatFileUnformatted(ok, item).Ok());
    EXPECT_EQ(ok.Bytes(), Clusters({10, 11}, 1000));
    EXPECT_TRUE(app.ReadExfatFileUnformatted(FileDataTarget{memory, {}}, item).Ok());
    EXPECT_EQ(memory, Clusters({10, 11}, 1000));
  }
}

TEST_F(ExfatFileDataTest, AnUnreadableClusterFailsTheCopy) {
  volume.Chain({20, 21, 22});
  const std::uint64_t badByte = SectorOf(22) * 512;
  Build({{badByte, badByte + 512}});
  VectorSink sink;
  const FileDataResult result = rig->App().WriteExfatFile(sink, File(20, 3 * 512, false));
  EXPECT_EQ(result.error, FileDataError::kReadFailed);
  // The three clusters are one run, read as one; the read that fails is narrowed down to the bad
  // sector, which stands as zeros, and every other byte is kept.
  EXPECT_EQ(result.bytes, 3u * 512);
  EXPECT_EQ(result.unreadable, 512u);
  Bytes expected = Clusters({20, 21}, 1024);
  expected.resize(3 * 512, 0);
  EXPECT_EQ(sink.Bytes(), expected);
}

}  // namespace
}  // namespace korvane
