// The folder tree of the results page as a Qt item model over the engine's result tree: one row per
// tree item (top item, volume and partition roots, folders), read from the tree on demand, nothing
// copied. Files are not rows here; the file list shows them.
//
// The model reads the tree only while attached: the scan worker builds the tree on its own thread,
// so the page attaches the model once the worker has ended and detaches it before the tree is
// released or rebuilt. Check boxes are the folders' own checks; a click on one goes through the
// check model.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <vector>

#include "engine/core/result_tree.h"

namespace korvane::ui {

class CheckModel;

class ResultTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  ResultTreeModel(ResultTree& tree, CheckModel& checks, QObject* parent = nullptr);

  // Shows the tree as it is now / shows nothing.
  void Attach();
  void Detach();
  bool IsAttached() const { return m_attached; }

  // The item of an index, and the index of an item (kNoItem / invalid when not shown).
  ItemId Item(const QModelIndex& index) const;
  QModelIndex IndexOf(ItemId item) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // Position of an item among its siblings: siblings are sorted by name, then by id (ties keep their
  // insertion order and ids grow), so it is found by halving.
  int RowOf(ItemId item) const;
  void OnChecksChanged(const std::vector<ItemId>& folders);
  QIcon Icon(const QString& name) const;

  ResultTree& m_tree;
  CheckModel& m_checks;
  bool m_attached = false;
  mutable QHash<QString, QIcon> m_icons;
};

}  // namespace korvane::ui
