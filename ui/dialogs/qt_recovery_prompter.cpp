/*
 * Carries the recovery worker's questions to the thread this object lives on and hands the answers
 * back. It also keeps the list of handled files under a mutex until the progress dialog takes it.
 * AskRename and Warn wrap their work in RunOnOwnThread, which calls directly when already on the
 * owning thread and otherwise blocks the worker on a queued call. Both check m_closed inside that
 * call, so after Close() they return at once.
 */
#include "ui/dialogs/qt_recovery_prompter.h"

#include <QMetaObject>
#include <QThread>

#include "ui/dialogs/message_box.h"
#include "ui/dialogs/recover_file_rename.h"

namespace korvane::ui {

QtRecoveryPrompter::QtRecoveryPrompter(QObject* parent) : QObject(parent), m_asker(AskRenameWithDialog) {}

template <typename Call>
void QtRecoveryPrompter::RunOnOwnThread(Call call) {
  // On the owning thread, a blocking queued call would wait on that same thread, so the call runs
  // directly.
  if (QThread::currentThread() == thread()) {
    call();
    return;
  }
  // Should this object go away before the call runs, Qt drops the call and releases the worker,
  // which then keeps the answer it started with.
  QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

RecoveryPrompter::RenameDecision QtRecoveryPrompter::AskRename(const std::string& name, const std::string& folder,
                                                                const std::string& proposal) {
  // A default RenameDecision means skip; it is returned when the prompter is closed, has no asker,
  // or the queued call is dropped.
  RenameDecision decision;  // skip, unless the user says otherwise
  RunOnOwnThread([&] {
    if (m_closed || !m_asker) return;
    decision = m_asker(m_dialogParent, QString::fromStdString(name), QString::fromStdString(folder),
                       QString::fromStdString(proposal));
  });
  return decision;
}

void QtRecoveryPrompter::Warn(const std::string& message) {
  RunOnOwnThread([&] {
    if (!m_closed) ShowMessage(m_dialogParent, QString::fromStdString(message));
  });
}

void QtRecoveryPrompter::FileDone(const RecoveredFile& file) {
  std::lock_guard lock(m_filesMutex);
  m_finished.push_back(file);
}

std::vector<RecoveredFile> QtRecoveryPrompter::TakeFinishedFiles() {
  std::lock_guard lock(m_filesMutex);
  // exchange leaves the list empty, so each file is handed out only once.
  return std::exchange(m_finished, {});
}

RecoveryPrompter::RenameDecision AskRenameWithDialog(QWidget* parent, const QString& name, const QString& folder,
                                                     const QString& proposal) {
  RecoverFileRename dialog(parent);
  dialog.SetClashName(name);
  dialog.SetProposedName(proposal);
  dialog.SetTargetDir(folder);
  // Cancelling the rename dialog yields the default decision, which is skip.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.Decision();
}

}  // namespace korvane::ui
