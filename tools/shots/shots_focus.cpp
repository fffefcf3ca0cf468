// Scenes of the keyboard focus: the window of each dialog with the focus moved onto a picture button
// by the keyboard, where the button shows its focus outline. Enter does not press such a button;
// these pictures show what the user sees while one holds the focus.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

#include "tools/shots/shots.h"
#include "ui/dialogs/dlg_format_attr.h"
#include "ui/dialogs/dlg_rawpage.h"
#include "ui/dialogs/dlg_save_dir.h"
#include "ui/dialogs/dlg_scan_progress.h"
#include "ui/dialogs/find_file_dlg.h"
#include "ui/dialogs/recover_file_rename.h"
#include "ui/dialogs/scan_partition.h"
#include "ui/widgets/my_bitmap_button.h"
#include "ui/wizard/korvane_dlg.h"

namespace korvane::shots {

namespace {

using namespace korvane::ui;

void PressKey(Qt::Key key) {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return;
  QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
  QApplication::sendEvent(focus, &press);
}

// Shows `target`'s window as the active one and moves the focus onto `target` by the keyboard (Tab
// away from it and Shift+Tab back), which is when the focus is drawn.
void FocusByKeyboard(ShotContext& shots, QWidget* target) {
  QWidget* window = target->window();
  window->show();
  QApplication::setActiveWindow(window);
  if (!Await([window] { return window->isActiveWindow(); }, 5000)) {
    return shots.Fail(QStringLiteral("the window did not become active"));
  }
  target->setFocus(Qt::TabFocusReason);
  PressKey(Qt::Key_Tab);
  PressKey(Qt::Key_Backtab);
  QApplication::processEvents();
  if (QApplication::focusWidget() != target) shots.Fail(QStringLiteral("the focus did not come back"));
}

QWidget* Named(QWidget* dialog, const char* name) {
  return dialog->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

void Shoot(ShotContext& shots, QWidget* focus, const QString& dialog, const QString& state) {
  if (focus == nullptr) return shots.Fail(dialog + QStringLiteral(": no control for ") + state);
  FocusByKeyboard(shots, focus);
  shots.Save(focus->window(), dialog, state);
  focus->window()->hide();
}

}  // namespace

void RenderFocusShots(ShotContext& shots) {
  Machine machine = shots.MachineOver({QStringLiteral("ntfs_undelete")});
  if (!machine.app) return shots.Fail(QStringLiteral("no engine over the fixtures"));
  CKorvaneApp& app = *machine.app;
  QuietMessages messages;

  CKorvaneDlg wizard(app, nullptr, &messages);
  wizard.SetUrlOpener([](const QUrl&) { return true; });
  Shoot(shots, wizard.ModePage()->ModeButton(mode_button::kUndelete), QStringLiteral("KorvaneDlg"),
        QStringLiteral("step0-keyboard-focus-undelete"));

  DlgFormatAttr format(app);
  Shoot(shots, format.CancelButton(), QStringLiteral("DlgFormatAttr"), QStringLiteral("keyboard-focus-cancel"));
  std::vector<DriveRow> rows;
  app.EnumerateDrives(rows);
  if (!rows.empty()) app.m_nCurrentVolume = rows.front().slot;
  DlgRawpage raw(app);
  Shoot(shots, raw.OkButton(), QStringLiteral("DlgRawpage"), QStringLiteral("keyboard-focus-ok"));

  app.m_nWorkerState = worker_state::kRunning;
  DlgScanProgress scan(app, false, messages);
  scan.Timer().stop();
  Shoot(shots, scan.StopButton(), QStringLiteral("DlgScanProgress"), QStringLiteral("keyboard-focus-stop"));
  ScanPartition search(app, false);
  search.Timer().stop();
  Shoot(shots, search.CancelButton(), QStringLiteral("ScanPartition"), QStringLiteral("keyboard-focus-cancel"));
  app.m_nWorkerState = worker_state::kIdle;

  DlgSaveDir target;
  target.SetTexts(QStringLiteral("/media/user/USB STICK/recovered"), QStringLiteral("3.00 GB"), QStringLiteral("62.50 KB"));
  Shoot(shots, Named(&target, "browse"), QStringLiteral("DlgSaveDir"), QStringLiteral("keyboard-focus-browse"));
  CFindFileDlg find;
  Shoot(shots, Named(&find, "cancel"), QStringLiteral("CFindFileDlg"), QStringLiteral("keyboard-focus-cancel"));
  RecoverFileRename rename;
  rename.SetClashName(QStringLiteral("photo.jpg"));
  Shoot(shots, Named(&rename, "cancel"), QStringLiteral("RecoverFileRename"), QStringLiteral("keyboard-focus-cancel"));
}

}  // namespace korvane::shots
