// The scan and partition-search progress dialogs over the engine's worker: pause, stop, the questions
// of an Unformat that cannot find its cluster size, and the keys (Enter pauses or does nothing
// wherever the focus is; Space presses the focused button).
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "tests/ui/dialogs/dialog_keys.h"
#include "tests/ui/fake_message_host.h"
#include "tests/ui/ui_test_support.h"
#include "ui/dialogs/dlg_scan_progress.h"
#include "ui/dialogs/scan_partition.h"
#include "ui/widgets/my_bitmap_button.h"

namespace korvane::ui {
namespace {

// An engine whose Undelete scan of a FAT32 slot is a loop that counts while the engine says go on.
class LoopingScan {
 public:
  // The scan is set up on slot 3, which is m_partitions[2], as a FAT32 Undelete with the FAT32
  // volume dispatch swapped for the counting loop.
  LoopingScan() : app(machine) {
    app.m_partitions[2] = std::make_unique<PartitionEntry>();
    app.m_partitions[2]->type = fs_kind::kFat32;
    app.m_nCurrentVolume = 3;
    app.m_nScanMode = scan_mode::kUndelete;
    // The loop returns only when KeepGoing turns false, so the worker ends only on a stop, and
    // rounds shows whether it is still making progress.
    app.Dispatch().fat32Volume = [this](int, FoundItem) {
      while (app.KeepGoing()) {
        ++rounds;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return std::int64_t{0};
    };
  }
  // A stop is requested and any pause cleared before the join, so the join does not wait on a
  // worker held by a pause.
  ~LoopingScan() {
    app.RequestStop();
    app.SetPaused(false);
    app.JoinWorker();
  }
  bool Start() {
    auto params = std::make_unique<ScanParams>();
    params->mode = scan_mode::kUndelete;
    return app.StartScan(std::move(params));
  }

  // The machine is declared before app, so it is built first and the app(machine) initializer
  // refers to a finished object.
  platform::VirtualPlatform machine{{}};
  CKorvaneApp app;
  // This is atomic because the worker thread increments it while the test thread reads it.
  std::atomic<std::uint64_t> rounds{0};
};

TEST(ScanProgressDialog, PauseHoldsTheWorkerAndStopWhilePausedEndsIt) {
  LoopingScan scan;
  ASSERT_TRUE(scan.Start());
  test::FakeMessageHost messages;
  DlgScanProgress dialog(scan.app, true, messages);
  // The dialog's own timer is stopped, so the ticks come only from the OnTimer calls in the test.
  dialog.Timer().stop();
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Scan Files"));
  EXPECT_EQ(dialog.StatusLabel()->text(), ScanProgressTick::VerifyingText());
  // The test waits for the worker to be inside the loop before pausing it.
  ASSERT_TRUE(test::WaitFor([&] { return scan.rounds > 0; }));

  QTest::keyClick(&dialog, Qt::Key_Return);  // Enter pauses
  EXPECT_TRUE(scan.app.IsPaused());
  EXPECT_EQ(dialog.TimeOutButton()->CurrentImage(), images::kResume);
  // The first wait lets a round already under way finish; after that the count must not move for
  // 50 ms.
  QTest::qWait(20);
  const std::uint64_t held = scan.rounds;
  QTest::qWait(50);
  EXPECT_EQ(scan.rounds, held);
  const std::uint32_t elapsed = dialog.Progress().Elapsed();
  dialog.OnTimer();
  EXPECT_EQ(dialog.Progress().Elapsed(), elapsed);  // paused ticks do nothing

  // Stop while paused clears the pause and marks the worker stopped, but leaves the dialog open.
  QTest::mouseClick(dialog.StopButton(), Qt::LeftButton);
  EXPECT_FALSE(scan.app.IsPaused());
  EXPECT_EQ(dialog.TimeOutButton()->CurrentImage(), images::kPause);
  EXPECT_EQ(scan.app.m_nWorkerState, worker_state::kStopped);
  EXPECT_TRUE(dialog.isVisible());  // until a tick sees the worker gone
  // Only a tick that comes after the worker has finished closes the dialog, and it closes it as
  // Accepted.
  ASSERT_TRUE(test::WaitFor([&] { return scan.app.WorkerFinished(); }));
  dialog.OnTimer();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// This test keeps the dialog's own timer running: exec's event loop runs the single shot, which
// stops the worker, and the dialog's timer then closes it.
TEST(ScanProgressDialog, ClosesByItselfOnceTheWorkerHasEnded) {
  LoopingScan scan;
  ASSERT_TRUE(scan.Start());
  test::FakeMessageHost messages;
  DlgScanProgress dialog(scan.app, true, messages);
  QTimer::singleShot(100, [&] { scan.app.RequestStop(); });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(scan.app.WorkerFinished());
}

// The flag is false and no worker thread runs; only the state says running, so each OnTimer call
// stands for one second of waiting.
TEST(ScanProgressDialog, AnUnknownClusterSizeAsksWithoutStoppingTheTickThenGivesUp) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  app.m_nWorkerState = worker_state::kRunning;  // a rebuild still looking for its geometry
  test::FakeMessageHost messages;
  QWidget main;
  DlgScanProgress dialog(app, false, messages, &main);
  dialog.Timer().stop();
  dialog.show();
  for (int second = 1; second <= 4800; ++second) {
    dialog.OnTimer();
    // Only the newest question is answered, with No, and only while it is still open, so each
    // question is counted once.
    if (!messages.open.empty() && !messages.open.back().closed) messages.Answer(messages.open.size() - 1, false);
  }
  // The 4800 ticks gave four questions, one for each 1200 ticks (the Yes test below sees the first
  // one after 1200).
  ASSERT_EQ(messages.open.size(), 4u);
  EXPECT_EQ(messages.open[0].text, DlgScanProgress::QuestionText());
  // The questions are parented to the progress dialog, while the notice at the end goes to the
  // main window.
  EXPECT_EQ(messages.open[0].parent, &dialog);
  EXPECT_TRUE(messages.notices.isEmpty());
  EXPECT_TRUE(dialog.isVisible());

  dialog.OnTimer();  // 4801 s
  EXPECT_EQ(messages.notices, QStringList{DlgScanProgress::GiveUpText()});
  // The notice stays with the main window after the dialog has closed.
  EXPECT_EQ(messages.noticeParents, std::vector<QWidget*>{&main});
  // Giving up stops the worker and accepts the dialog.
  EXPECT_EQ(app.m_nWorkerState, worker_state::kStopped);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ScanProgressDialog, YesToTheQuestionAsksTheWorkerToStop) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  app.m_nWorkerState = worker_state::kRunning;
  test::FakeMessageHost messages;
  DlgScanProgress dialog(app, false, messages);
  dialog.Timer().stop();
  // 1200 unanswered ticks give exactly one question, and the worker goes on running while it
  // waits.
  for (int second = 1; second <= 1200; ++second) dialog.OnTimer();
  ASSERT_EQ(messages.open.size(), 1u);
  EXPECT_EQ(app.m_nWorkerState, worker_state::kRunning);
  // A Yes answer moves the worker to stopped at once.
  messages.Answer(0, true);
  EXPECT_EQ(app.m_nWorkerState, worker_state::kStopped);
}

// With no worker running, Escape closes the dialog straight away as Rejected.
TEST(ScanProgressDialog, WithoutAWorkerEscClosesAtOnce) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  test::FakeMessageHost messages;
  DlgScanProgress dialog(app, false, messages);
  dialog.show();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// The counters are set by hand, with no worker thread behind them.
TEST(PartitionSearchDialog, EnterDoesNothingAndCancelWithoutAWorkerClearsTheCounters) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  app.m_nWorkerState = worker_state::kRunning;
  app.m_nUnitCount = 100;
  app.m_nWorkLeft = 100;
  app.m_nFoundCount = 2;
  ScanPartition dialog(app, false);
  dialog.Timer().stop();
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Scan Lost Drive"));
  dialog.OnTimer();
  app.m_nWorkLeft = 90;  // 10 units in 2 s: 18 s left, the bar heads for 2 of 20
  dialog.OnTimer();
  EXPECT_EQ(dialog.StatusLabel()->text(), QStringLiteral(" 2 Partitions have been found!"));
  // A bar value of 2 is what the two ticks produce from the counters, as the comment above works
  // out.
  EXPECT_EQ(dialog.Bar()->value(), 2);
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  // Escape with no worker behind it resets the state to idle and clears every counter.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(app.m_nWorkerState, worker_state::kIdle);
  EXPECT_EQ(app.m_nUnitCount, 0u);
  EXPECT_EQ(app.m_nFoundCount, 0u);
  EXPECT_EQ(app.m_nWorkLeft, 0u);
}

// Two tab stops: Enter pauses on each of them, and the worker state stays running.
TEST(ScanProgressDialog, EnterPausesWhereverTheFocusIsAndSpacePressesTheFocusedButton) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  test::FakeMessageHost messages;
  // TimeOut and Stop Scanning: Enter on a focused Stop pauses too, it does not stop the scan.
  test::ExpectEnterAtEveryTabStop<DlgScanProgress>(
      2,
      [&] {
        // Each new dialog finds the state set to running again.
        app.m_nWorkerState = worker_state::kRunning;
        auto dialog = std::make_unique<DlgScanProgress>(app, false, messages);
        dialog->Timer().stop();
        return dialog;
      },
      [&](DlgScanProgress& dialog, const std::string& where) {
        EXPECT_TRUE(dialog.isVisible()) << where;
        EXPECT_TRUE(app.IsPaused()) << where;
        EXPECT_EQ(dialog.TimeOutButton()->CurrentImage(), images::kResume) << where;
        EXPECT_EQ(app.m_nWorkerState, worker_state::kRunning) << where;
      });

  app.m_nWorkerState = worker_state::kRunning;
  DlgScanProgress dialog(app, false, messages);
  dialog.Timer().stop();
  // Enter on the focused Stop button pauses the scan and leaves it running.
  ASSERT_TRUE(test::PressAtFocus(dialog.StopButton(), Qt::Key_Return));
  EXPECT_TRUE(app.IsPaused());
  ASSERT_TRUE(dialog.isVisible());
  // A second Enter toggles the pause off, and the button shows the pause image again.
  QTest::keyClick(dialog.StopButton(), Qt::Key_Return);  // and resumes
  EXPECT_FALSE(app.IsPaused());
  EXPECT_EQ(dialog.TimeOutButton()->CurrentImage(), images::kPause);
  // Space presses Stop: the worker is stopped and the dialog closes as Rejected.
  QTest::keyClick(dialog.StopButton(), Qt::Key_Space);
  EXPECT_EQ(app.m_nWorkerState, worker_state::kStopped);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// The dialog has one tab stop, its CANCEL, and Enter there leaves both the dialog and the worker
// alone.
TEST(PartitionSearchDialog, EnterOnTheCancelItOpensWithLeavesTheSearchAloneAndSpaceStopsIt) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  test::ExpectEnterAtEveryTabStop<ScanPartition>(
      1,
      [&] {
        app.m_nWorkerState = worker_state::kRunning;
        auto dialog = std::make_unique<ScanPartition>(app, false);
        dialog->Timer().stop();
        return dialog;
      },
      [&](ScanPartition& dialog, const std::string& where) {
        EXPECT_TRUE(dialog.isVisible()) << where;
        EXPECT_EQ(app.m_nWorkerState, worker_state::kRunning) << where;
      });

  // The focus is on CANCEL from the start: the keys arrive there.
  app.m_nWorkerState = worker_state::kRunning;
  // A found count of 1 lets the test show that Enter leaves the counters as they are.
  app.m_nFoundCount = 1;
  ScanPartition dialog(app, false);
  dialog.Timer().stop();
  dialog.show();
  // The window is activated and the focus checked first, so the keys reach CANCEL as a user's keys
  // would.
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  ASSERT_EQ(QApplication::focusWidget(), dialog.CancelButton());
  // Every Enter key and modifier in kEnterKeys is tried.
  for (const test::EnterKey& enter : test::kEnterKeys) QTest::keyClick(dialog.CancelButton(), enter.key, enter.modifiers);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(app.m_nWorkerState, worker_state::kRunning);
  EXPECT_EQ(app.m_nFoundCount, 1u);
  // Space presses CANCEL, which rejects the dialog and sets the worker back to idle.
  QTest::keyClick(dialog.CancelButton(), Qt::Key_Space);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(app.m_nWorkerState, worker_state::kIdle);
}

}  // namespace
}  // namespace korvane::ui
