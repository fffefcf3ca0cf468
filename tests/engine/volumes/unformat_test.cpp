// The Unformat road end to end on volumes that real tools formatted over (mkfs.fat, mkntfs), driven
// through the scan worker as the wizard drives it, and compared with the checksums of the files the
// generator wrote before the format.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "platform/byte_source.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"
#include "tests/engine/volumes/unformat_test_support.h"

namespace korvane {
namespace {

FormatOptions Options(FsKind kind) {
  FormatOptions options;
  options.fsKind = kind;
  return options;
}

std::optional<test::UnformatRig> OpenFixture(const std::string& path, FsKind fallbackKind = fs_kind::kNtfs,
                                             bool byHand = false) {
  std::shared_ptr<platform::ByteSource> source = platform::FileByteSource::Open(path);
  if (!source) return std::nullopt;
  return test::UnformatRig(std::move(source), 512, fallbackKind, byHand);
}

std::string Recovered(CKorvaneApp& app, const FoundItem& item, bool exfat) {
  VectorSink sink;
  const FileDataResult result =
      exfat ? app.WriteExfatFileUnformatted(sink, item) : app.WriteFat32FileUnformatted(sink, nullptr, item);
  if (!result.Ok()) return "failed";
  return test::Sha256Hex(sink.Bytes());
}

// The path below the old volume's top folder: a folder the format cut off from the root comes back
// as "DIR n" (or under "LOST FILES"), so the first component is left out on both sides.
std::string BelowTopFolder(std::string path) {
  if (path.rfind("LOST FILES/", 0) == 0) path = path.substr(11);
  const std::size_t slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// Every file of the oracle that `wanted` keeps is found, under the same `key` of its path, with its
// size and its bytes. The number of files checked.
std::size_t ExpectFilesBack(test::UnformatRig& rig, const std::map<std::string, test::OracleFile>& oracle, bool exfat,
                            std::string (*key)(std::string) = nullptr, bool (*wanted)(const std::string&) = nullptr) {
  std::map<std::string, test::FoundFile> found;
  for (const test::FoundFile& f : rig.Files()) found[key != nullptr ? key(f.path) : f.path] = f;
  std::size_t checked = 0;
  for (const auto& [path, expected] : oracle) {
    if (wanted != nullptr && !wanted(path)) continue;
    const auto it = found.find(key != nullptr ? key(path) : path);
    EXPECT_NE(it, found.end()) << path;
    if (it == found.end()) continue;
    EXPECT_EQ(it->second.item.size, expected.size) << path;
    EXPECT_EQ(Recovered(rig.App(), it->second.item, exfat), expected.sha256) << path;
    ++checked;
  }
  return checked;
}

TEST(UnformatFixture, Fat32FormattedOverByNtfs) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_over_ntfs");
  std::optional<test::UnformatRig> rig = OpenFixture(image);
  ASSERT_TRUE(rig);
  ASSERT_EQ(rig->App().m_partitions[rig->Slot()]->type, fs_kind::kNtfs);
  ASSERT_TRUE(rig->Run(Options(fs_kind::kFat32)));
  CKorvaneApp& app = rig->App();
  // mkfs.fat's layout: 32 reserved sectors, two FATs of 523 sectors, 1 sector per cluster.
  const ByteSpan boot(*app.m_bootSectors[kMountedSlot]);
  EXPECT_EQ(Le16(boot, 0x0E), 32);
  EXPECT_EQ(Le8(boot, 0x10), 2);
  EXPECT_EQ(Le32(boot, 0x24), 523u);
  EXPECT_EQ(app.m_nDataStart, 1078u);
  EXPECT_EQ(app.m_nSectorsPerCluster, 1u);

  // The old root survived: every file is back at its path, with its bytes.
  const std::map<std::string, test::OracleFile> oracle = test::ReadChecksumOracle("fat32_over_ntfs");
  ASSERT_EQ(oracle.size(), 14u);
  EXPECT_EQ(ExpectFilesBack(*rig, oracle, false), 14u);
}

TEST(UnformatFixture, Fat32FormattedOverByFat32) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_over_fat32");
  const std::map<std::string, test::OracleFile> oracle = test::ReadChecksumOracle("fat32_over_fat32");
  for (const FsKind kind : {FsKind{0}, fs_kind::kFat32}) {  // "Same As Now" and "FAT32"
    std::optional<test::UnformatRig> rig = OpenFixture(image);
    ASSERT_TRUE(rig);
    ASSERT_TRUE(IsFat32Kind(rig->App().m_partitions[rig->Slot()]->type));
    ASSERT_TRUE(rig->Run(Options(kind))) << int(kind);
    CKorvaneApp& app = rig->App();
    EXPECT_EQ(app.m_nDataStart, 1078u);
    EXPECT_EQ(app.m_nSectorsPerCluster, 1u);
    // The new root took cluster 2: the old top folders come back as lost folders with their
    // contents; only the file that lay in the old root (/root_note.txt) is gone.
    EXPECT_EQ(ExpectFilesBack(*rig, oracle, false, BelowTopFolder,
                              [](const std::string& path) { return !BelowTopFolder(path).empty(); }),
              oracle.size() - 1);
  }
}

TEST(UnformatFixture, ExfatWhosePrimaryBootSectorIsGone) {
  KORVANE_REQUIRE_FIXTURE(image, "exfat_bad_primary");
  const std::string text = test::ReadTextFile(image);
  ASSERT_GE(text.size(), 13u * 512);
  const auto* backupSector = reinterpret_cast<const std::uint8_t*>(text.data()) + 12 * 512;
  const std::map<std::string, test::OracleFile> oracle = test::ReadChecksumOracle("exfat_bad_primary");
  {
    // The drive list knows the volume by its backup boot sector, which the scans then read it by.
    std::optional<test::UnformatRig> rig = OpenFixture(image);
    ASSERT_TRUE(rig);
    CKorvaneApp& app = rig->App();
    ASSERT_EQ(app.m_partitions[rig->Slot()]->type, fs_kind::kExfat);
    EXPECT_EQ(app.m_partitions[rig->Slot()]->sectorCount, 32768u);
    EXPECT_TRUE(std::equal(app.m_bootSectors[rig->Slot()]->begin(), app.m_bootSectors[rig->Slot()]->begin() + 110,
                           backupSector));
    ASSERT_TRUE(rig->Run(Options(fs_kind::kExfat)));
    EXPECT_EQ(ExpectFilesBack(*rig, oracle, true), oracle.size());
  }
  // Taken as the partition Windows would list (type 0x07) and given no boot sector of its own.
  std::optional<test::UnformatRig> rig = OpenFixture(image, fs_kind::kNtfs, true);
  ASSERT_TRUE(rig);
  ASSERT_TRUE(rig->Run(Options(fs_kind::kExfat)));
  CKorvaneApp& app = rig->App();
  // The backup boot sector at sector 12 is adopted as it stands.
  ASSERT_TRUE(app.m_bootSectors[kMountedSlot]);
  EXPECT_TRUE(std::equal(app.m_bootSectors[kMountedSlot]->begin(), app.m_bootSectors[kMountedSlot]->end(),
                         backupSector));
  EXPECT_EQ(app.m_nCurrentVolume, kMountedSlot + 1);
  EXPECT_EQ(app.m_nDataStart, 4096u);
  EXPECT_EQ(app.m_nSectorsPerCluster, 8u);
  EXPECT_EQ(ExpectFilesBack(*rig, oracle, true), oracle.size());
}

TEST(UnformatFixture, ExfatFormattedOverByNtfs) {
  KORVANE_REQUIRE_FIXTURE(image, "exfat_over_ntfs");
  std::optional<test::UnformatRig> rig = OpenFixture(image);
  ASSERT_TRUE(rig);
  ASSERT_EQ(rig->App().m_partitions[rig->Slot()]->type, fs_kind::kNtfs);
  ASSERT_TRUE(rig->Run(Options(fs_kind::kExfat)));
  CKorvaneApp& app = rig->App();
  // mkntfs wrote over the backup boot region, the root and the folders of /Projects; /Media and
  // /Letters survive, holding files only, and the pictures among them place the old heap.
  const ByteSpan boot(*app.m_bootSectors[kMountedSlot]);
  EXPECT_EQ(Le32(boot, 0x50), 2048u);
  EXPECT_EQ(Le32(boot, 0x58), 4096u);
  EXPECT_EQ(Le32(boot, 0x60), 5u);
  EXPECT_EQ(Le8(boot, 0x6D), 3);
  EXPECT_EQ(app.m_nDataStart, 4096u);

  const std::map<std::string, test::OracleFile> oracle = test::ReadChecksumOracle("exfat_over_ntfs");
  EXPECT_EQ(ExpectFilesBack(*rig, oracle, true, BelowTopFolder,
                            [](const std::string& path) { return path.rfind("Media/", 0) == 0 || path.rfind("Letters/", 0) == 0; }),
            6u);
}

TEST(UnformatFixture, ExfatFormattedAgainWithAnotherClusterSize) {
  KORVANE_REQUIRE_FIXTURE(image, "exfat_reformat_cluster");
  std::optional<test::UnformatRig> rig = OpenFixture(image);
  ASSERT_TRUE(rig);
  ASSERT_EQ(rig->App().m_partitions[rig->Slot()]->type, fs_kind::kExfat);
  ASSERT_TRUE(rig->Run(Options(fs_kind::kExfat)));
  CKorvaneApp& app = rig->App();
  // The old volume had 8 KiB clusters, the new one 4 KiB; the heap stayed at 2 MiB.
  EXPECT_EQ(app.m_nSectorsPerCluster, 16u);
  EXPECT_EQ(app.m_nDataStart, 4096u);

  // The old root survived: /big comes back whole; /gone, deleted before the format, comes back whole
  // under its entry though its chain is gone, the entry sets crossing its cluster end included.
  const std::map<std::string, test::OracleFile> oracle = test::ReadChecksumOracle("exfat_reformat_cluster");
  ASSERT_EQ(oracle.size(), 212u);
  EXPECT_EQ(ExpectFilesBack(*rig, oracle, true), oracle.size());
  // The old allocation bitmap and up-case table lay where the new volume put its own: they are not
  // listed as the old volume's files.
  EXPECT_EQ(rig->Files().size(), oracle.size());
  EXPECT_EQ(rig->Folders(), (std::vector<std::string>{"LOST FILES/", "big/", "gone/"}));
}

TEST(UnformatFixture, AFailedRebuildLeavesOnlyTheTopItem) {
  KORVANE_REQUIRE_FIXTURE(image, "exfat_bare");
  std::optional<test::UnformatRig> rig = OpenFixture(image);
  ASSERT_TRUE(rig);
  // An exFAT volume holds no FAT32 folder heads.
  EXPECT_FALSE(rig->Run(Options(fs_kind::kFat32)));
  CKorvaneApp& app = rig->App();
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
  EXPECT_EQ(app.m_nUnformatKind, 0);
  EXPECT_EQ(app.m_nUnitCount.load(), 0u);
  EXPECT_TRUE(app.Results().Children(app.TopItem()).empty());
}

// The regular files `fls -r -p` lists under $OrphanFiles (the first listing of the oracle), by name;
// the old volume's label, which sleuthkit lists as a file, is left out.
std::vector<std::string> FlsOrphanFiles(const std::string& name) {
  std::vector<std::string> files;
  for (const test::FlsLine& line : test::ReadFlsListing(name)) {
    if (line.type.back() != 'r' || line.path.rfind("$OrphanFiles/", 0) != 0 || line.path.back() == ' ') continue;
    files.push_back(test::BaseName(line.path));
  }
  return files;
}

// A FAT32 volume reformatted as exFAT (which zeroed all of the old first FAT and most of the second,
// and whose own FAT begins like a FAT32's) or as NTFS (whose MFT, log and system files lie over
// parts of the old volume), then unformatted as FAT32. No file comes back ok with bytes other than
// its own; every file that still stands whole in the image is back exactly; a file whose clusters
// the new format wrote over fails.
TEST(UnformatFixture, Fat32ReformattedAsExfatOrNtfs) {
  struct Case {
    const char* image;
    FsKind present;
    RebuildFatCopy copy;
    std::size_t intact;  // files that stand whole in the image
  };
  const Case cases[] = {
      // Only the second copy's last sectors survive: the table is theirs, free elsewhere.
      {"fat32_then_exfat", fs_kind::kExfat, RebuildFatCopy::kSecond, 48},
      // The MFT lies over the first copy's first sectors: the second copy stands in there.
      {"fat32_then_ntfs", fs_kind::kNtfs, RebuildFatCopy::kBoth, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string image = test::FixtureImage(c.image);
    if (image.empty()) GTEST_SKIP() << "fixture image " << c.image << " is missing";
    std::optional<test::UnformatRig> rig = OpenFixture(image);
    ASSERT_TRUE(rig);
    CKorvaneApp& app = rig->App();
    ASSERT_EQ(app.m_partitions[rig->Slot()]->type, c.present);
    ASSERT_TRUE(rig->Run(Options(fs_kind::kFat32))) << app.FailureReason();
    EXPECT_EQ(app.m_nRebuildFatCopy.load(), c.copy);
    EXPECT_EQ(app.m_nDataStart, 1078u);
    EXPECT_EQ(app.m_nSectorsPerCluster, 1u);

    std::map<std::string, test::FoundFile> found;
    for (const test::FoundFile& f : rig->Files()) found[f.path] = f;
    const std::map<std::string, test::OracleFile> oracle = test::ReadChecksumOracle(c.image);
    std::size_t intact = 0;
    for (const auto& [path, expected] : oracle) {
      if (expected.state != "formatted") continue;  // deleted before the format, and written over
      const auto it = found.find(path);
      if (it == found.end()) {
        EXPECT_EQ(expected.imageOffset, -1) << path << " stands whole in the image but was not found";
        continue;
      }
      const std::string sha = Recovered(app, it->second.item, false);
      if (sha != "failed") {
        EXPECT_EQ(sha, expected.sha256) << path << " is reported recovered with other bytes";
      }
      if (expected.imageOffset >= 0) {
        ++intact;
        EXPECT_EQ(sha, expected.sha256) << path;
      }
    }
    EXPECT_EQ(intact, c.intact);
  }
}

// FAT32 volumes formatted again by mkfs.fat over 0 to 3 old folders, with the same geometry or with
// another cluster size: the rebuild takes the strongest evidence there is, finds every old file
// that sleuthkit lists and gives back its bytes, or says that it cannot.
TEST(UnformatFixture, Fat32FormattedOverFewFolders) {
  struct Case {
    const char* image;
    RebuildEvidence evidence;
    const char* reason;  // empty when the scan succeeds
  };
  const Case cases[] = {
      // The same geometry again and no old folder: the present geometry is right, and nothing is left.
      {"fat32_unformat_0", RebuildEvidence::kPresentBootSector,
       "No trace of the old FAT32 folders was found: the format left nothing that Unformat can list."},
      {"fat32_unformat_1", RebuildEvidence::kFolderAndBootSector, ""},
      {"fat32_unformat_2", RebuildEvidence::kTwoFolders, ""},
      {"fat32_unformat_3", RebuildEvidence::kThreeFolders, ""},
      // Another cluster size and no old folder: the old root survives but nothing places it.
      {"fat32_unformat_other_0", RebuildEvidence::kNone,
       "The old FAT32 volume's layout cannot be worked out: no old folders were found, and its old root folder "
       "does not lie where the present boot sector puts the root."},
      {"fat32_unformat_other_1", RebuildEvidence::kFolderAndRoot, ""},
      {"fat32_unformat_other_2", RebuildEvidence::kTwoFolders, ""},
      {"fat32_unformat_other_3", RebuildEvidence::kThreeFolders, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string image = test::FixtureImage(c.image);
    if (image.empty()) GTEST_SKIP() << "fixture image " << c.image << " is missing";
    for (const FsKind kind : {FsKind{0}, fs_kind::kFat32}) {  // "Same As Now" and "FAT32"
      std::optional<test::UnformatRig> rig = OpenFixture(image);
      ASSERT_TRUE(rig);
      CKorvaneApp& app = rig->App();
      const bool scanned = rig->Run(Options(kind));
      EXPECT_EQ(app.m_nRebuildEvidence.load(), c.evidence);
      EXPECT_EQ(app.FailureReason(), c.reason);
      if (*c.reason != '\0') {
        EXPECT_FALSE(scanned);
        continue;
      }
      ASSERT_TRUE(scanned) << app.FailureReason();
      EXPECT_EQ(app.m_nSectorsPerCluster, 1u);
      // As many files as sleuthkit lists, under the same names where it knows the long name.
      const std::vector<test::FoundFile> files = rig->Files();
      const std::vector<std::string> orphans = FlsOrphanFiles(c.image);
      EXPECT_EQ(files.size(), orphans.size());
      std::set<std::string> names;
      for (const test::FoundFile& f : files) names.insert(test::BaseName(f.path));
      for (const std::string& orphan : orphans) {
        if (orphan.find('~') == std::string::npos) {
          EXPECT_EQ(names.count(orphan), 1u) << orphan;
        }
      }
      // Every file comes back as it was written.
      std::map<std::string, test::OracleFile> written;
      for (const auto& [path, file] : test::ReadChecksumOracle(c.image)) written[test::BaseName(path)] = file;
      for (const test::FoundFile& f : files) {
        const auto it = written.find(test::BaseName(f.path));
        ASSERT_NE(it, written.end()) << f.path;
        EXPECT_EQ(f.item.size, it->second.size) << f.path;
        EXPECT_EQ(Recovered(app, f.item, false), it->second.sha256) << f.path;
      }
    }
  }
}

}  // namespace
}  // namespace korvane
