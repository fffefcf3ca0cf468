// Scans a drive row the way the wizard does and prints the result tree.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/app.h"
#include "tools/bench/bench_options.h"

namespace korvane::bench {

struct Summary {
  std::uint64_t items = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  bool unfinished = false;  // the recovery job ended before its last file, or recovered none
  const char* fatCopy = nullptr;  // FAT32 Unformat: the copy of the old FAT the files are read through
};

// Runs the scan of the chosen mode on the chosen row (--row, else the first volume row); prints the
// items when --list is given. 0, or non-zero after one line on stderr.
int RunScan(CKorvaneApp& app, std::vector<DriveRow>& rows, const BenchOptions& options, Summary& summary);

// One line per item below the top item: path, size, status.
void ListResults(CKorvaneApp& app, bool print, Summary& summary);

}  // namespace korvane::bench
