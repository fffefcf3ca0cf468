// Scenes of the recovery dialogs: the target folder (with a disk too small for the checked files),
// the progress dialog running, stopping and done, the rename question, the find dialog and the
// progress of a long search. The recoveries are real: fat32_undelete is scanned and its files are
// written into a temporary folder.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>

#include "tools/shots/shots.h"
#include "ui/dialogs/dlg_save_dir.h"
#include "ui/dialogs/find_file_dlg.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/qt_recovery_prompter.h"
#include "ui/dialogs/recover_command.h"
#include "ui/dialogs/recover_file_rename.h"
#include "ui/dialogs/recover_show.h"
#include "ui/models/file_search.h"
#include "ui/models/list_texts.h"

namespace korvane::shots {

namespace {

using namespace korvane::ui;

// The Undelete scan of a FAT32 fixture with everything checked, as the results page leaves it.
bool ScanUndelete(CKorvaneApp& app) {
  app.m_nScanMode = scan_mode::kUndelete;
  std::vector<DriveRow> rows;
  if (app.EnumerateDrives(rows) != 0) return false;
  for (const DriveRow& row : rows) {
    if (row.wholeDisk) continue;
    auto params = std::make_unique<ScanParams>();
    params->mode = scan_mode::kUndelete;
    app.m_nCurrentVolume = row.slot;
    app.MakeTopItem(row.text);
    if (!app.StartScan(std::move(params)) || !Await([&] { return app.WorkerFinished(); })) return false;
    app.JoinWorker();
    SetSubtreeChecked(app.Results(), app.TopItem(), true);
    return true;
  }
  return false;
}

void TargetShots(ShotContext& shots) {
  DlgSaveDir empty;
  empty.SetTexts(QString(), QString(), QStringLiteral("62.50 KB"));
  shots.Save(&empty, QStringLiteral("DlgSaveDir"), QStringLiteral("opened"));

  // A USB stick with 5 MB free for 2.3 GB of checked files.
  const QString folder = QStringLiteral("/media/user/USB STICK/recovered photos from the holiday in 2023");
  TargetFacts small;
  small.isFolder = true;
  small.writable = true;
  small.freeKnown = true;
  small.freeBytes = 5ull << 20;
  small.fileSystemType = QStringLiteral("vfat");
  const CheckedTotals totals{2469606195ull, 912345678ull};
  DlgSaveDir tooSmall;
  tooSmall.SetTexts(folder, SizeText(small.freeBytes), SizeText(totals.total));
  tooSmall.findChild<QCheckBox*>(QStringLiteral("hidden"))->setChecked(true);
  shots.Save(&tooSmall, QStringLiteral("DlgSaveDir"), QStringLiteral("too-small-disk"));
  const auto refusal = MakeMessageBox(&tooSmall, CheckRecoverTarget(folder, small, totals).message, false);
  shots.Save(refusal.get(), QStringLiteral("DlgSaveDir"), QStringLiteral("too-small-disk-message"));
  small.onScannedDevice = true;
  const auto scanned = MakeMessageBox(&tooSmall, CheckRecoverTarget(folder, small, totals).message, false);
  shots.Save(scanned.get(), QStringLiteral("DlgSaveDir"), QStringLiteral("on-scanned-disk-message"));
  refusal->hide();
  scanned->hide();
  const auto none = MakeMessageBox(nullptr, QString::fromLatin1(kNoTargetMessage), false);
  shots.Save(none.get(), QStringLiteral("DlgSaveDir"), QStringLiteral("no-folder-message"));
}

void RenameShots(ShotContext& shots) {
  RecoverFileRename question;
  question.SetClashName(QStringLiteral("<i>holiday</i> photo.jpg"));
  shots.Save(&question, QStringLiteral("RecoverFileRename"), QStringLiteral("question"));
  question.findChild<QAbstractButton*>(QStringLiteral("rename"))->click();
  question.findChild<QAbstractButton*>(QStringLiteral("always"))->click();
  shots.Save(&question, QStringLiteral("RecoverFileRename"), QStringLiteral("rename-chosen"));
  question.hide();

  RecoverFileRename longName;
  longName.SetClashName(QString(120, QLatin1Char('L')) + QStringLiteral(" <b>not bold</b> ") + QString(100, QLatin1Char('L')) +
                        QStringLiteral(".txt"));
  shots.Save(&longName, QStringLiteral("RecoverFileRename"), QStringLiteral("long-name"));
  longName.hide();
  const auto again = MakeMessageBox(nullptr, QStringLiteral("Please Rename again!"), false);
  shots.Save(again.get(), QStringLiteral("RecoverFileRename"), QStringLiteral("rename-again-message"));
}

// A real recovery of the fixture into a temporary folder where one of its files exists already.
// The rename question arrives from the worker; while it is open the progress dialog is running.
void ProgressShots(ShotContext& shots) {
  Machine machine = shots.MachineOver({QStringLiteral("fat32_undelete")});
  QTemporaryDir out;
  if (!machine.app || !out.isValid() || !ScanUndelete(*machine.app)) {
    shots.Fail(QStringLiteral("the recovery scenes need the fat32_undelete fixture"));
    return;
  }
  CKorvaneApp& app = *machine.app;
  QDir(out.path()).mkpath(QStringLiteral("docs"));
  std::ofstream((out.path() + QStringLiteral("/docs/a deleted file with a long name.txt")).toStdString()) << "old";

  // `state` names the end picture; only the first run shoots the running dialog and the question.
  const auto run = [&](const char* state, bool stop, std::optional<std::vector<FoundItem>> hits) {
    const bool first = std::string(state) == "done";
    QtRecoveryPrompter prompter;
    RecoverShow* shown = nullptr;
    prompter.SetRenameAsker([&](QWidget* parent, const QString& name, const QString& folder, const QString& proposal) {
      shown->Poll();
      if (first) shots.Save(shown, QStringLiteral("RecoverShow"), QStringLiteral("running"));
      RecoverFileRename question(parent);
      question.SetClashName(name);
      question.SetProposedName(proposal);
      question.SetTargetDir(folder);
      if (first) shots.Save(&question, QStringLiteral("RecoverFileRename"), QStringLiteral("during-recovery"));
      question.hide();
      if (stop) {
        // The user presses CANCEL and confirms: the dialog shows that it is stopping.
        QTimer::singleShot(0, [] {
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::Yes)->click();
        });
        shown->findChild<QAbstractButton*>(QStringLiteral("cancel"))->click();
        shots.Save(shown, QStringLiteral("RecoverShow"), QStringLiteral("stopping"));
      }
      return RecoveryPrompter::RenameDecision{};
    });
    RecoveryRequest request;
    request.target = TargetFolder::Open(out.path().toStdString());
    request.prompter = &prompter;
    request.folder = app.TopItem();
    request.listedFiles = std::move(hits);
    if (!app.StartRecovery(std::move(request))) {
      shots.Fail(QStringLiteral("the recovery did not start"));
      return;
    }
    RecoverShow dialog(app, prompter);
    shown = &dialog;
    dialog.show();
    Await([&] {
      dialog.Poll();
      return dialog.AllDone();
    });
    if (!stop) shots.Save(&dialog, QStringLiteral("RecoverShow"), QString::fromLatin1(state));
    dialog.hide();
  };
  run("done", false, std::nullopt);
  run("stopped", true, std::nullopt);

  // The hits of a search for "*.TXT", recovered as a list into the target folder itself.
  SearchResultTree search(app.Results(), app.TopItem(), NameMatcher(QStringLiteral(".txt"), false, false));
  while (!search.Step(4096)) {
  }
  QDir(out.path()).removeRecursively();
  QDir().mkpath(out.path());
  run("search-hits-done", false, search.TakeHits());
}

void FindShots(ShotContext& shots) {
  CFindFileDlg empty;
  shots.Save(&empty, QStringLiteral("CFindFileDlg"), QStringLiteral("opened"));
  empty.hide();
  CFindFileDlg filled;
  filled.findChild<QLineEdit*>(QStringLiteral("pattern"))->setText(QStringLiteral("*.JPG"));
  filled.findChild<QCheckBox*>(QStringLiteral("caseSensitive"))->setChecked(true);
  filled.findChild<QCheckBox*>(QStringLiteral("includeFolders"))->setChecked(true);
  shots.Save(&filled, QStringLiteral("CFindFileDlg"), QStringLiteral("filled"));
  filled.hide();
  const auto progress = MakeSearchProgress(nullptr, 1000);
  progress->setValue(420);
  shots.Save(progress.get(), QStringLiteral("CFindFileDlg"), QStringLiteral("searching"));
  progress->hide();
}

}  // namespace

void RenderRecoveryShots(ShotContext& shots) {
  TargetShots(shots);
  RenameShots(shots);
  ProgressShots(shots);
  FindShots(shots);
}

}  // namespace korvane::shots
