// The layouts read from the committed fixture images agree with what sleuthkit's mmls found in
// them when they were made (tests/fixtures/oracle/<name>.mmls): the same volumes at the same
// starts and lengths, with the same MBR types, and the same sector size.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <tuple>

#include "platform/linux_platform.h"
#include "tests/common/fixture.h"

namespace korvane::platform {
namespace {

struct MmlsVolume {
  std::uint64_t start = 0;   // in sectors of the listing's unit
  std::uint64_t length = 0;
  int mbrType = -1;          // -1 when the listing shows none (GPT)
  auto operator<=>(const MmlsVolume&) const = default;
};

struct MmlsListing {
  bool noTable = false;
  std::uint32_t unit = 512;
  std::vector<MmlsVolume> volumes;
};

MmlsListing ParseMmls(const std::string& text) {
  MmlsListing listing;
  // "## mmls [-b 4096 ]NAME.img: no partition table" when mmls found nothing.
  if (text.starts_with("## mmls")) {
    listing.noTable = true;
    std::smatch m;
    const std::string first = text.substr(0, text.find('\n'));
    if (std::regex_search(first, m, std::regex(R"(-b (\d+))"))) listing.unit = std::stoul(m[1]);
    return listing;
  }
  std::istringstream in(text);
  std::string line;
  const std::regex units(R"(Units are in (\d+)-byte sectors)");
  // "002:  000:000   0000002048   0000022527   0000020480   Win95 FAT32 (0x0c)"
  const std::regex row(R"(^\d+:\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s*(.*)$)");
  const std::regex type(R"(\(0x([0-9a-fA-F]{2})\)\s*$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, units)) listing.unit = std::stoul(m[1]);
    if (!std::regex_match(line, m, row)) continue;
    const std::string slot = m[1];
    // Meta rows are the tables themselves and extended containers; dashes are unallocated space.
    if (slot == "Meta" || slot.starts_with("-")) continue;
    MmlsVolume v;
    v.start = std::stoull(m[2]);
    v.length = std::stoull(m[4]);
    const std::string description = m[5];
    std::smatch t;
    if (std::regex_search(description, t, type)) v.mbrType = std::stoi(t[1], nullptr, 16);
    listing.volumes.push_back(v);
  }
  return listing;
}

// Searched by testdisk after the damage, but the backup copy of the table survives: read from it,
// the layout is the one made.
bool TableSurvivesInACopy(const std::string& name) { return name == "mac_gpt_bad_primary"; }

// The fixtures with a layout listing: those whose tables are intact (or survive in a copy), or
// (`wiped`) those whose tables were wiped afterwards, which testdisk was asked to search and whose
// listing describes the disk before the wipe.
std::vector<std::string> FixturesWithMmls(bool wiped) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(test::FixtureSourceFile("oracle"), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() != ".mmls") continue;
    const std::string name = it->path().stem().string();
    const bool searched = std::filesystem::exists(test::FixtureSourceFile("oracle/" + name + ".testdisk.log"));
    if ((searched && !TableSurvivesInACopy(name)) == wiped) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("none");
  return names;
}

class FixtureLayout : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureLayout, MatchesMmls) {
  const std::string name = GetParam();
  const std::string text = test::ReadTextFile(test::FixtureSourceFile("oracle/" + name + ".mmls"));
  if (text.empty()) GTEST_SKIP() << "no mmls listing for " << name;
  KORVANE_REQUIRE_FIXTURE(image, name);
  const MmlsListing expected = ParseMmls(text);

  std::vector<std::string> problems;
  const auto p = CreateLinuxVirtualPlatform({image}, false, &problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  ASSERT_EQ(p->DiskListSize(), 1u);
  const std::uint32_t sectorSize = p->DiskAt(0).sectorSize;
  EXPECT_EQ(sectorSize, expected.unit);
  const PartitionTable& table = p->TableAt(0);

  if (expected.noTable) {
    EXPECT_EQ(table.kind, TableKind::kNone);
    ASSERT_EQ(p->Letters().size(), 1u);
    EXPECT_EQ(p->Letters()[0].length, p->DiskLengthAt(0));
    return;
  }
  EXPECT_TRUE(table.kind == TableKind::kMbr || table.kind == TableKind::kGpt);
  EXPECT_EQ(table.usedBackupGpt, TableSurvivesInACopy(name));
  EXPECT_EQ(table.droppedEntries, 0u);
  EXPECT_FALSE(table.extendedChainCut);
  std::vector<MmlsVolume> got;
  for (const LayoutEntry& e : table.entries) {
    got.push_back(MmlsVolume{e.startingOffset / sectorSize, e.length / sectorSize,
                             e.style == PartitionStyle::kMbr ? e.mbrType : -1});
  }
  std::vector<MmlsVolume> want = expected.volumes;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("volume at " + std::to_string(want[i].start));
    EXPECT_EQ(got[i].start, want[i].start);
    EXPECT_EQ(got[i].length, want[i].length);
    EXPECT_EQ(got[i].mbrType, want[i].mbrType);
  }
  EXPECT_EQ(p->Letters().size(), std::min<std::size_t>(want.size(), 24));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureLayout, ::testing::ValuesIn(FixturesWithMmls(false)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A disk whose volumes come from the backup GPT is told in a note that names it; the others get none.
TEST(FixtureLayout, ABackupCopyOfTheTableIsNoted) {
  KORVANE_REQUIRE_FIXTURE(damaged, "mac_gpt_bad_primary");
  KORVANE_REQUIRE_FIXTURE(intact, "disk_gpt");
  KORVANE_REQUIRE_FIXTURE(wiped, "lost_gpt");
  const auto p = CreateLinuxVirtualPlatform({intact, damaged, wiped}, false);
  const std::vector<std::string> notes = p->DiskNotes();
  ASSERT_EQ(p->DiskListSize(), 3u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind(damaged + ": ", 0), 0u) << notes[0];
  EXPECT_NE(notes[0].find("backup"), std::string::npos) << notes[0];
}

// The MBR and EBR entries were zeroed (of a GPT disk, both GPT copies and the protective entry): the
// MBR is still there, with no volume in it, so the disk gets no letter but is still a disk of its own.
class FixtureWiped : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureWiped, TableLeavesADiskWithoutLetters) {
  KORVANE_REQUIRE_FIXTURE(image, GetParam());
  const auto p = CreateLinuxVirtualPlatform({image}, false);
  ASSERT_EQ(p->DiskListSize(), 1u);
  EXPECT_EQ(p->TableAt(0).kind, TableKind::kMbr);
  EXPECT_TRUE(p->TableAt(0).entries.empty());
  EXPECT_TRUE(p->Letters().empty());
  EXPECT_EQ(p->DiskCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureWiped, ::testing::ValuesIn(FixturesWithMmls(true)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace korvane::platform
