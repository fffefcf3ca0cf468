/*
 * Runs the Recover and Search commands as modal sequences on the user-interface thread. Recover
 * goes from the target dialog to opening the folder, starting the worker and running its progress
 * dialog. It has a stop-and-wait fallback for when that dialog ends before the worker does. Search
 * takes a pattern from the find dialog and drives a SearchResultTree in time slices. The first
 * slice runs without any window, and the rest run under a modal progress dialog fed by a
 * zero-interval timer.
 */
#include "ui/dialogs/recover_command.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include "engine/core/app.h"
#include "ui/dialogs/find_file_dlg.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/qt_recovery_prompter.h"
#include "ui/dialogs/recover_show.h"
#include "ui/models/file_search.h"
#include "ui/models/list_texts.h"

namespace korvane::ui {

namespace {

// Runs search steps for about one slice of time; true when the search is complete.
bool SearchForASlice(SearchResultTree& search, const SearchPace& pace) {
  // The clock is read only between steps, so a slice can overrun by one step: with a 40 ms slice,
  // a step ending at 39 ms is followed by another full step.
  QElapsedTimer clock;
  clock.start();
  while (!search.Step(pace.budget)) {
    if (clock.elapsed() >= pace.slice.count()) return false;
  }
  return true;
}

}  // namespace

RecoverOutcome RunRecoverCommand(CKorvaneApp& app, QWidget* parent, const RecoverSource& source,
                                 TargetFolderOptions& target) {
  // Cleared first, so every early return leaves the caller holding no target.
  target = {};
  DlgSaveDir dialog(parent);
  dialog.SetTexts(QString(), QString(), SizeText(source.checkedBytes));
  const CheckedTotals totals{source.checkedBytes, source.largestChecked};
  // The validator takes app by reference and the totals by value; it is called only while exec()
  // runs, during which app is alive.
  dialog.SetValidator([&app, totals](const QString& folder) {
    return CheckRecoverTarget(folder, InspectTarget(folder, app), totals);
  });
  if (dialog.exec() != QDialog::Accepted) {
    ShowMessage(parent, QString::fromLatin1(kNoTargetMessage));
    return RecoverOutcome::kNoTarget;
  }
  target = dialog.Options();

  RecoveryRequest request;
  std::string error;
  request.target = TargetFolder::Open(target.folder.toStdString(), &error);
  if (!request.target) {
    ShowMessage(parent, QStringLiteral("The folder for the recovered files cannot be opened.\n\n") + target.folder);
    return RecoverOutcome::kNotStarted;
  }
  // The prompter lives on this stack frame; the fallback below waits for the worker so the
  // prompter is not destroyed while the worker may still call it.
  QtRecoveryPrompter prompter;
  request.prompter = &prompter;
  // With search hits on the page, only the listed hits are recovered; otherwise the whole tree
  // from the top item.
  if (source.searchHits) {
    request.listedFiles = source.hits;
  } else {
    request.folder = app.TopItem();
  }
  if (!app.StartRecovery(std::move(request))) {
    ShowMessage(parent, QStringLiteral("Another scan or recovery is still running: wait until it has ended."));
    return RecoverOutcome::kNotStarted;
  }
  RecoverShow progress(app, prompter, parent);
  progress.exec();
  if (!progress.AllDone()) {
    // The dialog went away some other way (the program is closing): stop the job, answer its
    // questions without asking, and let it end before the prompter goes.
    prompter.Close();
    app.RequestJobStop();
    // processEvents lets the worker's blocking queued calls run, and the closed prompter answers
    // them at once so the worker can reach its end; the short sleep keeps this loop from spinning.
    while (!app.WorkerFinished()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(5);
    }
    app.JoinWorker();
    return RecoverOutcome::kStopped;
  }
  return progress.Stopping() ? RecoverOutcome::kStopped : RecoverOutcome::kFinished;
}

std::unique_ptr<QProgressDialog> MakeSearchProgress(QWidget* parent, std::size_t itemCount) {
  auto progress = std::make_unique<QProgressDialog>(parent);
  progress->setWindowTitle(QStringLiteral("Find File"));
  progress->setMinimumWidth(DialogUnits(progress->font()).X(160));
  auto* label = new QLabel(QStringLiteral("Searching..."));
  label->setTextFormat(Qt::PlainText);
  progress->setLabel(label);
  progress->setCancelButtonText(QStringLiteral("CANCEL"));
  progress->setWindowModality(Qt::ApplicationModal);
  // A zero minimum duration shows the dialog at once; with auto close and auto reset off, reaching
  // the maximum neither closes nor resets it, so only the timer's accept() or Cancel ends it.
  progress->setMinimumDuration(0);
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  // QProgressDialog takes an int range, so a larger item count is clamped to INT_MAX.
  progress->setRange(0, static_cast<int>(std::min<std::size_t>(itemCount, INT_MAX)));
  theme::SetBackground(progress.get(), theme::kDialogBackground);
  theme::SetTextColour(progress.get(), theme::kLabelText);
  return progress;
}

bool RunSearchInSteps(QWidget* parent, SearchResultTree& search, std::size_t itemCount, SearchPace pace) {
  // A search that finishes within the first slice never shows a dialog.
  if (SearchForASlice(search, pace)) return true;
  // Too long to wait for: the rest goes on in slices under a modal progress dialog, so the window
  // stays alive and nothing can change the tree meanwhile.
  const std::unique_ptr<QProgressDialog> progress = MakeSearchProgress(parent, itemCount);
  bool complete = false;
  QTimer steps;
  // A zero-interval timer fires whenever the event loop has no other work, so search slices
  // alternate with painting and input.
  steps.setInterval(0);
  QObject::connect(&steps, &QTimer::timeout, progress.get(), [&] {
    complete = SearchForASlice(search, pace);
    // ItemsVisited can exceed the clamped maximum, so the value is clamped to keep the bar within
    // its range.
    progress->setValue(static_cast<int>(std::min<std::size_t>(search.ItemsVisited(), progress->maximum())));
    if (complete) {
      steps.stop();
      progress->accept();
    }
  });
  // Cancel only stops the timer, so complete stays false and the function reports the search as
  // abandoned.
  QObject::connect(progress.get(), &QProgressDialog::canceled, &steps, &QTimer::stop);
  steps.start();
  progress->exec();
  return complete;
}

std::optional<std::vector<FoundItem>> RunSearchCommand(CKorvaneApp& app, QWidget* parent) {
  CFindFileDlg dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const FindOptions& options = dialog.Options();
  // An empty pattern ends the command like a cancel, and the list keeps what it shows.
  if (options.pattern.isEmpty()) return std::nullopt;
  SearchResultTree search(app.Results(), app.TopItem(),
                          NameMatcher(options.pattern, options.caseSensitive, options.fullNameMatch));
  // The tree's item count only scales the progress bar; a cancelled long search returns nothing.
  if (!RunSearchInSteps(parent, search, app.Results().ItemCount())) return std::nullopt;
  return search.TakeHits();
}

}  // namespace korvane::ui
