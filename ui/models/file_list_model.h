// The file list of the results page as a Qt table model: the child folders and the files of one
// folder of the result tree, or the hits of a search. Folder and file rows are read from the engine's
// tree on demand (a row is an index into it, 8 bytes); only the search hits are held here, since they
// are the result of the search and not part of the tree.
//
// Columns: "File Name" (with the row's check box and picture), "File Size", "Last Modify Time".
// Rows are sorted by name. A file row's box is its bit in its folder's node; a folder row's box is
// that folder's own check; both change only through the check model. A hit row's box is held here:
// the checked hits are what a recovery of search results takes.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <cstdint>
#include <vector>

#include "engine/core/result_tree.h"

namespace korvane::ui {

class CheckModel;

class FileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kNameColumn, kSizeColumn, kDateColumn, kColumnCount };

  FileListModel(ResultTree& tree, CheckModel& checks, QObject* parent = nullptr);

  // Lists a folder's child folders and files.
  void ShowFolder(ItemId folder);
  // Lists search hits, all unchecked.
  void ShowHits(std::vector<FoundItem> hits);
  // No rows.
  void Clear();

  bool IsShowingHits() const { return m_mode == Mode::kHits; }
  // The folder listed (kNoItem when showing hits or nothing).
  ItemId ListedFolder() const { return m_mode == Mode::kFolder ? m_folder : kNoItem; }
  const std::vector<FoundItem>& Hits() const { return m_hits; }
  std::vector<FoundItem> CheckedHits() const;
  // The totals of the checked hit rows: bytes, and the largest file through `largest`.
  std::uint64_t CheckedHitTotals(std::uint64_t* largest) const;

  // The record of a row (a file, a hit, or a child folder's own item); null for a bad row.
  const FoundItem* RowItem(int row) const;
  // The tree item of a folder row; kNoItem for any other row.
  ItemId RowFolder(int row) const;
  bool IsFileRow(int row) const;

  // Every row's box at once ("Check ALL").
  void SetAllChecked(bool checked);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Memory the rows take (bytes), for the benchmark.
  std::size_t MemoryBytes() const;

 private:
  enum class Mode { kEmpty, kFolder, kHits };
  enum class RowKind : std::uint8_t { kFolder, kFile, kHit };
  struct Row {
    std::uint32_t index;  // child folder's item id, file's position in the folder's list, or hit number
    RowKind kind;
  };

  void ResetRows();
  bool RowChecked(const Row& row) const;
  void SortRows();
  void OnChecksChanged();
  QIcon Icon(const QString& name) const;

  ResultTree& m_tree;
  CheckModel& m_checks;
  Mode m_mode = Mode::kEmpty;
  ItemId m_folder = kNoItem;
  std::vector<Row> m_rows;
  std::vector<FoundItem> m_hits;
  std::vector<std::uint8_t> m_hitChecks;
  mutable QHash<QString, QIcon> m_icons;
};

}  // namespace korvane::ui
