// Real roads through the wizard over fixture images: an Undelete scan to the results step, a Recover
// Partition search of a disk whose partition table is gone, a scan that fails, and a scan that cannot
// start.
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "tests/common/fixture.h"
#include "tests/ui/fake_message_host.h"
#include "tests/ui/ui_test_support.h"
#include "tests/ui/wizard/wizard_test_support.h"
#include "ui/results/scan_result.h"
#include "ui/widgets/my_bitmap_button.h"

namespace korvane::ui {
namespace {

using namespace main_control;
using test::ClickRow;
using test::FindRow;
using test::Road;
using test::FoundNames;
using test::RowTexts;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(WizardScan, UndeleteOfAFat32ImageReachesTheResults) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  Road road(image, mode_button::kUndelete);
  test::Engine& engine = road.engine;
  test::FakeMessageHost& messages = road.messages;
  CKorvaneDlg& dialog = road.dialog;
  ASSERT_EQ(dialog.Step(), 1);
  EXPECT_EQ(RowTexts(dialog), QStringList{QStringLiteral("C:(FAT32)")});
  ClickRow(dialog, 0);
  ASSERT_EQ(dialog.DrivePage()->SelectedRows(), std::vector<int>{0});
  QTest::mouseClick(dialog.Button(kNext), Qt::LeftButton);  // returns once the scan has ended

  EXPECT_EQ(dialog.Step(), 2);
  EXPECT_TRUE(messages.notices.isEmpty()) << messages.notices.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(dialog.StepTextLabel()->text(), wizard_text::EnterResultStep());
  EXPECT_TRUE(dialog.Control(kRecover)->isVisibleTo(&dialog));
  EXPECT_TRUE(dialog.Control(kRestart)->isVisibleTo(&dialog));
  EXPECT_TRUE(dialog.Control(kSearch)->isEnabled());
  EXPECT_TRUE(dialog.ResultPage()->isVisibleTo(&dialog));
  EXPECT_EQ(engine.app->m_nCurrentVolume, 3);  // C:
  EXPECT_EQ(engine.app->m_nWorkerState, worker_state::kStopped);
  const std::vector<std::string> names = FoundNames(*engine.app);
  // What korvane-bench lists for the same scan.
  EXPECT_TRUE(Contains(names, "docs/a deleted file with a long name.txt"));
  EXPECT_TRUE(Contains(names, "many/#ile_07.txt"));
  EXPECT_TRUE(Contains(names, "DIR 368/#HILD/#rphan1.txt"));

  // Restart asks, empties the results and goes back to the modes.
  messages.answers = {true};
  QTest::mouseClick(dialog.Button(kRestart), Qt::LeftButton);
  EXPECT_EQ(messages.questions, QStringList{wizard_text::RescanQuestion()});
  EXPECT_EQ(dialog.Step(), 0);
  EXPECT_FALSE(dialog.ResultPage()->isVisibleTo(&dialog));
  EXPECT_TRUE(FoundNames(*engine.app).empty());
}

// Enter moves no step on the drive step nor on the results step, wherever the focus is: not from
// the drive list with a row chosen, nor from Next, Back, Recover, Scan Mode or Search; it opens no
// dialog and no link.
TEST(WizardScan, EnterMovesNoStepAndOpensNoDialogWhereverTheFocusIs) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  Road road(image, mode_button::kUndelete);
  CKorvaneDlg& dialog = road.dialog;
  int linksOpened = 0;
  dialog.SetUrlOpener([&](const QUrl&) {
    ++linksOpened;
    return true;
  });
  ASSERT_EQ(dialog.Step(), 1);
  ClickRow(dialog, 0);
  // Enter at every Tab stop; false (and the rest left out) once a key moved the wizard on, which
  // would have taken the stops away.
  const auto enterEverywhere = [&](int step, std::vector<std::string>& places) {
    test::ModalGuard guard;
    for (QWidget* stop : test::TabStops(&dialog)) {
      places.push_back(stop->objectName().toStdString());
      for (const test::EnterKey& enter : test::kEnterKeys) {
        const std::string where = test::Describe(stop) + ", " + enter.name;
        EXPECT_TRUE(test::PressAtFocus(stop, enter.key, enter.modifiers)) << where;
        for (const std::string& opened : guard.Take()) ADD_FAILURE() << where << " opened " << opened;
        EXPECT_TRUE(road.messages.notices.isEmpty()) << where;
        EXPECT_TRUE(road.messages.questions.isEmpty()) << where;
        EXPECT_TRUE(dialog.isVisible()) << where;
        if (dialog.Step() != step) {
          ADD_FAILURE() << where << " moved the wizard to step " << dialog.Step();
          return false;
        }
      }
    }
    return true;
  };
  std::vector<std::string> driveStep;
  ASSERT_TRUE(enterEverywhere(1, driveStep));
  for (const char* place : {"driveList", "button1014", "button1013"}) {
    EXPECT_NE(std::find(driveStep.begin(), driveStep.end(), place), driveStep.end()) << place;
  }
  EXPECT_EQ(dialog.DrivePage()->SelectedRows(), std::vector<int>{0});
  EXPECT_EQ(road.engine.app->m_nCurrentVolume, 0);  // no scan was started

  ASSERT_TRUE(road.ScanFirstRow());
  std::vector<std::string> resultStep;
  ASSERT_TRUE(enterEverywhere(2, resultStep));
  for (const char* place : {"ResultTree", "FileList", "button1014", "button1013", "button1043", "button1051", "button1085"}) {
    EXPECT_NE(std::find(resultStep.begin(), resultStep.end(), place), resultStep.end()) << place;
  }
  EXPECT_EQ(linksOpened, 0);
  EXPECT_FALSE(dialog.ResultPage()->IsShowingSearchHits());
  EXPECT_TRUE(dialog.m_strSaveDir.isEmpty());
}

TEST(WizardScan, RecoverPartitionSearchesADiskWithoutATableAndScansAFind) {
  KORVANE_REQUIRE_FIXTURE(image, "disk_wiped");
  Road road(image, mode_button::kRecoverPartition);
  test::Engine& engine = road.engine;
  test::FakeMessageHost& messages = road.messages;
  CKorvaneDlg& dialog = road.dialog;
  const int disk = FindRow(dialog, QStringLiteral("Hard drive"));
  ASSERT_GE(disk, 0) << RowTexts(dialog).join(QLatin1Char('|')).toStdString();
  const int before = dialog.DrivePage()->Model().rowCount();
  ClickRow(dialog, disk);
  QTest::mouseClick(dialog.Button(kNext), Qt::LeftButton);  // the search, under its dialog

  EXPECT_EQ(dialog.Step(), 1);
  EXPECT_TRUE(messages.notices.isEmpty()) << messages.notices.join(QLatin1Char('|')).toStdString();
  const QStringList rows = RowTexts(dialog);
  EXPECT_EQ(rows.mid(before), (QStringList{"FAT32 0", "NTFS 1", "EXFAT 2", "FAT32 3"}));
  EXPECT_EQ(dialog.DrivePage()->SelectedRows(), std::vector<int>{disk});
  EXPECT_EQ(dialog.DrivePage()->Model().Row(disk)->volume.searched, 1u);
  // The search's dialog leaves the worker idle and its counters at 0.
  EXPECT_EQ(engine.app->m_nWorkerState, worker_state::kIdle);
  EXPECT_EQ(engine.app->m_nFoundCount, 0u);

  const int ntfs = FindRow(dialog, QStringLiteral("NTFS 1"));
  ClickRow(dialog, ntfs);
  QTest::mouseClick(dialog.Button(kNext), Qt::LeftButton);  // the scan of the found NTFS
  ASSERT_EQ(dialog.Step(), 2);
  EXPECT_EQ(dialog.RowSnapshot().size(), static_cast<std::size_t>(rows.size()));
  ASSERT_TRUE(engine.app->m_pVolume);
  EXPECT_EQ(engine.app->m_pVolume->partition.type, fs_kind::kNtfs);
  const std::vector<std::string> names = FoundNames(*engine.app);
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return name.find("hello.txt") != std::string::npos;
  })) << names.size();

  // Back: the rows come from the snapshot, relabelled and unsearched.
  messages.answers = {true};
  QTest::mouseClick(dialog.Button(kBack), Qt::LeftButton);
  ASSERT_EQ(dialog.Step(), 1);
  const QStringList rebuilt = RowTexts(dialog);
  EXPECT_EQ(rebuilt.size(), rows.size());
  EXPECT_TRUE(rebuilt.contains(QStringLiteral("Hard Drive 0")));
  EXPECT_EQ(rebuilt.mid(before), (QStringList{"FAT32 0", "NTFS 1", "EXFAT 2", "FAT32 3"}));
  EXPECT_EQ(dialog.DrivePage()->Model().Row(disk)->volume.searched, 0u);
  EXPECT_EQ(dialog.StepTextLabel()->text(), wizard_text::BackToDriveStep());
}

TEST(WizardScan, AFailedScanSaysWhyAndCountsSkippedSectors) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  Road road(image, mode_button::kUndelete);
  CKorvaneApp& app = *road.engine.app;
  app.Dispatch().fat32Volume = [&app](int, FoundItem) {
    app.ReportFailure("the boot sector of the volume cannot be read");
    app.m_nUnreadableSectors = 5;
    return std::int64_t{-1};
  };
  road.dialog.DrivePage()->SelectRow(0);
  road.dialog.OnNext();
  EXPECT_EQ(road.dialog.Step(), 2);
  ASSERT_EQ(road.messages.notices.size(), 1);
  EXPECT_EQ(road.messages.notices[0],
            QStringLiteral("The scan failed: the boot sector of the volume cannot be read. The results show what was "
                           "found before it stopped.\n5 sectors could not be read and were skipped."));
}

TEST(WizardScan, AScanThatCannotStartLeavesNoWorkerStateBehind) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  Road road(image, mode_button::kUndelete);
  CKorvaneApp& app = *road.engine.app;
  test::FakeMessageHost& messages = road.messages;
  CKorvaneDlg& dialog = road.dialog;
  ASSERT_EQ(dialog.Step(), 1);

  // Another worker holds the engine: the wizard's scan cannot start.
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  app.Dispatch().fat32Volume = [&](int, FoundItem) {
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::int64_t{0};
  };
  app.m_nCurrentVolume = 3;
  auto params = std::make_unique<ScanParams>();
  params->mode = scan_mode::kUndelete;
  ASSERT_TRUE(app.StartScan(std::move(params)));
  ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));

  dialog.DrivePage()->SelectRow(0);
  dialog.OnNext();
  ASSERT_EQ(messages.notices.size(), 1);
  EXPECT_TRUE(messages.notices[0].startsWith(QStringLiteral("The scan could not be started")));
  // No progress dialog was left open, and the step text still asks for a drive.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(dialog.StepTextLabel()->text(), wizard_text::EnterDriveStep());
  // The running worker's state is its own.
  EXPECT_EQ(app.m_nWorkerState, worker_state::kRunning);
  release = true;
  app.JoinWorker();
}

}  // namespace
}  // namespace korvane::ui
