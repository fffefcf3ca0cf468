// DriveListModel: the rows of the drive page as a table of three columns: the row's label with its
// icon, its size, and its description (whole disks repeat their label there). The model owns the
// rows; the engine makes them (the drive enumeration, the lost-partition search) and the wizard
// reads the chosen one.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <vector>

#include "engine/drives/drive_row.h"

namespace korvane::ui {

class DriveListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kName = 0, kSize = 1, kDescription = 2, kColumnCount = 3 };

  explicit DriveListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The column headings: "File Name", "Partition Size", "Partition Describle".
  static QString Heading(int column);

  const std::vector<DriveRow>& Rows() const { return m_rows; }
  // The row at `row`, or null.
  DriveRow* Row(int row);
  // Adds rows at the end; the selection of the rows already there stays.
  void AppendRows(std::vector<DriveRow> rows);
  // Removes every row.
  void Clear();

 private:
  std::vector<DriveRow> m_rows;
  QIcon m_volumeIcon;
  QIcon m_diskIcon;
};

}  // namespace korvane::ui
