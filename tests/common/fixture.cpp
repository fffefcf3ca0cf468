/*
 * Finds fixture images in the build tree and fixture sources in the source tree, reads whole files
 * as text, and parses an fls oracle. ReadFlsListing goes through FixtureSourceFile and
 * ReadTextFile, so a missing oracle file yields an empty list rather than an error.
 */
#include "tests/common/fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvane::test {

std::string FixtureImage(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(KORVANE_FIXTURE_DIR) / (name + ".img");
  // The empty string for an absent image is what KORVANE_REQUIRE_FIXTURE tests to skip.
  return std::filesystem::exists(path) ? path.string() : std::string();
}

std::string FixtureSourceFile(const std::string& relative) {
  return (std::filesystem::path(KORVANE_FIXTURE_SOURCE_DIR) / relative).string();
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives the same empty string as an empty file.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<FlsLine> ReadFlsListing(const std::string& name) {
  std::vector<FlsLine> out;
  std::istringstream lines(ReadTextFile(FixtureSourceFile("oracle/" + name + ".fls")));
  int section = 0;
  for (std::string line; std::getline(lines, line);) {
    // Each "##" line starts a new section. Lines before the first header are section 0, so only
    // lines between the first and second headers are kept.
    if (line.rfind("##", 0) == 0) {
      ++section;
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::size_t tab = line.find('\t');
    // The type field ends at the first space and the path starts after the first tab, so both must
    // exist with the space first. For example, "r/r * 5-128-1:\tdir/a.txt" gives type "r/r",
    // deleted true and path "dir/a.txt".
    if (section != 1 || space == std::string::npos || tab == std::string::npos || tab < space) continue;
    out.push_back({line.substr(0, space), line.find(" * ") < tab, line.substr(tab + 1)});
  }
  return out;
}

}  // namespace korvane::test
