// DriveListModel: the rows of the drive page as a table of three columns: the row's label with its
// icon, its size, and its description: where the row lies, as the device or image file and the
// partition. Every cell's tooltip says the same in full. The model owns the
// rows; the engine makes them (the drive enumeration, the lost-partition search) and the wizard
// reads the chosen one.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <vector>

#include "engine/core/drive_row.h"

namespace korvane::ui {

// A row's tooltip as plain text: its label and where it lies in full ("C:(FAT32):
// /images/card.img, partition 1, sectors 2048 to 133119"); the label alone when nothing says more.
QString DriveRowToolTipText(const DriveRow& row);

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
