// The recovery progress dialog and the Qt prompter over a real engine running the recovery job on
// its worker thread (with a writer of the test's own): the end text and rows, the rename question
// in every answer, the out-of-space warning, and a stop that waits for the worker.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QThread>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "tests/common/fixture.h"
#include "tests/common/recovery_test_support.h"
#include "tests/ui/dialogs/modal_script.h"
#include "tests/ui/ui_test_support.h"
#include "ui/dialogs/qt_recovery_prompter.h"
#include "ui/dialogs/recover_file_rename.h"
#include "ui/dialogs/recover_show.h"

namespace korvane::ui {
namespace {

namespace fs = std::filesystem;

// Waits (bounded, on the worker's side) until `done` holds.
template <typename Predicate>
void BlockUntil(Predicate done) {
  for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class RecoverShowTest : public ::testing::Test {
 protected:
  RecoverShowTest()
      : scratch(std::string("show-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
        app(engine.App()) {}
  ~RecoverShowTest() override {
    // Whatever a test left running ends before the engine goes.
    app.RequestJobStop();
    test::WaitFor([&] { return app.WorkerFinished(); });
    app.JoinWorker();
  }

  bool Start(QtRecoveryPrompter& prompter) {
    RecoveryRequest request;
    request.target = TargetFolder::Open(scratch.Path().string());
    request.prompter = &prompter;
    request.folder = engine.Top();
    return app.StartRecovery(std::move(request));
  }
  // Polls the dialog until the worker has ended, as its timer would (only faster).
  static bool PollToEnd(RecoverShow& dialog) {
    return test::WaitFor([&] {
      dialog.Poll();
      return dialog.AllDone() || !dialog.isVisible();
    }, 10000);
  }
  // A recovery of the tree from its start to its end under the progress dialog.
  struct Run {
    QtRecoveryPrompter prompter;
    std::unique_ptr<RecoverShow> dialog;
  };
  std::unique_ptr<Run> RunToEnd() {
    auto run = std::make_unique<Run>();
    EXPECT_TRUE(Start(run->prompter));
    run->dialog = std::make_unique<RecoverShow>(app, run->prompter);
    run->dialog->show();
    EXPECT_TRUE(PollToEnd(*run->dialog));
    return run;
  }
  // The write of the file `name` begins (`entered`) and then waits for `release`, without looking
  // at a stop request.
  void HoldWriteOf(std::string name, std::atomic<bool>& entered, std::atomic<bool>& release) {
    engine.beforeWrite = [name, &entered, &release](const FoundItem& item) {
      if (item.name == name) {
        entered = true;
        BlockUntil([&] { return release.load(); });
      }
      return FileDataError::kNone;
    };
  }
  std::string Read(const char* name) { return korvane::test::ReadTextFile((scratch.Path() / name).string()); }
  static void Click(QWidget* dialog, const char* name) {
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QString::fromLatin1(name)), Qt::LeftButton);
  }

  korvane::test::FakeRecoveryEngine engine;
  korvane::test::ScratchFolder scratch;
  CKorvaneApp& app;
};

TEST_F(RecoverShowTest, RunsToItsEndWhereOkClosesIt) {
  const ItemId docs = engine.AddFolder(engine.Top(), "docs");
  engine.AddFile(docs, "a.txt", 10);
  engine.AddFile(docs, "empty.txt", 0);
  engine.AddFile(docs, "broken.jpg", 10);
  engine.AddFile(docs, "clash.txt", 4);
  fs::create_directories(scratch.Path() / "docs");
  std::ofstream(scratch.Path() / "docs" / "clash.txt") << "old";
  std::atomic<bool> release{false};
  engine.beforeWrite = [&](const FoundItem& item) {
    if (item.name == "a.txt") BlockUntil([&] { return release.load(); });
    return item.name == "broken.jpg" ? FileDataError::kBrokenChain : FileDataError::kNone;
  };
  QtRecoveryPrompter prompter;
  ASSERT_TRUE(Start(prompter));
  RecoverShow dialog(app, prompter);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Recovering Now"));
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("status"))->textFormat(), Qt::PlainText);

  // While the worker runs the timer ticks, and OK and Enter do nothing.
  ASSERT_TRUE(test::WaitFor([&] { return dialog.Ticks() >= 1; }, 3000));
  Click(&dialog, "ok");
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.AllDone());
  EXPECT_EQ(dialog.StatusText(), QStringLiteral("0 files have recovered success!\n0 BYTE"));

  // The clash is asked on this thread; Esc skips the file.
  korvane::ui::test::ModalScript script;
  script.Then<RecoverFileRename>("Esc", [](RecoverFileRename* shown) {
    EXPECT_EQ(shown->Message(), QStringLiteral("clash.txthas existed already,Rename or Cover the File?"));
    QTest::keyClick(shown, Qt::Key_Escape);
  });
  release = true;
  ASSERT_TRUE(test::WaitFor([&] { return dialog.AllDone(); }, 5000));  // the timer's own polling
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(dialog.StatusText(),
            QStringLiteral("2 files have recovered success!\n10 BYTE\nAll Done!\n2 recovered, 1 failed, 1 skipped"));
  const RecoveryRowsModel& rows = dialog.Rows();
  ASSERT_EQ(rows.rowCount(), 4);
  EXPECT_EQ(rows.data(rows.index(0, 0)).toString(), QStringLiteral("docs/a.txt  recovered"));
  EXPECT_EQ(rows.data(rows.index(2, 0)).toString(), QStringLiteral("docs/broken.jpg  failed: its data ends before its size"));
  EXPECT_EQ(rows.data(rows.index(3, 0)).toString(), QStringLiteral("docs/clash.txt  skipped"));
  EXPECT_EQ(Read("docs/clash.txt"), "old");
  EXPECT_FALSE(fs::exists(scratch.Path() / "docs" / "broken.jpg"));
  Click(&dialog, "ok");
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(RecoverShowTest, EveryAnswerToTheRenameQuestion) {
  engine.AddFile(engine.Top(), "x.txt", 5);
  engine.AddFile(engine.Top(), "y.txt", 5);
  using Script = std::function<void(RecoverFileRename*)>;
  const auto choose = [](const char* box, bool always = false) -> Script {
    return [box, always](RecoverFileRename* shown) {
      shown->findChild<QAbstractButton*>(QString::fromLatin1(box))->click();
      if (always) shown->findChild<QAbstractButton*>(QStringLiteral("always"))->click();
      QTest::mouseClick(shown->findChild<QAbstractButton*>(QStringLiteral("ok")), Qt::LeftButton);
    };
  };
  const Script cancel = [](RecoverFileRename* shown) {
    shown->findChild<QAbstractButton*>(QStringLiteral("cover"))->click();
    QTest::mouseClick(shown->findChild<QAbstractButton*>(QStringLiteral("cancel")), Qt::LeftButton);
  };
  const Script esc = [](RecoverFileRename* shown) { QTest::keyClick(shown, Qt::Key_Escape); };
  struct Case {
    const char* what;
    std::vector<Script> answers;  // one per question asked
    const char* x;                // what x.txt holds afterwards
    bool renamed;                 // Rename-x.txt and Rename-y.txt were written
    std::uint64_t recovered;
  };
  const Case cases[] = {
      {"cover", {choose("cover"), choose("cover")}, "x.txt", false, 2},
      {"rename", {choose("rename"), choose("rename")}, "old", true, 2},
      {"CANCEL", {cancel, cancel}, "old", false, 0},
      {"Esc", {esc, esc}, "old", false, 0},
      {"always cover: asked once", {choose("cover", true)}, "x.txt", false, 2},
  };
  for (const Case& c : cases) {
    for (const char* name : {"x.txt", "y.txt"}) std::ofstream(scratch.Path() / name) << "old";
    for (const char* name : {"Rename-x.txt", "Rename-y.txt"}) fs::remove(scratch.Path() / name);
    korvane::ui::test::ModalScript script;
    for (const Script& answer : c.answers) script.Then<RecoverFileRename>(c.what, answer);
    const auto run = RunToEnd();
    EXPECT_TRUE(script.Finished()) << c.what;
    EXPECT_EQ(Read("x.txt"), c.x) << c.what;
    EXPECT_EQ(fs::exists(scratch.Path() / "Rename-x.txt"), c.renamed) << c.what;
    EXPECT_EQ(fs::exists(scratch.Path() / "Rename-y.txt"), c.renamed) << c.what;
    EXPECT_EQ(run->dialog->Rows().Counts().recovered, c.recovered) << c.what;
  }
  // "Always" lasted for that recovery only: the next one asks again.
  korvane::ui::test::ModalScript script;
  script.Then<RecoverFileRename>("asked again", esc).Then<RecoverFileRename>("asked again", esc);
  const auto run = RunToEnd();
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(run->dialog->Rows().Counts().skipped, 2u);
}

TEST_F(RecoverShowTest, CancelAsksStopsTheJobAndClosesOnlyWhenTheWorkerHasEnded) {
  for (int i = 0; i < 5; ++i) engine.AddFile(engine.Top(), "f" + std::to_string(i), 10);
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  // The first file takes long and does not look at the stop request (a slow disk read).
  HoldWriteOf("f0", entered, release);
  QtRecoveryPrompter prompter;
  ASSERT_TRUE(Start(prompter));
  RecoverShow dialog(app, prompter);
  dialog.show();
  ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));

  korvane::ui::test::ModalScript script;
  script.Answer(QMessageBox::No, QStringLiteral("Are you sure?"));
  Click(&dialog, "cancel");
  ASSERT_TRUE(test::WaitFor([&] { return script.Finished(); }));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.Stopping());
  EXPECT_TRUE(app.KeepGoingForJob());

  script.Answer(QMessageBox::Yes, QStringLiteral("Are you sure?"));
  QTest::keyClick(&dialog, Qt::Key_Escape);
  ASSERT_TRUE(test::WaitFor([&] { return script.Finished(); }));
  EXPECT_TRUE(dialog.Stopping());
  EXPECT_FALSE(app.KeepGoingForJob());
  EXPECT_TRUE(dialog.StatusText().endsWith(QStringLiteral("\nStopping the recovery...")));
  EXPECT_FALSE(dialog.findChild<QAbstractButton*>(QStringLiteral("ok"))->isEnabled());
  EXPECT_FALSE(dialog.findChild<QAbstractButton*>(QStringLiteral("cancel"))->isEnabled());
  // The worker is still in its file: the dialog stays, whatever is pressed.
  for (int i = 0; i < 3; ++i) dialog.Poll();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(app.WorkerFinished());

  release = true;
  ASSERT_TRUE(PollToEnd(dialog));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(app.WorkerFinished());
  EXPECT_TRUE(app.Recovery()->Stopped());
  EXPECT_TRUE(fs::exists(scratch.Path() / "f0"));
  for (int i = 1; i < 5; ++i) EXPECT_FALSE(fs::exists(scratch.Path() / ("f" + std::to_string(i))));
}

TEST_F(RecoverShowTest, AFullDiskIsReportedOnceAndEndsTheJob) {
  for (int i = 0; i < 4; ++i) engine.AddFile(engine.Top(), "f" + std::to_string(i), 10);
  engine.noSpaceAfter = 1;
  korvane::ui::test::ModalScript script;
  script.Answer(QMessageBox::Ok, QStringLiteral("Warning:not enough disk space!!!!"));
  const auto run = RunToEnd();
  EXPECT_TRUE(script.Finished());
  // The files the full disk came before are counted as skipped, each with its row and reason.
  EXPECT_EQ(run->dialog->StatusText(),
            QStringLiteral("1 files have recovered success!\n10 BYTE\nAll Done!\n1 recovered, 1 failed, 2 skipped"));
  const RecoveryRowsModel& rows = run->dialog->Rows();
  ASSERT_EQ(rows.rowCount(), 4);
  EXPECT_EQ(rows.data(rows.index(3, 0)).toString(), QStringLiteral("f3  skipped: the target disk is full"));
}

TEST(QtRecoveryPrompter, AnswersAWorkerOnTheInterfaceThreadAndAClosedOneAnswersAlone) {
  QtRecoveryPrompter prompter;
  Qt::HANDLE askedOn = nullptr;
  prompter.SetRenameAsker([&](QWidget*, const QString& name, const QString& folder, const QString&) {
    askedOn = QThread::currentThreadId();
    RecoveryPrompter::RenameDecision decision;
    decision.action = RecoveryPrompter::RenameDecision::Action::kRename;
    decision.newName = (folder + QStringLiteral("/new-") + name).toStdString();
    return decision;
  });
  RecoveryPrompter::RenameDecision answer;
  std::atomic<bool> answered{false};
  std::thread worker([&] {
    answer = prompter.AskRename("a.txt", "/out", "Rename-a.txt");
    answered = true;
  });
  // The worker waits for the answer while this thread's event loop goes on.
  EXPECT_TRUE(test::WaitFor([&] { return answered.load(); }));
  worker.join();
  EXPECT_EQ(askedOn, QThread::currentThreadId());
  EXPECT_EQ(answer.action, RecoveryPrompter::RenameDecision::Action::kRename);
  EXPECT_EQ(answer.newName, "/out/new-a.txt");

  prompter.Close();
  std::thread late([&] { answer = prompter.AskRename("b.txt", "/out", "Rename-b.txt"); });
  EXPECT_TRUE(test::WaitFor([&] { return answer.action == RecoveryPrompter::RenameDecision::Action::kSkip; }));
  late.join();
}

TEST_F(RecoverShowTest, EnterWhereverTheFocusIsClosesOnlyOnceAllIsDone) {
  engine.AddFile(engine.Top(), "a.txt", 10);
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  HoldWriteOf("a.txt", entered, release);
  QtRecoveryPrompter prompter;
  ASSERT_TRUE(Start(prompter));
  RecoverShow dialog(app, prompter);
  dialog.show();
  ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));
  // The list of files, OK and CANCEL: Enter on a focused CANCEL neither asks nor stops.
  test::ModalGuard guard;
  const std::vector<QWidget*> stops = test::TabStops(&dialog);
  ASSERT_EQ(stops.size(), 3u);
  for (QWidget* stop : stops) {
    for (const test::EnterKey& enter : test::kEnterKeys) {
      const std::string where = test::Describe(stop) + ", " + enter.name;
      ASSERT_TRUE(test::PressAtFocus(stop, enter.key, enter.modifiers)) << where;
      QTest::qWait(20);
      EXPECT_TRUE(guard.Take().empty()) << where;
      EXPECT_TRUE(dialog.isVisible()) << where;
      EXPECT_FALSE(dialog.Stopping()) << where;
    }
  }
  EXPECT_TRUE(app.KeepGoingForJob());
  release = true;
  ASSERT_TRUE(PollToEnd(dialog));
  ASSERT_TRUE(test::PressAtFocus(dialog.findChild<QWidget*>(QStringLiteral("cancel")), Qt::Key_Return));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Rows().Counts().recovered, 1u);
}

}  // namespace
}  // namespace korvane::ui
