// ScanResult: the results page, step 2 of the wizard. It shows what a scan found: the folder tree
// with check boxes on the left, the file list of the selected folder (or the hits of a search) top
// right, the hex view of the file last clicked below it, and two bars between the panes. A click on
// a picture file also opens its preview.
//
// The wizard drives it in this order: Prepare() when step 2 is entered (before a scan starts: it
// makes the tree's top item, under which the scan puts what it finds), AttachResults() once the
// scan's worker has ended, FillFileList() of the top item, ClearResults() before the page goes. The
// views read the engine's result tree through item models; nothing of the tree is copied, and the
// views are not attached while a worker may be changing it.
//
// Checks live in the engine's tree (the recovery job reads them) and change only through the check
// model. The page lays itself out on resize (ui/models/pane_layout.h): the bars keep their share of
// the page and the panes take the room beside them; the bars move the panes beside them; the file
// list's columns keep their share of its width and the hex view shows as many rows as fit.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/result_tree.h"
#include "ui/models/pane_layout.h"
#include "ui/widgets/dialog_units.h"

class QAction;
class QTreeView;

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class CheckModel;
class CListCtrlHex;
class CPreviewPicDlg;
class CSplitterControl;
class FileListModel;
class FileListView;
class ResultTreeModel;

class ScanResult : public QWidget {
  Q_OBJECT

 public:
  explicit ScanResult(CKorvaneApp& app, QWidget* parent = nullptr);
  ~ScanResult() override;

  // Makes the result tree's top item: "Lost partition" in Recover Partition, else the current
  // volume's letter and a colon. The views show nothing until AttachResults().
  void Prepare();
  // Shows the engine's result tree once the worker that filled it has ended, top item selected
  // and listed.
  void AttachResults();
  // Lists the child folders and files of a tree item (nothing for a file or an item that is gone;
  // nothing before AttachResults()).
  void FillFileList(ItemId item);
  // Empties the file list and the hex view (and leaves the search hits).
  void ClearFileList();
  // Empties the views and releases the engine's result tree; "Check ALL" starts unchecked again.
  void ClearResults();

  // The checked files: their total size, and the largest through `largest`. With search hits shown,
  // the checked hit rows; otherwise the checked part of the tree.
  std::uint64_t GetCheckedTotals(std::uint64_t* largest);

  // Search hits: the list shows them instead of a folder (no hits: the list is empty and the page is
  // back to listing folders). Their boxes are the whole check state of a search.
  void ShowSearchHits(std::vector<FoundItem> hits);
  bool IsShowingSearchHits() const;
  const std::vector<FoundItem>& SearchHits() const;
  std::vector<FoundItem> CheckedSearchHits() const;

  // "Check ALL": every row of the list gets the box; the folders and files they stand for follow.
  void CheckAll(bool checked);

  // Shows a file row's bytes in the hex view and, for a picture, opens the preview (a plain click on
  // the row). `withPreview` false: the hex view only (the keyboard moved onto the row).
  void OpenFileRow(int row, bool withPreview = true);

  // What asks the user and what runs the preview; tests answer without a modal loop.
  struct Host {
    std::function<bool(QWidget* parent, const QString& question)> askYesNo;
    std::function<void(QWidget* parent, const QString& message)> tell;
    std::function<void(CPreviewPicDlg& preview)> runPreview;
  };
  void SetHost(Host host);

  QTreeView* Tree() const;
  FileListView* FileList() const { return m_list; }
  CListCtrlHex* HexList() const { return m_hex; }
  CSplitterControl* VerticalSplitter() const { return m_vSplitter; }
  CSplitterControl* HorizontalSplitter() const { return m_hSplitter; }
  ResultTreeModel* TreeModel() const { return m_treeModel; }
  FileListModel* ListModel() const { return m_listModel; }
  CheckModel* Checks() const { return m_checks; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnTreeCurrentChanged(const QModelIndex& current);
  void OnListPlainClicked(const QModelIndex& index);
  void OnListDoubleClicked(const QModelIndex& index);
  void OnListEnter(const QModelIndex& index);
  void OnVerticalSplitterMoved(int delta);
  void OnHorizontalSplitterMoved(int delta);
  void OpenFolderRow(int row);
  void SelectTreeItem(ItemId item);
  void ShowFileInHex(const FoundItem& item);
  void OpenPreview(const FoundItem& item);
  void ApplyLayout();
  // The file list's columns for a list `width` pixels wide inside.
  void SizeListColumns(int width);
  void ShowListMenu(const QPoint& position);

  CKorvaneApp& m_app;
  DialogUnits m_units;
  CheckModel* m_checks;
  ResultTreeModel* m_treeModel;
  FileListModel* m_listModel;
  QTreeView* m_tree;
  FileListView* m_list;
  CListCtrlHex* m_hex;
  CSplitterControl* m_vSplitter;
  CSplitterControl* m_hSplitter;
  QAction* m_checkAllAction;
  PaneLayout m_layout;
  ColumnShares m_columns;
  bool m_sizingColumns = false;
  Host m_host;
  bool m_attached = false;
  bool m_checkAllFlag = false;
};

}  // namespace korvane::ui
