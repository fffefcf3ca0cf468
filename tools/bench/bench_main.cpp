// korvane-bench: runs the engine on disk images without the user interface and prints what it found
// in a stable, tab-separated form (documented in the README).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "tools/bench/bench_options.h"
#include "tools/bench/bench_partition.h"
#include "tools/bench/bench_recover.h"
#include "tools/bench/bench_scan.h"
#include "tools/process_memory.h"

namespace korvane::bench {

namespace {

void PrintSummary(const Summary& summary, std::chrono::steady_clock::time_point started) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("summary\titems=%llu\tfiles=%llu\tbytes=%llu\tseconds=%.3f\tpeak_rss_kib=%ld",
              static_cast<unsigned long long>(summary.items), static_cast<unsigned long long>(summary.files),
              static_cast<unsigned long long>(summary.bytes), seconds, tools::PeakKib());
  if (summary.failed != 0) std::printf("\tfailed=%llu", static_cast<unsigned long long>(summary.failed));
  if (summary.skipped != 0) std::printf("\tskipped=%llu", static_cast<unsigned long long>(summary.skipped));
  if (summary.unreadable != 0) std::printf("\tunreadable=%llu", static_cast<unsigned long long>(summary.unreadable));
  if (summary.fatCopy != nullptr) std::printf("\tfat_copy=%s", summary.fatCopy);
  std::printf("\n");
}

void PrintRows(const std::vector<DriveRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::printf("%zu\t%s\t%s\t%s\n", i, rows[i].text.c_str(), rows[i].sizeText.c_str(), rows[i].description.c_str());
  }
}

const char* FatCopyName(RebuildFatCopy copy) {
  switch (copy) {
    case RebuildFatCopy::kFirst:
      return "first";
    case RebuildFatCopy::kSecond:
      return "second";
    case RebuildFatCopy::kBoth:
      return "both";
    case RebuildFatCopy::kNeither:
      return "neither";
    case RebuildFatCopy::kNone:
      break;
  }
  return nullptr;
}

std::uint8_t ScanModeOf(const std::string& mode) {
  if (mode == "undelete") return scan_mode::kUndelete;
  if (mode == "unformat") return scan_mode::kUnformat;
  if (mode == "advance") return scan_mode::kAdvanceScan;
  return scan_mode::kRecoverPartition;
}

int Run(const BenchOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> problems;
  auto platform = platform::CreateLinuxPlatform(options.images, false, &problems);
  if (!platform || !problems.empty()) {
    std::fprintf(stderr, "korvane-bench: cannot open the images: %s\n",
                 problems.empty() ? "unknown error" : problems.front().c_str());
    return 1;
  }
  CKorvaneApp app(*platform);
  // Without a mode the drive list is shown as Recover Partition shows it: every volume and every disk.
  app.m_nScanMode = ScanModeOf(options.mode);
  std::vector<DriveRow> rows;
  if (app.EnumerateDrives(rows) != 0) {
    std::fprintf(stderr, "korvane-bench: building the drive list failed\n");
    return 1;
  }
  // A target on an image being scanned is refused before anything is scanned or written.
  if (!options.recoverDir.empty() && !options.mode.empty()) {
    const int refused = CheckTargetIsElsewhere(app, options);
    if (refused != 0) return refused;
  }
  Summary summary;
  if (options.mode.empty()) {
    PrintRows(rows);
    summary.items = rows.size();
    PrintSummary(summary, started);
    return 0;
  }
  if (options.mode == "partition") {
    // The search adds the rows of the volumes it finds; --row then picks one of them (or a disk).
    const std::size_t before = rows.size();
    const int searched = RunPartitionSearch(app, rows, !options.row.has_value());
    if (searched != 0) return searched;
    summary.unreadable = app.m_nUnreadableSectors.load();
    if (!options.row) {
      summary.items = rows.size() - before;
      PrintSummary(summary, started);
      return 0;
    }
  }
  int result = RunScan(app, rows, options, summary);
  if (app.m_nScanMode == scan_mode::kUnformat) summary.fatCopy = FatCopyName(app.m_nRebuildFatCopy.load());
  if (result == 0 && !options.recoverDir.empty()) {
    // The summary then counts what was recovered, not what was found; the scan's unreadable
    // sectors stay counted.
    Summary recovered;
    recovered.items = summary.items;
    recovered.unreadable = summary.unreadable;
    recovered.fatCopy = summary.fatCopy;
    summary = recovered;
    result = RunRecover(app, options, summary);
  }
  if (result != 0) return result;
  PrintSummary(summary, started);
  // A job that ended before its last file (target full), or that recovered none of its files, has
  // failed, though every file has its line.
  return summary.unfinished ? 1 : 0;
}

}  // namespace

}  // namespace korvane::bench

int main(int argc, char** argv) {
  std::string error;
  const auto options = korvane::bench::ParseBenchOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "korvane-bench: %s\n", error.c_str());
    std::fprintf(stderr,
                 "usage: korvane-bench [--mode undelete|unformat|advance|partition] [--row N] "
                 "[--fs same|fat32|ntfs|exfat] [--cluster BYTES] [--start SECTOR] [--end SECTOR] "
                 "[--list] [--recover DIR] IMAGE...\n");
    return 64;
  }
  return korvane::bench::Run(*options);
}
