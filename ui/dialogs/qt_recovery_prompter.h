// QtRecoveryPrompter: the recovery job's way to the user while it runs on the worker thread. A name
// clash and the out-of-space warning reach the user-interface thread as blocking queued calls: the
// worker waits for the answer, the user-interface thread never waits for the worker. The files the
// job has handled are collected here and taken by the progress dialog on its timer.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/recover/recovery_job.h"

class QWidget;

namespace korvane::ui {

class QtRecoveryPrompter : public QObject, public RecoveryPrompter {
  Q_OBJECT

 public:
  // Asks the user about a clash on the user-interface thread; by default the rename dialog.
  using RenameAsker = std::function<RenameDecision(QWidget* parent, const QString& name, const QString& folder,
                                                   const QString& proposal)>;

  // Lives on the user-interface thread (create it there).
  explicit QtRecoveryPrompter(QObject* parent = nullptr);

  // The window the questions are shown over.
  void SetDialogParent(QWidget* parent) { m_dialogParent = parent; }
  void SetRenameAsker(RenameAsker asker) { m_asker = std::move(asker); }
  // From now on every question is answered at once, without asking: a clash is skipped, a warning
  // goes unseen. For the end of a recovery whose dialog is gone.
  void Close() { m_closed = true; }

  // The files handled since the last call, in the job's order.
  std::vector<RecoveredFile> TakeFinishedFiles();

  // RecoveryPrompter, called on the worker thread (or directly on the user-interface thread).
  RenameDecision AskRename(const std::string& name, const std::string& folder, const std::string& proposal) override;
  void Warn(const std::string& message) override;
  void FileDone(const RecoveredFile& file) override;

 private:
  // Runs `call` on this object's thread and waits for it; at once when already there.
  template <typename Call>
  void RunOnOwnThread(Call call);

  QPointer<QWidget> m_dialogParent;
  RenameAsker m_asker;
  std::atomic<bool> m_closed{false};
  std::mutex m_filesMutex;
  std::vector<RecoveredFile> m_finished;
};

// The default asker: runs the rename dialog modally, proposing `proposal` as the new name, and
// turns its ending into a decision.
RecoveryPrompter::RenameDecision AskRenameWithDialog(QWidget* parent, const QString& name, const QString& folder,
                                                     const QString& proposal);

}  // namespace korvane::ui
