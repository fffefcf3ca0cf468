// What the recovery progress dialog shows: the status text of a running or finished recovery, and
// one row per handled file saying what became of it.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <cstdint>
#include <vector>

#include "engine/recover/recovery_job.h"

namespace korvane::ui {

struct RecoveryCounts {
  std::uint64_t recovered = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
};

// "<n> files have recovered success!\n" followed by the size of the bytes written.
QString RecoveryStatusText(std::uint64_t files, std::uint64_t bytes);
// The status once the worker has ended: the counts, "All Done!" and how many files were recovered,
// failed and skipped. Every file the job was given has a row, so the three add up to them all, the
// files a job ended early (target full) never reached counted as skipped.
QString RecoveryEndText(std::uint64_t files, std::uint64_t bytes, const RecoveryCounts& counts);
// Why a file could not be written, in a few words.
QString FileDataErrorText(FileDataError error);
// A row of the progress list: the file's path below the target, then what became of it.
QString RecoveredRowText(const RecoveredFile& file);

// The handled files, in the order the job reported them.
class RecoveryRowsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  void Append(std::vector<RecoveredFile> files);
  const RecoveryCounts& Counts() const { return m_counts; }
  const RecoveredFile& File(int row) const { return m_files[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  std::vector<RecoveredFile> m_files;
  RecoveryCounts m_counts;
};

}  // namespace korvane::ui
