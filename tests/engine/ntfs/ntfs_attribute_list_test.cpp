// Files whose attributes continue in extension records: the scan lists them by the name their
// attribute list leads to, the writers copy their data from every piece, and the MFT's own record 0
// is followed the same way. Extension records that do not belong to the file are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/file_data.h"
#include "tests/common/fixture.h"
#include "tests/common/ntfs_record_builder.h"
#include "tests/common/oracle.h"
#include "tests/common/sha256.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::ListEntrySpec;
using test::NonResidentSpec;
using test::NtfsRecordBuilder;
using test::NtfsVolumeBuilder;
using test::NtfsVolumeFixture;
using test::Reference;

constexpr std::uint32_t kCluster = 4096;
constexpr std::uint32_t kSi = 0x10;
constexpr std::uint32_t kFn = 0x30;
constexpr std::uint32_t kData = 0x80;

ListEntrySpec Entry(std::uint32_t type, std::uint64_t record, std::uint16_t instance, std::uint64_t firstVcn = 0,
                    std::uint16_t sequence = 1) {
  ListEntrySpec entry;
  entry.type = type;
  entry.record = record;
  entry.instance = instance;
  entry.firstVcn = firstVcn;
  entry.sequence = sequence;
  return entry;
}

Bytes Cluster(std::uint64_t lcn) {
  Bytes b(kCluster);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(lcn * 31 + i * 7 + i / 509);
  return b;
}

// A piece of a $DATA attribute over VCNs [first, last] in the given clusters.
NonResidentSpec Piece(std::uint64_t first, std::uint64_t last, std::uint64_t lcn, std::uint64_t allocated = 0,
                      std::uint64_t size = 0) {
  NonResidentSpec piece;
  piece.runList = test::RunListFromExtents({{lcn, last - first + 1}});
  piece.firstVcn = first;
  piece.lastVcn = last;
  piece.allocatedSize = allocated;
  piece.dataSize = size;
  piece.initializedSize = size;
  return piece;
}

// What can go wrong with the file's extension records.
struct Damage {
  const char* name = "whole";
  std::uint64_t base72 = Reference(70, 1);  // the base record that record 72 names
  std::uint64_t base73 = Reference(70, 1);
  std::uint16_t listSequence72 = 1;         // the sequence number the list gives record 72
  bool nameRecordGone = false;
  bool listShort = false;  // the list names neither record 72 nor 73 (deletion dropped them)
  bool record72Gone = false;
};

constexpr std::uint64_t kFileSize = 6 * kCluster - 1000;
constexpr std::uint64_t kDataClusters[] = {100, 101, 200, 201, 150, 151};

// Record 70 is a file of three pieces: VCNs 0-1 in itself, 2-3 in record 72, 4-5 in record 73; its
// name is in record 71, its folder is record 40. Deleted the way Windows deletes: every record
// stays as it was, marked free, its sequence number moved on.
Bytes SpreadFileVolume(const Damage& damage, bool deleted) {
  test::NtfsVolumeSpec desc;
  desc.totalSectors = 16384;
  NtfsVolumeBuilder volume(desc);
  volume.SetRecordCount(80);
  const std::uint16_t now = deleted ? 2 : 1;
  auto record = [&](std::uint64_t n) {
    NtfsRecordBuilder builder(n);
    builder.ClusterBytes(kCluster).Flags(deleted ? 0 : 1).Sequence(now);
    return builder;
  };
  volume.SetRecord(40, NtfsRecordBuilder(40).Flags(deleted ? 2 : 3).Sequence(now).StandardInformation()
                           .FileName({5, u"Folder", 1, true}).Build());
  volume.SetRecord(70, record(70)
                           .StandardInformation()
                           .AttributeList(damage.listShort
                                              ? std::vector<ListEntrySpec>{Entry(kSi, 70, 0), Entry(kFn, 71, 0),
                                                                           Entry(kData, 70, 2, 0)}
                                              : std::vector<ListEntrySpec>{Entry(kSi, 70, 0), Entry(kFn, 71, 0),
                                                                           Entry(kData, 70, 2, 0),
                                                                           Entry(kData, 72, 0, 2, damage.listSequence72),
                                                                           Entry(kData, 73, 0, 4)})
                           .NonResidentData(Piece(0, 1, 100, 6 * kCluster, kFileSize))
                           .Build());
  if (!damage.nameRecordGone) {
    volume.SetRecord(71, record(71).BaseRecord(Reference(70, 1)).FileName({40, u"frag.bin", 1}).Build());
  }
  if (!damage.record72Gone) {
    volume.SetRecord(72, record(72).BaseRecord(damage.base72).NonResidentData(Piece(2, 3, 200)).Build());
  }
  volume.SetRecord(73, record(73).BaseRecord(damage.base73).NonResidentData(Piece(4, 5, 150)).Build());
  for (std::uint64_t lcn : kDataClusters) volume.SetCluster(lcn, Cluster(lcn));
  return volume.Build();
}

Bytes Expected(std::size_t clusters) {
  Bytes out;
  for (std::size_t i = 0; i < clusters; ++i) {
    const Bytes c = Cluster(kDataClusters[i]);
    out.insert(out.end(), c.begin(), c.end());
  }
  out.resize(std::min<std::size_t>(out.size(), kFileSize));
  return out;
}

TEST(NtfsAttributeLists, ListAndRecoverAFileKeptInSeveralRecords) {
  struct Case {
    Damage damage;
    bool listed;
    std::size_t clusters;  // of its data that come back
    // Deleted, it is listed all the same: as an orphan without a name, or by the pieces its
    // records hold beyond its list.
    bool orphanWhenDeleted = false;
    std::size_t clustersWhenDeleted = 0;  // when not 0, instead of `clusters`
  };
  Case cases[] = {
      {{}, true, 6},
      {{"piece in a record of another file", Reference(70, 1), Reference(69, 1)}, true, 4},
      {{"piece in a base record", 0}, true, 2},
      {{"piece in a record taken by another file since", Reference(70, 1), Reference(70, 1), 5}, true, 2},
      {{"name record gone", Reference(70, 1), Reference(70, 1), 1, true}, false, 0, true, 6},
      // Deletion dropped the list's entries for records 72 and 73: a deleted file's pieces are
      // taken from every freed record that names it as its base, with its sequence number as it is
      // or as it was; a stretch that no piece covers fails the file, with the bytes before it.
      {{"list short, records name the base as it was", Reference(70, 1), Reference(70, 1), 1, false, true}, true, 2,
       false, 6},
      {{"list short, records name the base as it is", Reference(70, 2), Reference(70, 2), 1, false, true}, true, 2,
       false, 6},
      {{"list short, a record names a later base", Reference(70, 3), Reference(70, 1), 1, false, true}, true, 2},
      {{"list short, the middle piece gone", Reference(70, 1), Reference(70, 1), 1, false, true, true}, true, 2},
      {{"list short, name gone too", Reference(70, 1), Reference(70, 1), 1, true, true}, false, 0, true, 6},
  };
  for (const bool deleted : {true, false}) {
    for (const Case& c : cases) {
      const std::uint8_t mode = deleted ? scan_mode::kUndelete : scan_mode::kRecoverPartition;
      auto f = NtfsVolumeFixture::FromBytes(SpreadFileVolume(c.damage, deleted));
      ASSERT_EQ(f.Scan(mode), 0) << c.damage.name;
      const auto files = f.Files();
      // The extension records are parts of the file, never files of their own.
      const bool orphan = deleted && c.orphanWhenDeleted;
      ASSERT_EQ(files.size(), c.listed || orphan ? 1u : 0u) << c.damage.name << (deleted ? " deleted" : " live");
      if (!c.listed && !orphan) continue;
      const auto& [path, item] = files.front();
      EXPECT_EQ(path, orphan ? "LOST FILES/ScanFile70" : "Folder/frag.bin") << c.damage.name;
      EXPECT_EQ(item.size, kFileSize) << c.damage.name;
      EXPECT_EQ(item.status, deleted ? item_status::kDeletedFile : item_status::kLive);
      const std::size_t clusters = deleted && c.clustersWhenDeleted != 0 ? c.clustersWhenDeleted : c.clusters;
      VectorSink sink;
      const FileDataResult result = f.App().WriteNtfsFile(sink, item);
      EXPECT_EQ(result.Ok(), clusters == 6) << c.damage.name << (deleted ? " deleted" : " live");
      EXPECT_EQ(sink.Bytes(), Expected(clusters)) << c.damage.name << (deleted ? " deleted" : " live");
    }
  }
}

// An MFT of three extents (records 0-15 at cluster 16, 16-31 at 40, 32-63 at 60) whose record 0
// holds only the first: record 15 holds the second piece and the MFT's name, record 20 (which only
// the second piece places) the third.
NtfsVolumeBuilder SpreadMftVolume() {
  test::NtfsVolumeSpec desc;
  desc.totalSectors = 16384;
  desc.mftExtents = {{16, 4}, {40, 4}, {60, 8}};
  NtfsVolumeBuilder volume(desc);
  volume.SetRecordCount(64);
  volume.SetRecord(0, NtfsRecordBuilder(0)
                          .ClusterBytes(kCluster)
                          .InUse()
                          .StandardInformation()
                          .AttributeList({Entry(kSi, 0, 0), Entry(kFn, 15, 0), Entry(kData, 0, 2, 0),
                                          Entry(kData, 15, 1, 4), Entry(kData, 20, 0, 8)})
                          .NonResidentData(Piece(0, 3, 16, 16 * kCluster, 64 * 1024))
                          .Build());
  volume.SetRecord(15, NtfsRecordBuilder(15)
                           .ClusterBytes(kCluster)
                           .InUse()
                           .BaseRecord(Reference(0, 1))
                           .FileName({5, u"$MFT", 3})
                           .NonResidentData(Piece(4, 7, 40))
                           .Build());
  volume.SetRecord(20, NtfsRecordBuilder(20).ClusterBytes(kCluster).InUse().BaseRecord(Reference(0, 1))
                           .NonResidentData(Piece(8, 15, 60)).Build());
  for (std::uint64_t n : {25, 40, 63}) {
    const std::string name = "r" + std::to_string(n) + ".txt";
    volume.SetRecord(n, NtfsRecordBuilder(n).Deleted().StandardInformation()
                            .FileName({5, std::u16string(name.begin(), name.end()), 1})
                            .ResidentData(Bytes(30, static_cast<std::uint8_t>(n))).Build());
  }
  return volume;
}

TEST(NtfsAttributeLists, TheMftsOwnListIsFollowedPieceByPiece) {
  auto f = NtfsVolumeFixture::FromBytes(SpreadMftVolume().Build());
  ASSERT_EQ(f.Scan(), 0);
  const std::vector<std::string> all{"r25.txt\t1", "r40.txt\t1", "r63.txt\t1"};
  EXPECT_EQ(f.Listing(), all);
  EXPECT_EQ(f.App().m_nUnitCount.load(), 64u);
  EXPECT_TRUE(f.App().FailureReason().empty());

  // Without record 20 the third extent has no place: its records are not read, the rest are.
  const std::uint64_t record20 = 40 * kCluster + 4 * 1024;
  auto g = NtfsVolumeFixture::FromBytes(SpreadMftVolume().Build(), 512, {{record20, record20 + 1024}});
  ASSERT_EQ(g.Scan(), 0);
  EXPECT_EQ(g.Listing(), std::vector<std::string>{"r25.txt\t1"});
}

TEST(NtfsAttributeLists, AnMftThatCannotBeFollowedIsAFailureWithAReason) {
  struct Case {
    const char* name;
    std::vector<platform::ByteRange> unreadable;
  };
  const Case cases[] = {
      {"record 0 unreadable", {{16 * kCluster, 16 * kCluster + 1024}}},
      {"record 15 unreadable: no name, no second piece", {{16 * kCluster + 15 * 1024, 16 * kCluster + 16 * 1024}}},
      {"every record after the metadata unreadable", {{40 * kCluster + 7 * 1024, 44 * kCluster}, {60 * kCluster, 68 * kCluster}}},
  };
  for (const Case& c : cases) {
    auto f = NtfsVolumeFixture::FromBytes(SpreadMftVolume().Build(), 512, c.unreadable);
    EXPECT_EQ(f.Scan(), -1) << c.name;
    EXPECT_FALSE(f.App().FailureReason().empty()) << c.name;
    EXPECT_TRUE(f.Listing().empty()) << c.name;
  }
}

// ntfs-3g deleted a file of 300 fragments: its list lost the entry of its last piece, its name went
// with the record that held it, and every record's sequence number moved on. It comes back as an
// orphan with every byte, gathered from the freed records that name it; the live one beside it
// stays whole.
TEST(NtfsAttributeListsFixture, ADeletedFileKeptInSeveralRecordsComesBackWhole) {
  KORVANE_REQUIRE_FIXTURE(image, "ntfs_split_deleted");
  const auto oracle = test::ReadOracleFiles("ntfs_split_deleted");
  ASSERT_EQ(oracle.size(), 2u);
  auto f = NtfsVolumeFixture::FromFile(image);
  ASSERT_EQ(f.Scan(scan_mode::kRecoverPartition), 0);
  const auto files = f.Files();
  for (const test::OracleFile& expected : oracle) {
    const bool deleted = expected.state == "deleted";
    const auto found = std::find_if(files.begin(), files.end(), [&](const auto& file) {
      return file.first == (deleted ? std::string("LOST FILES/ScanFile68") : expected.path);
    });
    ASSERT_NE(found, files.end()) << expected.path;
    const FoundItem& item = found->second;
    EXPECT_EQ(item.size, expected.size) << expected.path;
    EXPECT_EQ(item.status != item_status::kLive, deleted) << expected.path;
    VectorSink sink;
    EXPECT_TRUE(f.App().WriteNtfsFile(sink, item).Ok()) << expected.path;
    EXPECT_EQ(test::Sha256Hex(sink.Bytes()), expected.sha256) << expected.path;
    Bytes bytes(item.size);
    EXPECT_TRUE(f.App().ReadNtfsFile(FileDataTarget{bytes, {}}, item).Ok()) << expected.path;
    EXPECT_EQ(test::Sha256Hex(bytes), expected.sha256) << expected.path << " (reader)";
  }
  // Undelete lists the deleted one, and only it.
  auto undelete = NtfsVolumeFixture::FromFile(image);
  ASSERT_EQ(undelete.Scan(scan_mode::kUndelete), 0);
  const auto deletedFiles = undelete.Files();
  ASSERT_EQ(std::count_if(deletedFiles.begin(), deletedFiles.end(),
                          [](const auto& file) { return file.first == "LOST FILES/ScanFile68"; }),
            1);
}

}  // namespace
}  // namespace korvane
