#include "tests/common/fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvane::test {

std::string FixtureImage(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(KORVANE_FIXTURE_DIR) / (name + ".img");
  return std::filesystem::exists(path) ? path.string() : std::string();
}

std::string FixtureSourceFile(const std::string& relative) {
  return (std::filesystem::path(KORVANE_FIXTURE_SOURCE_DIR) / relative).string();
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace korvane::test
