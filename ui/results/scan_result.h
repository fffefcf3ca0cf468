// ScanResult: the results page, step 3 of the wizard. It shows the engine's result tree: a folder tree
// with check boxes beside the file list of the selected folder.
//
// The wizard drives it in this order: Prepare() when step 3 is entered (before a scan starts: it makes
// the tree's top item, under which the scan puts what it finds), AttachResults() once the scan's
// worker has ended, ClearResults() when the wizard leaves step 3.
#pragma once

#include <QWidget>

#include "engine/tree/result_tree.h"

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class ScanResult : public QWidget {
  Q_OBJECT

 public:
  explicit ScanResult(CKorvaneApp& app, QWidget* parent = nullptr);

  // Makes the result tree's top item: "Lost partition" in Recover Partition, else the current
  // volume's letter and a colon.
  void Prepare();
  // Shows the engine's result tree once the worker that filled it has ended, top item selected.
  void AttachResults();
  // Lists the folders and files of a tree item.
  void FillFileList(ItemId item);
  // Empties the views and the engine's result tree.
  void ClearResults();

 private:
  CKorvaneApp& m_app;
};

}  // namespace korvane::ui
