// The words of the report after a worker.
#include "ui/models/worker_report.h"

#include <QStringList>

namespace korvane::ui {

// Builds at most two lines joined by a newline: a failure sentence, then an unreadable-sector
// count; with no failure and no skipped sectors it returns an empty string. Example: a failed scan
// with reason " disk removed " gives "The scan failed: disk removed. The results show what was
// found before it stopped."
QString WorkerReportText(WorkerKind kind, bool failed, const QString& reason, std::uint64_t unreadableSectors) {
  QStringList lines;
  if (failed) {
    QString line = kind == WorkerKind::kScan ? QStringLiteral("The scan failed") : QStringLiteral("The search for lost partitions failed");
    // Trimmed so that a reason of only spaces counts as no reason and ends the line with a bare
    // full stop.
    const QString why = reason.trimmed();
    if (why.isEmpty()) {
      line += QLatin1Char('.');
    } else {
      line += QStringLiteral(": ") + why;
      // A full stop is added only when the reason does not already end a sentence, so "Device
      // gone!" is not followed by an extra period.
      if (!why.endsWith(QLatin1Char('.')) && !why.endsWith(QLatin1Char('!')) && !why.endsWith(QLatin1Char('?'))) {
        line += QLatin1Char('.');
      }
    }
    // Only a scan leaves partial results to point at; a failed partition search gets no such
    // sentence.
    if (kind == WorkerKind::kScan) line += QStringLiteral(" The results show what was found before it stopped.");
    lines << line;
  }
  // Zero sectors adds no line; one takes the singular wording, any larger count the plural.
  if (unreadableSectors == 1) {
    lines << QStringLiteral("1 sector could not be read and was skipped.");
  } else if (unreadableSectors > 1) {
    lines << QStringLiteral("%1 sectors could not be read and were skipped.").arg(unreadableSectors);
  }
  // With a single line there is no newline.
  return lines.join(QLatin1Char('\n'));
}

// Returns the evidence sentence, then, on a new line, the FAT-copy sentence; kNone evidence
// returns empty whatever the FAT copy is.
QString RebuildReportText(RebuildEvidence evidence, RebuildFatCopy fatCopy) {
  QString from;
  switch (evidence) {
    case RebuildEvidence::kNone:
      return {};
    case RebuildEvidence::kThreeFolders:
      from = QStringLiteral("The old FAT32 volume was rebuilt from three of its old folders.");
      break;
    case RebuildEvidence::kTwoFolders:
      from = QStringLiteral("The old FAT32 volume was rebuilt from two of its old folders.");
      break;
    case RebuildEvidence::kFolderAndBootSector:
      from = QStringLiteral("The old FAT32 volume was rebuilt from one of its old folders and the present boot sector.");
      break;
    case RebuildEvidence::kFolderAndRoot:
      from = QStringLiteral("The old FAT32 volume was rebuilt from one of its old folders and its old root folder.");
      break;
    case RebuildEvidence::kFileContent:
      from = QStringLiteral("The old FAT32 volume was rebuilt from where the content of its old files lies.");
      break;
    case RebuildEvidence::kPresentBootSector:
      from = QStringLiteral("No old folder was found: the old volume was taken to be laid out as the present one.");
      break;
    case RebuildEvidence::kBackupBootSector:
      from = QStringLiteral("The old exFAT volume was rebuilt from its backup boot sector.");
      break;
    case RebuildEvidence::kDirectorySectors:
      from = QStringLiteral("The old exFAT volume was rebuilt from its old folders.");
      break;
    case RebuildEvidence::kMftRecords:
      from = QStringLiteral("The old NTFS volume was rebuilt from the records of its old MFT.");
      break;
  }
  // kNone adds nothing, leaving the evidence sentence alone on a single line.
  switch (fatCopy) {
    case RebuildFatCopy::kNone:
      break;
    case RebuildFatCopy::kFirst:
      from += QStringLiteral("\nIts files are read through the first copy of its old FAT.");
      break;
    case RebuildFatCopy::kSecond:
      from += QStringLiteral("\nIts files are read through the second copy of its old FAT (the first is gone).");
      break;
    case RebuildFatCopy::kBoth:
      from += QStringLiteral("\nIts files are read through both copies of its old FAT, each where the other is gone.");
      break;
    case RebuildFatCopy::kNeither:
      from += QStringLiteral(
          "\nNo copy of its old FAT could be read: each file is read as a deleted one is, from its first cluster over "
          "the free clusters after it, so a fragmented file may not come back whole.");
      break;
  }
  return from;
}

}  // namespace korvane::ui
