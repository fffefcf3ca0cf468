// Scenes of the wizard: the main dialog on each step, the mode page's hover, the drive page in both
// kinds of mode (over two images), with the notice about unreadable disks and scrolled to the end of
// more rows than it shows, the option dialogs, the two progress dialogs and the About box.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QSlider>
#include <QTableView>
#include <QTreeView>
#include <QWheelEvent>

#include "tools/shots/shots.h"
#include "ui/dialogs/dlg_format_attr.h"
#include "ui/dialogs/dlg_rawpage.h"
#include "ui/dialogs/dlg_scan_progress.h"
#include "ui/dialogs/scan_partition.h"
#include "ui/models/file_list_model.h"
#include "ui/models/result_tree_model.h"
#include "ui/results/file_list_view.h"
#include "ui/results/scan_result.h"
#include "ui/widgets/my_bitmap_button.h"
#include "ui/wizard/about_dlg.h"
#include "ui/wizard/korvane_dlg.h"

namespace korvane::shots {

namespace {

using namespace korvane::ui;

void Hover(QWidget* widget) {
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(widget, &enter);
}

// The first drive row whose label starts with `prefix`, selected; false when there is none.
bool SelectRow(CKorvaneDlg& dialog, const QString& prefix) {
  ShowDrvList* page = dialog.DrivePage();
  if (page == nullptr) return false;
  for (int row = 0; row < page->Model().rowCount(); ++row) {
    if (page->Model().data(page->Model().index(row, 0)).toString().startsWith(prefix)) {
      page->SelectRow(row);
      return true;
    }
  }
  return false;
}

// Lists the top item's folder named `folder` and shows the bytes of its first file in the hex view.
bool ShowFirstFileOf(CKorvaneApp& app, ScanResult& page, const std::string& folder) {
  for (const ItemId child : app.Results().Children(app.TopItem())) {
    if (app.Results().Node(child)->item.name != folder) continue;
    page.Tree()->setCurrentIndex(page.TreeModel()->IndexOf(child));
    for (int row = 0; row < page.ListModel()->rowCount(); ++row) {
      if (!page.ListModel()->IsFileRow(row)) continue;
      page.FileList()->setCurrentIndex(page.ListModel()->index(row, 0));
      page.OpenFileRow(row, false);
      return true;
    }
  }
  return false;
}

void MainDialogScenes(ShotContext& shots, QuietMessages& messages) {
  Machine machine = shots.MachineOver({QStringLiteral("fat32_undelete"), QStringLiteral("disk_mbr")});
  if (!machine.app) return shots.Fail(QStringLiteral("no engine over the fixtures"));
  CKorvaneDlg dialog(*machine.app, nullptr, &messages);
  dialog.SetUrlOpener([](const QUrl&) { return true; });
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step0-start"));
  Hover(dialog.ModePage()->ModeButton(mode_button::kUndelete));
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step0-hover-undelete"));
  Hover(dialog.ModePage()->ModeButton(mode_button::kRecoverPartition));
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step0-hover-partition"));

  dialog.ModePage()->OnModeButton(mode_button::kUndelete);
  QApplication::processEvents();
  SelectRow(dialog, QStringLiteral("C:"));
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step1-drives"));
  dialog.SetDiskProblems({QStringLiteral("cannot open /dev/sda: Permission denied")}, false);
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step1-unreadable-disks"));
  dialog.SetDiskProblems({}, false);

  dialog.OnNext();  // scans fat32_undelete under the progress dialog
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step2-results"));
  const QSize first = dialog.size();
  dialog.resize(first * 5 / 4);
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step2-enlarged"));

  // A file's bytes at the first size, then the window as large as a full-HD screen: the panes take
  // the room, the hex view shows more rows, the buttons keep their corners.
  dialog.resize(first);
  if (!ShowFirstFileOf(*machine.app, *dialog.ResultPage(), "docs")) shots.Fail(QStringLiteral("no file in docs"));
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step2-file-first-size"));
  dialog.resize(1920, 1080);
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step2-file-1920x1080"));
}

void PartitionScenes(ShotContext& shots, QuietMessages& messages) {
  Machine machine = shots.MachineOver({QStringLiteral("disk_wiped")});
  if (!machine.app) return shots.Fail(QStringLiteral("no engine over disk_wiped"));
  CKorvaneDlg dialog(*machine.app, nullptr, &messages);
  dialog.ModePage()->OnModeButton(mode_button::kRecoverPartition);
  QApplication::processEvents();
  SelectRow(dialog, QStringLiteral("Hard drive"));
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step1-partition-disks"));
  dialog.OnNext();  // searches the disk under the search's progress dialog
  shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step1-partition-found"));
  if (SelectRow(dialog, QStringLiteral("NTFS"))) {
    dialog.OnNext();
    shots.Save(&dialog, QStringLiteral("KorvaneDlg"), QStringLiteral("step2-partition-results"));
  }

  // Two images in Recover Partition: every row says which image, and which partition of it, it is.
  Machine two = shots.MachineOver({QStringLiteral("disk_mbr"), QStringLiteral("fat32_undelete")});
  if (two.app) {
    CKorvaneDlg both(*two.app, nullptr, &messages);
    both.ModePage()->OnModeButton(mode_button::kRecoverPartition);
    QApplication::processEvents();
    SelectRow(both, QStringLiteral("Hard drive 1"));
    shots.Save(&both, QStringLiteral("KorvaneDlg"), QStringLiteral("step1-partition-two-images"));
  }

  // More rows than the page shows, the list shortened by the notice, scrolled to its end with the
  // mouse wheel: whole rows only, the top one too, and all inside the list's frame.
  Machine many = shots.MachineOver({QStringLiteral("disk_mbr"), QStringLiteral("fat32_undelete"),
                                    QStringLiteral("ntfs_undelete"), QStringLiteral("exfat_undelete"),
                                    QStringLiteral("disk_gpt"), QStringLiteral("fat32_bare"), QStringLiteral("ntfs_bare"),
                                    QStringLiteral("exfat_bare"), QStringLiteral("disk_4k")});
  if (many.app) {
    CKorvaneDlg scrolled(*many.app, nullptr, &messages);
    scrolled.ModePage()->OnModeButton(mode_button::kRecoverPartition);
    scrolled.SetDiskProblems({QStringLiteral("cannot open /dev/sda: Permission denied")}, false);
    scrolled.show();
    QApplication::processEvents();
    if (ShowDrvList* page = scrolled.DrivePage()) {
      QWidget* rows = page->List()->viewport();
      for (int notch = 0; notch < 10; ++notch) {
        QWheelEvent wheel(QPointF(50, 50), rows->mapToGlobal(QPointF(50, 50)), QPoint(0, -120), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(rows, &wheel);
        QApplication::processEvents();
      }
      shots.Save(&scrolled, QStringLiteral("KorvaneDlg"), QStringLiteral("step1-drives-scrolled"));
    } else {
      shots.Fail(QStringLiteral("no drive page over many images"));
    }
  }

  // A volume formatted again: Undelete finds nothing on it.
  Machine empty = shots.MachineOver({QStringLiteral("carve")});
  if (!empty.app) return;
  CKorvaneDlg nothing(*empty.app, nullptr, &messages);
  nothing.ModePage()->OnModeButton(mode_button::kUndelete);
  QApplication::processEvents();
  SelectRow(nothing, QStringLiteral("C:"));
  nothing.OnNext();
  shots.Save(&nothing, QStringLiteral("KorvaneDlg"), QStringLiteral("step2-empty-result"));
}

void OptionScenes(ShotContext& shots) {
  Machine machine = shots.MachineOver({QStringLiteral("ntfs_undelete")});
  if (!machine.app) return;
  std::vector<DriveRow> rows;
  machine.app->EnumerateDrives(rows);
  if (!rows.empty()) machine.app->m_nCurrentVolume = rows.front().slot;

  DlgFormatAttr format(*machine.app);
  shots.Save(&format, QStringLiteral("DlgFormatAttr"), QStringLiteral("defaults"));
  format.FileSystemList()->setCurrentText(QStringLiteral("NTFS"));
  format.ClusterSizeList()->setCurrentText(QStringLiteral("4 KB"));
  format.MetadataCopyList()->setCurrentText(QStringLiteral("MFTMIRR for NTFS"));
  Hover(format.OkButton());
  shots.Save(&format, QStringLiteral("DlgFormatAttr"), QStringLiteral("chosen-hover-ok"));
  format.hide();

  DlgRawpage raw(*machine.app);
  shots.Save(&raw, QStringLiteral("DlgRawpage"), QStringLiteral("whole-volume"));
  raw.StartSlider()->setValue(30);
  raw.EndSlider()->setValue(70);
  shots.Save(&raw, QStringLiteral("DlgRawpage"), QStringLiteral("range"));
  raw.hide();

  machine.app->m_nCurrentVolume = kNoVolume;
  DlgRawpage none(*machine.app);
  shots.Save(&none, QStringLiteral("DlgRawpage"), QStringLiteral("no-volume"));
  none.hide();
}

void ProgressScenes(ShotContext& shots, QuietMessages& messages) {
  Machine machine = shots.MachineOver({});
  if (!machine.app) return;
  CKorvaneApp& app = *machine.app;
  app.m_nWorkerState = worker_state::kRunning;

  DlgScanProgress verifying(app, false, messages);
  verifying.Timer().stop();
  verifying.OnTimer();
  shots.Save(&verifying, QStringLiteral("DlgScanProgress"), QStringLiteral("verifying"));
  verifying.hide();

  DlgScanProgress running(app, false, messages);
  running.Timer().stop();
  app.m_nUnitCount = 1000;
  app.m_nWorkLeft = 1000;
  for (int second = 1; second < 10; ++second) running.OnTimer();
  app.m_nWorkLeft = 600;
  app.m_nFoundCount = 1234;
  app.SetCurrentName("report 2023.txt");
  running.OnTimer();
  shots.Save(&running, QStringLiteral("DlgScanProgress"), QStringLiteral("running"));
  running.OnOK();
  shots.Save(&running, QStringLiteral("DlgScanProgress"), QStringLiteral("paused"));
  running.OnOK();
  app.SetCurrentName(std::string(200, 'L') + ".txt");
  app.m_nWorkLeft = 500;
  running.OnTimer();
  shots.Save(&running, QStringLiteral("DlgScanProgress"), QStringLiteral("long-name"));
  running.hide();

  app.m_nUnitCount = 0;
  app.m_nWorkLeft = 0;
  app.m_nFoundCount = 0;
  ScanPartition search(app, false);
  search.Timer().stop();
  shots.Save(&search, QStringLiteral("ScanPartition"), QStringLiteral("start"));
  app.m_nUnitCount = 14;
  app.m_nWorkLeft = 14;
  search.OnTimer();
  app.m_nWorkLeft = 9;
  app.m_nFoundCount = 3;
  search.OnTimer();
  shots.Save(&search, QStringLiteral("ScanPartition"), QStringLiteral("found"));
  search.hide();
  app.m_nWorkerState = worker_state::kIdle;
}

}  // namespace

void RenderWizardShots(ShotContext& shots) {
  QuietMessages messages;
  MainDialogScenes(shots, messages);
  PartitionScenes(shots, messages);
  OptionScenes(shots);
  ProgressScenes(shots, messages);
  CAboutDlg about([](const QUrl&) { return true; });
  shots.Save(&about, QStringLiteral("CAboutDlg"), QStringLiteral("default"));
}

}  // namespace korvane::shots
