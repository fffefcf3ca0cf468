/*
 * Runs the NTFS scan end to end on small synthetic volumes, built record by record with
 * NtfsVolumeBuilder, and on fixture images. Each test lays records into a volume, opens it through
 * NtfsVolumeFixture, runs Scan (or ScanNtfsVolume or ScanNtfsUnformatted with the app state set by
 * hand), and compares the listed tree. The listed tree is "path\tstatus" strings from Listing(),
 * or items from Files() and Walk(). Cases cover parent placement, sequence-number checks, loops,
 * deep chains, unreadable sectors, refused volumes, other record sizes and unformat. The fixture
 * tests compare deleted entries with a text listing from sleuthkit's fls.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "tests/common/fixture.h"
#include "tests/common/ntfs_record_builder.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::NtfsRecordBuilder;
using test::NtfsVolumeBuilder;
using test::NtfsVolumeFixture;

// Widens each byte to a char16_t; this is correct only for ASCII input.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A named record: a folder or a file (with a few bytes of resident data), live or deleted.
Bytes Named(std::uint64_t n, std::uint64_t parent, const std::string& name, bool folder, bool deleted) {
  // Header flag 1 marks the record in use and flag 2 marks a folder, so a deleted record leaves
  // bit 1 clear. Files get 10 bytes of resident data filled with the record number's low byte.
  NtfsRecordBuilder builder(n);
  builder.Flags(static_cast<std::uint16_t>((folder ? 2 : 0) | (deleted ? 0 : 1))).StandardInformation();
  builder.FileName({parent, U16(name), 1, folder, 0x01DA000000000000ULL});
  if (!folder) builder.ResidentData(Bytes(10, static_cast<std::uint8_t>(n)));
  return builder.Build();
}

// A small volume of 16384 sectors; `records` sets how many MFT records it holds (80 by default).
NtfsVolumeBuilder SmallVolume(std::uint64_t records = 80) {
  test::NtfsVolumeSpec desc;
  desc.totalSectors = 16384;
  NtfsVolumeBuilder volume(desc);
  volume.SetRecordCount(records);
  return volume;
}

TEST(NtfsScan, PlacesRecordsUnderTheirParentsWhateverTheirOrder) {
  NtfsVolumeBuilder volume = SmallVolume();
  // Records with no name become "ScanFile<n>". Record 48 has no $FILE_NAME and record 50 holds
  // record 51's bytes, so neither is listed. Record 49 is torn, so it is dropped, and its child 52
  // is placed under "LOST FILES/DIR 49".
  volume.SetRecord(30, Named(30, 40, "inside.txt", false, true));     // a child before its deleted folder
  volume.SetRecord(40, Named(40, 5, "Gone", true, true));
  volume.SetRecord(41, Named(41, 5, "Kept", true, false));
  volume.SetRecord(42, Named(42, 41, "alive.txt", false, false));     // live: not shown in Undelete
  volume.SetRecord(43, Named(43, 41, "erased.txt", false, true));
  volume.SetRecord(44, Named(44, 5, "", false, true));                // no name: named after its record
  volume.SetRecord(45, Named(45, 9999, "far.txt", false, true));      // parent past the MFT: the top
  volume.SetRecord(46, Named(46, 46, "Self", true, true));            // its own parent: the top
  volume.SetRecord(47, Named(47, 24, "meta.txt", false, true));       // a metadata parent: the top
  volume.SetRecord(48, NtfsRecordBuilder(48).Deleted().StandardInformation().Build());  // no name
  Bytes torn = Named(49, 5, "torn.txt", false, true);
  torn[1022] ^= 0xFF;
  volume.SetRecord(49, torn);
  volume.SetRecord(50, Named(51, 5, "misplaced.txt", false, true));   // record 51's bytes at 50
  volume.SetRecord(52, Named(52, 49, "under_torn.txt", false, true)); // its parent cannot be read: lost

  auto f = NtfsVolumeFixture::FromBytes(volume.Build());
  ASSERT_EQ(f.Scan(), 0);
  const std::vector<std::string> expected{
      "Gone/\t3",         "Gone/inside.txt\t1",
      "Kept/\t0",         "Kept/erased.txt\t1",
      "LOST FILES/\t0",   "LOST FILES/DIR 49/\t3",
      "LOST FILES/DIR 49/under_torn.txt\t1",
      "ScanFile44\t1",    "Self/\t3",
      "far.txt\t1",       "meta.txt\t1",
  };
  EXPECT_EQ(f.Listing(), expected);
  // The unit count equals the record count, and the found count includes the folders that the scan
  // makes.
  EXPECT_EQ(f.App().m_nUnitCount.load(), 80u);
  EXPECT_EQ(f.App().m_nWorkLeft.load(), 0u);
  EXPECT_EQ(f.App().m_nFoundCount.load(), expected.size());

  // Recover Partition lists every record that has a name, live ones too.
  auto g = NtfsVolumeFixture::FromBytes(volume.Build());
  g.App().m_nScanMode = scan_mode::kRecoverPartition;
  ASSERT_EQ(g.Scan(scan_mode::kRecoverPartition), 0);
  const auto all = g.Listing();
  // The only extra entry is the live file alive.txt.
  EXPECT_EQ(all.size(), expected.size() + 1);
  EXPECT_NE(std::find(all.begin(), all.end(), "Kept/alive.txt\t0"), all.end());
}

TEST(NtfsScan, FillsItemsFromTheRecord) {
  NtfsVolumeBuilder volume = SmallVolume();
  volume.SetRecord(60, Named(60, 5, "folder", true, true));
  test::NonResidentSpec data;
  data.runList = test::RunListFromExtents({{100, 2}});
  data.allocatedSize = 8192;
  data.dataSize = 5000;
  data.initializedSize = 5000;
  data.flags = 0x0001;  // compressed
  // Item size comes from the data size (5000), not the allocated size (8192). Data flag 1 sets
  // kStoredTransformed, and start holds the record number.
  volume.SetRecord(61, NtfsRecordBuilder(61).ClusterBytes(4096).Deleted().StandardInformation()
                           .FileName({60, u"packed.bin", 1, false, 0x01D2D4F6E0000000ULL})
                           .NonResidentData(data).Build());
  auto f = NtfsVolumeFixture::FromBytes(volume.Build());
  ASSERT_EQ(f.Scan(), 0);
  const auto files = f.Files();
  ASSERT_EQ(files.size(), 1u);
  const FoundItem& item = files[0].second;
  EXPECT_EQ(files[0].first, "folder/packed.bin");
  EXPECT_EQ(item.start, 61u);
  EXPECT_EQ(item.size, 5000u);
  EXPECT_EQ(item.kind, item_kind::kFile);
  EXPECT_EQ(item.status, item_status::kDeletedFile);
  EXPECT_EQ(item.slot, NtfsVolumeFixture::kSlot + 1);
  EXPECT_EQ(item.attributes, 0x20);
  EXPECT_EQ(item.flags & item_flag::kStoredTransformed, item_flag::kStoredTransformed);
  EXPECT_EQ(item.year, 117);  // 2017
}

// A record named with its own sequence number, naming its parent with the parent's.
Bytes Sequenced(std::uint64_t n, std::uint16_t sequence, std::uint64_t parent, std::uint16_t parentSequence,
                const std::string& name, bool folder, bool deleted) {
  // Sequence numbers are set on both sides so the scan can test whether the parent record still
  // belongs to the folder the child names.
  NtfsRecordBuilder builder(n);
  builder.Flags(static_cast<std::uint16_t>((folder ? 2 : 0) | (deleted ? 0 : 1))).Sequence(sequence).StandardInformation();
  test::FileNameSpec fileName{parent, U16(name), 1, folder, 0x01DA000000000000ULL};
  fileName.parentSequence = parentSequence;
  builder.FileName(fileName);
  if (!folder) builder.ResidentData(Bytes(10, static_cast<std::uint8_t>(n)));
  return builder.Build();
}

TEST(NtfsScan, AParentWhoseRecordWasTakenSinceIsGone) {
  NtfsVolumeBuilder volume = SmallVolume();
  // Record 40 held the folder of old1.txt and early.txt; it was freed and taken by the folder "New".
  volume.SetRecord(30, Sequenced(30, 1, 40, 1, "early.txt", false, true));
  volume.SetRecord(40, Sequenced(40, 2, 5, 5, "New", true, false));
  volume.SetRecord(41, Sequenced(41, 2, 40, 1, "old1.txt", false, true));
  volume.SetRecord(42, Sequenced(42, 1, 40, 2, "mine.txt", false, true));
  // A folder deleted since its files were: freeing moved its number on by one.
  volume.SetRecord(31, Sequenced(31, 2, 43, 1, "early2.txt", false, true));
  volume.SetRecord(43, Sequenced(43, 2, 5, 5, "Gone", true, true));
  volume.SetRecord(44, Sequenced(44, 2, 43, 1, "in_gone.txt", false, true));
  // A parent that is a file.
  volume.SetRecord(45, Sequenced(45, 1, 5, 5, "plain.dat", false, false));
  volume.SetRecord(46, Sequenced(46, 1, 45, 1, "under_file.txt", false, true));
  auto f = NtfsVolumeFixture::FromBytes(volume.Build());
  ASSERT_EQ(f.Scan(), 0);
  // Each lost parent's children stay together, in a folder named after the record it had.
  const std::vector<std::string> expected{
      "Gone/\t3",
      "Gone/early2.txt\t1",
      "Gone/in_gone.txt\t1",
      "LOST FILES/\t0",
      "LOST FILES/DIR 40/\t3",
      "LOST FILES/DIR 40/early.txt\t1",
      "LOST FILES/DIR 40/old1.txt\t1",
      "LOST FILES/DIR 45/\t3",
      "LOST FILES/DIR 45/under_file.txt\t1",
      "New/\t0",
      "New/mine.txt\t1",
  };
  EXPECT_EQ(f.Listing(), expected);
}

TEST(NtfsScan, BreaksParentLoopsUnderTheTopItem) {
  NtfsVolumeBuilder volume = SmallVolume();
  // Three folders that name each other in a ring, a file in one of them, and a pair that name
  // each other.
  volume.SetRecord(50, Named(50, 51, "A", true, true));
  volume.SetRecord(51, Named(51, 52, "B", true, true));
  volume.SetRecord(52, Named(52, 50, "C", true, true));
  volume.SetRecord(53, Named(53, 50, "in_a.txt", false, true));
  volume.SetRecord(60, Named(60, 61, "P", true, true));
  volume.SetRecord(61, Named(61, 60, "Q", true, true));
  auto f = NtfsVolumeFixture::FromBytes(volume.Build());
  ASSERT_EQ(f.Scan(), 0);
  const std::vector<std::string> expected{
      "C/\t3", "C/B/\t3", "C/B/A/\t3", "C/B/A/in_a.txt\t1", "Q/\t3", "Q/P/\t3",
  };
  EXPECT_EQ(f.Listing(), expected);
}

TEST(NtfsScan, PlacesAChainOfFiveThousandFolders) {
  constexpr std::uint64_t kFirst = 100;
  constexpr std::uint64_t kDepth = 5000;
  NtfsVolumeBuilder volume = SmallVolume(kFirst + kDepth + 1);
  // Every folder's parent comes after it, so the whole chain is placed from the first record.
  for (std::uint64_t i = 0; i < kDepth; ++i) {
    const std::uint64_t n = kFirst + i;
    volume.SetRecord(n, Named(n, i + 1 < kDepth ? n + 1 : 5, "d" + std::to_string(i), true, true));
  }
  volume.SetRecord(kFirst + kDepth, Named(kFirst + kDepth, kFirst, "deep.txt", false, true));
  auto f = NtfsVolumeFixture::FromBytes(volume.Build());
  ASSERT_EQ(f.Scan(), 0);
  std::size_t folders = 0;
  std::string deepest;
  f.Walk([&](const std::string& path, const FoundItem&, bool folder) {
    if (folder) ++folders;
    if (!folder) deepest = path;
  });
  EXPECT_EQ(folders, kDepth);
  EXPECT_EQ(std::count(deepest.begin(), deepest.end(), '/'), static_cast<std::ptrdiff_t>(kDepth));
  EXPECT_EQ(deepest.substr(0, 9), "d4999/d49");
  EXPECT_EQ(deepest.substr(deepest.size() - 12), "/d0/deep.txt");
}

TEST(NtfsScan, ReadsPastAnUnreadableSectorOfTheMft) {
  NtfsVolumeBuilder volume = SmallVolume();
  // With 4096-byte clusters and 1024-byte records, the range covers the second 512-byte sector of
  // record 33. Only that record is lost, so 9 of the 10 names remain.
  for (std::uint64_t n = 30; n < 40; ++n) volume.SetRecord(n, Named(n, 5, "f" + std::to_string(n), false, true));
  // The MFT starts at cluster 16 (byte 65536); record 33 is unreadable.
  const std::uint64_t bad = 16 * 4096 + 33 * 1024;
  auto f = NtfsVolumeFixture::FromBytes(volume.Build(), 512, {{bad + 512, bad + 1024}});
  ASSERT_EQ(f.Scan(), 0);
  const auto listing = f.Listing();
  EXPECT_EQ(listing.size(), 9u);
  EXPECT_EQ(std::find(listing.begin(), listing.end(), "f33\t1"), listing.end());
  EXPECT_NE(std::find(listing.begin(), listing.end(), "f39\t1"), listing.end());
}

TEST(NtfsScan, StopsWhenAskedAndKeepsTheMap) {
  NtfsVolumeBuilder volume = SmallVolume();
  volume.SetRecord(30, Named(30, 5, "x.txt", false, true));
  auto f = NtfsVolumeFixture::FromBytes(volume.Build());
  FoundItem root;
  // The state is set to stopped before the scan starts. The scan returns 0 with nothing listed,
  // but the allocation map has already been built.
  ASSERT_EQ(f.App().MakeRootEntry(NtfsVolumeFixture::kSlot, &root), 0);
  root.item = f.App().MakeTopItem("top");
  f.App().m_nWorkerState = worker_state::kStopped;
  EXPECT_EQ(f.App().ScanNtfsVolume(NtfsVolumeFixture::kSlot, root), 0);
  EXPECT_TRUE(f.Listing().empty());
  ASSERT_TRUE(f.App().m_pAllocationMap);
  EXPECT_FALSE(f.App().m_pAllocationMap->sectorMap.empty());
}

TEST(NtfsScan, RefusesAVolumeItCannotRead) {
  auto scanWith = [](auto change) {
    // Each change must make ScanNtfsVolume return -1 and list nothing. The untouched run is the
    // control. Boot byte 0x40 = 0 gives a record size of 0, and 0x0D = 0x90 gives sectors per
    // cluster of 0, per the boot-field tests.
    NtfsVolumeBuilder volume = SmallVolume();
    volume.SetRecord(30, Named(30, 5, "x.txt", false, true));
    Bytes image = volume.Build();
    auto f = NtfsVolumeFixture::FromBytes(image);
    FoundItem root;
    EXPECT_EQ(f.App().MakeRootEntry(NtfsVolumeFixture::kSlot, &root), 0);
    root.item = f.App().MakeTopItem("top");
    f.App().m_nWorkerState = worker_state::kRunning;
    change(f.App(), root);
    const std::int64_t result = f.App().ScanNtfsVolume(NtfsVolumeFixture::kSlot, root);
    EXPECT_EQ(f.Listing().empty(), result != 0);
    return result;
  };
  EXPECT_EQ(scanWith([](CKorvaneApp&, FoundItem&) {}), 0);
  EXPECT_EQ(scanWith([](CKorvaneApp& app, FoundItem&) { app.m_nScanMode = scan_mode::kUnformat; }), -1);
  EXPECT_EQ(scanWith([](CKorvaneApp& app, FoundItem&) { app.m_nCurrentVolume = 1; }), -1);
  EXPECT_EQ(scanWith([](CKorvaneApp&, FoundItem& root) { root.kind = item_kind::kFolder; }), -1);
  EXPECT_EQ(scanWith([](CKorvaneApp&, FoundItem& root) { root.start = 17; }), -1);  // not record 0
  EXPECT_EQ(scanWith([](CKorvaneApp& app, FoundItem&) { (*app.m_bootSectors[NtfsVolumeFixture::kSlot])[0x40] = 0; }), -1);
  EXPECT_EQ(scanWith([](CKorvaneApp& app, FoundItem&) { (*app.m_bootSectors[NtfsVolumeFixture::kSlot])[0x0D] = 0x90; }), -1);
}

TEST(NtfsScan, ChecksRecordZero) {
  struct Case {
    const char* name;
    std::uint32_t standardLength;
    std::u16string mftName;
    bool withData;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"whole", 0x48, u"$MFT", true, 0},
      {"short $STANDARD_INFORMATION", 0x20, u"$MFT", true, -1},
      {"short $FILE_NAME", 0x48, u"", true, -1},
      {"no $DATA", 0x48, u"$MFT", false, -1},
  };
  for (const Case& c : cases) {
    // $DATA covers 20 clusters from cluster 16, which is 80 KiB, or 80 records of 1024 bytes, the
    // default record count.
    NtfsVolumeBuilder volume = SmallVolume();
    test::NonResidentSpec data;
    data.runList = test::RunListFromExtents({{16, 20}});
    data.allocatedSize = 20 * 4096;
    data.dataSize = 80 * 1024;
    data.initializedSize = data.dataSize;
    NtfsRecordBuilder record0(0);
    record0.ClusterBytes(4096).InUse().StandardInformation(c.standardLength).FileName({5, c.mftName, 3});
    if (c.withData) record0.NonResidentData(data);
    volume.SetRecord(0, record0.Build());
    volume.SetRecord(30, Named(30, 5, "x.txt", false, true));
    auto f = NtfsVolumeFixture::FromBytes(volume.Build());
    EXPECT_EQ(f.Scan(), c.expected) << c.name;
  }
}

TEST(NtfsScan, ReadsRecordsOfOtherSizesAndSectors) {
  struct Case {
    std::uint32_t bytesPerSector;
    std::uint8_t sectorsPerCluster;
    std::uint32_t recordBytes;
  };
  const Case cases[] = {{512, 8, 4096}, {4096, 1, 1024}, {4096, 1, 4096}, {512, 1, 2048}};
  // totalSectors keeps every volume at 8 MiB whatever the sector size. The resident data fills
  // most of each record, so every sector of a multi-sector record must be read and fixed up.
  for (const Case& c : cases) {
    test::NtfsVolumeSpec desc;
    desc.bytesPerSector = c.bytesPerSector;
    desc.sectorsPerCluster = c.sectorsPerCluster;
    desc.recordBytes = c.recordBytes;
    desc.totalSectors = 16384 * 512 / c.bytesPerSector;
    NtfsVolumeBuilder volume(desc);
    for (std::uint64_t n = 30; n < 35; ++n) {
      volume.SetRecord(n, NtfsRecordBuilder(n, c.recordBytes).Deleted().FileName({5, U16("r" + std::to_string(n)), 1})
                              .ResidentData(Bytes(c.recordBytes - 400, 9)).Build());
    }
    auto f = NtfsVolumeFixture::FromBytes(volume.Build(), c.bytesPerSector);
    ASSERT_EQ(f.Scan(), 0) << c.recordBytes;
    EXPECT_EQ(f.Listing().size(), 5u) << c.bytesPerSector << " " << c.recordBytes;
    EXPECT_EQ(f.Files().at(0).second.size, c.recordBytes - 400);
  }
}

TEST(NtfsScan, UnformatReadsTheRebuiltMftFromItsFirstCluster) {
  NtfsVolumeBuilder volume = SmallVolume();
  volume.SetRecord(5, Named(5, 5, ".", true, false));
  volume.SetRecord(25, Named(25, 11, "$Quota", false, false));  // a metadata file below $Extend
  volume.SetRecord(30, Named(30, 5, "old.txt", false, false));
  volume.SetRecord(31, Named(31, 40, "older.txt", false, true));
  volume.SetRecord(40, Named(40, 5, "Folder", true, false));
  auto f = NtfsVolumeFixture::FromBytes(volume.Build());
  CKorvaneApp& app = f.App();
  // The values are set by hand: 8 sectors per cluster, 80 units, data start at cluster 16, where
  // the MFT lies.
  app.m_nScanMode = scan_mode::kUnformat;
  app.m_nSectorsPerCluster = 8;
  app.m_nUnitCount = 80;
  app.m_nDataStart = 16;
  FoundItem root;
  ASSERT_EQ(app.MakeRootEntry(NtfsVolumeFixture::kSlot, &root), 0);
  root.item = app.MakeTopItem("top");
  app.m_nWorkerState = worker_state::kRunning;
  ASSERT_EQ(app.ScanNtfsUnformatted(root), 0);
  // The metadata records (the root "." among them) are not found files.
  const std::vector<std::string> expected{"Folder/\t0", "Folder/older.txt\t1", "old.txt\t0"};
  EXPECT_EQ(f.Listing(), expected);

  // A rebuilt map with only its first entry set reads the same records.
  auto g = NtfsVolumeFixture::FromBytes(volume.Build());
  CKorvaneApp& second = g.App();
  second.m_nScanMode = scan_mode::kUnformat;
  second.m_nSectorsPerCluster = 8;
  second.m_nUnitCount = 80;
  // A new allocation map with only entry 0 set must lead to the same records being read.
  second.m_pAllocationMap = std::make_shared<AllocationMap>();
  second.m_pAllocationMap->sectorMap.assign(160, 0);
  second.m_pAllocationMap->sectorMap[0] = 128;
  root.item = second.MakeTopItem("top");
  second.m_nWorkerState = worker_state::kRunning;
  ASSERT_EQ(second.ScanNtfsUnformatted(root), 0);
  EXPECT_EQ(g.Listing(), expected);

  // With no units there is nothing to scan, so the call fails.
  second.m_nUnitCount = 0;
  EXPECT_EQ(second.ScanNtfsUnformatted(root), -1);
}

// ---- The real volume -------------------------------------------------------------------------

// Paths of the deleted entries that `fls -r -d -p` lists in the oracle ("-/r * 82-128-2:	photos/x"),
// files and folders apart; alternate data streams left out. sleuthkit's orphans are ours below
// "LOST FILES", where they have a name; the nameless ones (OrphanFile-N: metadata records and records
// without a $FILE_NAME) are left out.
struct FlsDeleted {
  std::set<std::string> files;
  std::set<std::string> folders;
};

// Lines beginning with "## " start a section, and only the one headed by "fls -r -d -p" is read. A
// line counts when it has a tab and " * ". Paths with ':' are skipped. "$OrphanFiles/" (13
// characters) becomes "LOST FILES/". Character 2 is the type after the slash, and 'd' marks a
// folder.
FlsDeleted ReadFlsDeleted(const std::string& text) {
  FlsDeleted out;
  std::istringstream in(text);
  std::string line;
  bool inDeletedListing = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      inDeletedListing = line.find("fls -r -d -p") != std::string::npos;
      continue;
    }
    if (!inDeletedListing) continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.find(" * ") == std::string::npos) continue;
    std::string path = line.substr(tab + 1);
    if (path.find(':') != std::string::npos) continue;
    if (path.rfind("$OrphanFiles/", 0) == 0) {
      if (path.rfind("$OrphanFiles/OrphanFile-", 0) == 0) continue;
      path = "LOST FILES/" + path.substr(13);
    }
    (line[2] == 'd' ? out.folders : out.files).insert(path);
  }
  return out;
}

void CompareWithFls(const std::string& name) {
  // Skips the test when the image or its .fls listing is absent. An empty oracle would make the
  // set comparison pass vacuously.
  KORVANE_REQUIRE_FIXTURE(image, name);
  const std::string fls = test::ReadTextFile(test::FixtureSourceFile("oracle/" + name + ".fls"));
  if (fls.empty()) GTEST_SKIP() << "oracle " << name << ".fls is missing";
  const FlsDeleted oracle = ReadFlsDeleted(fls);
  ASSERT_FALSE(oracle.files.empty());

  auto f = NtfsVolumeFixture::FromFile(image);
  ASSERT_EQ(f.Scan(), 0);
  std::set<std::string> files;
  std::set<std::string> deletedFolders;
  // Every file must be non-live and is compared without its lost-folder prefix. Only deleted
  // folders outside "LOST FILES" are compared, because fls drops nameless orphans and has no
  // folders of its own there.
  f.Walk([&](const std::string& path, const FoundItem& item, bool folder) {
    if (!folder) {
      EXPECT_NE(item.status, item_status::kLive) << path << ": Undelete lists deleted files only";
      files.insert(test::WithoutLostFolder(path));
    } else if (item.status != item_status::kLive && test::WithoutLostFolder(path) == path) {
      deletedFolders.insert(path);
    }
  });
  EXPECT_EQ(files, oracle.files);
  EXPECT_EQ(deletedFolders, oracle.folders);
}

TEST(NtfsScanFixture, FindsWhatFlsFindsDeleted) { CompareWithFls("ntfs_undelete"); }
TEST(NtfsScanFixture, FindsWhatFlsFindsDeletedWithSmallClusters) { CompareWithFls("ntfs_undelete_1k"); }
// An MFT with an attribute list; files whose parent's record was taken by a new folder.
TEST(NtfsScanFixture, FindsWhatFlsFindsDeletedOnALongUsedVolume) { CompareWithFls("ntfs_long_used"); }

}  // namespace
}  // namespace korvane
