// The Recover and Search commands end to end: fixture images made by the real tools are scanned by
// the engine's workers as the wizard runs them, every file found is checked, and the recover command
// (target dialog, worker, progress dialog) writes them into a folder, where their bytes are compared
// with the fixtures' oracle.
#include <QLineEdit>
#include <QProgressDialog>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "tests/common/fixture.h"
#include "tests/common/oracle.h"
#include "tests/common/recovery_test_support.h"
#include "tests/ui/dialogs/modal_script.h"
#include "tests/ui/ui_test_support.h"
#include "ui/dialogs/find_file_dlg.h"
#include "ui/dialogs/qt_recovery_prompter.h"
#include "ui/dialogs/recover_command.h"
#include "ui/dialogs/recover_show.h"
#include "ui/models/file_search.h"

namespace korvane::ui {
namespace {

using korvane::test::OracleFile;
using korvane::test::ScratchFolder;
using ModalScript = korvane::ui::test::ModalScript;

// The app is handed *platform, and members are destroyed in reverse order, so app goes before the
// platform it uses.
struct Machine {
  std::unique_ptr<platform::Platform> platform;
  std::unique_ptr<CKorvaneApp> app;
  std::vector<DriveRow> rows;
};

// This waits up to 60 s for the worker, joins it even after a timeout, and succeeds only when the
// worker ended with a non-negative exit code.
bool RunWorker(CKorvaneApp& app) {
  const bool ended = test::WaitFor([&] { return app.WorkerFinished(); }, 60000);
  app.JoinWorker();
  return ended && app.WorkerExitCode() >= 0;
}

// The engine over one image, its drive list made as the drive page makes it.
Machine Open(const std::string& image, std::uint8_t mode) {
  Machine machine;
  // The Linux platform is opened over the one image file.
  machine.platform = platform::CreateLinuxPlatform({image}, false);
  machine.app = std::make_unique<CKorvaneApp>(*machine.platform);
  machine.app->m_nScanMode = mode;
  // EnumerateDrives returns 0 when the drive list was built.
  EXPECT_EQ(machine.app->EnumerateDrives(machine.rows), 0);
  return machine;
}

// Scans a drive row on the scan worker, as Next does on the drive page, and checks everything found.
void ScanRow(Machine& machine, const DriveRow& row) {
  CKorvaneApp& app = *machine.app;
  auto params = std::make_unique<ScanParams>();
  params->mode = app.m_nScanMode;
  // Advance Scan is given the whole volume, from sector 0 up to its sector count.
  if (params->mode == scan_mode::kAdvanceScan) params->options = RawRange{0, row.volume.partition.sectorCount};
  // Recover Partition scans the row's own volume record, so a copy of it becomes the app's current
  // volume.
  if (params->mode == scan_mode::kRecoverPartition) app.m_pVolume = std::make_unique<VolumeRecord>(row.volume);
  app.m_nCurrentVolume = row.slot;
  // The top item is made before the scan starts.
  app.MakeTopItem(row.text);
  ASSERT_TRUE(app.StartScan(std::move(params)));
  ASSERT_TRUE(RunWorker(app));
  // Once the worker has ended, every item under the top item is checked for recovery.
  SetSubtreeChecked(app.Results(), app.TopItem(), true);
}

// The first row that is not the whole disk, or nullptr when every row is a whole disk.
const DriveRow* FirstVolumeRow(const Machine& machine) {
  for (const DriveRow& row : machine.rows) {
    if (!row.wholeDisk) return &row;
  }
  return nullptr;
}

// The recover command with the target dialog and the progress dialog answered as a user would.
RecoverOutcome Recover(CKorvaneApp& app, const RecoverSource& source, const std::string& folder,
                       TargetFolderOptions& target) {
  // The script runs with a 60 s deadline, because its last step waits for the whole recovery.
  ModalScript script(60000);
  script
      .Then<DlgSaveDir>("the target folder",
                        [folder](DlgSaveDir* dialog) {
                          // The free space text is expected to be empty when the dialog opens.
                          EXPECT_EQ(dialog->FreeSpaceText(), QString());
                          dialog->findChild<QLineEdit*>(QStringLiteral("folder"))->setText(QString::fromStdString(folder));
                          QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("ok")), Qt::LeftButton);
                        })
      .Then<RecoverShow>(
          "OK at the end",
          [](RecoverShow* dialog) {
            // The status text must contain the "All Done!" line, and it is printed when the check
            // fails.
            EXPECT_TRUE(dialog->StatusText().contains(QStringLiteral("\nAll Done!\n"))) << dialog->StatusText().toStdString();
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("ok")), Qt::LeftButton);
          },
          [](RecoverShow* dialog) { return dialog->AllDone(); });
  // RunRecoverCommand returns only after its modal dialogs are closed; the script answers them
  // from its timer meanwhile.
  const RecoverOutcome outcome = RunRecoverCommand(app, nullptr, source, target);
  // The script must have used both of its steps.
  EXPECT_TRUE(script.Finished());
  return outcome;
}

RecoverSource TreeSource(CKorvaneApp& app) {
  // The prompter exists only to build the RecoveryJob, which counts the checked bytes under the
  // top item and records the largest checked file.
  QtRecoveryPrompter unused;
  RecoverSource source;
  source.checkedBytes = RecoveryJob(app, unused).CheckedBytes(app.TopItem(), &source.largestChecked);
  return source;
}

struct UndeleteCase {
  const char* fixture;
  int expected;  // deleted and orphaned files in the oracle with data
};

class RecoverCommandUndelete : public ::testing::TestWithParam<UndeleteCase> {};

TEST_P(RecoverCommandUndelete, EveryDeletedFileComesBackWithItsBytes) {
  KORVANE_REQUIRE_FIXTURE(image, GetParam().fixture);
  Machine machine = Open(image, scan_mode::kUndelete);
  const DriveRow* row = FirstVolumeRow(machine);
  ASSERT_NE(row, nullptr);
  ScanRow(machine, *row);
  ScratchFolder out(std::string("command-") + GetParam().fixture);

  TargetFolderOptions target;
  // The chosen folder is written back into the target options.
  EXPECT_EQ(Recover(*machine.app, TreeSource(*machine.app), out.Path().string(), target), RecoverOutcome::kFinished);
  EXPECT_EQ(target.folder.toStdString(), out.Path().string());

  std::vector<OracleFile> deleted;
  for (const OracleFile& file : korvane::test::ReadOracleFiles(GetParam().fixture)) {
    // Only deleted or orphaned files with data are expected, so files of size 0 are left out.
    if ((file.state == "deleted" || file.state == "orphan") && file.size != 0) deleted.push_back(file);
  }
  const auto match = korvane::test::MatchRecoveredFiles(korvane::test::ReadFolderFiles(out.Path().string()), deleted);
  EXPECT_TRUE(match.problems.empty()) << testing::PrintToString(match.problems);
  EXPECT_EQ(match.matched, GetParam().expected);
}

// Each fixture's name becomes the name of its test case.
INSTANTIATE_TEST_SUITE_P(Images, RecoverCommandUndelete,
                         ::testing::Values(UndeleteCase{"fat32_undelete", 12}, UndeleteCase{"exfat_undelete", 6},
                                           UndeleteCase{"ntfs_undelete", 7}),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(RecoverCommand, AdvanceScanRecoversCarvedFilesWithTheOraclesBytes) {
  KORVANE_REQUIRE_FIXTURE(image, "carve");
  Machine machine = Open(image, scan_mode::kAdvanceScan);
  const DriveRow* row = FirstVolumeRow(machine);
  ASSERT_NE(row, nullptr);
  ScanRow(machine, *row);
  ScratchFolder out("command-carve");
  TargetFolderOptions target;
  EXPECT_EQ(Recover(*machine.app, TreeSource(*machine.app), out.Path().string(), target), RecoverOutcome::kFinished);

  // A carved file is named after its first sector: the oracle's file that starts there.
  const auto match = korvane::test::MatchCarvedFiles(korvane::test::ReadFolderFiles(out.Path().string()),
                                                     korvane::test::ReadOracleFiles("carve"));
  EXPECT_TRUE(match.problems.empty()) << testing::PrintToString(match.problems);
  // At least 9 carved files must match the oracle.
  EXPECT_GE(match.matched, 9);
}

TEST(RecoverCommand, RecoverPartitionRecoversAFoundVolumesFiles) {
  KORVANE_REQUIRE_FIXTURE(image, "disk_wiped");
  Machine machine = Open(image, scan_mode::kRecoverPartition);
  CKorvaneApp& app = *machine.app;
  ASSERT_FALSE(machine.rows.empty());
  // Row 0 is the whole disk, and Next on that row starts the partition search.
  ASSERT_TRUE(machine.rows[0].wholeDisk);
  // Next on the whole disk searches it; the partitions found become rows.
  const std::size_t before = machine.rows.size();
  ASSERT_TRUE(app.StartPartitionSearch(&machine.rows, 0));
  ASSERT_TRUE(RunWorker(app));
  // The NTFS volume is the found row whose first sector is 80325.
  const auto ntfs = std::find_if(machine.rows.begin() + static_cast<std::ptrdiff_t>(before), machine.rows.end(),
                                 [](const DriveRow& row) { return row.volume.partition.firstSector == 80325; });
  ASSERT_NE(ntfs, machine.rows.end());
  ScanRow(machine, *ntfs);
  ScratchFolder out("command-partition");
  TargetFolderOptions target;
  EXPECT_EQ(Recover(app, TreeSource(app), out.Path().string(), target), RecoverOutcome::kFinished);

  std::vector<OracleFile> found;
  for (const OracleFile& file : korvane::test::ReadOracleFiles("disk_wiped")) {
    // Only the oracle files of the volume at sector 80325 are expected.
    if (file.startSector == 80325) found.push_back(file);
  }
  const auto match =
      korvane::test::MatchRecoveredFiles(korvane::test::ReadFolderFiles(out.Path().string()), found, "NTFS at 80325/ROOT/");
  EXPECT_TRUE(match.problems.empty()) << testing::PrintToString(match.problems);
  EXPECT_EQ(match.matched, 8);
}

TEST(RecoverCommand, SearchHitsAreFoundCheckedAndRecoveredAsAList) {
  KORVANE_REQUIRE_FIXTURE(image, "exfat_undelete");
  Machine machine = Open(image, scan_mode::kUndelete);
  CKorvaneApp& app = *machine.app;
  ScanRow(machine, *FirstVolumeRow(machine));

  // Each search gets a script of its own, which types the pattern into the find dialog and presses
  // Enter.
  const auto search = [&](const char* typed) {
    ModalScript script;
    script.Then<CFindFileDlg>(std::string("find ") + typed, [typed](CFindFileDlg* dialog) {
      QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("pattern")), QString::fromUtf8(typed));
      QTest::keyClick(dialog, Qt::Key_Return);
    });
    auto hits = RunSearchCommand(app, nullptr);
    EXPECT_TRUE(script.Finished());
    return hits;
  };
  EXPECT_EQ(search(""), std::nullopt);                 // an empty pattern changes nothing
  ASSERT_TRUE(search("no such name").has_value());     // a search without hits gives none
  EXPECT_TRUE(search("no such name")->empty());
  const auto hits = search("*.TXT");
  ASSERT_TRUE(hits.has_value());
  // The pattern matches twelve files, and the loop below checks that every hit name contains
  // ".txt" in any letter case.
  ASSERT_EQ(hits->size(), 12u);
  for (const FoundItem& hit : *hits) EXPECT_NE(QString::fromStdString(hit.name).toLower().indexOf(QStringLiteral(".txt")), -1);

  // The hits, all checked, go into the target folder itself.
  RecoverSource source;
  // The hits are summed by hand into the checked and largest sizes that TreeSource works out for a
  // tree.
  source.searchHits = true;
  source.hits = *hits;
  for (const FoundItem& hit : *hits) {
    source.checkedBytes += hit.size;
    source.largestChecked = std::max(source.largestChecked, hit.size);
  }
  ScratchFolder out("command-hits");
  TargetFolderOptions target;
  EXPECT_EQ(Recover(app, source, out.Path().string(), target), RecoverOutcome::kFinished);
  const auto written = korvane::test::ReadFolderFiles(out.Path().string());
  // The hits are written flat, so the folder must hold all twelve of them.
  EXPECT_EQ(written.size(), 12u);
  for (const OracleFile& file : korvane::test::ReadOracleFiles("exfat_undelete")) {
    // Oracle files are matched by file name alone, and names that were not written are skipped.
    const std::string name = file.path.substr(file.path.rfind('/') + 1);
    if (written.count(name) == 0) continue;
    EXPECT_EQ(written.at(name).sha256, file.sha256) << name;
  }
}

TEST(RecoverCommand, ALongSearchGoesOnUnderAProgressDialogThatCanCancelIt) {
  korvane::test::FakeRecoveryEngine engine;
  ResultTree& tree = engine.App().Results();
  for (int folder = 0; folder < 100; ++folder) {
    const ItemId id = engine.AddFolder(engine.Top(), "f" + std::to_string(folder));
    // 100 folders of 200 one-byte files each hold a single .jpg, so the search should give 100
    // hits.
    for (int i = 0; i < 200; ++i) engine.AddFile(id, "file" + std::to_string(i) + (i == 0 ? ".jpg" : ".txt"), 1);
  }
  const NameMatcher jpg(QStringLiteral(".jpg"), false, false);
  // Slices of one file each: the search outlasts its first slice and goes on under the dialog,
  // whose value follows the items visited.
  int largestValue = 0;
  // This timer samples the value of whatever progress dialog is modal, every millisecond.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
      largestValue = std::max(largestValue, progress->value());
    }
  });
  watch.start(1);
  SearchResultTree whole(tree, engine.Top(), jpg);
  // A slice of one item with no time allowance makes the search outlast its first slice.
  EXPECT_TRUE(RunSearchInSteps(nullptr, whole, tree.ItemCount(), {1, std::chrono::milliseconds(0)}));
  EXPECT_EQ(whole.Hits().size(), 100u);
  EXPECT_GT(largestValue, 0);

  // The second run is cancelled with Escape on its progress dialog, so it returns false and is
  // left not done.
  ModalScript script;
  script.Then<QProgressDialog>("CANCEL", [](QProgressDialog* progress) {
    EXPECT_EQ(progress->windowModality(), Qt::ApplicationModal);
    QTest::keyClick(progress, Qt::Key_Escape);
  });
  SearchResultTree cancelled(tree, engine.Top(), jpg);
  EXPECT_FALSE(RunSearchInSteps(nullptr, cancelled, tree.ItemCount(), {1, std::chrono::milliseconds(0)}));
  EXPECT_TRUE(script.Finished());
  EXPECT_FALSE(cancelled.Done());
}

TEST(RecoverCommand, ACancelledOrRefusedTargetWritesNothing) {
  korvane::test::FakeRecoveryEngine engine;
  engine.AddFile(engine.Top(), "a.txt", 10);
  ScratchFolder out("command-refused");
  TargetFolderOptions target;
  // An earlier folder is set so that the test can show a refusal clears it.
  target.folder = QStringLiteral("/an/earlier/choice");
  {
    // A folder that is not there is refused with its reason and the dialog stays; then Cancel.
    ModalScript script;
    // The steps run in order: a missing folder, its error box, Cancel, then the warning that asks
    // for a folder.
    script
        .Then<DlgSaveDir>("a missing folder",
                          [&](DlgSaveDir* dialog) {
                            dialog->findChild<QLineEdit*>(QStringLiteral("folder"))->setText(QStringLiteral("/no/such/folder"));
                            QTest::keyClick(dialog, Qt::Key_Return);
                          })
        .Then<QMessageBox>("its reason",
                           [](QMessageBox* box) {
                             EXPECT_TRUE(box->text().endsWith(QStringLiteral("/no/such/folder: there is no such folder")))
                                 << box->text().toStdString();
                             box->button(QMessageBox::Ok)->click();
                           })
        .Then<DlgSaveDir>("Cancel", [](DlgSaveDir* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); })
        .Answer(QMessageBox::Ok, QStringLiteral("You should set the folder for recovering files!"));
    // A cancelled target dialog ends the command with kNoTarget.
    EXPECT_EQ(RunRecoverCommand(engine.App(), nullptr, TreeSource(engine.App()), target), RecoverOutcome::kNoTarget);
    EXPECT_TRUE(script.Finished());
  }
  EXPECT_TRUE(target.folder.isEmpty());  // even when an earlier recovery had set one
  // The engine was never asked to write, and the folder is still empty.
  EXPECT_EQ(engine.writes, 0);
  EXPECT_TRUE(korvane::test::ReadFolderFiles(out.Path().string()).empty());
}

}  // namespace
}  // namespace korvane::ui
