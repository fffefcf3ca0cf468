// The exFAT scan on images made by mkfs.exfat and written through exfat-fuse, compared with what the
// generator recorded (path, size, live or deleted, where the data lies) and with sleuthkit's listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/app.h"
#include "engine/clusters/fat_chain.h"
#include "platform/linux_platform.h"
#include "tests/common/fixture.h"
#include "tests/engine/exfat/exfat_test_support.h"

namespace korvane {
namespace {

// (path below the root, size, deleted?)
using FileKey = std::tuple<std::string, std::uint64_t, bool>;

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

struct Oracle {
  std::set<FileKey> files;
  std::map<std::string, std::int64_t> imageOffsets;  // path -> byte offset of a contiguous file's data
  std::set<std::pair<std::string, bool>> folders;    // (path, deleted?)
};

Oracle ReadOracle(const std::string& name) {
  Oracle oracle;
  std::istringstream manifest(test::ReadTextFile(test::FixtureSourceFile("oracle/" + name + ".sha256")));
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = Split(line, '\t');
    if (f.size() < 6) continue;
    const std::string path = f[5].substr(1);  // without the leading "/"
    // An empty file has no first cluster; the walker lists only entries that name a cluster.
    if (f[2] == "0") continue;
    if (f[1] == "reused") continue;  // its clusters hold something else now
    oracle.files.insert({path, std::stoull(f[2]), f[1] != "live"});
    oracle.imageOffsets[path] = std::stoll(f[4]);
  }
  // Folders from sleuthkit's full listing (its first section).
  for (const test::FlsLine& line : test::ReadFlsListing(name)) {
    if (line.type == "d/d") oracle.folders.insert({line.path, line.deleted});
  }
  return oracle;
}

// Scans the image's volume the way the wizard does: drive list, the volume's row, the scan worker.
class FixtureScan {
 public:
  explicit FixtureScan(const std::string& image) {
    std::vector<std::string> problems;
    m_platform = platform::CreateLinuxPlatform({image}, false, &problems);
    EXPECT_TRUE(m_platform && problems.empty());
    if (!m_platform) return;
    m_app = std::make_unique<CKorvaneApp>(*m_platform);
    m_app->m_nScanMode = scan_mode::kUndelete;
    std::vector<DriveRow> rows;
    EXPECT_EQ(m_app->EnumerateDrives(rows), 0);
    for (const DriveRow& row : rows) {
      if (!row.wholeDisk) {
        m_row = row;
        break;
      }
    }
    EXPECT_NE(m_row.slot, kNoVolume) << "no volume row";
    m_app->m_nCurrentVolume = m_row.slot;
    m_app->MakeTopItem(m_row.text);
    m_app->m_nWorkerState = worker_state::kRunning;
    auto params = std::make_unique<ScanParams>();
    params->mode = scan_mode::kUndelete;
    EXPECT_EQ(m_app->ScanThreadProc(std::move(params)), 0);
  }
  ~FixtureScan() {
    if (m_app) m_app->Shutdown();
  }
  CKorvaneApp& App() { return *m_app; }
  const DriveRow& Row() const { return m_row; }

 private:
  std::unique_ptr<platform::Platform> m_platform;
  std::unique_ptr<CKorvaneApp> m_app;
  DriveRow m_row;
};

class ExfatFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(ExfatFixture, FindsWhatTheGeneratorWroteAndDeleted) {
  KORVANE_REQUIRE_FIXTURE(image, GetParam());
  const Oracle oracle = ReadOracle(GetParam());
  ASSERT_FALSE(oracle.files.empty());
  FixtureScan scan(image);
  const auto items = test::ListExfatTree(scan.App());

  std::set<FileKey> files;
  std::set<std::pair<std::string, bool>> folders;
  for (const test::ListedItem& item : items) {
    if (item.path.back() == '/') {
      const std::string path = item.path.substr(0, item.path.size() - 1);
      if (path != "LOST FILES") folders.insert({path, item.status != item_status::kLive});
    } else if (item.path != "Bit Map File" && item.path != "CHAR Map File") {
      files.insert({item.path, item.size, item.status != item_status::kLive});
    }
  }
  EXPECT_EQ(files, oracle.files);
  EXPECT_EQ(folders, oracle.folders);

  // The volume's own metadata is listed as files.
  EXPECT_NE(test::FindPath(items, "Bit Map File"), nullptr);
  EXPECT_NE(test::FindPath(items, "CHAR Map File"), nullptr);

  // Every contiguous file starts where the generator found its data.
  const int slot = scan.Row().slot - 1;
  const std::uint32_t sectorBytes = scan.App().m_devices[slot].BytesPerSector();
  for (const test::ListedItem& item : items) {
    const auto offset = oracle.imageOffsets.find(item.path);
    if (offset == oracle.imageOffsets.end() || offset->second < 0) continue;
    const std::uint64_t sector = scan.App().ExfatClusterToSector(slot, item.start);
    EXPECT_EQ(sector * sectorBytes, static_cast<std::uint64_t>(offset->second)) << item.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ExfatFixture,
                         ::testing::Values("exfat_undelete", "exfat_4k", "exfat_bare", "exfat_interleaved"));

// A deleted folder of 150 files over six clusters, entry sets crossing every cluster end, comes back
// whole under its entry; a deleted folder of 40 files over two clusters whose entry an empty file took
// comes back as one rebuilt folder below the root. Nothing is left in pieces, nothing is nameless.
TEST(ExfatFixtureFolders, DeletedFoldersOfManyClustersComeBackWhole) {
  KORVANE_REQUIRE_FIXTURE(image, "exfat_deleted_folder");
  const Oracle oracle = ReadOracle("exfat_deleted_folder");
  FixtureScan scan(image);
  const auto items = test::ListExfatTree(scan.App());

  std::set<FileKey> files;
  std::map<std::string, std::uint64_t> folders;
  for (const test::ListedItem& item : items) {
    if (item.path.back() == '/') {
      folders[item.path] = item.size;
    } else if (item.path != "Bit Map File" && item.path != "CHAR Map File") {
      // The rebuilt folder is named after its first cluster; the generator knew it as /lost.
      std::string path = item.path;
      if (path.rfind("DIR ", 0) == 0) path = "lost" + path.substr(path.find('/'));
      files.insert({path, item.size, item.status != item_status::kLive});
    }
  }
  EXPECT_EQ(files, oracle.files);
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders["big/"], 6u * 4096);
  EXPECT_EQ(folders["LOST FILES/"], 0u);
  const auto lost = std::find_if(folders.begin(), folders.end(), [](const auto& f) { return f.first.rfind("DIR ", 0) == 0; });
  ASSERT_NE(lost, folders.end());
  EXPECT_EQ(lost->second, 2u * 4096);
}

}  // namespace
}  // namespace korvane
