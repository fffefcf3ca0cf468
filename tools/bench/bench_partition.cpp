/*
 * Runs the lost-partition search on the first whole-disk row by calling the app's search procedure
 * directly on this thread, after setting the scan mode and worker state the wizard would set. The
 * search appends the rows it finds to the same vector, so every row from the old size onward is
 * new, and each is printed with its partition's first sector, sector count and kind.
 */
#include "tools/bench/bench_partition.h"

#include <cstdio>
#include <string>

namespace korvane::bench {

namespace {

const char* KindText(std::uint8_t kind) {
  if (kind == fs_kind::kNtfs) return "ntfs";
  if (kind == fs_kind::kExfat) return "exfat";
  if (IsFat32Kind(kind)) return "fat32";
  return "unknown";
}

}  // namespace

int RunPartitionSearch(CKorvaneApp& app, std::vector<DriveRow>& rows, bool print) {
  // rows.size() stands for "no whole-disk row found".
  std::size_t diskRow = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].wholeDisk) {
      diskRow = i;
      break;
    }
  }
  if (diskRow == rows.size()) {
    std::fprintf(stderr, "korvane-bench: partition search: no whole-disk row in the drive list\n");
    return 1;
  }
  const std::size_t before = rows.size();
  // The worker procedure, run on this thread: it needs the worker state the wizard would have set.
  app.m_nScanMode = scan_mode::kRecoverPartition;
  app.m_nWorkerState = worker_state::kRunning;
  const std::int32_t added = app.PartitionSearchThreadProc(&rows, static_cast<int>(diskRow));
  if (added < 0) {
    const std::string reason = app.FailureReason();
    std::fprintf(stderr, "korvane-bench: partition search of row %zu (%s) failed%s%s\n", diskRow,
                 rows[diskRow].text.c_str(), reason.empty() ? "" : ": ", reason.c_str());
    return 1;
  }
  // With print false the loop body never runs and the new rows are left for the caller.
  for (std::size_t i = before; print && i < rows.size(); ++i) {
    const PartitionEntry& entry = rows[i].volume.partition;
    std::printf("%zu\t%s\t%llu\t%llu\t%s\n", i, rows[i].text.c_str(),
                static_cast<unsigned long long>(entry.firstSector), static_cast<unsigned long long>(entry.sectorCount),
                KindText(entry.type));
  }
  return 0;
}

}  // namespace korvane::bench
