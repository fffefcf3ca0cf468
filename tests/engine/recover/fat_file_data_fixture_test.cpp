// The FAT32 and exFAT writers and readers on images made by the real tools: every file the generator
// wrote (live, deleted, fragmented, orphaned) comes back with the checksum it was written with,
// through the writer, the reader, the hex view's sector list and the whole recovery job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/app.h"
#include "engine/recover/recovery_job.h"
#include "tests/common/fat_image_builder.h"
#include "tests/common/fixture.h"
#include "tests/common/oracle.h"
#include "tests/common/sha256.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using test::OracleFile;

// The files of a fixture that can be recovered: not overwritten, not empty.
std::vector<OracleFile> ReadManifest(const std::string& name) {
  std::vector<OracleFile> out;
  for (OracleFile& file : test::ReadOracleFiles(name)) {
    if (file.state != "reused" && file.size != 0) out.push_back(std::move(file));
  }
  return out;
}

// Every file of the result tree below the top item, with its path.
std::vector<std::pair<std::string, FoundItem>> TreeFiles(CKorvaneApp& app) {
  std::vector<std::pair<std::string, FoundItem>> out;
  const ResultTree& tree = app.Results();
  std::vector<std::pair<ItemId, std::string>> pending{{app.TopItem(), ""}};
  while (!pending.empty()) {
    const auto [id, path] = pending.back();
    pending.pop_back();
    const FolderNode* node = tree.Node(id);
    if (node == nullptr) continue;
    const std::string prefix = id == app.TopItem() ? "" : path + node->item.name + "/";
    for (const FoundItem& file : *node->files) out.emplace_back(prefix + file.name, file);
    for (const ItemId child : tree.Children(id)) pending.emplace_back(child, prefix);
  }
  return out;
}

// Scans a fixture's volume. FAT32 is scanned as Recover Partition does, which lists live files as
// well as deleted ones; exFAT's Undelete lists both already.
test::MountedImage ScanFixtureInMode(const std::string& image, bool exfat, std::uint32_t sectorSize, std::uint8_t mode) {
  test::MountedImage m = test::MountImageFile(image, sectorSize, mode);
  EXPECT_GE(m.slot, 0);
  if (m.slot < 0) return m;
  CKorvaneApp& app = *m.app;
  app.m_nCurrentVolume = static_cast<std::uint8_t>(m.slot + 1);
  app.MakeTopItem("top");
  app.m_nWorkerState = worker_state::kRunning;
  FoundItem root;
  EXPECT_EQ(app.MakeRootEntry(m.slot, &root), 0);
  root.item = app.TopItem();
  EXPECT_EQ(exfat ? app.ScanExfatVolume(m.slot, root) : app.ScanFat32Volume(m.slot, root), 0);
  app.m_nWorkerState = worker_state::kStopped;
  return m;
}

test::MountedImage ScanFixture(const std::string& image, bool exfat, std::uint32_t sectorSize, bool undelete = false) {
  return ScanFixtureInMode(image, exfat, sectorSize,
                           exfat || undelete ? scan_mode::kUndelete : scan_mode::kRecoverPartition);
}

struct FixtureCase {
  const char* name;
  bool exfat;
  std::uint32_t sectorSize;
};

class FatFileDataFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FatFileDataFixture, EveryFileComesBackAsItWasWritten) {
  const FixtureCase& fixture = GetParam();
  KORVANE_REQUIRE_FIXTURE(image, fixture.name);
  const std::vector<OracleFile> manifest = ReadManifest(fixture.name);
  ASSERT_FALSE(manifest.empty());
  test::MountedImage m = ScanFixture(image, fixture.exfat, fixture.sectorSize);
  ASSERT_GE(m.slot, 0);
  CKorvaneApp& app = *m.app;
  const auto files = TreeFiles(app);
  std::ifstream raw(image, std::ios::binary);
  ASSERT_TRUE(raw);
  const std::uint32_t sectorBytes = fixture.sectorSize;

  std::map<std::string, int> checkedByState;
  for (const OracleFile& entry : manifest) {
    const FoundItem* item = nullptr;
    for (const auto& [path, file] : files) {
      if (test::SameFoundPath(path, entry) && file.size == entry.size) item = &file;
    }
    if (item == nullptr) {
      ADD_FAILURE() << entry.path << " was not found";
      continue;
    }
    EXPECT_EQ(item->status != item_status::kLive, entry.state != "live") << entry.path;

    VectorSink sink;
    const FileDataResult written =
        fixture.exfat ? app.WriteExfatFile(sink, *item) : app.WriteFat32File(sink, nullptr, *item);
    EXPECT_TRUE(written.Ok()) << entry.path;
    EXPECT_EQ(written.bytes, entry.size) << entry.path;
    EXPECT_EQ(test::Sha256Hex(sink.Bytes()), entry.sha256) << entry.path << " (writer)";

    Bytes bytes(item->size);
    const FileDataTarget memory{bytes, {}};
    EXPECT_TRUE((fixture.exfat ? app.ReadExfatFile(memory, *item) : app.ReadFat32File(memory, *item)).Ok());
    EXPECT_EQ(test::Sha256Hex(bytes), entry.sha256) << entry.path << " (reader)";

    // The hex view's road: the file's bytes taken sector by sector from the image.
    std::vector<std::uint64_t> sectors((item->size + sectorBytes - 1) / sectorBytes);
    const FileDataTarget list{{}, sectors};
    EXPECT_TRUE((fixture.exfat ? app.ReadExfatFile(list, *item) : app.ReadFat32File(list, *item)).Ok());
    Bytes fromSectors;
    for (const std::uint64_t sector : sectors) {
      Bytes one(sectorBytes, 0);
      if (sector != kHoleSector) {
        raw.seekg(static_cast<std::streamoff>(sector * sectorBytes));
        raw.read(reinterpret_cast<char*>(one.data()), sectorBytes);
      }
      fromSectors.insert(fromSectors.end(), one.begin(), one.end());
    }
    fromSectors.resize(item->size);
    EXPECT_EQ(test::Sha256Hex(fromSectors), entry.sha256) << entry.path << " (sector list)";
    ++checkedByState[entry.state];
  }
  EXPECT_GE(checkedByState["live"], 8);
  EXPECT_GE(checkedByState["deleted"], 5);
}

INSTANTIATE_TEST_SUITE_P(Images, FatFileDataFixture,
                         ::testing::Values(FixtureCase{"fat32_undelete", false, 512}, FixtureCase{"exfat_undelete", true, 512},
                                           FixtureCase{"exfat_4k", true, 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The recovery job, end to end ------------------------------------------------------------------

class NeverAsked : public RecoveryPrompter {
 public:
  RenameDecision AskRename(const std::string& name, const std::string&, const std::string&) override {
    ADD_FAILURE() << "asked about " << name;
    return {};
  }
  void Warn(const std::string& message) override { ADD_FAILURE() << "warned: " << message; }
};

class FatRecoveryJobFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FatRecoveryJobFixture, UndeleteRecoversEveryListedFileIntoTheTargetFolder) {
  const FixtureCase& fixture = GetParam();
  KORVANE_REQUIRE_FIXTURE(image, fixture.name);
  const std::vector<OracleFile> manifest = ReadManifest(fixture.name);
  test::MountedImage m = test::MountImageFile(image, fixture.sectorSize, scan_mode::kUndelete);
  ASSERT_GE(m.slot, 0);
  test::RunScan(m, scan_mode::kUndelete);
  CKorvaneApp& app = *m.app;
  SetSubtreeChecked(app.Results(), app.TopItem(), true);

  const fs::path dir = fs::temp_directory_path() / ("korvane-fatjob-" + std::to_string(::getpid()) + "-" + fixture.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto target = TargetFolder::Open(dir.string());
  ASSERT_TRUE(target);
  NeverAsked prompter;
  RecoveryJob job(app, prompter);
  job.RecoverFolderTree(app.TopItem(), *target);

  // A deleted file whose clusters files written since took (the manifest's reused ones) fails as
  // overwritten, with its other bytes kept; every other file is recovered.
  std::vector<OracleFile> reused;
  for (OracleFile& entry : test::ReadOracleFiles(fixture.name)) {
    if (entry.state == "reused") reused.push_back(std::move(entry));
  }
  std::size_t matched = 0;
  std::uint64_t bytes = 0;
  for (const RecoveredFile& file : job.Report()) {
    if (file.status != RecoveredStatus::kRecovered) {
      EXPECT_EQ(file.error, FileDataError::kOverwritten) << file.path;
      EXPECT_FALSE(file.keptAs.empty()) << file.path;
      EXPECT_TRUE(std::any_of(reused.begin(), reused.end(),
                              [&](const OracleFile& entry) { return test::SameFoundPath(file.path, entry); }))
          << file.path << " fails though its clusters are its own";
      continue;
    }
    bytes += file.bytes;
    const std::string content = test::ReadTextFile((dir / file.path).string());
    EXPECT_EQ(content.size(), file.bytes) << file.path;
    for (const OracleFile& entry : manifest) {
      if (!test::SameFoundPath(file.path, entry) || entry.size != file.bytes) continue;
      const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
      EXPECT_EQ(test::Sha256Hex({data, content.size()}), entry.sha256) << file.path;
      ++matched;
      break;
    }
  }
  // Every deleted file of the manifest is among them (the live ones too where Undelete lists them).
  std::size_t expected = 0;
  for (const OracleFile& entry : manifest) expected += fixture.exfat || entry.state != "live" ? 1 : 0;
  EXPECT_EQ(matched, expected);
  EXPECT_EQ(job.RecoveredBytes(), bytes);
  // Nothing else is left behind: no temporary file, and no start-cluster candidate file (the free
  // clusters 0x10000 further on hold no picture, and text cannot be checked at all).
  for (const auto& path : fs::recursive_directory_iterator(dir)) {
    const std::string name = path.path().filename().string();
    EXPECT_EQ(name.rfind(".korvane-", 0), std::string::npos) << path.path();
    EXPECT_EQ(name.rfind("Candidate(", 0), std::string::npos) << path.path();
  }
  fs::remove_all(dir);
}

// With fat32_deleted_folder, exfat_deleted_folder and exfat_interleaved: deleted folders of many
// clusters come back whole into their own folders (a lost one into one "DIR n"), deleted fragmented
// files come back without the clusters of the live files around them, and a deleted README (no
// extension) gets no candidate files.
INSTANTIATE_TEST_SUITE_P(Images, FatRecoveryJobFixture,
                         ::testing::Values(FixtureCase{"fat32_undelete", false, 512}, FixtureCase{"exfat_undelete", true, 512},
                                           FixtureCase{"fat32_deleted_folder", false, 512},
                                           FixtureCase{"exfat_deleted_folder", true, 512},
                                           FixtureCase{"exfat_interleaved", true, 512},
                                           FixtureCase{"fat32_start_candidates", false, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Volumes formatted again with another geometry ----------------------------------------------

struct LayoutCase {
  const char* name;
  bool exfat;
  bool reformatted;  // formatted again with another geometry after the oracle's files were written
};

class FatOtherLayoutFixture : public ::testing::TestWithParam<std::tuple<LayoutCase, std::uint8_t>> {};

// A volume read as it stands (Undelete, or a partition the search found) shows the old file
// system's folders in its data area; their cluster numbers belong to the old layout. No file may
// come back with bytes other than its own: those of the old layout fail with their own reason, and
// volumes that were not formatted again keep every file they recover.
TEST_P(FatOtherLayoutFixture, NeverReportsAnotherFilesBytesAsRecovered) {
  const LayoutCase& fixture = std::get<0>(GetParam());
  const std::uint8_t mode = std::get<1>(GetParam());
  KORVANE_REQUIRE_FIXTURE(image, fixture.name);
  std::map<std::string, std::vector<const OracleFile*>> byName;
  const std::vector<OracleFile> oracle = test::ReadOracleFiles(fixture.name);
  for (const OracleFile& file : oracle) byName[fs::path(file.path).filename().string()].push_back(&file);
  test::MountedImage m = ScanFixtureInMode(image, fixture.exfat, 512, mode);
  ASSERT_GE(m.slot, 0);
  CKorvaneApp& app = *m.app;
  int exact = 0;
  int otherLayout = 0;
  for (const auto& [path, item] : TreeFiles(app)) {
    const auto named = byName.find(fs::path(path).filename().string());
    if (item.size == 0 || named == byName.end()) continue;
    VectorSink sink;
    const FileDataResult written = fixture.exfat ? app.WriteExfatFile(sink, item) : app.WriteFat32File(sink, nullptr, item);
    if (!written.Ok()) {
      EXPECT_TRUE(fixture.reformatted) << path << " failed: " << FileDataErrorKey(written.error);
      otherLayout += written.error == FileDataError::kOtherLayout ? 1 : 0;
      continue;
    }
    const std::string sha = test::Sha256Hex(sink.Bytes());
    const OracleFile* own = nullptr;
    for (const OracleFile* file : named->second) {
      if (file->sha256 == sha) own = file;
    }
    EXPECT_NE(own, nullptr) << path << " is reported recovered with bytes that are not its own";
    exact += own != nullptr ? 1 : 0;
  }
  if (fixture.reformatted) {
    EXPECT_GT(otherLayout, 0);
  } else {
    EXPECT_GT(exact, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, FatOtherLayoutFixture,
                         ::testing::Combine(::testing::Values(LayoutCase{"fat32_unformat_other_0", false, true},
                                           LayoutCase{"fat32_unformat_other_1", false, true},
                                           LayoutCase{"fat32_unformat_other_2", false, true},
                                           LayoutCase{"fat32_unformat_other_3", false, true},
                                           LayoutCase{"exfat_reformat_cluster", true, true},
                                           LayoutCase{"fat32_card_other_cluster", false, true},
                                           LayoutCase{"fat32_deleted_folder", false, false},
                                           LayoutCase{"fat32_over_fat32", false, false},
                                           LayoutCase{"exfat_deleted_folder", true, false},
                                           LayoutCase{"exfat_undelete", true, false}),
                                            ::testing::Values(scan_mode::kUndelete, scan_mode::kRecoverPartition)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == scan_mode::kUndelete ? "_undelete" : "_partition");
                         });

}  // namespace
}  // namespace korvane
