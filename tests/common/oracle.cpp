#include "tests/common/oracle.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/common/fixture.h"
#include "tests/common/sha256.h"

namespace korvane::test {

namespace {

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(path);
  for (std::string part; std::getline(in, part, '/');) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

std::vector<OracleFile> ReadOracleFiles(const std::string& fixture) {
  std::vector<OracleFile> out;
  std::istringstream in(ReadTextFile(FixtureSourceFile("oracle/" + fixture + ".sha256")));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.size() < 6) continue;
    OracleFile file;
    file.startSector = std::stoull(fields[0]);
    file.state = fields[1];
    file.size = std::stoull(fields[2]);
    file.sha256 = fields[3];
    file.imageOffset = std::stoll(fields[4]);
    file.path = fields[5].empty() || fields[5][0] != '/' ? fields[5] : fields[5].substr(1);
    out.push_back(std::move(file));
  }
  return out;
}

bool SameFoundName(const std::string& found, const std::string& written) {
  if (found == written) return true;
  return found.size() == written.size() && !found.empty() && found[0] == '#' && found.substr(1) == written.substr(1);
}

bool SameFoundPath(const std::string& found, const OracleFile& file) {
  std::vector<std::string> a = Components(found);
  std::vector<std::string> b = Components(file.path);
  if (file.state == "orphan") {
    if (a.empty() || b.empty() || a.front().rfind("DIR ", 0) != 0) return false;
    a.erase(a.begin());
    b.erase(b.begin());
  }
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameFoundName(a[i], b[i])) return false;
  }
  return true;
}

std::map<std::string, WrittenFile> ReadFolderFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, WrittenFile> out;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out[fs::relative(entry.path(), folder).generic_string()] = {bytes.size(), Sha256Hex(bytes)};
  }
  return out;
}

}  // namespace korvane::test
