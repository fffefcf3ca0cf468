// Paths of the fixture images. Images are committed compressed under tests/fixtures/ and unpacked
// into the build tree by the build; a test whose image is missing is skipped, not failed.
#pragma once

#include <string>

namespace korvane::test {

// The unpacked image "<name>.img", or an empty string when it is not there.
std::string FixtureImage(const std::string& name);
// A file under tests/fixtures/ in the source tree (oracles, manifests, samples).
std::string FixtureSourceFile(const std::string& relative);
// The whole text of a file, or an empty string.
std::string ReadTextFile(const std::string& path);

}  // namespace korvane::test

#define KORVANE_REQUIRE_FIXTURE(var, name)                                  \
  const std::string var = ::korvane::test::FixtureImage(name);              \
  if (var.empty()) GTEST_SKIP() << "fixture image " << (name) << " is missing"
