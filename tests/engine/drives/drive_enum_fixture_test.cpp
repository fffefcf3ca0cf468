// The drive list of real disk images made by sfdisk, mkfs.fat, mkntfs and mkfs.exfat, checked
// against what sleuthkit's mmls says of the same images.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "tests/common/fixture.h"

namespace korvane {
namespace {

using Extent = std::pair<std::uint64_t, std::uint64_t>;  // first sector, sector count

// The partitions mmls lists (rows whose slot is a table position, not "Meta" or unallocated).
std::set<Extent> MmlsVolumes(const std::string& name) {
  const std::string text = test::ReadTextFile(test::FixtureSourceFile("oracle/" + name + ".mmls"));
  std::set<Extent> volumes;
  std::istringstream lines(text);
  std::string line;
  const std::regex row(R"(^\d+:\s+\d+(:\d+)?\s+(\d+)\s+\d+\s+(\d+)\s)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, row)) volumes.insert({std::stoull(m[2]), std::stoull(m[3])});
  }
  return volumes;
}

struct Listed {
  std::vector<std::string> texts;
  std::set<Extent> volumes;
};

Listed Enumerate(const std::string& image, std::uint8_t mode) {
  auto machine = platform::CreateLinuxPlatform({image}, false);
  CKorvaneApp app(*machine);
  app.m_nScanMode = mode;
  std::vector<DriveRow> rows;
  EXPECT_EQ(app.EnumerateDrives(rows), 0);
  Listed listed;
  for (const DriveRow& row : rows) {
    listed.texts.push_back(row.text);
    if (!row.wholeDisk) listed.volumes.insert({row.volume.partition.firstSector, row.volume.partition.sectorCount});
  }
  app.Shutdown();
  return listed;
}

TEST(DriveListOfFixtures, PartitionedDisksAgreeWithMmls) {
  struct Case {
    const char* image;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"disk_mbr", {"C:(FAT32)", "D:(NTFS)", "E:(ExFat)", "F:(FAT32)", "Hard drive 0"}},
      {"disk_gpt", {"C:(FAT32)", "D:(NTFS)", "Hard drive 0"}},
      {"disk_4k", {"C:(FAT32)", "D:(ExFat)", "Hard drive 0"}},
  };
  for (const Case& c : cases) {
    const std::string image = test::FixtureImage(c.image);
    if (image.empty()) GTEST_SKIP() << c.image << " is missing";
    const Listed listed = Enumerate(image, scan_mode::kRecoverPartition);
    EXPECT_EQ(listed.texts, c.rows) << c.image;
    EXPECT_EQ(listed.volumes, MmlsVolumes(c.image)) << c.image;
  }
}

TEST(DriveListOfFixtures, BareVolumes) {
  struct Case {
    const char* image;
    std::uint8_t mode;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"fat32_bare", scan_mode::kUndelete, {"C:(FAT32)"}},
      {"ntfs_bare", scan_mode::kUndelete, {"C:(NTFS)"}},
      {"exfat_bare", scan_mode::kUndelete, {"C:(ExFat)"}},
      // Under 65,536 sectors a FAT16 boot sector has only its 16-bit total: listed as raw sectors in
      // Advance Scan, not at all elsewhere.
      {"fat16_bare", scan_mode::kUndelete, {}},
      {"fat16_bare", scan_mode::kAdvanceScan, {"C:(RAW)"}},
      {"fat16_bare", scan_mode::kRecoverPartition, {"Hard drive 0"}},
  };
  for (const Case& c : cases) {
    const std::string image = test::FixtureImage(c.image);
    if (image.empty()) GTEST_SKIP() << c.image << " is missing";
    EXPECT_EQ(Enumerate(image, c.mode).texts, c.rows) << c.image << " mode " << int(c.mode);
  }
}

TEST(DriveListOfFixtures, WipedDiskStillGetsItsWholeDiskRow) {
  KORVANE_REQUIRE_FIXTURE(image, "disk_wiped");
  EXPECT_EQ(Enumerate(image, scan_mode::kRecoverPartition).texts, std::vector<std::string>{"Hard drive 0"});
  EXPECT_TRUE(Enumerate(image, scan_mode::kUndelete).texts.empty());
}

}  // namespace
}  // namespace korvane
