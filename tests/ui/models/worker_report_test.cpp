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
  // An empty text means nothing to report. A failure without a reason drops the colon, the sector
  // count picks singular or plural, and skipped sectors after a failure go on a second line. A
  // reason that already ends in a full stop gets no second one.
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

TEST(WorkerReport, AnUnformatScanSaysWhatTheOldVolumeWasRebuiltFromAndWhichFatCopyWasRead) {
  // With no evidence there is nothing to say.
  EXPECT_TRUE(RebuildReportText(RebuildEvidence::kNone, RebuildFatCopy::kNone).isEmpty());
  EXPECT_EQ(RebuildReportText(RebuildEvidence::kMftRecords, RebuildFatCopy::kNone),
            QStringLiteral("The old NTFS volume was rebuilt from the records of its old MFT."));
  struct Case {
    RebuildFatCopy copy;
    const char* says;
  };
  const Case cases[] = {
      {RebuildFatCopy::kFirst, "the first copy of its old FAT"},
      {RebuildFatCopy::kSecond, "the second copy of its old FAT"},
      {RebuildFatCopy::kBoth, "both copies of its old FAT"},
      {RebuildFatCopy::kNeither, "No copy of its old FAT could be read"},
  };
  // Every FAT copy case must start with the same first line and then name which copy, if any, was
  // read.
  for (const Case& c : cases) {
    const QString text = RebuildReportText(RebuildEvidence::kThreeFolders, c.copy);
    EXPECT_TRUE(text.startsWith(QStringLiteral("The old FAT32 volume was rebuilt from three of its old folders.\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(c.says))) << text.toStdString();
  }
}

}  // namespace
}  // namespace korvane::ui
