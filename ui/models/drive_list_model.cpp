// The drive rows as a table.
#include "ui/models/drive_list_model.h"

#include <QBrush>
#include <QColor>
#include <iterator>

#include "ui/models/list_texts.h"
#include "ui/widgets/images.h"
#include "ui/widgets/theme.h"

namespace korvane::ui {

// The location is preferred to the description. The label stands alone when neither is set or when
// it equals the label. A label "C:(FAT32)" with location "/images/card.img, partition 1" gives
// "C:(FAT32): /images/card.img, partition 1".
QString DriveRowToolTipText(const DriveRow& row) {
  const std::string& where = !row.location.empty() ? row.location : row.description;
  if (where.empty() || where == row.text) return DisplayName(row.text);
  return DisplayName(row.text) + QStringLiteral(": ") + DisplayName(where);
}

// Both icons are loaded once here and shared by every row.
DriveListModel::DriveListModel(QObject* parent)
    : QAbstractTableModel(parent),
      m_volumeIcon(images::ListIcon(QStringLiteral("drive"))),
      m_diskIcon(images::ListIcon(QStringLiteral("disk"))) {}

// A flat table: any valid parent has no rows under it.
int DriveListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int DriveListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant DriveListModel::data(const QModelIndex& index, int role) const {
  // Indexes outside the rows give an empty value for every role.
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= m_rows.size()) return {};
  const DriveRow& row = m_rows[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kName:
          return DisplayName(row.text);
        case kSize:
          return QString::fromStdString(row.sizeText);
        case kDescription:
          return DisplayName(row.description);
        default:
          return {};
      }
    case Qt::ToolTipRole:
      // Every column of a row gives the same tooltip.
      return PlainToolTip(DriveRowToolTipText(row));
    case Qt::DecorationRole:
      // A whole disk gets the disk icon; any other row gets the drive icon.
      if (index.column() == kName) return row.wholeDisk ? m_diskIcon : m_volumeIcon;
      return {};
    case Qt::BackgroundRole:
      // The rows' own background, grey on the list's light blue.
      return QBrush(QColor(theme::kDialogBackground));
    default:
      return {};
  }
}

// Only the horizontal headings have text; the vertical header gets nothing.
QVariant DriveListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return Heading(section);
}

QString DriveListModel::Heading(int column) {
  switch (column) {
    case kName:
      return QStringLiteral("File Name");
    case kSize:
      return QStringLiteral("Partition Size");
    case kDescription:
      return QStringLiteral("Partition Describle");
    default:
      return QString();
  }
}

// The pointer points into the vector, so it holds only until the next AppendRows or Clear.
DriveRow* DriveListModel::Row(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return nullptr;
  return &m_rows[static_cast<std::size_t>(row)];
}

// An empty batch returns early, since an insert whose last row comes before its first is not
// allowed. With 3 rows and 2 new ones, rows 3 to 4 are announced, then the new rows are moved in.
void DriveListModel::AppendRows(std::vector<DriveRow> rows) {
  if (rows.empty()) return;
  const int first = static_cast<int>(m_rows.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  endInsertRows();
}

// A model reset, so attached views drop their selection and current index.
void DriveListModel::Clear() {
  beginResetModel();
  m_rows.clear();
  endResetModel();
}

}  // namespace korvane::ui
