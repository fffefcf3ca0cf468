// The result tree: volumes, partitions and folders as items, each carrying a FolderNode with the
// folder's files and one check bit per file. Scanners insert into it on the worker thread; the user
// interface shows it (through an item model attached after the worker has finished) and keeps the
// check state in it, so the recovery job and the views agree.
//
// Invariants: item ids are never reused; siblings are kept sorted by name, case-insensitively and
// then bytewise, with ties in insertion order; a folder's file list may be shared with the folder it
// was copied from, and then only the original owns it (the copy has check bits of its own).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/records.h"

namespace korvane {

struct FolderNode {
  FoundItem item;  // item.item is the node's own tree item
  std::shared_ptr<std::vector<FoundItem>> files = std::make_shared<std::vector<FoundItem>>();
  bool itemChecked = false;          // the folder's own check box
  bool borrowed = false;             // the file list belongs to the folder this one was copied from
  std::vector<std::uint8_t> checks;  // bit i (byte i / 8, least significant first) for files[i]
  std::unique_ptr<FsParams> saved;   // partition roots: the partition's parameters and map

  std::size_t FileCount() const { return files ? files->size() : 0; }
  bool IsChecked(std::size_t file) const;
  void SetChecked(std::size_t file, bool checked);
};

// Orders sibling names: case-insensitively (ASCII), then bytewise.
bool SiblingNameLess(const std::string& a, const std::string& b);

class ResultTree;

// What the checked part of a tree holds: a file counts when its bit is set, its folder is checked
// and so is every folder between that one and the one the sum starts from.
struct CheckedFileTotals {
  std::uint64_t bytes = 0;
  std::uint64_t largest = 0;
  std::uint64_t files = 0;
};
// The checked files below `from` (its own included); nothing when `from` itself is unchecked.
// Iterative, so a tree of any depth is safe.
CheckedFileTotals SumCheckedFiles(const ResultTree& tree, ItemId from);

class ResultTree {
 public:
  ResultTree();

  // The invisible root above the top item; the top item is its only child.
  ItemId Root() const { return kRootId; }
  // Inserts a folder-like item under a parent at its sorted place; kNoItem when the parent is gone.
  ItemId Insert(ItemId parent, std::unique_ptr<FolderNode> node);
  // Removes an item and everything below it.
  void Delete(ItemId item);
  // Removes everything below the root.
  void Clear();

  FolderNode* Node(ItemId item);
  const FolderNode* Node(ItemId item) const;
  ItemId Parent(ItemId item) const;
  ItemId FirstChild(ItemId item) const;
  ItemId NextSibling(ItemId item) const;
  bool HasChildren(ItemId item) const { return FirstChild(item) != kNoItem; }
  const std::vector<ItemId>& Children(ItemId item) const;
  std::size_t ItemCount() const { return m_entries.size(); }

 private:
  static constexpr ItemId kRootId = 1;
  struct Entry {
    std::unique_ptr<FolderNode> node;
    ItemId parent = kNoItem;
    std::vector<ItemId> children;  // sorted by SiblingNameLess on the nodes' names
  };
  const Entry* Find(ItemId item) const;
  Entry* Find(ItemId item);

  std::unordered_map<ItemId, Entry> m_entries;
  ItemId m_nextId = kRootId + 1;
};

// Checks (or unchecks) an item, every item below it and all their files.
void SetSubtreeChecked(ResultTree& tree, ItemId item, bool checked);

// Sets item_flag bits on an item, every item below it and their own files. A file list borrowed
// from another folder is that folder's: it is left as it is (the folders that share a list the bits
// are set on see them too).
void AddSubtreeFlags(ResultTree& tree, ItemId item, std::uint32_t flags);

}  // namespace korvane
