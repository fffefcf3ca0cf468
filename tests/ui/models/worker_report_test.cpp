// What the wizard says after a scan or a partition search.
#include <gtest/gtest.h>

#include "ui/models/worker_report.h"

namespace korvane::ui {
namespace {

TEST(WorkerReport, FailuresSayWhyAndSkippedSectorsAreCounted) {
  struct Case {
    WorkerKind kind;
    bool failed;
    const char* reason;
    std::uint64_t unreadable;
    const char* text;
  };
  const Case cases[] = {
      {WorkerKind::kScan, false, "", 0, ""},
      {WorkerKind::kScan, true, "the boot sector of the volume cannot be read", 0,
       "The scan failed: the boot sector of the volume cannot be read. The results show what was found before it "
       "stopped."},
      {WorkerKind::kScan, true, "", 0, "The scan failed. The results show what was found before it stopped."},
      {WorkerKind::kScan, false, "", 1, "1 sector could not be read and was skipped."},
      {WorkerKind::kScan, false, "", 12, "12 sectors could not be read and were skipped."},
      {WorkerKind::kPartitionSearch, true, "the disk cannot be read at sector 63.", 3,
       "The search for lost partitions failed: the disk cannot be read at sector 63.\n"
       "3 sectors could not be read and were skipped."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkerReportText(c.kind, c.failed, QString::fromLatin1(c.reason), c.unreadable), QString::fromLatin1(c.text));
  }
}

}  // namespace
}  // namespace korvane::ui
