/*
 * Turns the outcome of a recovery into the texts and rows of the progress dialog. The free
 * functions build the running status, the end summary and one line per file. FileDataErrorText
 * supplies the reason that ReasonText appends to failed or skipped rows. RecoveryRowsModel keeps
 * the handled files in the order Append receives them. It tallies recovered, failed and skipped
 * counts in the same pass that stores each file, so Counts changes only together with the rows.
 * data renders each row through RecoveredRowText and colours the failures.
 */
#include "ui/models/recovery_progress.h"

#include <QBrush>
#include <QColor>

#include "engine/core/app.h"
#include "ui/models/list_texts.h"

namespace korvane::ui {

QString RecoveryStatusText(std::uint64_t files, std::uint64_t bytes) {
  // The size text follows the newline directly; for example 3 files gives "3 files have recovered
  // success!\n" and then whatever SizeText makes of the byte count.
  return QStringLiteral("%1 files have recovered success!\n").arg(files) + SizeText(bytes);
}

QString RecoveryEndText(std::uint64_t files, std::uint64_t bytes, const RecoveryCounts& counts) {
  // Repeats the running status, then adds the done line and the three tallies on one line, for
  // example "5 recovered, 1 failed, 2 skipped".
  return RecoveryStatusText(files, bytes) + QStringLiteral("\nAll Done!\n") +
         QStringLiteral("%1 recovered, %2 failed, %3 skipped").arg(counts.recovered).arg(counts.failed).arg(counts.skipped);
}

QString FileDataErrorText(FileDataError error) {
  // kNone maps to an empty string, which ReasonText reads as "no reason" and leaves out of the
  // row.
  switch (error) {
    case FileDataError::kNone:
      return {};
    case FileDataError::kRefused:
      return QStringLiteral("its data cannot be read from this volume");
    case FileDataError::kReadFailed:
      return QStringLiteral("the disk could not be read");
    case FileDataError::kWriteFailed:
      return QStringLiteral("the target folder could not be written");
    case FileDataError::kNoSpace:
      return QStringLiteral("the target disk is full");
    case FileDataError::kBrokenChain:
      return QStringLiteral("its data ends before its size");
    case FileDataError::kPastDeviceEnd:
      return QStringLiteral("it runs past the end of the disk; the bytes before the end were recovered");
    case FileDataError::kOtherLayout:
      return QStringLiteral("it was written before the volume was formatted again with another layout; Unformat finds it");
    case FileDataError::kUnprovenLayout:
      return QStringLiteral("nothing on the disk confirms where the old volume kept its clusters, so its data is not read");
    case FileDataError::kOverwritten:
      return QStringLiteral("another file has been written over part of it since it was deleted; the rest was recovered");
    case FileDataError::kStopped:
      return QStringLiteral("the recovery was stopped");
    case FileDataError::kNameTaken:
      return QStringLiteral("another file or folder has its name in the target folder");
    case FileDataError::kNameRefused:
      return QStringLiteral("the target's file system does not allow its name");
    case FileDataError::kNoFolder:
      return QStringLiteral("its folder could not be created in the target folder");
    case FileDataError::kNotWritable:
      return QStringLiteral("the target folder may not be written to");
  }
  // Reached only for a value outside the listed enumerators; it yields no reason rather than text.
  return {};
}

namespace {

// ": <why>" when there is a reason.
QString ReasonText(FileDataError error) {
  const QString reason = FileDataErrorText(error);
  return reason.isEmpty() ? QString() : QStringLiteral(": ") + reason;
}

}  // namespace

// The path, two spaces, then the outcome. For example, a failed file with kBrokenChain and keptAs
// "a (1).txt" reads "path  failed: its data ends before its size (its readable bytes are in a
// (1).txt)".
QString RecoveredRowText(const RecoveredFile& file) {
  const QString path = QString::fromStdString(file.path);
  switch (file.status) {
    case RecoveredStatus::kRecovered:
      // storedTransformed makes the row say the bytes were copied in their stored form rather than
      // as plain content.
      return path + (file.storedTransformed ? QStringLiteral("  recovered, copied as stored (compressed or encrypted)")
                                            : QStringLiteral("  recovered"));
    case RecoveredStatus::kFailed:
      // What could be read of it was kept, maybe under another name: the user is told where.
      return path + QStringLiteral("  failed") + ReasonText(file.error) +
             (file.keptAs.empty() ? QString()
                                  : QStringLiteral(" (its readable bytes are in %1)").arg(QString::fromStdString(file.keptAs)));
    case RecoveredStatus::kSkipped:
      // Skipped by the user's answer (no reason), or because the job ended before the file.
      return path + QStringLiteral("  skipped") + ReasonText(file.error);
  }
  // Fallback for a status outside the three cases: the bare path.
  return path;
}

void RecoveryRowsModel::Append(std::vector<RecoveredFile> files) {
  // An empty batch returns before beginInsertRows, whose last row would otherwise be less than its
  // first.
  if (files.empty()) return;
  // New rows go after the existing ones: with 10 stored and 3 appended, rows 10 to 12 are
  // announced.
  const int first = static_cast<int>(m_files.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(files.size()) - 1);
  // Each file is counted and moved in within the same loop, so the tallies match the stored rows
  // and the caller's vector is consumed.
  for (RecoveredFile& file : files) {
    switch (file.status) {
      case RecoveredStatus::kRecovered:
        ++m_counts.recovered;
        break;
      case RecoveredStatus::kFailed:
        ++m_counts.failed;
        break;
      case RecoveredStatus::kSkipped:
        ++m_counts.skipped;
        break;
    }
    m_files.push_back(std::move(file));
  }
  endInsertRows();
}

int RecoveryRowsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has children.
  return parent.isValid() ? 0 : static_cast<int>(m_files.size());
}

QVariant RecoveryRowsModel::data(const QModelIndex& index, int role) const {
  // Rejects stale or foreign rows before File indexes the vector without a bounds check.
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const RecoveredFile& file = File(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return RecoveredRowText(file);
    case Qt::ToolTipRole:
      // The tooltip carries the same text as the row, passed through PlainToolTip.
      return PlainToolTip(RecoveredRowText(file));
    case Qt::ForegroundRole:
      // Failures stand out; everything else keeps the list's own colour.
      if (file.status == RecoveredStatus::kFailed) return QBrush(QColor(176, 0, 32));
      return {};
    default:
      return {};
  }
}

}  // namespace korvane::ui
