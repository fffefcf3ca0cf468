// Volumes made by the real tools as cards are used: photos deleted and new ones taken over them,
// deleted files over deleted files, a deleted file whose chain went through a hole and on past files
// deleted later, and the same after a format. No file is ever reported recovered with bytes other
// than its own, and the files whose bytes are all there still come back: the counts are those of
// what the generator left on each volume (oracle/<name>.sha256).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/byte_source.h"
#include "tests/common/fat_image_builder.h"
#include "tests/common/fixture.h"
#include "tests/common/oracle.h"
#include "tests/common/sha256.h"
#include "tests/engine/volumes/unformat_test_support.h"

namespace korvane {
namespace {

struct OverwrittenCase {
  const char* fixture;
  std::uint8_t mode;
  FormatOptions options;  // Unformat only
  int ok;                 // files recovered, each with its own bytes
  int failed;
};

// The oracle's files a found name stands for: the same name (without case), a deleted FAT short
// name's first character ('#') standing for any.
std::vector<const test::OracleFile*> NamedLike(const std::vector<test::OracleFile>& oracle, const std::string& name) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const std::string found = lower(name);
  std::vector<const test::OracleFile*> out;
  for (const test::OracleFile& file : oracle) {
    const std::string own = lower(test::BaseName(file.path));
    const bool same = own == found || (found.size() == own.size() && !found.empty() && found[0] == '#' &&
                                       found.compare(1, std::string::npos, own, 1, std::string::npos) == 0);
    if (same) out.push_back(&file);
  }
  return out;
}

class OverwrittenFixture : public ::testing::TestWithParam<OverwrittenCase> {};

TEST_P(OverwrittenFixture, NoFileComesBackWithAnotherFilesBytes) {
  const OverwrittenCase& c = GetParam();
  KORVANE_REQUIRE_FIXTURE(image, c.fixture);
  const std::vector<test::OracleFile> oracle = test::ReadOracleFiles(c.fixture);
  ASSERT_FALSE(oracle.empty());

  std::vector<FoundItem> files;
  CKorvaneApp* app = nullptr;
  std::optional<test::UnformatRig> unformat;
  test::MountedImage undelete;
  if (c.mode == scan_mode::kUnformat) {
    std::shared_ptr<platform::ByteSource> source = platform::FileByteSource::Open(image);
    ASSERT_TRUE(source);
    unformat.emplace(std::move(source), 512);
    ASSERT_TRUE(unformat->Run(c.options));
    app = &unformat->App();
    for (const test::FoundFile& file : unformat->Files()) files.push_back(file.item);
  } else {
    undelete = test::MountImageFile(image, 512, c.mode);
    ASSERT_GE(undelete.slot, 0);
    test::RunScan(undelete, c.mode);
    app = undelete.app.get();
    files = test::FoundFiles(*app);
  }

  int ok = 0;
  int failed = 0;
  for (const FoundItem& item : files) {
    if (item.size == 0) continue;
    std::vector<std::uint8_t> bytes(item.size);
    const FileDataResult result = app->ReadFoundFile(FileDataTarget{bytes, {}}, item);
    if (!result.Ok()) {
      ++failed;
      // Only a file whose bytes are not all on the disk, or whose clusters cannot be told, fails.
      EXPECT_TRUE(result.error == FileDataError::kOverwritten || result.error == FileDataError::kBrokenChain)
          << item.name << " " << FileDataErrorKey(result.error);
      continue;
    }
    ++ok;
    const std::vector<const test::OracleFile*> named = NamedLike(oracle, item.name);
    if (named.empty()) continue;  // an exFAT bitmap or up-case table, listed as a file
    const std::string sha = test::Sha256Hex(bytes);
    EXPECT_TRUE(std::any_of(named.begin(), named.end(), [&](const test::OracleFile* f) { return f->sha256 == sha; }))
        << item.name << " is reported recovered with bytes that are not its own";
  }
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(failed, c.failed);
}

FormatOptions Options(std::uint8_t kind, std::uint16_t sectorsPerCluster = 0) {
  FormatOptions options;
  options.fsKind = kind;
  options.sectorsPerCluster = sectorsPerCluster;
  return options;
}

// fat32_camera: 12 photos of round 1 deleted, 2 of round 2; those the later rounds wrote over fail,
// the 3 left whole come back. exfat_camera: the same on exFAT (its bitmap and up-case table are
// listed too). exfat_chain_guess: big.bin's guess runs into the older c.txt, which fails in doubt;
// g2.txt around a live file comes back. ntfs_deleted_overlap: B.mov holds what A.pdf named.
// After a format the files of the lost folders are read over clusters no table describes any more:
// the fragmented ones fail with the deleted ones written over, and so do deleted files over
// clusters whose entries the format took from both copies of the old FAT32 table (a file in use may
// have held them), unless their end shows their type where their size puts it. fat32_camera_moved_tables: the new tables cover both old copies and the folder
// entries of the photos that 101CAMRA's were written around, so the chains of the fragmented ones
// are guessed and run into those photos: a photo or clip whose end is not where its size puts it
// fails, the ones whose end shows their type come back. fat32_notes_moved_tables: the same with text
// notes, whose end tells nothing: a guess that meets a photo's or clip's first bytes ends the note.
// exfat_camera_moved_heap: the old exFAT table lies under the new bitmap and up-case table, so the
// chains of the fragmented photos are gone and only their end can show a guess right.
INSTANTIATE_TEST_SUITE_P(
    Images, OverwrittenFixture,
    ::testing::Values(OverwrittenCase{"fat32_camera", scan_mode::kUndelete, {}, 3, 11},
                      OverwrittenCase{"exfat_camera", scan_mode::kUndelete, {}, 36, 10},
                      OverwrittenCase{"exfat_chain_guess", scan_mode::kUndelete, {}, 6, 2},
                      OverwrittenCase{"ntfs_deleted_overlap", scan_mode::kUndelete, {}, 1, 1},
                      OverwrittenCase{"fat32_camera_formatted", scan_mode::kUnformat, Options(fs_kind::kFat32), 27, 17},
                      OverwrittenCase{"fat32_camera_moved_tables", scan_mode::kUnformat, Options(fs_kind::kFat32), 7, 7},
                      OverwrittenCase{"fat32_notes_moved_tables", scan_mode::kUnformat, Options(fs_kind::kFat32), 6, 6},
                      OverwrittenCase{"fat32_camera_then_ntfs", scan_mode::kUnformat, Options(fs_kind::kFat32), 33, 11},
                      OverwrittenCase{"exfat_camera_formatted", scan_mode::kUnformat, Options(fs_kind::kExfat), 28, 16},
                      OverwrittenCase{"exfat_camera_moved_heap", scan_mode::kUnformat, Options(fs_kind::kExfat), 29, 15},
                      OverwrittenCase{"ntfs_deleted_overlap_formatted", scan_mode::kUnformat, Options(fs_kind::kNtfs, 8), 2,
                                      1}),
    [](const auto& info) { return std::string(info.param.fixture) + (info.param.mode == scan_mode::kUnformat ? "_unformat" : ""); });

}  // namespace
}  // namespace korvane
