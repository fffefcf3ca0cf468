// ShowDrvList: step 1 of the wizard, the drive page. One list of drives, volumes and (in Recover
// Partition) whole disks and the partitions found on them; the user selects one row and presses
// Next. The engine makes the rows; the page owns them until it is cleared.
#pragma once

#include <QFrame>
#include <QStringList>
#include <QTableView>
#include <utility>
#include <vector>

#include "ui/models/drive_list_model.h"
#include "ui/widgets/dialog_units.h"

class QLabel;

namespace korvane::ui {

// The drive list: a table that shows whole rows only. Its rows area is cut to a whole number of rows
// (the rest of its frame stays empty below them), so no row is ever cut by the list's edge, at the
// top when scrolled to the end nor at the bottom, and every row is drawn inside the list.
class DriveListView : public QTableView {
 public:
  explicit DriveListView(QWidget* parent = nullptr) : QTableView(parent) {}

  // The height of a row, as the rows have it (they are all alike); the default height before any.
  int RowStep() const;

 protected:
  void updateGeometries() override;
};

class ShowDrvList : public QFrame {
  Q_OBJECT

 public:
  explicit ShowDrvList(QWidget* parent = nullptr);

  DriveListModel& Model() { return m_model; }
  QTableView* List() const { return m_list; }
  QLabel* ProblemNotice() const { return m_notice; }

  // The selected rows (one at most).
  std::vector<int> SelectedRows() const;
  // Selects one row (for the keyboard's first Tab and for tests).
  void SelectRow(int row);
  // Removes every row; called before the page goes away.
  void ClearDriveList();
  // Scales the list with the page from the previous client size; 0, or -1 without a list.
  int ResizeList(QSize next);

  // Tells, once, below the list, that some disks of this machine could not be read and why;
  // `details` (the tooltip) names them all. Empty `text` hides the notice.
  void SetProblemNotice(const QString& text, const QString& details);

 signals:
  // A row was double-clicked: move on as the Next button does.
  void WizardNext();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FitNotice(QSize page);
  // Selects the row and moves on; false for no row.
  bool ActOnRow(const QModelIndex& index);

  DialogUnits m_units;
  DriveListModel m_model;
  QTableView* m_list = nullptr;
  QLabel* m_notice = nullptr;
  QSize m_previousClient;
  bool m_columnsSet = false;
};

// What the drive page says when disks of this machine could not be opened, with the reasons
// (the first few; the count of the others); empty when none.
QString DiskProblemText(const QStringList& problems, bool runningAsRoot);

// The notice line and its tooltip: the problems' text, then each note of a disk read from a backup
// copy of its table, all on one line.
std::pair<QString, QString> DiskNotice(const QString& problemText, const QString& problemDetails,
                                       const QStringList& notes);

}  // namespace korvane::ui
