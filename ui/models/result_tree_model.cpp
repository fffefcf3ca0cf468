// The folder tree model.
#include "ui/models/result_tree_model.h"

#include <algorithm>

#include "ui/models/check_model.h"
#include "ui/models/list_texts.h"
#include "ui/widgets/images.h"

namespace korvane::ui {

ResultTreeModel::ResultTreeModel(ResultTree& tree, CheckModel& checks, QObject* parent)
    : QAbstractItemModel(parent), m_tree(tree), m_checks(checks) {
  // Each folder list the check model reports becomes dataChanged signals for the rows that are
  // shown.
  connect(&m_checks, &CheckModel::ChecksChanged, this, &ResultTreeModel::OnChecksChanged);
}

// A full reset, because views may hold indexes and row counts from before; after it every query
// reads the tree afresh.
void ResultTreeModel::Attach() {
  beginResetModel();
  m_attached = true;
  endResetModel();
}

// Resetting before the tree is released makes views drop their indexes; while detached, index,
// rowCount and Item report nothing.
void ResultTreeModel::Detach() {
  beginResetModel();
  m_attached = false;
  endResetModel();
}

ItemId ResultTreeModel::Item(const QModelIndex& index) const {
  // The internal id of each index is the ItemId that createIndex stored; a detached model treats
  // every index as no item.
  return index.isValid() && m_attached ? static_cast<ItemId>(index.internalId()) : kNoItem;
}

int ResultTreeModel::RowOf(ItemId item) const {
  // The root has no parent, so it and unknown items get -1.
  const ItemId parent = m_tree.Parent(item);
  const FolderNode* node = m_tree.Node(item);
  if (parent == kNoItem || node == nullptr) return -1;
  const auto& siblings = m_tree.Children(parent);
  const std::string& name = node->item.name;
  // Halving over the siblings' order: name by SiblingNameLess, then id. Example: siblings a, b, b
  // with ids 4, 7, 9; searching for id 9 named b, id 4 sorts before by name and id 7 ties on name
  // but is smaller, so the search stops at position 2.
  const auto it = std::lower_bound(siblings.begin(), siblings.end(), item, [&](ItemId a, ItemId b) {
    const std::string& nameA = m_tree.Node(a)->item.name;
    if (SiblingNameLess(nameA, name)) return true;
    if (SiblingNameLess(name, nameA)) return false;
    return a < b;
  });
  if (it != siblings.end() && *it == item) return static_cast<int>(it - siblings.begin());
  // When the siblings are not in that order the halving can miss; a linear scan still finds the
  // row.
  const auto found = std::find(siblings.begin(), siblings.end(), item);
  return found == siblings.end() ? -1 : static_cast<int>(found - siblings.begin());
}

QModelIndex ResultTreeModel::IndexOf(ItemId item) const {
  // The root is the view's invisible top, so it maps to the invalid index, as Qt expects.
  if (!m_attached || item == kNoItem || item == m_tree.Root() || m_tree.Node(item) == nullptr) return {};
  const int row = RowOf(item);
  return row < 0 ? QModelIndex() : createIndex(row, 0, static_cast<quintptr>(item));
}

QModelIndex ResultTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (!m_attached || column != 0 || row < 0) return {};
  // An invalid parent means the top level: the tree root's children.
  const ItemId parentItem = parent.isValid() ? Item(parent) : m_tree.Root();
  const auto& children = m_tree.Children(parentItem);
  if (static_cast<std::size_t>(row) >= children.size()) return {};
  return createIndex(row, 0, static_cast<quintptr>(children[static_cast<std::size_t>(row)]));
}

QModelIndex ResultTreeModel::parent(const QModelIndex& child) const {
  const ItemId item = Item(child);
  if (item == kNoItem) return {};
  // A top-level item's parent is the root, which IndexOf turns into an invalid index.
  return IndexOf(m_tree.Parent(item));
}

int ResultTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children.
  if (!m_attached || parent.column() > 0) return 0;
  const ItemId parentItem = parent.isValid() ? Item(parent) : m_tree.Root();
  // Clamped so that a huge child list cannot overflow the int Qt uses for rows.
  return static_cast<int>(std::min<std::size_t>(m_tree.Children(parentItem).size(), INT_MAX));
}

int ResultTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool ResultTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QIcon ResultTreeModel::Icon(const QString& name) const {
  // Icons are cached by name so that each is made once; the hash is mutable because data is const.
  auto it = m_icons.constFind(name);
  if (it == m_icons.constEnd()) it = m_icons.insert(name, images::ListIcon(name));
  return *it;
}

QVariant ResultTreeModel::data(const QModelIndex& index, int role) const {
  const FolderNode* node = m_tree.Node(Item(index));
  if (node == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      return DisplayName(node->item.name);
    case Qt::DecorationRole:
      return Icon(IconName(node->item));
    case Qt::CheckStateRole:
      // The folder's own flag, with no partial state derived from its children.
      return node->itemChecked ? Qt::Checked : Qt::Unchecked;
    default:
      return {};
  }
}

bool ResultTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  const ItemId item = Item(index);
  if (role != Qt::CheckStateRole || m_tree.Node(item) == nullptr) return false;
  // The check model sets the flag; repainting comes through OnChecksChanged when ChecksChanged is
  // emitted.
  m_checks.SetFolderChecked(item, value.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags ResultTreeModel::flags(const QModelIndex& index) const {
  if (Item(index) == kNoItem) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void ResultTreeModel::OnChecksChanged(const std::vector<ItemId>& folders) {
  if (!m_attached || folders.empty()) return;
  // One signal per run of siblings: a whole checked subtree costs a signal per folder that has
  // children, not one per folder.
  struct Changed {
    ItemId parent;
    int row;
  };
  std::vector<Changed> rows;
  rows.reserve(folders.size());
  for (ItemId folder : folders) {
    // Folders without a row, such as the root or items not found among their siblings, are
    // dropped.
    const int row = RowOf(folder);
    if (row >= 0) rows.push_back({m_tree.Parent(folder), row});
  }
  // Sorting by parent and then by row puts each parent's changed rows next to each other.
  std::sort(rows.begin(), rows.end(), [](const Changed& a, const Changed& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.row < b.row;
  });
  const QList<int> roles{Qt::CheckStateRole};
  for (std::size_t i = 0; i < rows.size();) {
    // j moves to the last entry with the same parent. The signal covers the lowest through the
    // highest changed row, so unchanged rows between them are repainted too; for example, rows 2,
    // 5 and 9 under one parent give one signal for rows 2 to 9.
    std::size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1].parent == rows[i].parent) ++j;
    const QModelIndex parentIndex = IndexOf(rows[i].parent);
    // Top-level rows have an invalid parent index by design; any other parent must itself be shown
    // to be signalled.
    if (rows[i].parent == m_tree.Root() || parentIndex.isValid()) {
      emit dataChanged(index(rows[i].row, 0, parentIndex), index(rows[j].row, 0, parentIndex), roles);
    }
    i = j + 1;
  }
}

}  // namespace korvane::ui
