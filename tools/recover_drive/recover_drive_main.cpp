// korvane-recover-drive IMAGE OUTDIR: the Undelete of a disk image and the recovery of everything it
// finds into OUTDIR through the wizard's Recover command, with its target and progress dialogs
// answered as a user would (offscreen). For timing the interface's road against korvane-bench's
// `--mode undelete --recover OUTDIR IMAGE`, which runs the same job without dialogs, for example
// with /usr/bin/time -v on each (OUTDIR a new folder each time). Prints what the job did and how
// long the command took; the progress dialog sees the end at its next poll, so up to a second more.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "ui/dialogs/dlg_save_dir.h"
#include "ui/dialogs/qt_recovery_prompter.h"
#include "ui/dialogs/recover_command.h"
#include "ui/dialogs/recover_show.h"

using namespace korvane;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane-recover-drive IMAGE OUTDIR\n");
    return 2;
  }
  const QString outDir = QString::fromLocal8Bit(argv[2]);
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "korvane-recover-drive: cannot make %s\n", argv[2]);
    return 1;
  }
  auto platform = platform::CreateLinuxPlatform({argv[1]}, false);
  if (!platform) return 1;
  CKorvaneApp app(*platform);
  app.m_nScanMode = scan_mode::kUndelete;
  std::vector<DriveRow> rows;
  const DriveRow* row = nullptr;
  if (app.EnumerateDrives(rows) == 0) {
    for (const DriveRow& candidate : rows) {
      if (!candidate.wholeDisk) {
        row = &candidate;
        break;
      }
    }
  }
  if (row == nullptr) {
    std::fprintf(stderr, "korvane-recover-drive: %s: no volume to scan\n", argv[1]);
    return 1;
  }
  auto params = std::make_unique<ScanParams>();
  params->mode = scan_mode::kUndelete;
  app.m_nCurrentVolume = row->slot;
  app.MakeTopItem(row->text);
  app.m_nWorkerState = worker_state::kRunning;
  if (app.ScanThreadProc(std::move(params)) != 0) {
    std::fprintf(stderr, "korvane-recover-drive: %s: the scan failed\n", argv[1]);
    return 1;
  }
  SetSubtreeChecked(app.Results(), app.TopItem(), true);

  // The user: types the folder and presses OK, then presses OK once the progress dialog is done.
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* target = qobject_cast<ui::DlgSaveDir*>(modal)) {
      target->findChild<QLineEdit*>(QStringLiteral("folder"))->setText(outDir);
      QTimer::singleShot(0, target, [target] { target->findChild<QAbstractButton*>(QStringLiteral("ok"))->click(); });
    } else if (auto* progress = qobject_cast<ui::RecoverShow*>(modal); progress != nullptr && progress->AllDone()) {
      progress->findChild<QAbstractButton*>(QStringLiteral("ok"))->click();
    }
  });
  user.start(10);

  ui::QtRecoveryPrompter unused;
  ui::RecoverSource source;
  source.checkedBytes = RecoveryJob(app, unused).CheckedBytes(app.TopItem(), &source.largestChecked);
  ui::TargetFolderOptions target;
  QElapsedTimer clock;
  clock.start();
  const ui::RecoverOutcome outcome = ui::RunRecoverCommand(app, nullptr, source, target);
  const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
  const RecoveryJob* job = app.Recovery();
  std::printf("recovered\tfiles=%llu\tbytes=%llu\tseconds=%.3f\n",
              static_cast<unsigned long long>(job != nullptr ? job->RecoveredFiles() : 0),
              static_cast<unsigned long long>(job != nullptr ? job->RecoveredBytes() : 0), seconds);
  return outcome == ui::RecoverOutcome::kFinished ? 0 : 1;
}
