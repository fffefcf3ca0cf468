// The check model of the results page: which folders and files the user wants recovered. The state
// lives in the engine's result tree (each folder's own check and one bit per file), which the
// recovery job reads; every change of a check box, wherever it is clicked, goes through one of the
// operations here, so the boxes on screen and the bits in the tree cannot drift apart.
//
// The rules: checking a folder checks everything below it; checking anything checks every folder
// above it; unchecking something unchecks each folder above it that no longer holds a checked file or
// a checked folder, up to the first one that still does. A folder's spare bits (past its file count)
// are kept clear. Every walk is iterative, so a tree of any depth is safe.
#pragma once

#include <QObject>
#include <cstddef>
#include <vector>

#include "engine/core/result_tree.h"

namespace korvane::ui {

class CheckModel : public QObject {
  Q_OBJECT

 public:
  explicit CheckModel(ResultTree& tree, QObject* parent = nullptr);

  // A folder's own box (in the tree, or a folder row of the list): the folder, every folder below it
  // and all their files get the state; then the folders above it are brought in line.
  void SetFolderChecked(ItemId folder, bool checked);
  // The box of one file of a folder's list; then the folder and those above it are brought in line.
  void SetFileChecked(ItemId folder, std::size_t file, bool checked);
  // Every row of a folder's listing at once ("Check ALL"): each child folder with everything below
  // it, and the folder's own files; then the folder and those above it are brought in line.
  void SetListingChecked(ItemId folder, bool checked);

  bool IsFolderChecked(ItemId folder) const;
  bool IsFileChecked(ItemId folder, std::size_t file) const;

 signals:
  // After every operation: the folders whose own box changed. File bits may have changed in any
  // folder named here and in the folder the operation was given.
  void ChecksChanged(const std::vector<korvane::ItemId>& folders);

 private:
  void CheckSubtree(ItemId folder, bool checked, std::vector<ItemId>& changed);
  void UpdateAncestors(ItemId start, bool checked, std::vector<ItemId>& changed);
  bool HoldsChecked(ItemId folder) const;

  ResultTree& m_tree;
};

// All of a folder's file bits, exactly as many as it has files.
void SetAllFileBits(FolderNode& node, bool checked);
// Whether any of a folder's file bits below its file count is set.
bool AnyFileBit(const FolderNode& node);

}  // namespace korvane::ui
