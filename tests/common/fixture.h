// Paths of the fixture images. Images are committed compressed under tests/fixtures/ and unpacked
// into the build tree by the build; a test whose image is missing is skipped, not failed.
#pragma once

#include <string>
#include <vector>

namespace korvane::test {

// The unpacked image "<name>.img", or an empty string when it is not there.
std::string FixtureImage(const std::string& name);
// A file under tests/fixtures/ in the source tree (oracles, manifests, samples).
std::string FixtureSourceFile(const std::string& relative);
// The whole text of a file, or an empty string.
std::string ReadTextFile(const std::string& path);

// One line of an image's `fls -r -p` oracle: the type field ("r/r", "d/d", "-/r", ...), whether it is
// marked deleted ("*"), and the path.
struct FlsLine {
  std::string type;
  bool deleted = false;
  std::string path;
};
// The lines of the first listing (the first volume's `fls -r -p`) of oracle/<name>.fls.
std::vector<FlsLine> ReadFlsListing(const std::string& name);

}  // namespace korvane::test

#define KORVANE_REQUIRE_FIXTURE(var, name)                                  \
  const std::string var = ::korvane::test::FixtureImage(name);              \
  if (var.empty()) GTEST_SKIP() << "fixture image " << (name) << " is missing"
