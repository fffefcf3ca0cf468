/*
 * Tests how a found NTFS item's data is copied out: `WriteNtfsFile` to a sink, `ReadNtfsFile` into
 * a buffer or into a list of sector numbers, and their Unformatted counterparts. A fixture builds
 * one image holding a deleted file for each case, scans it with cluster 107 unreadable, and keeps
 * the found items by path. Each test then copies an item and compares its bytes and
 * `FileDataResult` error. Failures keep partial output, with zeros where data is lost. Other tests
 * build volumes where two files name the same clusters. The last part checks real images against a
 * checksum manifest and against `istat`'s cluster lists.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/file_data.h"
#include "tests/common/fixture.h"
#include "tests/common/ntfs_record_builder.h"
#include "tests/common/sha256.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::NonResidentSpec;
using test::NtfsRecordBuilder;
using test::NtfsVolumeBuilder;
using test::NtfsVolumeFixture;

constexpr std::uint64_t kCluster = 4096;

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  // The content depends on the seed, which the callers take from the cluster number, so a cluster
  // copied from the wrong place shows up as a mismatch.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 251);
  return b;
}

Bytes NonResidentFile(std::uint64_t n, const std::string& name, const Bytes& runList, std::uint64_t dataSize,
                      std::uint64_t initialized, std::uint16_t flags = 0) {
  NonResidentSpec data;
  data.runList = runList;
  data.dataSize = dataSize;
  data.initializedSize = initialized;
  // The allocated size is rounded up to whole clusters: 5000 bytes gives 8192.
  data.allocatedSize = (dataSize + kCluster - 1) / kCluster * kCluster;
  data.flags = flags;
  return NtfsRecordBuilder(n)
      .ClusterBytes(kCluster)
      .Deleted()
      .FileName({5, std::u16string(name.begin(), name.end()), 1})
      .NonResidentData(data)
      .Build();
}

// One volume of 512 clusters with a file for every case; clusters 100.. and 510, 511 hold data,
// cluster 107 is unreadable.
class NtfsFileDataTest : public ::testing::Test {
 protected:
  NtfsFileDataTest() {
    test::NtfsVolumeSpec desc;
    desc.totalSectors = 4095;  // and the backup boot sector: 4096
    NtfsVolumeBuilder volume(desc);
    volume.SetRecordCount(50);
    // Only clusters 100-111, 510 and 511 hold data; the other clusters a run names are never
    // written by the builder.
    for (std::uint64_t c = 100; c < 112; ++c) volume.SetCluster(c, Pattern(kCluster, static_cast<std::uint8_t>(c)));
    for (std::uint64_t c : {510, 511}) volume.SetCluster(c, Pattern(kCluster, static_cast<std::uint8_t>(c)));
    residentValue = Pattern(600, 7);
    volume.SetRecord(30, NtfsRecordBuilder(30).Deleted().FileName({5, u"resident.txt", 1}).ResidentData(residentValue).Build());
    // 5000 bytes over two clusters: all of 100 and the first 904 bytes of 101.
    volume.SetRecord(31, NonResidentFile(31, "two_clusters.bin", test::RunListFromExtents({{100, 2}}), 5000, 5000));
    // The middle run at LCN 0 is a hole of two clusters; the size stops 100 bytes short of the
    // fourth cluster.
    volume.SetRecord(32, NonResidentFile(32, "sparse.bin", test::RunListFromExtents({{102, 1}, {0, 2}, {103, 1}}),
                                         4 * kCluster - 100, 4 * kCluster - 100));
    // Only 5000 of its 8192 bytes are initialized; the rest must read as zeros.
    volume.SetRecord(33, NonResidentFile(33, "initialized.bin", test::RunListFromExtents({{104, 2}}), 8192, 5000));
    // Its runs cover one cluster, but its size asks for three.
    volume.SetRecord(34, NonResidentFile(34, "short_runs.bin", test::RunListFromExtents({{111, 1}}), 3 * kCluster,
                                         3 * kCluster));
    volume.SetRecord(35, NtfsRecordBuilder(35).Deleted().FileName({5, u"no_data.bin", 1}).Build());
    // Cluster 5000 lies past the volume's 512 clusters.
    volume.SetRecord(36, NonResidentFile(36, "outside.bin", test::RunListFromExtents({{109, 1}, {5000, 1}}), 2 * kCluster,
                                         2 * kCluster));
    // Its second cluster is the one the fixture makes unreadable.
    volume.SetRecord(37, NonResidentFile(37, "bad_sector.bin", test::RunListFromExtents({{106, 1}, {107, 1}}),
                                         2 * kCluster, 2 * kCluster));
    // The 0x0001 flag is what the scan reports as `kStoredTransformed`.
    volume.SetRecord(38, NonResidentFile(38, "packed.bin", test::RunListFromExtents({{108, 1}, {0, 15}}), 20000, 20000,
                                         0x0001));
    volume.SetRecord(39, NtfsRecordBuilder(39).Deleted().FileName({5, u"empty.txt", 1}).ResidentData({}).Build());
    // Its last run reaches two clusters past the volume's end.
    volume.SetRecord(41, NonResidentFile(41, "crossing.bin", test::RunListFromExtents({{110, 1}, {510, 4}}), 5 * kCluster,
                                         5 * kCluster));
    volume.SetRecord(40, NtfsRecordBuilder(40).Deleted(true).FileName({5, u"Folder", 1, true}).Build());
    image = volume.Build();
  }

  NtfsVolumeFixture Scanned() {
    // The unreadable range is in bytes: exactly cluster 107. Each call scans again and overwrites
    // `items` by path with the new scan's items.
    auto f = NtfsVolumeFixture::FromBytes(image, 512, {{107 * kCluster, 108 * kCluster}});
    EXPECT_EQ(f.Scan(), 0);
    for (const auto& [path, item] : f.Files()) items[path] = item;
    return f;
  }

  FileDataResult Write(CKorvaneApp& app, const std::string& name, Bytes& out) {
    VectorSink sink;
    // The sink's bytes are handed back even on failure, so tests can check the partial output.
    const FileDataResult result = app.WriteNtfsFile(sink, items.at(name));
    out = sink.Bytes();
    return result;
  }

  FileDataResult Read(CKorvaneApp& app, const std::string& name, Bytes& out) {
    // The buffer is prefilled with 0xEE, so any byte the reader leaves untouched is visible rather
    // than passing as a zero.
    out.assign(items.at(name).size, 0xEE);
    return app.ReadNtfsFile(FileDataTarget{out, {}}, items.at(name));
  }

  Bytes image;
  Bytes residentValue;
  std::map<std::string, FoundItem> items;
};

// The first `count` bytes of a data cluster as the volume holds them.
Bytes ClusterBytes(std::uint64_t lcn, std::size_t count) {
  // This rebuilds the same pattern the constructor wrote for the cluster.
  Bytes bytes = Pattern(kCluster, static_cast<std::uint8_t>(lcn));
  bytes.resize(count);
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(NtfsFileDataTest, CopiesWhatTheRecordDescribes) {
  auto f = Scanned();
  CKorvaneApp& app = f.App();
  struct Case {
    const char* name;
    Bytes expected;
  };
  const Case cases[] = {
      {"resident.txt", residentValue},
      {"two_clusters.bin", Concat({ClusterBytes(100, kCluster), ClusterBytes(101, 5000 - kCluster)})},
      {"sparse.bin", Concat({ClusterBytes(102, kCluster), Bytes(2 * kCluster, 0), ClusterBytes(103, kCluster - 100)})},
      {"initialized.bin", Concat({ClusterBytes(104, kCluster), ClusterBytes(105, 5000 - kCluster), Bytes(8192 - 5000, 0)})},
      {"packed.bin", Concat({ClusterBytes(108, kCluster), Bytes(20000 - kCluster, 0)})},
  };
  for (const Case& c : cases) {
    Bytes written;
    const FileDataResult w = Write(app, c.name, written);
    EXPECT_TRUE(w.Ok()) << c.name;
    EXPECT_EQ(w.bytes, c.expected.size()) << c.name;
    EXPECT_EQ(written, c.expected) << c.name;
    Bytes read;
    const FileDataResult r = Read(app, c.name, read);
    EXPECT_TRUE(r.Ok()) << c.name;
    EXPECT_EQ(read, c.expected) << c.name;
  }
  EXPECT_EQ(items.at("packed.bin").flags & item_flag::kStoredTransformed, item_flag::kStoredTransformed);
  EXPECT_EQ(items.at("sparse.bin").flags & item_flag::kStoredTransformed, 0u);
}

// Data where a new format wrote (an Unformat rebuild's overwritten sectors) is gone: the file fails,
// with zeros there and every other byte in its place.
TEST_F(NtfsFileDataTest, DataUnderANewFormatFailsWithTheRestKept) {
  auto f = Scanned();
  CKorvaneApp& app = f.App();
  // The image uses 512-byte sectors, so a 4096-byte cluster is 8 sectors. Cluster 100 therefore
  // starts at sector 800.
  constexpr std::uint64_t kSectorsPerCluster = kCluster / 512;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> overwritten;  // absolute sectors
    bool ok;
    Bytes expected;
  };
  const Bytes first = ClusterBytes(100, kCluster);
  const Bytes second = ClusterBytes(101, 5000 - kCluster);
  const Bytes whole = Concat({first, second});
  // Returns the bytes of `b` from offset `at` to the end.
  auto from = [](const Bytes& b, std::size_t at) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.end()); };
  const Case cases[] = {
      {"nothing overwritten", {}, true, whole},
      {"elsewhere", {{50 * kSectorsPerCluster, 100 * kSectorsPerCluster}, {102 * kSectorsPerCluster, 110 * kSectorsPerCluster}},
       true, whole},
      {"its first cluster", {{100 * kSectorsPerCluster, 101 * kSectorsPerCluster}}, false,
       Concat({Bytes(kCluster, 0), second})},
      {"one sector in the middle of its first cluster",
       {{100 * kSectorsPerCluster + 3, 100 * kSectorsPerCluster + 4}}, false,
       Concat({ClusterBytes(100, 3 * 512), Bytes(512, 0), from(first, 4 * 512), second})},
      {"across both", {{100 * kSectorsPerCluster + 7, 101 * kSectorsPerCluster + 1}}, false,
       Concat({ClusterBytes(100, 7 * 512), Bytes(2 * 512, 0), from(second, 512)})},
  };
  for (const Case& c : cases) {
    // Each case replaces the whole list of overwritten ranges, so no range carries over from the
    // case before.
    app.m_pAllocationMap->overwritten = c.overwritten;
    Bytes written;
    const FileDataResult w = Write(app, "two_clusters.bin", written);
    EXPECT_EQ(w.error, c.ok ? FileDataError::kNone : FileDataError::kOverwritten) << c.what;
    EXPECT_EQ(written, c.expected) << c.what;
    Bytes read;
    EXPECT_EQ(Read(app, "two_clusters.bin", read).Ok(), c.ok) << c.what;
    EXPECT_EQ(read, c.expected) << c.what;
  }
}

// Two deleted files over the same clusters: the one written last holds them, by its record's times,
// then by its log sequence number. The other fails with zeros there and its other bytes kept. When
// nothing tells them apart, neither holds them.
TEST(NtfsFileDataClaimed, OfTwoDeletedFilesOverTheSameClustersTheOneWrittenLastHoldsThem) {
  test::NtfsVolumeSpec desc;
  desc.totalSectors = 4095;
  NtfsVolumeBuilder volume(desc);
  volume.SetRecordCount(50);
  for (std::uint64_t c = 100; c < 130; ++c) volume.SetCluster(c, Pattern(kCluster, static_cast<std::uint8_t>(c)));
  auto deleted = [](std::uint64_t n, const char16_t* name, std::uint64_t first, std::uint64_t clusters,
                    std::uint64_t time, std::uint64_t logSequence) {
    NonResidentSpec data;
    data.runList = test::RunListFromExtents({{first, clusters}});
    data.allocatedSize = data.dataSize = data.initializedSize = clusters * kCluster;
    return NtfsRecordBuilder(n)
        .ClusterBytes(kCluster)
        .Deleted()
        .Written(time, logSequence)
        .FileName({5, name, 1})
        .NonResidentData(data)
        .Build();
  };
  volume.SetRecord(30, deleted(30, u"old.pdf", 100, 4, 1000, 0));  // the video took its last two clusters
  // old.pdf spans 100-103 and video.mov spans 102-105. The video's later time gives it 102-103, so
  // old.pdf loses its last two clusters.
  volume.SetRecord(31, deleted(31, u"video.mov", 102, 4, 2000, 0));
  volume.SetRecord(32, deleted(32, u"same_a.bin", 110, 2, 3000, 7));  // one time: the log tells
  // Both have time 3000 and share cluster 111. same_b's log sequence 9 is above 7, so it keeps
  // 111.
  volume.SetRecord(33, deleted(33, u"same_b.bin", 111, 2, 3000, 9));
  volume.SetRecord(34, deleted(34, u"tie_a.bin", 120, 2, 4000, 0));  // nothing tells
  // Both have time 4000 and log sequence 0, so cluster 121 goes to neither and both files fail.
  volume.SetRecord(35, deleted(35, u"tie_b.bin", 121, 2, 4000, 0));
  auto f = NtfsVolumeFixture::FromBytes(volume.Build());
  ASSERT_EQ(f.Scan(), 0);
  std::map<std::string, FoundItem> items;
  for (const auto& [path, item] : f.Files()) items[path] = item;
  const Bytes zeros(kCluster, 0);
  struct Expected {
    const char* name;
    FileDataError error;
    Bytes bytes;
  };
  const Expected cases[] = {
      {"old.pdf", FileDataError::kOverwritten, Concat({ClusterBytes(100, kCluster), ClusterBytes(101, kCluster), zeros, zeros})},
      {"video.mov", FileDataError::kNone,
       Concat({ClusterBytes(102, kCluster), ClusterBytes(103, kCluster), ClusterBytes(104, kCluster), ClusterBytes(105, kCluster)})},
      {"same_a.bin", FileDataError::kOverwritten, Concat({ClusterBytes(110, kCluster), zeros})},
      {"same_b.bin", FileDataError::kNone, Concat({ClusterBytes(111, kCluster), ClusterBytes(112, kCluster)})},
      {"tie_a.bin", FileDataError::kOverwritten, Concat({ClusterBytes(120, kCluster), zeros})},
      {"tie_b.bin", FileDataError::kOverwritten, Concat({zeros, ClusterBytes(122, kCluster)})},
  };
  for (const Expected& e : cases) {
    ASSERT_EQ(items.count(e.name), 1u) << e.name;
    VectorSink sink;
    const FileDataResult w = f.App().WriteNtfsFile(sink, items.at(e.name));
    EXPECT_EQ(w.error, e.error) << e.name;
    EXPECT_EQ(sink.Bytes(), e.bytes) << e.name;
  }
}

// A file in use over clusters a deleted file had took them: the deleted file's bytes there are the
// other file's. It fails, with zeros there and its other bytes in place (in the sector list those
// sectors are holes); the file in use and a deleted file elsewhere are whole. Undelete counts the
// volume's own files too (the MFT's clusters); Unformat passes them by, as its scan does.
TEST(NtfsFileDataClaimed, ClustersAFileInUseHoldsAreNoDeletedFilesData) {
  test::NtfsVolumeSpec desc;
  desc.totalSectors = 4095;
  NtfsVolumeBuilder volume(desc);  // its MFT at cluster 16
  volume.SetRecordCount(50);
  for (std::uint64_t c = 100; c < 107; ++c) volume.SetCluster(c, Pattern(kCluster, static_cast<std::uint8_t>(c)));
  NonResidentSpec now;
  // now.bin is in use over clusters 101, 103 and 104. The deleted old.bin spans 100-103, so it
  // loses 101 and 103.
  now.runList = test::RunListFromExtents({{101, 1}, {103, 2}});
  now.allocatedSize = now.dataSize = now.initializedSize = 3 * kCluster;
  volume.SetRecord(30, NtfsRecordBuilder(30).ClusterBytes(kCluster).InUse().FileName({5, u"now.bin", 1}).NonResidentData(now).Build());
  volume.SetRecord(31, NonResidentFile(31, "old.bin", test::RunListFromExtents({{100, 4}}), 4 * kCluster - 10,
                                       4 * kCluster - 10));
  volume.SetRecord(32, NonResidentFile(32, "apart.bin", test::RunListFromExtents({{105, 2}}), 2 * kCluster, 2 * kCluster));
  // Cluster 17 lies in the MFT, which starts at cluster 16.
  volume.SetRecord(33, NonResidentFile(33, "in_mft.bin", test::RunListFromExtents({{17, 1}}), kCluster, kCluster));
  const Bytes image = volume.Build();

  // The last cluster holds only 4086 file bytes, so its zeros are 10 short of a cluster.
  const Bytes old = Concat({ClusterBytes(100, kCluster), Bytes(kCluster, 0), ClusterBytes(102, kCluster),
                            Bytes(kCluster - 10, 0)});
  const Bytes apart = Concat({ClusterBytes(105, kCluster), ClusterBytes(106, kCluster)});
  const Bytes whole = Concat({ClusterBytes(101, kCluster), ClusterBytes(103, kCluster), ClusterBytes(104, kCluster)});
  struct Expected {
    const char* name;
    bool ok;
    Bytes bytes;
  };
  // Runs both the writer and the reader for one item, in Undelete or Unformat form. The reader's
  // buffer starts as 0xEE, so gaps show.
  auto check = [](CKorvaneApp& app, const std::map<std::string, FoundItem>& items, const Expected& e, bool unformat) {
    const FoundItem& item = items.at(e.name);
    VectorSink sink;
    const FileDataResult w = unformat ? app.WriteNtfsFileUnformatted(sink, item) : app.WriteNtfsFile(sink, item);
    EXPECT_EQ(w.error, e.ok ? FileDataError::kNone : FileDataError::kOverwritten) << e.name << " " << unformat;
    EXPECT_EQ(sink.Bytes(), e.bytes) << e.name << " " << unformat;
    Bytes read(item.size, 0xEE);
    const FileDataTarget target{read, {}};
    EXPECT_EQ((unformat ? app.ReadNtfsFileUnformatted(target, item) : app.ReadNtfsFile(target, item)).Ok(), e.ok) << e.name;
    EXPECT_EQ(read, e.bytes) << e.name << " " << unformat;
  };

  // Undelete lists the deleted files only.
  {
    auto f = NtfsVolumeFixture::FromBytes(image);
    ASSERT_EQ(f.Scan(), 0);
    std::map<std::string, FoundItem> items;
    for (const auto& [path, item] : f.Files()) items[path] = item;
    for (const Expected& e : {Expected{"old.bin", false, old}, Expected{"apart.bin", true, apart},
                              Expected{"in_mft.bin", false, Bytes(kCluster, 0)}}) {
      check(f.App(), items, e, false);
    }
    // old.bin's 16374 bytes round up to 32 sectors. Only the first sector of each cluster is
    // checked.
    std::vector<std::uint64_t> sectors(4 * kCluster / 512);
    f.App().ReadNtfsFile(FileDataTarget{{}, sectors}, items.at("old.bin"));
    const std::uint64_t perCluster = kCluster / 512;
    EXPECT_EQ(sectors[0], 100 * perCluster);
    // Clusters taken by the file in use are marked as holes in the sector list, not given their
    // real sectors.
    EXPECT_EQ(sectors[perCluster], kHoleSector);
    EXPECT_EQ(sectors[2 * perCluster], 102 * perCluster);
    EXPECT_EQ(sectors[3 * perCluster], kHoleSector);
  }

  // Unformat over the same table, read through a rebuilt map from its first sector.
  {
    auto f = NtfsVolumeFixture::FromBytes(image);
    CKorvaneApp& app = f.App();
    // The fields a scan would otherwise set are filled in by hand. These are the mode, 8 sectors
    // per cluster, 50 records, and a map whose first entry is sector 128, the MFT's first sector
    // (16 × 4096 / 512).
    app.m_nScanMode = scan_mode::kUnformat;
    app.m_nSectorsPerCluster = kCluster / 512;
    app.m_nUnitCount = 50;
    app.m_pAllocationMap = std::make_shared<AllocationMap>();
    app.m_pAllocationMap->sectorMap.assign(100, 0);
    app.m_pAllocationMap->sectorMap[0] = 16 * kCluster / 512;
    FoundItem root;
    ASSERT_EQ(app.MakeRootEntry(NtfsVolumeFixture::kSlot, &root), 0);
    root.item = app.MakeTopItem("top");
    app.m_nWorkerState = worker_state::kRunning;
    ASSERT_EQ(app.ScanNtfsUnformatted(root), 0);
    std::map<std::string, FoundItem> items;
    for (const auto& [path, item] : f.Files()) items[path] = item;
    // In Unformat the file in use is listed and whole, and it still takes clusters 101 and 103
    // from old.bin. in_mft.bin is not checked here.
    for (const Expected& e : {Expected{"old.bin", false, old}, Expected{"apart.bin", true, apart},
                              Expected{"now.bin", true, whole}}) {
      check(app, items, e, true);
    }
  }
}

TEST_F(NtfsFileDataTest, ReportsWhatWasWrittenAndWhyItStopped) {
  auto f = Scanned();
  CKorvaneApp& app = f.App();
  struct Case {
    const char* name;
    FileDataError error;
    Bytes expected;
  };
  const Case cases[] = {
      {"short_runs.bin", FileDataError::kBrokenChain, ClusterBytes(111, kCluster)},
      {"outside.bin", FileDataError::kBrokenChain, ClusterBytes(109, kCluster)},
      // A run that crosses the volume's end is copied up to it.
      {"crossing.bin", FileDataError::kBrokenChain,
       Concat({ClusterBytes(110, kCluster), ClusterBytes(510, kCluster), ClusterBytes(511, kCluster)})},
      // An unreadable cluster stands as zeros; the rest of the file is its own.
      {"bad_sector.bin", FileDataError::kReadFailed, Concat({ClusterBytes(106, kCluster), Bytes(kCluster, 0)})},
  };
  for (const Case& c : cases) {
    if (items.count(c.name) == 0) {
      ADD_FAILURE() << c.name << " was not found";
      continue;
    }
    Bytes written;
    const FileDataResult w = Write(app, c.name, written);
    EXPECT_EQ(w.error, c.error) << c.name;
    // Every one of these errors gives a `Code()` of -1.
    EXPECT_EQ(w.Code(), -1) << c.name;
    EXPECT_EQ(w.bytes, c.expected.size()) << c.name;
    EXPECT_EQ(written, c.expected) << c.name;
  }
  // A record that has no $DATA now (the item was found with data): nothing to copy.
  FoundItem changed = items.at("two_clusters.bin");
  // Record 35 is no_data.bin, which has no $DATA attribute.
  changed.start = 35;
  VectorSink sink;
  const FileDataResult noData = app.WriteNtfsFile(sink, changed);
  EXPECT_EQ(noData.error, FileDataError::kBrokenChain);
  EXPECT_EQ(noData.bytes, 0u);
  // A record that cannot be read (none was ever written at 45).
  changed.start = 45;
  EXPECT_EQ(app.WriteNtfsFile(sink, changed).error, FileDataError::kReadFailed);
}

TEST_F(NtfsFileDataTest, ListsSectorsWithHolesMarked) {
  auto f = Scanned();
  CKorvaneApp& app = f.App();
  const FoundItem& sparse = items.at("sparse.bin");
  // sparse.bin is 16284 bytes, so (16284 + 511) / 512 gives 32 sectors.
  std::vector<std::uint64_t> sectors((sparse.size + 511) / 512, 0);
  ASSERT_TRUE(app.ReadNtfsFile(FileDataTarget{{}, sectors}, sparse).Ok());
  ASSERT_EQ(sectors.size(), 32u);
  // Cluster 102 starts at sector 816. The two hole clusters are sectors 8-23, and cluster 103
  // starts at sector 824.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(sectors[i], 102 * 8 + i);
  for (std::size_t i = 8; i < 24; ++i) EXPECT_EQ(sectors[i], kHoleSector);
  for (std::size_t i = 24; i < 32; ++i) EXPECT_EQ(sectors[i], 103 * 8 + i - 24);

  // Data kept in the record has no sectors of its own.
  const FoundItem& resident = items.at("resident.txt");
  std::vector<std::uint64_t> none(2, 0);
  EXPECT_EQ(app.ReadNtfsFile(FileDataTarget{{}, none}, resident).error, FileDataError::kRefused);
  // A buffer smaller than the file is refused before anything is read.
  Bytes small(10);
  EXPECT_EQ(app.ReadNtfsFile(FileDataTarget{small, {}}, items.at("two_clusters.bin")).error, FileDataError::kRefused);
}

TEST_F(NtfsFileDataTest, RefusesItemsThatDoNotBelongHere) {
  auto f = Scanned();
  CKorvaneApp& app = f.App();
  const FoundItem good = items.at("two_clusters.bin");
  auto refused = [&](FoundItem item) {
    VectorSink sink;
    const FileDataResult result = app.WriteNtfsFile(sink, item);
    return result.error == FileDataError::kRefused && sink.Bytes().empty();
  };
  FoundItem item = good;
  // Record numbers run from 0 to `m_nUnitCount - 1`, so this one is just past the end.
  item.start = app.m_nUnitCount;
  EXPECT_TRUE(refused(item)) << "record number equal to the record count";
  item = good;
  item.kind = item_kind::kFolder;
  EXPECT_TRUE(refused(item));
  item = good;
  item.slot = 1;
  EXPECT_TRUE(refused(item));
  // The scan's allocation map is still in place, so only the mode decides which writer is
  // accepted.
  app.m_nScanMode = scan_mode::kUnformat;
  EXPECT_TRUE(refused(good)) << "Undelete's writer in Unformat";
  VectorSink sink;
  EXPECT_TRUE(app.WriteNtfsFileUnformatted(sink, good).Ok()) << "the map is there, the mode fits";
  app.m_nScanMode = scan_mode::kUndelete;
  EXPECT_EQ(app.WriteNtfsFileUnformatted(sink, good).error, FileDataError::kRefused);
  // From here `m_pAllocationMap` is null for the rest of the test.
  app.m_pAllocationMap.reset();
  EXPECT_TRUE(refused(good)) << "no map";

  // A file of size 0: success, and the output is not touched.
  auto g = Scanned();
  VectorSink untouched;
  // The sink already holds three bytes, so any write to it would show.
  ASSERT_EQ(untouched.Write(Bytes{1, 2, 3}), FileDataError::kNone);
  const FileDataResult empty = g.App().WriteNtfsFile(untouched, items.at("empty.txt"));
  EXPECT_TRUE(empty.Ok());
  EXPECT_EQ(empty.bytes, 0u);
  EXPECT_EQ(untouched.Bytes(), (Bytes{1, 2, 3}));
}

// ---- The real volume ---------------------------------------------------------------------------

struct ManifestEntry {
  std::string path;  // without the leading '/'
  bool deleted = false;
  std::uint64_t size = 0;
  std::string sha256;
};

// Each line has tab-separated fields: field 1 is the state, 2 the size, 3 the checksum and 5 the
// path. Lines that are empty, start with '#', have fewer than six fields, or are in state "reused"
// are skipped.
std::vector<ManifestEntry> ReadManifest(const std::string& name) {
  std::vector<ManifestEntry> out;
  std::istringstream in(test::ReadTextFile(test::FixtureSourceFile("oracle/" + name + ".sha256")));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.size() < 6 || fields[1] == "reused") continue;
    // An orphan's folder is gone: the scan puts it below "LOST FILES".
    const bool orphan = fields[1] == "orphan";
    // An orphan keeps only its last path part: "/a/b/c.txt" becomes "LOST FILES/c.txt". Other
    // paths just lose the leading '/'.
    const std::string path = orphan ? "LOST FILES" + fields[5].substr(fields[5].rfind('/')) : fields[5].substr(1);
    out.push_back({path, fields[1] == "deleted" || orphan, std::stoull(fields[2]), fields[3]});
  }
  return out;
}

// Every file of the manifest (streams other than the main one left out) through the writer, the
// reader and the sector list, each checked against the checksum of what was written to the volume.
void RecoverEveryFile(const std::string& name, std::size_t expectedAtLeast = 10) {
  KORVANE_REQUIRE_FIXTURE(image, name);
  const std::vector<ManifestEntry> manifest = ReadManifest(name);
  ASSERT_FALSE(manifest.empty());
  auto f = NtfsVolumeFixture::FromFile(image);
  ASSERT_EQ(f.Scan(scan_mode::kRecoverPartition), 0);
  std::map<std::string, FoundItem> items;
  for (const auto& [path, item] : f.Files()) items[test::WithoutLostFolder(path)] = item;
  std::ifstream raw(image, std::ios::binary);
  ASSERT_TRUE(raw);

  std::size_t checked = 0;
  for (const ManifestEntry& entry : manifest) {
    // A ':' in the path names a stream other than the main one.
    if (entry.path.find(':') != std::string::npos) continue;
    const auto found = items.find(entry.path);
    if (found == items.end()) {
      ADD_FAILURE() << entry.path << " was not found";
      continue;
    }
    const FoundItem& item = found->second;
    EXPECT_EQ(item.size, entry.size) << entry.path;
    EXPECT_EQ(item.status != item_status::kLive, entry.deleted) << entry.path;

    VectorSink sink;
    const FileDataResult written = f.App().WriteNtfsFile(sink, item);
    EXPECT_TRUE(written.Ok()) << entry.path;
    // Compressed data is copied as it is stored: not the bytes that were written, as many of them.
    if ((item.flags & item_flag::kStoredTransformed) != 0) {
      EXPECT_EQ(sink.Bytes().size(), entry.size) << entry.path;
      ++checked;
      continue;
    }
    EXPECT_EQ(test::Sha256Hex(sink.Bytes()), entry.sha256) << entry.path << " (writer)";

    Bytes bytes(item.size);
    EXPECT_TRUE(f.App().ReadNtfsFile(FileDataTarget{bytes, {}}, item).Ok()) << entry.path;
    EXPECT_EQ(test::Sha256Hex(bytes), entry.sha256) << entry.path << " (reader)";

    // The hex view's road: the file's bytes taken sector by sector from the image.
    std::vector<std::uint64_t> sectors((item.size + 511) / 512);
    const FileDataResult listed = f.App().ReadNtfsFile(FileDataTarget{{}, sectors}, item);
    if (listed.error == FileDataError::kRefused) continue;  // resident: no sectors of its own
    EXPECT_TRUE(listed.Ok()) << entry.path;
    Bytes fromSectors;
    for (std::uint64_t sector : sectors) {
      Bytes one(512, 0);
      if (sector != kHoleSector) {
        raw.seekg(static_cast<std::streamoff>(sector * 512));
        raw.read(reinterpret_cast<char*>(one.data()), 512);
      }
      fromSectors.insert(fromSectors.end(), one.begin(), one.end());
    }
    fromSectors.resize(item.size);
    EXPECT_EQ(test::Sha256Hex(fromSectors), entry.sha256) << entry.path << " (sector list)";
    ++checked;
  }
  // Files that were skipped or not found do not count toward this minimum.
  EXPECT_GE(checked, expectedAtLeast);
}

TEST(NtfsFileDataFixture, RecoversEveryFileAsWritten) { RecoverEveryFile("ntfs_undelete"); }
TEST(NtfsFileDataFixture, RecoversEveryFileAsWrittenWithSmallClusters) { RecoverEveryFile("ntfs_undelete_1k"); }
// A file of 600 fragments whose runs and name lie in extension records, one of 200 fragments, orphans.
TEST(NtfsFileDataFixture, RecoversEveryFileOfALongUsedVolume) { RecoverEveryFile("ntfs_long_used", 8); }

// The freed teeth of a comb whose clusters /Big/kept120.bin (in use) took fail: none comes back
// whole with that file's bytes, and every tooth still whole holds its own text.
TEST(NtfsFileDataFixture, ADeletedFileWhoseClustersAFileInUseTookFails) {
  KORVANE_REQUIRE_FIXTURE(image, "ntfs_split_deleted");
  auto f = NtfsVolumeFixture::FromFile(image);
  ASSERT_EQ(f.Scan(), 0);
  std::size_t whole = 0;
  std::size_t failed = 0;
  for (const auto& [path, item] : f.Files()) {
    // Only items whose path starts with "comb/" are checked.
    if (path.rfind("comb/", 0) != 0) continue;
    VectorSink sink;
    const FileDataResult result = f.App().WriteNtfsFile(sink, item);
    const std::string text(sink.Bytes().begin(), sink.Bytes().end());
    // Whether whole or failed, no copied tooth may carry the bytes of the file in use.
    EXPECT_EQ(text.find("kept120"), std::string::npos) << path;
    if (result.Ok()) {
      ++whole;
    } else {
      EXPECT_EQ(result.error, FileDataError::kOverwritten) << path;
      // A failed tooth is still written to its full size, with zeros where the clusters were
      // taken.
      EXPECT_EQ(sink.Bytes().size(), item.size) << path;
      ++failed;
    }
  }
  EXPECT_GE(failed, 100u);
  EXPECT_GE(whole, 100u);
}

// The cluster list `istat` gives for each file's unnamed non-resident $DATA (0 for a sparse cluster),
// keyed by the file's path.
std::map<std::string, std::vector<std::uint64_t>> ReadIstatClusters(const std::string& text) {
  std::map<std::string, std::vector<std::uint64_t>> out;
  std::istringstream in(text);
  std::string path;
  bool inData = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## istat", 0) == 0) {
      const auto open = line.rfind("   (");
      // The path is the text between the last "   (" and the final character. For example, "##
      // istat 64   (dir/a.txt)" gives "dir/a.txt".
      path = open == std::string::npos ? "" : line.substr(open + 4, line.size() - open - 5);
      inData = false;
      continue;
    }
    if (line.rfind("Type: ", 0) == 0) {
      // Only the first unnamed non-resident $DATA of a path is taken, and never for a path with
      // ':'. Later attributes end the reading of cluster numbers.
      inData = line.rfind("Type: $DATA", 0) == 0 && line.find("Name: N/A") != std::string::npos &&
               line.find("Non-Resident") != std::string::npos && path.find(':') == std::string::npos &&
               out.count(path) == 0;
      if (inData) out[path];
      continue;
    }
    if (!inData) continue;
    std::istringstream numbers(line);
    // Reads numbers until a token fails to parse, so a line that starts with text adds nothing.
    for (std::uint64_t cluster; numbers >> cluster;) out[path].push_back(cluster);
  }
  return out;
}

void CompareSectorListsWithIstat(const std::string& name) {
  KORVANE_REQUIRE_FIXTURE(image, name);
  const auto istat = ReadIstatClusters(test::ReadTextFile(test::FixtureSourceFile("oracle/" + name + ".istat")));
  // A missing or empty oracle skips the test rather than failing it.
  if (istat.empty()) GTEST_SKIP() << "oracle " << name << ".istat is missing";
  auto f = NtfsVolumeFixture::FromFile(image);
  ASSERT_EQ(f.Scan(scan_mode::kRecoverPartition), 0);
  const std::uint64_t sectorsPerCluster = f.App().m_nSectorsPerCluster;
  ASSERT_GT(sectorsPerCluster, 0u);
  std::size_t compared = 0;
  for (const auto& [path, item] : f.Files()) {
    const auto clusters = istat.find(path);
    if (clusters == istat.end()) continue;
    std::vector<std::uint64_t> sectors((item.size + 511) / 512);
    ASSERT_TRUE(f.App().ReadNtfsFile(FileDataTarget{{}, sectors}, item).Ok()) << path;
    // Compares only the first sector of each cluster, and stops where the clusters outrun the
    // item's sectors. istat's 0 is a sparse cluster, which must be a hole.
    for (std::size_t i = 0; i < clusters->second.size() && i * sectorsPerCluster < sectors.size(); ++i) {
      const std::uint64_t expected = clusters->second[i] == 0 ? kHoleSector : clusters->second[i] * sectorsPerCluster;
      EXPECT_EQ(sectors[i * sectorsPerCluster], expected) << path << " cluster " << i;
    }
    ++compared;
  }
  EXPECT_GE(compared, 8u);
}

TEST(NtfsFileDataFixture, SectorListsFollowTheClustersIstatLists) { CompareSectorListsWithIstat("ntfs_undelete"); }
TEST(NtfsFileDataFixture, SectorListsFollowTheClustersIstatListsWithSmallClusters) {
  CompareSectorListsWithIstat("ntfs_undelete_1k");
}

}  // namespace
}  // namespace korvane
