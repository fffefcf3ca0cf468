// The file list model.
#include "ui/models/file_list_model.h"

#include <QFont>
#include <algorithm>
#include <climits>

#include "ui/models/check_model.h"
#include "ui/models/list_texts.h"
#include "ui/widgets/images.h"

namespace korvane::ui {

// Any check change made through CheckModel, from this list or from the tree, reaches these rows
// through ChecksChanged.
FileListModel::FileListModel(ResultTree& tree, CheckModel& checks, QObject* parent)
    : QAbstractTableModel(parent), m_tree(tree), m_checks(checks) {
  connect(&m_checks, &CheckModel::ChecksChanged, this, &FileListModel::OnChecksChanged);
}

// Used only between beginResetModel and endResetModel. It keeps the vectors' capacity; Clear is
// the one that gives it back.
void FileListModel::ResetRows() {
  m_mode = Mode::kEmpty;
  m_folder = kNoItem;
  m_rows.clear();
  m_hits.clear();
  m_hitChecks.clear();
}

// Child folders are gathered first, then files, and all are sorted by name together. An unknown
// folder leaves the model empty. Files are capped at UINT32_MAX because a row keeps its index in
// 32 bits.
void FileListModel::ShowFolder(ItemId folder) {
  beginResetModel();
  ResetRows();
  if (const FolderNode* node = m_tree.Node(folder)) {
    m_mode = Mode::kFolder;
    m_folder = folder;
    const auto& children = m_tree.Children(folder);
    const std::size_t files = std::min<std::size_t>(node->FileCount(), UINT32_MAX);
    m_rows.reserve(children.size() + files);
    for (ItemId child : children) {
      // Only children with a node get a row, so every folder row names a node of the tree.
      if (m_tree.Node(child) != nullptr) m_rows.push_back({child, RowKind::kFolder});
    }
    // Anything in a folder's list that is not a file keeps its place (its bit) but is not listed.
    for (std::size_t i = 0; i < files; ++i) {
      // A file row's index is the file's place in the folder's list, which is also its bit in the
      // check model.
      if ((*node->files)[i].kind == item_kind::kFile) m_rows.push_back({static_cast<std::uint32_t>(i), RowKind::kFile});
    }
    SortRows();
  }
  endResetModel();
}

// The hits are owned here with their own checks, one byte per hit, all unchecked at first; they
// are not in the tree. The list is cut to UINT32_MAX hits to match the 32-bit row index. An empty
// list gives the empty mode.
void FileListModel::ShowHits(std::vector<FoundItem> hits) {
  beginResetModel();
  ResetRows();
  m_hits = std::move(hits);
  if (m_hits.size() > UINT32_MAX) m_hits.resize(UINT32_MAX);
  m_hitChecks.assign(m_hits.size(), 0);
  m_mode = m_hits.empty() ? Mode::kEmpty : Mode::kHits;
  m_rows.reserve(m_hits.size());
  for (std::size_t i = 0; i < m_hits.size(); ++i) m_rows.push_back({static_cast<std::uint32_t>(i), RowKind::kHit});
  SortRows();
  endResetModel();
}

// Unlike ResetRows alone, this also gives the rows' and hits' memory back.
void FileListModel::Clear() {
  beginResetModel();
  ResetRows();
  m_rows.shrink_to_fit();
  m_hits.shrink_to_fit();
  endResetModel();
}

// Each call looks the item up again through the tree, so a node that has gone, or a file index
// past the count, gives null.
const FoundItem* FileListModel::RowItem(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return nullptr;
  const Row& r = m_rows[static_cast<std::size_t>(row)];
  switch (r.kind) {
    case RowKind::kFolder: {
      const FolderNode* node = m_tree.Node(r.index);
      return node == nullptr ? nullptr : &node->item;
    }
    case RowKind::kFile: {
      const FolderNode* node = m_tree.Node(m_folder);
      return node == nullptr || r.index >= node->FileCount() ? nullptr : &(*node->files)[r.index];
    }
    case RowKind::kHit:
      return r.index < m_hits.size() ? &m_hits[r.index] : nullptr;
  }
  return nullptr;
}

// Only folder rows name a folder; file and hit rows give kNoItem.
ItemId FileListModel::RowFolder(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return kNoItem;
  const Row& r = m_rows[static_cast<std::size_t>(row)];
  return r.kind == RowKind::kFolder ? r.index : kNoItem;
}

// Tests the item's own kind, so a hit row counts only when the hit is a file.
bool FileListModel::IsFileRow(int row) const {
  const FoundItem* item = RowItem(row);
  return item != nullptr && item->kind == item_kind::kFile;
}

// The sort is stable, so rows of equal name keep their order. In a folder, a folder keeps its
// place before a file of the same name; among hits, the order they were found in is kept.
void FileListModel::SortRows() {
  const auto nameOf = [this](const Row& row) -> const std::string& {
    static const std::string kEmpty;
    switch (row.kind) {
      case RowKind::kFolder:
        return m_tree.Node(row.index)->item.name;
      case RowKind::kFile:
        return (*m_tree.Node(m_folder)->files)[row.index].name;
      case RowKind::kHit:
        return m_hits[row.index].name;
    }
    return kEmpty;
  };
  std::stable_sort(m_rows.begin(), m_rows.end(),
                   [&](const Row& a, const Row& b) { return SiblingNameLess(nameOf(a), nameOf(b)); });
}

// Folder and file rows read the tree through the check model; hit rows read the model's own bytes.
bool FileListModel::RowChecked(const Row& row) const {
  switch (row.kind) {
    case RowKind::kFolder:
      return m_checks.IsFolderChecked(row.index);
    case RowKind::kFile:
      return m_checks.IsFileChecked(m_folder, row.index);
    case RowKind::kHit:
      return row.index < m_hitChecks.size() && m_hitChecks[row.index] != 0;
  }
  return false;
}

// The copies come in hit order, not in the sorted order of the rows.
std::vector<FoundItem> FileListModel::CheckedHits() const {
  std::vector<FoundItem> checked;
  for (std::size_t i = 0; i < m_hits.size(); ++i) {
    if (m_hitChecks[i] != 0) checked.push_back(m_hits[i]);
  }
  return checked;
}

// The sum and the largest size come from one pass over the checked hits. Checked sizes 5 and 12
// give 17, with 12 as the largest. `largest` may be null.
std::uint64_t FileListModel::CheckedHitTotals(std::uint64_t* largest) const {
  std::uint64_t total = 0;
  std::uint64_t biggest = 0;
  for (std::size_t i = 0; i < m_hits.size(); ++i) {
    if (m_hitChecks[i] == 0) continue;
    total += m_hits[i].size;
    biggest = std::max(biggest, m_hits[i].size);
  }
  if (largest != nullptr) *largest = biggest;
  return total;
}

// For hits, the rows are refreshed here. For a folder, the change goes through the check model,
// and the refresh comes back through OnChecksChanged. In the empty mode nothing happens.
void FileListModel::SetAllChecked(bool checked) {
  if (m_mode == Mode::kHits) {
    std::fill(m_hitChecks.begin(), m_hitChecks.end(), checked ? 1 : 0);
    if (!m_rows.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
  } else if (m_mode == Mode::kFolder) {
    m_checks.SetListingChecked(m_folder, checked);  // the rows follow through ChecksChanged
  }
}

// Which folders changed is not used: the check column of every row is refreshed, since file bits
// and folder boxes of this listing may both have changed. Hits are not in the tree, so their mode
// is left alone.
void FileListModel::OnChecksChanged() {
  if (m_mode != Mode::kFolder || m_rows.empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  // Capped at INT_MAX because Qt counts rows in an int.
  return parent.isValid() ? 0 : static_cast<int>(std::min<std::size_t>(m_rows.size(), INT_MAX));
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

// One icon per name, loaded on first use and cached after that.
QIcon FileListModel::Icon(const QString& name) const {
  auto it = m_icons.constFind(name);
  if (it == m_icons.constEnd()) it = m_icons.insert(name, images::ListIcon(name));
  return *it;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  // RowItem checks the row's range, so `m_rows` below is indexed only for a row that exists.
  const FoundItem* item = index.isValid() ? RowItem(index.row()) : nullptr;
  if (item == nullptr) return {};
  const Row& row = m_rows[static_cast<std::size_t>(index.row())];
  // Hits count as files here, so they show a size and a date.
  const bool isFile = row.kind != RowKind::kFolder;
  // Copied as stored: compressed or encrypted on the disk, so the copy will not read as the file.
  const bool stored = isFile && (item->flags & item_flag::kStoredTransformed) != 0;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kNameColumn:
          return DisplayName(item->name);
        case kSizeColumn:
          return isFile ? SizeText(item->size) : QString();
        case kDateColumn:
          return isFile ? DateText(*item) : QString();
        default:
          return {};
      }
    case Qt::DecorationRole:
      return index.column() == kNameColumn ? QVariant(Icon(IconName(*item))) : QVariant();
    case Qt::CheckStateRole:
      if (index.column() != kNameColumn) return {};
      // Only the name column carries a box.
      return RowChecked(row) ? Qt::Checked : Qt::Unchecked;
    case Qt::FontRole:
      if (stored) {
        QFont font;
        font.setItalic(true);
        return font;
      }
      return {};
    case Qt::ToolTipRole:
      if (stored) return QStringLiteral("Compressed or encrypted on the disk: it is recovered as stored, not as the file reads.");
      return {};
    default:
      return {};
  }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only the check state of the name column can be set.
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != kNameColumn) return false;
  if (static_cast<std::size_t>(index.row()) >= m_rows.size()) return false;
  const Row& row = m_rows[static_cast<std::size_t>(index.row())];
  // Any value other than Qt::Checked, a partial state included, unchecks.
  const bool checked = value.toInt() == Qt::Checked;
  switch (row.kind) {
    case RowKind::kFolder:
      // Folder and file rows refresh through ChecksChanged; only hit rows signal the change
      // themselves.
      m_checks.SetFolderChecked(row.index, checked);
      break;
    case RowKind::kFile:
      m_checks.SetFileChecked(m_folder, row.index, checked);
      break;
    case RowKind::kHit:
      if (row.index >= m_hitChecks.size()) return false;
      m_hitChecks[row.index] = checked ? 1 : 0;
      emit dataChanged(index, index, {Qt::CheckStateRole});
      break;
  }
  return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  // A row whose item cannot be found gets no flags, so it can be neither selected nor checked.
  if (!index.isValid() || RowItem(index.row()) == nullptr) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == kNameColumn) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kNameColumn:
      return QStringLiteral("File Name");
    case kSizeColumn:
      return QStringLiteral("File Size");
    case kDateColumn:
      return QStringLiteral("Last Modify Time");
    default:
      return {};
  }
}

// An estimate: the rows' and the hit checks' capacity, plus each hit with its name's capacity. The
// tree's items are not counted.
std::size_t FileListModel::MemoryBytes() const {
  std::size_t bytes = m_rows.capacity() * sizeof(Row) + m_hitChecks.capacity();
  for (const FoundItem& hit : m_hits) bytes += sizeof(FoundItem) + hit.name.capacity();
  return bytes;
}

}  // namespace korvane::ui
