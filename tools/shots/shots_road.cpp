// Scenes of the whole road through the wizard, each a picture of the main window with what is open
// over it: an Undelete of fat32_undelete to step 3, a picture's bytes in the hex view with its
// preview over the window, everything checked, the target dialog, the recovery done, the find
// dialog, search hits checked and recovered, and the question that gives the hits up.
#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTreeView>

#include "tools/shots/shots.h"
#include "ui/dialogs/dlg_save_dir.h"
#include "ui/dialogs/find_file_dlg.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/recover_show.h"
#include "ui/models/check_model.h"
#include "ui/models/file_list_model.h"
#include "ui/models/result_tree_model.h"
#include "ui/results/file_list_view.h"
#include "ui/results/preview_pic_dlg.h"
#include "ui/results/scan_result.h"
#include "ui/wizard/korvane_dlg.h"

namespace korvane::shots {

namespace {

using namespace korvane::ui;

// Questions shown as the program shows them, pictured over the window when a scene asks for it,
// and answered with `answer`.
class ShownMessages : public QuietMessages {
 public:
  explicit ShownMessages(ShotContext& shots) : m_shots(shots) {}
  bool Question(QWidget* parent, const QString& text) override {
    if (!shoot.isEmpty()) {
      const auto box = MakeMessageBox(parent, text, true);
      m_shots.SaveOver(box.get(), parent, QStringLiteral("Road"), shoot);
      box->hide();
      shoot.clear();
    }
    return answer;
  }
  QString shoot;  // the state name of the next question's picture
  bool answer = false;

 private:
  ShotContext& m_shots;
};

// The row of the file list that shows `name`, or -1.
int ListRow(ScanResult& page, const QString& name) {
  for (int row = 0; row < page.ListModel()->rowCount(); ++row) {
    if (page.ListModel()->index(row, 0).data().toString() == name) return row;
  }
  return -1;
}

// Selects the tree's folder named `name` below the top item, as a click on it does.
bool SelectFolder(ScanResult& page, const QString& name) {
  QTreeView* tree = page.Tree();
  const QModelIndex top = tree->model()->index(0, 0);
  for (int row = 0; row < tree->model()->rowCount(top); ++row) {
    const QModelIndex index = tree->model()->index(row, 0, top);
    if (index.data().toString() != name) continue;
    tree->setCurrentIndex(index);
    tree->scrollTo(index);
    return true;
  }
  return false;
}

// Recover into `folder`: the target dialog pictured as `targetState` (unless empty) and OK; the
// progress dialog pictured as `doneState` once done, and OK.
void RecoverThroughTheWizard(ShotContext& shots, CKorvaneDlg& dialog, const QString& folder, const QString& targetState,
                             const QString& doneState) {
  WhenModal<DlgSaveDir> target([&](DlgSaveDir* dlg) {
    auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("folder"));
    edit->setText(folder);
    emit edit->editingFinished();  // its free space, as leaving the field gives it
    if (!targetState.isEmpty()) shots.SaveOver(dlg, &dialog, QStringLiteral("Road"), targetState);
    dlg->findChild<QAbstractButton*>(QStringLiteral("ok"))->click();
  });
  WhenModal<RecoverShow> done(
      [&](RecoverShow* progress) {
        shots.SaveOver(progress, &dialog, QStringLiteral("Road"), doneState);
        progress->findChild<QAbstractButton*>(QStringLiteral("ok"))->click();
      },
      [](RecoverShow* progress) { return progress->AllDone(); });
  dialog.OnRecover();
  if (!target.Done() || !done.Done()) shots.Fail(QStringLiteral("the recovery of ") + doneState + " did not run");
}

}  // namespace

void RenderRoadShots(ShotContext& shots) {
  Machine machine = shots.MachineOver({QStringLiteral("fat32_undelete")});
  QTemporaryDir out;
  if (!machine.app || !out.isValid()) return shots.Fail(QStringLiteral("the road scenes need fat32_undelete"));
  ShownMessages messages(shots);
  CKorvaneDlg dialog(*machine.app, nullptr, &messages);
  dialog.SetUrlOpener([](const QUrl&) { return true; });
  dialog.show();
  dialog.ModePage()->OnModeButton(mode_button::kUndelete);
  QApplication::processEvents();
  dialog.DrivePage()->SelectRow(0);
  dialog.OnNext();  // the scan, under its progress dialog
  ScanResult& page = *dialog.ResultPage();
  if (dialog.Step() != 2) return shots.Fail(QStringLiteral("the road did not reach step 3"));

  // A deleted picture: its bytes in the hex view, its preview over the window.
  ScanResult::Host preview;
  preview.runPreview = [&](CPreviewPicDlg& window) {
    Await([&] { return !window.IsLoading(); }, 5000);
    shots.SaveOver(&window, &dialog, QStringLiteral("Road"), QStringLiteral("step3-preview-picture"));
    window.close();
  };
  page.SetHost(std::move(preview));
  if (!SelectFolder(page, QStringLiteral("photos"))) return shots.Fail(QStringLiteral("no photos folder"));
  const int picture = ListRow(page, QStringLiteral("#mage.png"));
  if (picture < 0) return shots.Fail(QStringLiteral("no deleted picture in photos"));
  page.FileList()->setCurrentIndex(page.ListModel()->index(picture, 0));
  page.OpenFileRow(picture);
  shots.Save(&dialog, QStringLiteral("Road"), QStringLiteral("step3-hex-picture"));

  // Everything checked by the top item's box; recovered into a folder.
  page.Checks()->SetFolderChecked(machine.app->TopItem(), true);
  shots.Save(&dialog, QStringLiteral("Road"), QStringLiteral("step3-all-checked"));
  RecoverThroughTheWizard(shots, dialog, out.path(), QStringLiteral("step3-target"), QStringLiteral("step3-recovery-done"));

  // A search through the Search button; two hits checked and recovered.
  WhenModal<CFindFileDlg> find([&](CFindFileDlg* dlg) {
    dlg->findChild<QLineEdit*>(QStringLiteral("pattern"))->setText(QStringLiteral("*.txt"));
    shots.SaveOver(dlg, &dialog, QStringLiteral("Road"), QStringLiteral("step3-find"));
    dlg->findChild<QAbstractButton*>(QStringLiteral("ok"))->click();
  });
  dialog.OnSearch();
  if (!page.IsShowingSearchHits()) return shots.Fail(QStringLiteral("the search found nothing"));
  for (const int row : {0, 2}) {
    page.ListModel()->setData(page.ListModel()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
  }
  page.FileList()->setCurrentIndex(page.ListModel()->index(2, 0));
  page.OpenFileRow(2, false);
  shots.Save(&dialog, QStringLiteral("Road"), QStringLiteral("step3-search-hits"));
  QTemporaryDir hitsOut;
  RecoverThroughTheWizard(shots, dialog, hitsOut.path(), QString(), QStringLiteral("step3-search-hits-recovered"));

  // Another folder chosen while the hits are shown: the question, answered No.
  messages.shoot = QStringLiteral("step3-give-up-search-question");
  SelectFolder(page, QStringLiteral("docs"));
  // Back: the question whether to rescan.
  messages.shoot = QStringLiteral("step3-back-question");
  dialog.OnBack();
  dialog.hide();
}

}  // namespace korvane::shots
