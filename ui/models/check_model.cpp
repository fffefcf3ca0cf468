// Check operations over the engine's result tree.
#include "ui/models/check_model.h"

#include <algorithm>

namespace korvane::ui {

// Keeps one bit per file in (count + 7) / 8 bytes. For 10 files that is 2 bytes: checked, both
// become 0xFF, then the last is trimmed to (1 << 2) - 1 = 0x03, so bits past the file count stay
// clear. A count of 0 leaves the vector empty.
void SetAllFileBits(FolderNode& node, bool checked) {
  const std::size_t count = node.FileCount();
  node.checks.assign((count + 7) / 8, checked ? 0xFF : 0x00);
  if (checked && count % 8 != 0) node.checks.back() = static_cast<std::uint8_t>((1u << (count % 8)) - 1);
}

// Whole bytes are tested at once. The bytes counted are capped at the vector's size. The remaining
// bits below the count are tested one by one, so a spare bit could never count. For 10 files, byte
// 0 is tested whole, then bits 8 and 9.
bool AnyFileBit(const FolderNode& node) {
  const std::size_t count = node.FileCount();
  const std::size_t fullBytes = std::min(count / 8, node.checks.size());
  for (std::size_t i = 0; i < fullBytes; ++i) {
    if (node.checks[i] != 0) return true;
  }
  for (std::size_t i = fullBytes * 8; i < count; ++i) {
    if (node.IsChecked(i)) return true;
  }
  return false;
}

CheckModel::CheckModel(ResultTree& tree, QObject* parent) : QObject(parent), m_tree(tree) {}

bool CheckModel::IsFolderChecked(ItemId folder) const {
  const FolderNode* node = m_tree.Node(folder);
  return node != nullptr && node->itemChecked;
}

bool CheckModel::IsFileChecked(ItemId folder, std::size_t file) const {
  const FolderNode* node = m_tree.Node(folder);
  // The range test comes first, so a file index past the count reads as unchecked.
  return node != nullptr && file < node->FileCount() && node->IsChecked(file);
}

// Uses an explicit stack instead of recursion. Every node reached gets the state and all its file
// bits. Only folders whose own box flips are recorded in `changed`. Ids with no node are skipped.
void CheckModel::CheckSubtree(ItemId folder, bool checked, std::vector<ItemId>& changed) {
  std::vector<ItemId> pending{folder};
  while (!pending.empty()) {
    const ItemId current = pending.back();
    pending.pop_back();
    FolderNode* node = m_tree.Node(current);
    if (node == nullptr) continue;
    if (node->itemChecked != checked) changed.push_back(current);
    node->itemChecked = checked;
    SetAllFileBits(*node, checked);
    const auto& children = m_tree.Children(current);
    pending.insert(pending.end(), children.begin(), children.end());
  }
}

// Only the direct children are tested. Every folder above something checked is itself kept
// checked, so a checked box deeper down always shows in some child.
bool CheckModel::HoldsChecked(ItemId folder) const {
  const FolderNode* node = m_tree.Node(folder);
  if (node == nullptr) return false;
  if (AnyFileBit(*node)) return true;
  const auto& children = m_tree.Children(folder);
  return std::any_of(children.begin(), children.end(), [this](ItemId child) { return IsFolderChecked(child); });
}

// When checking, every folder above is checked. When unchecking, each folder keeps its box only if
// it still holds something checked. Once one does, `checked` becomes true and all folders above it
// stay checked. For example, clearing the last file of C in A/B/C clears C, then clears B if B
// holds nothing else, and stops changing anything at the first folder still holding something.
void CheckModel::UpdateAncestors(ItemId start, bool checked, std::vector<ItemId>& changed) {
  // Up to the top item; the tree's invisible root above it has no box.
  for (ItemId current = start; current != kNoItem && current != m_tree.Root(); current = m_tree.Parent(current)) {
    FolderNode* node = m_tree.Node(current);
    if (node == nullptr) break;
    const bool state = checked || HoldsChecked(current);
    if (node->itemChecked != state) changed.push_back(current);
    node->itemChecked = state;
    checked = state;
  }
}

void CheckModel::SetFolderChecked(ItemId folder, bool checked) {
  if (m_tree.Node(folder) == nullptr) return;
  std::vector<ItemId> changed;
  CheckSubtree(folder, checked, changed);
  // The walk starts at the parent, because CheckSubtree has already set the folder's own box.
  UpdateAncestors(m_tree.Parent(folder), checked, changed);
  emit ChecksChanged(changed);
}

void CheckModel::SetFileChecked(ItemId folder, std::size_t file, bool checked) {
  FolderNode* node = m_tree.Node(folder);
  if (node == nullptr || file >= node->FileCount()) return;
  std::vector<ItemId> changed;
  node->SetChecked(file, checked);
  // The walk starts at the folder itself, because its own box may change with one file's bit.
  UpdateAncestors(folder, checked, changed);
  emit ChecksChanged(changed);
}

// The folder itself is not passed to CheckSubtree. Only its children and its own file bits are
// set; its own box is then settled by UpdateAncestors, which starts at it.
void CheckModel::SetListingChecked(ItemId folder, bool checked) {
  FolderNode* node = m_tree.Node(folder);
  if (node == nullptr) return;
  std::vector<ItemId> changed;
  for (ItemId child : m_tree.Children(folder)) CheckSubtree(child, checked, changed);
  SetAllFileBits(*node, checked);
  UpdateAncestors(folder, checked, changed);
  emit ChecksChanged(changed);
}

}  // namespace korvane::ui
