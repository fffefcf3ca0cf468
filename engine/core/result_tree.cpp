// The result tree's storage and sibling order.
#include "engine/core/result_tree.h"

#include <algorithm>

namespace korvane {

namespace {

// Only 'A'..'Z' are lowered, by adding 32; bytes 0x80 and above are left as they are, so non-ASCII
// letters compare by their raw byte value.
unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Children returns a reference, so an unknown item needs a list that outlives the call; this
// static empty one serves every such lookup.
const std::vector<ItemId> kNoChildren;

}  // namespace

// Folded bytes decide first, so "abc" sorts before "ABD" because c < d.
bool SiblingNameLess(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char y = FoldAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  // With an equal folded prefix the shorter name comes first, so "ab" sorts before "ABC".
  if (a.size() != b.size()) return a.size() < b.size();
  // Only names that differ in case alone reach here, and the raw bytes order them: "ABC" before
  // "abc", since 0x41 < 0x61.
  return a < b;
}

// A bit past the end of checks reads as unchecked, so a node whose vector never grew reports every
// file unchecked. File 10 is byte 1, bit 2.
bool FolderNode::IsChecked(std::size_t file) const {
  const std::size_t byte = file / 8;
  return byte < checks.size() && (checks[byte] >> (file % 8) & 1) != 0;
}

void FolderNode::SetChecked(std::size_t file, bool checked) {
  // Indices at or past FileCount are ignored. The vector grows once to cover every file, and new
  // bytes are zero: 9 files need 2 bytes.
  if (file >= FileCount()) return;
  const std::size_t byte = file / 8;
  if (checks.size() <= byte) checks.resize((FileCount() + 7) / 8, 0);
  const auto bit = static_cast<std::uint8_t>(1u << (file % 8));
  if (checked) {
    checks[byte] |= bit;
  } else {
    checks[byte] &= static_cast<std::uint8_t>(~bit);
  }
}

// The root entry has no FolderNode and no parent; every later item hangs below it.
ResultTree::ResultTree() { m_entries.emplace(kRootId, Entry{}); }

const ResultTree::Entry* ResultTree::Find(ItemId item) const {
  const auto it = m_entries.find(item);
  return it == m_entries.end() ? nullptr : &it->second;
}

ResultTree::Entry* ResultTree::Find(ItemId item) {
  const auto it = m_entries.find(item);
  return it == m_entries.end() ? nullptr : &it->second;
}

// A missing parent or a null node yields kNoItem without using up an id. Ids come from a counter
// that only grows, and the id is written into the node before it is placed.
ItemId ResultTree::Insert(ItemId parent, std::unique_ptr<FolderNode> node) {
  Entry* parentEntry = Find(parent);
  if (parentEntry == nullptr || !node) return kNoItem;
  const ItemId id = m_nextId++;
  node->item.item = id;
  const std::string& name = node->item.name;
  // After every sibling that does not sort after it: equal names keep their insertion order.
  auto& siblings = parentEntry->children;
  // upper_bound relies on siblings already being sorted. Dereferencing Find(other)->node holds
  // because children are added only here, and a null node is rejected above.
  const auto at = std::upper_bound(siblings.begin(), siblings.end(), name, [this](const std::string& n, ItemId other) {
    return SiblingNameLess(n, Find(other)->node->item.name);
  });
  siblings.insert(at, id);
  // `name` still points into the node, so the sorted place is found before the node is moved into
  // the entry.
  Entry entry;
  entry.node = std::move(node);
  entry.parent = parent;
  m_entries.emplace(id, std::move(entry));
  return id;
}

// Deleting the root empties the tree but keeps the root itself. An unknown id does nothing. The
// item is unlinked from its parent's list before its subtree is erased.
void ResultTree::Delete(ItemId item) {
  if (item == kRootId) {
    Clear();
    return;
  }
  Entry* entry = Find(item);
  if (entry == nullptr) return;
  if (Entry* parent = Find(entry->parent)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
  }
  // Iteratively, so a deep tree cannot exhaust the stack.
  std::vector<ItemId> pending{item};
  while (!pending.empty()) {
    const ItemId current = pending.back();
    pending.pop_back();
    auto it = m_entries.find(current);
    // An id already erased is skipped.
    if (it == m_entries.end()) continue;
    // The children are copied onto the stack before erase, because erase destroys the entry's own
    // list.
    pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
    m_entries.erase(it);
  }
}

// m_nextId is not reset, so ids stay unique across clears.
void ResultTree::Clear() {
  m_entries.clear();
  m_entries.emplace(kRootId, Entry{});
}

FolderNode* ResultTree::Node(ItemId item) {
  Entry* entry = Find(item);
  return entry == nullptr ? nullptr : entry->node.get();
}

const FolderNode* ResultTree::Node(ItemId item) const {
  const Entry* entry = Find(item);
  return entry == nullptr ? nullptr : entry->node.get();
}

ItemId ResultTree::Parent(ItemId item) const {
  const Entry* entry = Find(item);
  return entry == nullptr ? kNoItem : entry->parent;
}

// The reference points into the map and stays valid until that entry is deleted or the tree is
// cleared.
const std::vector<ItemId>& ResultTree::Children(ItemId item) const {
  const Entry* entry = Find(item);
  return entry == nullptr ? kNoChildren : entry->children;
}

ItemId ResultTree::FirstChild(ItemId item) const {
  const auto& children = Children(item);
  return children.empty() ? kNoItem : children.front();
}

// Finds the item by a linear search in its parent's list. An item whose parent has no entry gets
// an empty list, and so kNoItem.
ItemId ResultTree::NextSibling(ItemId item) const {
  const Entry* entry = Find(item);
  if (entry == nullptr) return kNoItem;
  const auto& siblings = Children(entry->parent);
  const auto it = std::find(siblings.begin(), siblings.end(), item);
  if (it == siblings.end() || it + 1 == siblings.end()) return kNoItem;
  return *(it + 1);
}

// An unchecked folder's children are never pushed, so its whole subtree is skipped. The root has
// no node, so a sum from Root() is zero. A checked folder holding checked files of 100 and 300
// bytes gives bytes 400, largest 300, files 2.
CheckedFileTotals SumCheckedFiles(const ResultTree& tree, ItemId from) {
  CheckedFileTotals totals;
  std::vector<ItemId> pending{from};
  while (!pending.empty()) {
    const ItemId current = pending.back();
    pending.pop_back();
    const FolderNode* node = tree.Node(current);
    if (node == nullptr || !node->itemChecked) continue;
    for (std::size_t i = 0; i < node->FileCount(); ++i) {
      const FoundItem& file = (*node->files)[i];
      // Only entries of kind kFile count; the other entries in the list add nothing.
      if (file.kind != item_kind::kFile || !node->IsChecked(i)) continue;
      totals.bytes += file.size;
      totals.largest = std::max(totals.largest, file.size);
      ++totals.files;
    }
    const auto& children = tree.Children(current);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  return totals;
}

namespace {

// Calls `visit(node)` for the folder node of `item` and of every item below it.
template <typename Visit>
void ForEachNodeBelow(ResultTree& tree, ItemId item, Visit visit) {
  // Children are pushed before the visit, so an item without a node (the root) is skipped but
  // everything below it is still visited; the order is depth-first from a stack, not sibling
  // order.
  std::vector<ItemId> pending{item};
  while (!pending.empty()) {
    const ItemId current = pending.back();
    pending.pop_back();
    const auto& children = tree.Children(current);
    pending.insert(pending.end(), children.begin(), children.end());
    if (FolderNode* node = tree.Node(current)) visit(*node);
  }
}

}  // namespace

void SetSubtreeChecked(ResultTree& tree, ItemId item, bool checked) {
  ForEachNodeBelow(tree, item, [checked](FolderNode& node) {
    node.itemChecked = checked;
    // Every file's bit is set through SetChecked, which grows the check vector as needed; a
    // borrowed node's own bits are the ones changed.
    for (std::size_t i = 0; i < node.FileCount(); ++i) node.SetChecked(i, checked);
  });
}

void AddSubtreeFlags(ResultTree& tree, ItemId item, std::uint32_t flags) {
  ForEachNodeBelow(tree, item, [flags](FolderNode& node) {
    // Flags are only ORed in, never cleared.
    node.item.flags |= flags;
    if (node.files && !node.borrowed) {
      for (FoundItem& file : *node.files) file.flags |= flags;
    }
  });
}

}  // namespace korvane
