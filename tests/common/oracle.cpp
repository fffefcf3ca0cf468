/*
 * Reads an image's sha256 oracle and decides whether a path found by a scan or written by a
 * recovery names an oracle file. The path rules allow for the '#' that replaces a lost first
 * character and for the rebuilt "DIR n" folder of orphans. Every regular file under a folder is
 * hashed, then matched to oracle entries either by path or, for carved files, by the sector in the
 * name. Both match functions record one problem line per failing file and keep going.
 */
#include "tests/common/oracle.h"

#include <algorithm>
#include <charconv>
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
  // Empty parts are dropped, so leading, trailing and doubled slashes do not count: "/a//b/" gives
  // {a, b}.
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
    // Lines with fewer than six tab-separated fields are skipped. A non-numeric number field makes
    // std::stoull or std::stoll throw out of the call.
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
  // Names match if they are equal, or if they have the same length, the found name starts with '#'
  // and the rest agrees: "#OO.TXT" matches "FOO.TXT".
  return found.size() == written.size() && !found.empty() && found[0] == '#' && found.substr(1) == written.substr(1);
}

bool SameFoundPath(const std::string& found, const OracleFile& file) {
  std::vector<std::string> a = Components(found);
  std::vector<std::string> b = Components(file.path);
  // For an orphan, the found path must start with a "DIR " component. Both first components are
  // then dropped, so "DIR 7/b.txt" matches "lost/b.txt".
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
  // The error_code form means a folder that cannot be opened gives an empty map.
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out[fs::relative(entry.path(), folder).generic_string()] = {bytes.size(), Sha256Hex(bytes)};
  }
  return out;
}

RecoveredMatch MatchRecoveredFiles(const std::map<std::string, WrittenFile>& written,
                                   const std::vector<OracleFile>& files, const std::string& prefix) {
  RecoveredMatch match;
  for (const OracleFile& file : files) {
    // Takes the first written path in map order that starts with the prefix and matches after the
    // prefix is removed. One written file may satisfy several oracle files.
    const auto found = std::find_if(written.begin(), written.end(), [&](const auto& entry) {
      return entry.first.rfind(prefix, 0) == 0 && SameFoundPath(entry.first.substr(prefix.size()), file);
    });
    if (found == written.end()) {
      match.problems.push_back(file.path + ": not recovered");
    } else if (found->second.size != file.size || found->second.sha256 != file.sha256) {
      match.problems.push_back(file.path + ": recovered as " + found->first + " with other bytes (" +
                               std::to_string(found->second.size) + " bytes)");
    } else {
      ++match.matched;
    }
  }
  return match;
}

RecoveredMatch MatchCarvedFiles(const std::map<std::string, WrittenFile>& written,
                                const std::vector<OracleFile>& oracle) {
  RecoveredMatch match;
  for (const auto& [path, file] : written) {
    // When there is no '/', rfind returns npos and npos + 1 wraps to 0, so the whole path is the
    // name.
    const std::string name = path.substr(path.rfind('/') + 1);
    std::uint64_t sector = 0;
    // Only the leading digits are parsed, so "2048.jpg" gives 2048. A name without leading digits
    // is reported.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), sector);
    if (error != std::errc() || end == name.data()) {
      match.problems.push_back(path + ": not named after its first sector");
      continue;
    }
    const auto source = std::find_if(oracle.begin(), oracle.end(), [&](const OracleFile& entry) {
      // Entries with offset -1 never match. The sector is turned into a byte offset with 512-byte
      // sectors.
      return entry.imageOffset >= 0 && static_cast<std::uint64_t>(entry.imageOffset) == sector * 512;
    });
    if (source == oracle.end()) {
      match.problems.push_back(path + ": no oracle file starts at sector " + std::to_string(sector));
    } else if (file.sha256 != source->sha256) {
      match.problems.push_back(path + ": bytes differ from " + source->path);
    } else {
      ++match.matched;
    }
  }
  return match;
}

}  // namespace korvane::test
