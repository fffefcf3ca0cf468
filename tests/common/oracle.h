// The fixtures' file oracle (tests/fixtures/oracle/<name>.sha256: every file written into an image,
// with its state and checksum) and the rules by which a path of the result tree, or of a folder the
// recovery wrote, names one of those files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvane::test {

struct OracleFile {
  std::uint64_t startSector = 0;  // first sector of the volume holding the file
  std::string state;              // live, deleted, orphan, reused, formatted, raw
  std::uint64_t size = 0;
  std::string sha256;
  std::int64_t imageOffset = -1;  // where the whole file stands contiguously in the image, or -1
  std::string path;               // in its volume, without the leading '/'
};

std::vector<OracleFile> ReadOracleFiles(const std::string& fixture);

// A name as the scan shows it: a deleted FAT entry has lost its first character, shown as '#'.
bool SameFoundName(const std::string& found, const std::string& written);
// Whether a path below the top item (or below a recovery's target) is the file the generator
// wrote. An orphan's top folder is gone: the scan names the rebuilt one "DIR n".
bool SameFoundPath(const std::string& found, const OracleFile& file);

struct WrittenFile {
  std::uint64_t size = 0;
  std::string sha256;
};
// Every regular file below a folder, by its path relative to it ('/' between names).
std::map<std::string, WrittenFile> ReadFolderFiles(const std::string& folder);

// How the files a recovery wrote compare with the oracle's: how many oracle files were found with
// their bytes, and one line for each that was missing or different.
struct RecoveredMatch {
  int matched = 0;
  std::vector<std::string> problems;
};
// Each oracle file of `files` is looked for below `prefix` (empty, or ending in '/') in `written`
// by SameFoundPath, and compared by size and checksum.
RecoveredMatch MatchRecoveredFiles(const std::map<std::string, WrittenFile>& written,
                                   const std::vector<OracleFile>& files, const std::string& prefix = {});
// Carved files are named after their first sector ("<sector>.<ext>", anywhere below the folder):
// each is compared with the oracle file that stands contiguously at that sector of the image.
RecoveredMatch MatchCarvedFiles(const std::map<std::string, WrittenFile>& written,
                                const std::vector<OracleFile>& oracle);

}  // namespace korvane::test
