// A file with sectors the disk cannot read, recovered by each file system's writer through the
// recovery job: its readable bytes are kept, zeros stand for the unreadable sectors, and it is
// reported failed with the reason; every other file comes back as it does from a sound disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/recover/recovery_job.h"
#include "tests/common/fat_image_builder.h"
#include "tests/common/fixture.h"
#include "tests/common/recovery_test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

struct StretchCase {
  const char* fixture;
  std::uint8_t mode;
};

class AllOrNothing : public RecoveryPrompter {
 public:
  RenameDecision AskRename(const std::string& name, const std::string&, const std::string&) override {
    ADD_FAILURE() << "asked about " << name;
    return {};
  }
  void Warn(const std::string& message) override { ADD_FAILURE() << "warned: " << message; }
};

// The runs of a file's sector list.
struct Runs : SectorRunSink {
  struct Run {
    std::uint64_t fileSector, deviceSector, count;
  };
  void AppendSectors(std::uint64_t fileSector, std::uint64_t deviceSector, std::uint64_t count) override {
    runs.push_back({fileSector, deviceSector, count});
  }
  std::vector<Run> runs;
};

std::vector<FoundItem> TreeFiles(CKorvaneApp& app) {
  std::vector<FoundItem> files;
  std::vector<ItemId> pending{app.TopItem()};
  while (!pending.empty()) {
    const ItemId current = pending.back();
    pending.pop_back();
    const FolderNode* node = app.Results().Node(current);
    if (node == nullptr) continue;
    for (const FoundItem& file : *node->files) files.push_back(file);
    for (const ItemId child : app.Results().Children(current)) pending.push_back(child);
  }
  return files;
}

// The file to be hurt: the largest that reads whole, and the device sector in its middle, with the
// sector after it also its own.
struct Victim {
  FoundItem item;
  std::vector<std::uint8_t> bytes;
  std::uint64_t fileSector = 0;
  std::uint64_t deviceSector = 0;
};

std::optional<Victim> ChooseVictim(CKorvaneApp& app) {
  std::optional<Victim> best;
  for (const FoundItem& item : TreeFiles(app)) {
    if (item.size < 8 * 512 || (best && item.size <= best->item.size)) continue;
    std::vector<std::uint8_t> bytes(item.size);
    FileDataTarget whole;
    whole.bytes = bytes;
    if (!app.ReadFoundFile(whole, item).Ok()) continue;
    Runs runs;
    FileDataTarget list;
    list.runs = &runs;
    if (!app.ReadFoundFile(list, item).Ok()) continue;
    const std::uint64_t middle = item.size / 512 / 2;
    for (const Runs::Run& run : runs.runs) {
      if (run.deviceSector == kHoleSector || middle < run.fileSector || middle + 2 > run.fileSector + run.count) continue;
      best = Victim{item, std::move(bytes), middle, run.deviceSector + (middle - run.fileSector)};
      break;
    }
  }
  return best;
}

std::map<std::string, RecoveredFile> Recover(CKorvaneApp& app, const fs::path& dir) {
  fs::create_directories(dir);
  auto target = TargetFolder::Open(dir.string());
  EXPECT_TRUE(target);
  SetSubtreeChecked(app.Results(), app.TopItem(), true);
  AllOrNothing prompter;
  RecoveryJob job(app, prompter);
  job.RecoverFolderTree(app.TopItem(), *target);
  std::map<std::string, RecoveredFile> lines;
  for (const RecoveredFile& file : job.Report()) lines[file.keptAs.empty() ? file.path : file.keptAs] = file;
  return lines;
}

class UnreadableData : public ::testing::TestWithParam<StretchCase> {};

TEST_P(UnreadableData, AFileKeepsEveryReadableByteAndIsReportedFailed) {
  const StretchCase& c = GetParam();
  KORVANE_REQUIRE_FIXTURE(image, c.fixture);
  const std::string text = test::ReadTextFile(image);
  const test::Bytes bytes(text.begin(), text.end());

  test::MountedImage sound = test::MountImage(bytes, 512, c.mode);
  ASSERT_GE(sound.slot, 0);
  test::RunScan(sound, c.mode);
  const std::optional<Victim> victim = ChooseVictim(*sound.app);
  ASSERT_TRUE(victim) << "no file of eight sectors or more reads whole";
  test::ScratchFolder scratch(std::string("unreadable-") + c.fixture);
  const auto soundLines = Recover(*sound.app, scratch.Path() / "sound");

  // Two sectors in the middle of the file cannot be read any more.
  const std::uint64_t badByte = victim->deviceSector * 512;
  test::MountedImage failing = test::MountImage(bytes, 512, c.mode, {{badByte, badByte + 2 * 512}});
  ASSERT_GE(failing.slot, 0);
  test::RunScan(failing, c.mode);
  const std::uint64_t unreadableBefore = failing.app->m_nUnreadableSectors.load();
  const auto lines = Recover(*failing.app, scratch.Path() / "failing");
  // The two sectors are counted, once: the scan may have met them already (FAT32 looks for
  // folders in free clusters).
  EXPECT_LE(failing.app->m_nUnreadableSectors.load() - unreadableBefore, 2u);
  EXPECT_GE(failing.app->m_nUnreadableSectors.load(), 2u);

  ASSERT_EQ(lines.size(), soundLines.size());
  int hurt = 0;
  for (const auto& [path, line] : lines) {
    SCOPED_TRACE(path);
    const auto sound = soundLines.find(path);
    ASSERT_NE(sound, soundLines.end());
    // Every other file is as the sound disk gives it (a deleted file that another one written since
    // overwrote fails on both, with the rest of its bytes kept).
    if (line.keptAs.empty() || line.error != FileDataError::kReadFailed) {
      EXPECT_EQ(line.status, sound->second.status);
      EXPECT_EQ(line.error, sound->second.error);
      EXPECT_EQ(line.bytes, sound->second.bytes);
      continue;
    }
    // The file with the bad sectors: byte for byte its own, but for zeros where they were.
    ++hurt;
    EXPECT_EQ(sound->second.status, RecoveredStatus::kRecovered);
    EXPECT_EQ(line.status, RecoveredStatus::kFailed);
    EXPECT_EQ(line.error, FileDataError::kReadFailed);
    EXPECT_EQ(line.bytes, victim->item.size);
    std::vector<std::uint8_t> expected = victim->bytes;
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(victim->fileSector * 512), 1024, 0);
    EXPECT_EQ(test::ReadTextFile((scratch.Path() / "sound" / path).string()),
              std::string(victim->bytes.begin(), victim->bytes.end()));
    EXPECT_EQ(test::ReadTextFile((scratch.Path() / "failing" / line.keptAs).string()),
              std::string(expected.begin(), expected.end()));
  }
  EXPECT_EQ(hurt, 1);
}

INSTANTIATE_TEST_SUITE_P(Writers, UnreadableData,
                         ::testing::Values(StretchCase{"fat32_undelete", scan_mode::kUndelete},
                                           StretchCase{"exfat_undelete", scan_mode::kUndelete},
                                           StretchCase{"ntfs_undelete", scan_mode::kUndelete}),
                         [](const auto& info) { return std::string(info.param.fixture); });

}  // namespace
}  // namespace korvane
