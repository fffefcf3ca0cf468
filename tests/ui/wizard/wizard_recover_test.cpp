// The whole road through the wizard, driven by clicks and keys as a user drives it: a mode, a drive,
// the scan, boxes checked on the results page, Recover with the target folder typed in, the recovery
// to its end; the files written are compared with the fixtures' oracle. Then Back and Restart after
// a recovery, the Search button with its hits recovered, a stopped recovery, and the keyboard.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

#include "tests/common/oracle.h"
#include "tests/common/recovery_test_support.h"
#include "tests/ui/dialogs/modal_script.h"
#include "tests/ui/results/results_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "tests/ui/wizard/wizard_test_support.h"
#include "ui/dialogs/dlg_format_attr.h"
#include "ui/dialogs/dlg_rawpage.h"
#include "ui/dialogs/dlg_save_dir.h"
#include "ui/dialogs/find_file_dlg.h"
#include "ui/dialogs/recover_file_rename.h"
#include "ui/dialogs/recover_show.h"
#include "ui/models/file_list_model.h"
#include "ui/models/result_tree_model.h"
#include "ui/results/file_list_view.h"
#include "ui/results/list_ctrl_hex.h"
#include "ui/models/hex_document.h"
#include "ui/results/scan_result.h"

namespace korvane::ui {
namespace {

using namespace main_control;
using korvane::test::OracleFile;
using korvane::test::ScratchFolder;
using test::ClickRow;
using test::FindRow;
using test::ModalScript;
using test::Road;

// What a recovery through the wizard ended with, as its progress dialog said it.
struct RecoveryRun {
  bool ran = false;
  QString status;
};

// Recover with the target folder typed in and Enter pressed; Enter again once the progress dialog
// says the job is done. `more` adds steps between the two (questions during the job).
RecoveryRun RecoverInto(CKorvaneDlg& dialog, const std::string& folder,
                        const std::function<void(ModalScript&)>& more = {}) {
  RecoveryRun run;
  ModalScript script(60000);
  script.Then<DlgSaveDir>("the target folder", [folder](DlgSaveDir* target) {
    auto* edit = target->findChild<QLineEdit*>(QStringLiteral("folder"));
    EXPECT_TRUE(edit->hasFocus());
    QTest::keyClicks(edit, QString::fromStdString(folder));
    QTest::keyClick(edit, Qt::Key_Return);
  });
  if (more) more(script);
  script.Then<RecoverShow>(
      "Enter once done",
      [&run](RecoverShow* progress) {
        run.ran = true;
        run.status = progress->StatusText();
        QTest::keyClick(progress, Qt::Key_Return);
      },
      [](RecoverShow* progress) { return progress->AllDone(); });
  QTest::mouseClick(dialog.Button(kRecover), Qt::LeftButton);  // returns once the dialogs are closed
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  return run;
}

// Clicks a tree item's box.
void ClickTreeBox(ScanResult& page, ItemId item) {
  QTreeView* tree = page.Tree();
  const QModelIndex index = page.TreeModel()->IndexOf(item);
  tree->scrollTo(index);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, test::CheckBoxRect(tree, index).center());
}

// Clicks a list row's box.
void ClickListBox(ScanResult& page, int row) {
  FileListView* list = page.FileList();
  const QModelIndex index = page.ListModel()->index(row, 0);
  list->scrollTo(index);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, test::CheckBoxRect(list, index).center());
}

// Every folder of the tree in turn is clicked and listed; the box of each deleted file in it (or of
// any file of a deleted folder) is clicked. The paths below the top item of the files checked.
std::set<std::string> CheckDeletedFilesByClicks(ScanResult& page, const ResultTree& tree) {
  std::set<std::string> checked;
  QTreeView* view = page.Tree();
  view->expandAll();
  struct Folder {
    QModelIndex index;
    std::string path;
    bool deleted;
  };
  std::vector<Folder> folders{{view->model()->index(0, 0), "", false}};
  while (!folders.empty()) {
    const Folder folder = folders.back();
    folders.pop_back();
    view->scrollTo(folder.index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(folder.index).center());
    const ItemId item = page.TreeModel()->Item(folder.index);
    EXPECT_EQ(page.ListModel()->ListedFolder(), item) << folder.path;
    for (int row = 0; row < page.ListModel()->rowCount(); ++row) {
      const FoundItem* file = page.ListModel()->RowItem(row);
      if (!page.ListModel()->IsFileRow(row) || (file->status == item_status::kLive && !folder.deleted)) continue;
      ClickListBox(page, row);
      EXPECT_EQ(page.ListModel()->index(row, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked) << file->name;
      checked.insert(folder.path + file->name);
    }
    for (int child = view->model()->rowCount(folder.index) - 1; child >= 0; --child) {
      const QModelIndex index = view->model()->index(child, 0, folder.index);
      const FolderNode* node = tree.Node(page.TreeModel()->Item(index));
      folders.push_back({index, folder.path + node->item.name + "/",
                         folder.deleted || node->item.status != item_status::kLive});
    }
  }
  return checked;
}

std::vector<OracleFile> OracleFilesIn(const std::string& fixture, std::initializer_list<const char*> states) {
  std::vector<OracleFile> files;
  for (const OracleFile& file : korvane::test::ReadOracleFiles(fixture)) {
    if (file.size == 0) continue;
    for (const char* state : states) {
      if (file.state == state) files.push_back(file);
    }
  }
  return files;
}

std::vector<std::string> Keys(const std::map<std::string, korvane::test::WrittenFile>& written) {
  std::vector<std::string> keys;
  for (const auto& entry : written) keys.push_back(entry.first);
  return keys;
}

// After Back or Restart: no worker runs and nothing is left of the result tree.
void ExpectNothingLeft(CKorvaneApp& app) {
  EXPECT_TRUE(app.WorkerFinished());
  EXPECT_NE(app.m_nWorkerState, worker_state::kRunning);
  EXPECT_EQ(app.TopItem(), kNoItem);
  EXPECT_TRUE(app.Results().Children(app.Results().Root()).empty());
}

// Search through the Search button: a name typed in, Enter.
void SearchFor(CKorvaneDlg& dialog, const QString& typed) {
  ModalScript script;
  script.Then<CFindFileDlg>("find " + typed.toStdString(), [typed](CFindFileDlg* find) {
    QTest::keyClicks(find->findChild<QLineEdit*>(QStringLiteral("pattern")), typed);
    QTest::keyClick(find, Qt::Key_Return);
  });
  QTest::mouseClick(dialog.Button(kSearch), Qt::LeftButton);
  EXPECT_TRUE(script.Finished());
}

// Next on the drive page, with the mode's option dialog answered by a key.
template <typename Options>
void NextAnsweringOptions(CKorvaneDlg& dialog, Qt::Key key) {
  ModalScript script;
  script.Then<Options>("the options", [key](Options* options) { QTest::keyClick(options, key); });
  QTest::mouseClick(dialog.Button(kNext), Qt::LeftButton);
  EXPECT_TRUE(script.Finished());
}

struct UndeleteCase {
  const char* fixture;
  int deleted;  // deleted and orphaned files of the oracle with data
};

class WizardUndeleteRoad : public ::testing::TestWithParam<UndeleteCase> {};

TEST_P(WizardUndeleteRoad, EveryDeletedFileCheckedAndRecoveredWithItsBytesThenBackAndRestart) {
  KORVANE_REQUIRE_FIXTURE(image, GetParam().fixture);
  Road road(image, mode_button::kUndelete);
  CKorvaneDlg& dialog = road.dialog;
  CKorvaneApp& app = *road.engine.app;
  ASSERT_EQ(dialog.Step(), 1);
  ASSERT_TRUE(road.ScanFirstRow());
  EXPECT_TRUE(road.messages.notices.isEmpty()) << road.messages.notices.join(QLatin1Char('|')).toStdString();
  ScanResult& page = *dialog.ResultPage();

  const std::set<std::string> checked = CheckDeletedFilesByClicks(page, app.Results());
  ASSERT_FALSE(checked.empty());
  std::uint64_t largest = 0;
  EXPECT_EQ(page.GetCheckedTotals(&largest), SumCheckedFiles(app.Results(), app.TopItem()).bytes);
  EXPECT_GT(largest, 0u);

  ScratchFolder out(std::string("wizard-") + GetParam().fixture);
  const RecoveryRun run = RecoverInto(dialog, out.Path().string());
  ASSERT_TRUE(run.ran);
  EXPECT_TRUE(run.status.contains(QStringLiteral("All Done!"))) << run.status.toStdString();
  EXPECT_EQ(dialog.m_strSaveDir.toStdString(), out.Path().string());

  // Exactly the files checked were written, and the deleted ones have the bytes the generator wrote.
  const auto written = korvane::test::ReadFolderFiles(out.Path().string());
  EXPECT_EQ(Keys(written), std::vector<std::string>(checked.begin(), checked.end()));
  const auto match = korvane::test::MatchRecoveredFiles(written, OracleFilesIn(GetParam().fixture, {"deleted", "orphan"}));
  EXPECT_TRUE(match.problems.empty()) << testing::PrintToString(match.problems);
  EXPECT_EQ(match.matched, GetParam().deleted);
  // No live file was checked, so none was written.
  EXPECT_EQ(korvane::test::MatchRecoveredFiles(written, OracleFilesIn(GetParam().fixture, {"live"})).matched, 0);

  // Back after the recovery: the question, then the drive page; nothing of the scan is left, and the
  // same drive scans again.
  road.messages.answers = {true};
  QTest::mouseClick(dialog.Button(kBack), Qt::LeftButton);
  EXPECT_EQ(road.messages.questions, QStringList{wizard_text::RescanQuestion()});
  ASSERT_EQ(dialog.Step(), 1);
  EXPECT_FALSE(dialog.ResultPage()->isVisibleTo(&dialog));
  EXPECT_EQ(dialog.ResultPage()->ListModel()->rowCount(), 0);
  ExpectNothingLeft(app);
  ASSERT_TRUE(road.ScanFirstRow());
  EXPECT_GT(page.ListModel()->rowCount(), 0);
  // Nothing is checked in a new scan.
  EXPECT_EQ(page.GetCheckedTotals(&largest), 0u);

  // Restart: the same question, the mode page, nothing left.
  road.messages.answers = {true};
  QTest::mouseClick(dialog.Button(kRestart), Qt::LeftButton);
  EXPECT_EQ(road.messages.questions.size(), 2);
  EXPECT_EQ(dialog.Step(), 0);
  EXPECT_EQ(app.m_nScanMode, scan_mode::kNone);
  ExpectNothingLeft(app);
}

INSTANTIATE_TEST_SUITE_P(Images, WizardUndeleteRoad,
                         ::testing::Values(UndeleteCase{"fat32_undelete", 12}, UndeleteCase{"exfat_undelete", 6},
                                           UndeleteCase{"ntfs_undelete", 7}),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(WizardRoad, AdvanceScanOfTheWholeVolumeRecoversTheCarvedFiles) {
  KORVANE_REQUIRE_FIXTURE(image, "carve");
  Road road(image, mode_button::kAdvanceScan);
  CKorvaneDlg& dialog = road.dialog;
  CKorvaneApp& app = *road.engine.app;
  ClickRow(dialog, 0);
  NextAnsweringOptions<DlgRawpage>(dialog, Qt::Key_Return);  // the RAW options open on the whole volume
  ASSERT_EQ(dialog.Step(), 2);
  EXPECT_TRUE(road.messages.notices.isEmpty()) << road.messages.notices.join(QLatin1Char('|')).toStdString();
  // The top item's box checks everything that was carved.
  ClickTreeBox(*dialog.ResultPage(), app.TopItem());
  std::uint64_t largest = 0;
  ASSERT_GT(dialog.ResultPage()->GetCheckedTotals(&largest), 0u);

  ScratchFolder out("wizard-carve");
  ASSERT_TRUE(RecoverInto(dialog, out.Path().string()).ran);
  const auto match = korvane::test::MatchCarvedFiles(korvane::test::ReadFolderFiles(out.Path().string()),
                                                     korvane::test::ReadOracleFiles("carve"));
  EXPECT_TRUE(match.problems.empty()) << testing::PrintToString(match.problems);
  EXPECT_GE(match.matched, 9);
}

TEST(WizardRoad, EnterTakesTheOptionsAndEscStartsNoScan) {
  KORVANE_REQUIRE_FIXTURE(formatted, "fat32_unformat_1");
  {
    // Unformat: Enter takes the format options as they open.
    Road road(formatted, mode_button::kUnformat);
    ClickRow(road.dialog, 0);
    NextAnsweringOptions<DlgFormatAttr>(road.dialog, Qt::Key_Return);
    ASSERT_EQ(road.dialog.Step(), 2);
    EXPECT_EQ(road.dialog.StepTextLabel()->text(), wizard_text::EnterResultStep());
    EXPECT_FALSE(test::FoundNames(*road.engine.app).empty());
    // The report after the scan says what the old volume was rebuilt from and which FAT copy is read.
    ASSERT_EQ(road.messages.notices.size(), 1) << road.messages.notices.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(road.messages.notices[0].startsWith(QStringLiteral("The old FAT32 volume was rebuilt from")))
        << road.messages.notices[0].toStdString();
    EXPECT_TRUE(road.messages.notices[0].contains(QStringLiteral("copy of its old FAT")) ||
                road.messages.notices[0].contains(QStringLiteral("copies of its old FAT")))
        << road.messages.notices[0].toStdString();
  }
  // Advance Scan: Esc in the RAW options starts nothing. The results step stays empty under the drive
  // step's text; Search finds nothing there, Recover writes nothing, and Back leads on.
  Road road(formatted, mode_button::kAdvanceScan);
  CKorvaneDlg& dialog = road.dialog;
  ClickRow(dialog, 0);
  NextAnsweringOptions<DlgRawpage>(dialog, Qt::Key_Escape);
  ASSERT_EQ(dialog.Step(), 2);
  EXPECT_EQ(dialog.StepTextLabel()->text(), wizard_text::EnterDriveStep());
  EXPECT_EQ(road.engine.app->m_nWorkerState, worker_state::kIdle);
  ScanResult& page = *dialog.ResultPage();
  EXPECT_EQ(page.Tree()->model()->rowCount(), 0);
  SearchFor(dialog, QStringLiteral("*.*"));
  EXPECT_FALSE(page.IsShowingSearchHits());
  ScratchFolder out("wizard-no-scan");
  const RecoveryRun run = RecoverInto(dialog, out.Path().string());
  EXPECT_TRUE(run.status.startsWith(QStringLiteral("0 files have recovered success!\n"))) << run.status.toStdString();
  EXPECT_TRUE(korvane::test::ReadFolderFiles(out.Path().string()).empty());
  road.messages.answers = {true};
  QTest::mouseClick(dialog.Button(kBack), Qt::LeftButton);
  EXPECT_EQ(dialog.Step(), 1);
  ExpectNothingLeft(*road.engine.app);
  EXPECT_TRUE(road.messages.notices.isEmpty()) << road.messages.notices.join(QLatin1Char('|')).toStdString();
}

TEST(WizardRoad, RecoverPartitionSearchesPicksTheFoundVolumeScansAndRecovers) {
  KORVANE_REQUIRE_FIXTURE(image, "disk_wiped");
  Road road(image, mode_button::kRecoverPartition);
  CKorvaneDlg& dialog = road.dialog;
  CKorvaneApp& app = *road.engine.app;
  ClickRow(dialog, FindRow(dialog, QStringLiteral("Hard drive")));
  QTest::mouseClick(dialog.Button(kNext), Qt::LeftButton);  // the search
  ASSERT_EQ(dialog.Step(), 1);
  const int ntfs = FindRow(dialog, QStringLiteral("NTFS 1"));
  ASSERT_GE(ntfs, 0);
  ClickRow(dialog, ntfs);
  QTest::mouseClick(dialog.Button(kNext), Qt::LeftButton);  // the scan of the found volume
  ASSERT_EQ(dialog.Step(), 2);
  EXPECT_TRUE(road.messages.notices.isEmpty()) << road.messages.notices.join(QLatin1Char('|')).toStdString();
  ClickTreeBox(*dialog.ResultPage(), app.TopItem());

  ScratchFolder out("wizard-partition");
  ASSERT_TRUE(RecoverInto(dialog, out.Path().string()).ran);
  std::vector<OracleFile> onVolume;
  for (const OracleFile& file : korvane::test::ReadOracleFiles("disk_wiped")) {
    if (file.startSector == 80325) onVolume.push_back(file);
  }
  const auto match =
      korvane::test::MatchRecoveredFiles(korvane::test::ReadFolderFiles(out.Path().string()), onVolume, "NTFS at 80325/ROOT/");
  EXPECT_TRUE(match.problems.empty()) << testing::PrintToString(match.problems);
  EXPECT_EQ(match.matched, 8);

  road.messages.answers = {true};
  QTest::mouseClick(dialog.Button(kBack), Qt::LeftButton);
  ASSERT_EQ(dialog.Step(), 1);
  ExpectNothingLeft(app);
}

TEST(WizardRoad, SearchHitsCheckedByTheirBoxesAreRecoveredAndTheRestAreNot) {
  KORVANE_REQUIRE_FIXTURE(image, "exfat_undelete");
  Road road(image, mode_button::kUndelete);
  CKorvaneDlg& dialog = road.dialog;
  CKorvaneApp& app = *road.engine.app;
  ASSERT_TRUE(road.ScanFirstRow());
  ScanResult& page = *dialog.ResultPage();

  SearchFor(dialog, QStringLiteral("*.TXT"));
  ASSERT_TRUE(page.IsShowingSearchHits());
  ASSERT_EQ(page.ListModel()->rowCount(), 12);
  // Every hit but the first is checked: by a click on its box, the last by Space.
  for (int row = 1; row < 11; ++row) ClickListBox(page, row);
  page.FileList()->setFocus();
  page.FileList()->setCurrentIndex(page.ListModel()->index(11, 0));
  QTest::keyClick(page.FileList(), Qt::Key_Space);
  EXPECT_EQ(page.CheckedSearchHits().size(), 11u);
  EXPECT_TRUE(page.IsShowingSearchHits());
  // The boxes of hits are theirs alone: the tree is not touched.
  EXPECT_FALSE(app.Results().Node(app.TopItem())->itemChecked);
  const std::string left = page.ListModel()->RowItem(0)->name;
  std::uint64_t expected = 0;
  for (const FoundItem& hit : page.CheckedSearchHits()) expected += hit.size;
  std::uint64_t largest = 0;
  EXPECT_EQ(page.GetCheckedTotals(&largest), expected);

  ScratchFolder out("wizard-hits");
  ASSERT_TRUE(RecoverInto(dialog, out.Path().string()).ran);
  const auto written = korvane::test::ReadFolderFiles(out.Path().string());
  EXPECT_EQ(written.size(), 11u);
  EXPECT_EQ(written.count(left), 0u);
  int compared = 0;
  for (const OracleFile& file : korvane::test::ReadOracleFiles("exfat_undelete")) {
    const std::string name = file.path.substr(file.path.rfind('/') + 1);
    if (written.count(name) == 0) continue;
    EXPECT_EQ(written.at(name).sha256, file.sha256) << name;
    ++compared;
  }
  EXPECT_GE(compared, 8);
  // The hits stay after the recovery, with their boxes.
  EXPECT_TRUE(page.IsShowingSearchHits());
  EXPECT_EQ(page.CheckedSearchHits().size(), 11u);

  // A search without a hit leaves search-hits mode: the list is empty, and choosing a folder lists
  // it without a question.
  SearchFor(dialog, QStringLiteral("no such name"));
  EXPECT_FALSE(page.IsShowingSearchHits());
  EXPECT_EQ(page.ListModel()->rowCount(), 0);
  std::uint64_t none = 1;
  EXPECT_EQ(page.GetCheckedTotals(&none), 0u);
  EXPECT_EQ(none, 0u);
  QTreeView* tree = page.Tree();
  const QModelIndex firstFolder = tree->model()->index(0, 0, tree->model()->index(0, 0));
  ASSERT_TRUE(firstFolder.isValid());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(firstFolder).center());
  EXPECT_TRUE(road.messages.questions.isEmpty());
  EXPECT_EQ(page.ListModel()->ListedFolder(), page.TreeModel()->Item(firstFolder));

  // Back while hits are shown asks only whether to rescan; the hits go with the results.
  SearchFor(dialog, QStringLiteral("*.*"));
  ASSERT_TRUE(page.IsShowingSearchHits());
  road.messages.answers = {false};
  QTest::mouseClick(dialog.Button(kBack), Qt::LeftButton);
  EXPECT_EQ(dialog.Step(), 2);
  EXPECT_TRUE(page.IsShowingSearchHits());
  road.messages.answers = {true};
  QTest::mouseClick(dialog.Button(kBack), Qt::LeftButton);
  EXPECT_EQ(road.messages.questions, QStringList(2, wizard_text::RescanQuestion()));
  EXPECT_EQ(dialog.Step(), 1);
  EXPECT_FALSE(page.IsShowingSearchHits());
  ExpectNothingLeft(app);
}

TEST(WizardRoad, ChangingFolderWhileHitsAreShownAsksToGiveThemUp) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  Road road(image, mode_button::kUndelete);
  CKorvaneDlg& dialog = road.dialog;
  ASSERT_TRUE(road.ScanFirstRow());
  ScanResult& page = *dialog.ResultPage();
  SearchFor(dialog, QStringLiteral("file"));
  ASSERT_TRUE(page.IsShowingSearchHits());
  const int hits = page.ListModel()->rowCount();

  // The question goes through the wizard's messages; No keeps the hits.
  QTreeView* tree = page.Tree();
  const QModelIndex folder = tree->model()->index(1, 0, tree->model()->index(0, 0));
  road.messages.answers = {false};
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(folder).center());
  EXPECT_EQ(road.messages.questions, QStringList{QStringLiteral("Are you sure to give up the search results?")});
  EXPECT_TRUE(page.IsShowingSearchHits());
  EXPECT_EQ(page.ListModel()->rowCount(), hits);
  // Restart while the hits are shown asks only whether to rescan.
  road.messages.answers = {true};
  QTest::mouseClick(dialog.Button(kRestart), Qt::LeftButton);
  EXPECT_EQ(road.messages.questions.size(), 2);
  EXPECT_EQ(road.messages.questions.last(), wizard_text::RescanQuestion());
  EXPECT_EQ(dialog.Step(), 0);
  ExpectNothingLeft(*road.engine.app);
}

TEST(WizardRoad, RecoverWithNothingCheckedARelativeFolderOrACancelledTargetWritesNothing) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  Road road(image, mode_button::kUndelete);
  CKorvaneDlg& dialog = road.dialog;
  ASSERT_TRUE(road.ScanFirstRow());
  ScratchFolder out("wizard-nothing");
  {
    // A folder that is not a whole path is refused and the dialog stays; then Esc.
    ModalScript script;
    script.Then<DlgSaveDir>("a relative folder", [](DlgSaveDir* target) {
      EXPECT_EQ(target->FilesSizeText(), QStringLiteral("0 BYTE"));
      QTest::keyClicks(target->findChild<QLineEdit*>(QStringLiteral("folder")), QStringLiteral("recovered"));
      QTest::keyClick(target, Qt::Key_Return);
    });
    script.Answer(QMessageBox::Ok, QStringLiteral("You should set the folder for recovering files!\n\nGive the "
                                                  "folder's whole path, from / on: recovered"));
    script.Then<DlgSaveDir>("Esc", [](DlgSaveDir* target) {
      EXPECT_TRUE(target->FreeSpaceText().isEmpty());
      QTest::keyClick(target, Qt::Key_Escape);
    });
    script.Answer(QMessageBox::Ok, QStringLiteral("You should set the folder for recovering files!"));
    QTest::mouseClick(dialog.Button(kRecover), Qt::LeftButton);
    EXPECT_TRUE(script.Finished());
  }
  EXPECT_TRUE(dialog.m_strSaveDir.isEmpty());
  const RecoveryRun run = RecoverInto(dialog, out.Path().string());
  ASSERT_TRUE(run.ran);
  EXPECT_TRUE(run.status.startsWith(QStringLiteral("0 files have recovered success!\n"))) << run.status.toStdString();
  EXPECT_TRUE(korvane::test::ReadFolderFiles(out.Path().string()).empty());
}

TEST(WizardRoad, AStoppedRecoveryEndsItsWorkerBeforeBackReleasesTheTree) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  Road road(image, mode_button::kUndelete);
  CKorvaneDlg& dialog = road.dialog;
  CKorvaneApp& app = *road.engine.app;
  ASSERT_TRUE(road.ScanFirstRow());
  ScanResult& page = *dialog.ResultPage();
  ClickTreeBox(page, app.TopItem());

  // The job writes a folder's files before the folders below it, in tree order: the names of the
  // files it writes first are taken in the target folder, so the worker asks and waits. CANCEL was
  // pressed just before the question came: the job is to stop; then the question is answered.
  ScratchFolder out("wizard-stopped");
  std::vector<std::string> taken;
  const ResultTree& tree = app.Results();
  std::vector<std::pair<ItemId, std::string>> pending{{app.TopItem(), ""}};
  while (taken.empty() && !pending.empty()) {
    const auto [item, path] = pending.back();
    pending.pop_back();
    for (const FoundItem& file : *tree.Node(item)->files) {
      if (file.kind != item_kind::kFile) continue;
      std::filesystem::create_directories(out.Path() / path);
      std::ofstream(out.Path() / path / file.name) << "mine";
      taken.push_back(path + file.name);
    }
    const auto& children = tree.Children(item);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.emplace_back(*child, path + tree.Node(*child)->item.name + "/");
    }
  }
  ASSERT_FALSE(taken.empty());
  std::sort(taken.begin(), taken.end());
  bool closedByItself = false;
  ModalScript script(60000);
  script.Then<DlgSaveDir>("the target folder", [&](DlgSaveDir* target) {
    target->findChild<QLineEdit*>(QStringLiteral("folder"))->setText(QString::fromStdString(out.Path().string()));
    QTest::keyClick(target, Qt::Key_Return);
  });
  script.Then<RecoverFileRename>("CANCEL of the progress, then the question", [](RecoverFileRename* rename) {
    auto* progress = qobject_cast<RecoverShow*>(rename->parentWidget());
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->AllDone());
    QTest::mouseClick(progress->findChild<QAbstractButton*>(QStringLiteral("cancel")), Qt::LeftButton);
  });
  script.Answer(QMessageBox::Yes, QStringLiteral("Are you sure?"));
  script.Then<RecoverFileRename>("Esc: skip it", [&](RecoverFileRename* rename) {
    auto* progress = qobject_cast<RecoverShow*>(rename->parentWidget());
    EXPECT_TRUE(progress->Stopping());
    // The progress dialog goes once the worker has ended, without OK.
    QObject::connect(progress, &QDialog::finished, [&closedByItself, progress](int result) {
      closedByItself = result == QDialog::Rejected && progress->AllDone();
    });
    QTest::keyClick(rename, Qt::Key_Escape);
  });
  QTest::mouseClick(dialog.Button(kRecover), Qt::LeftButton);
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(closedByItself);
  EXPECT_TRUE(app.WorkerFinished());
  // The clash was skipped and the job stopped before any other file.
  const auto written = korvane::test::ReadFolderFiles(out.Path().string());
  EXPECT_EQ(Keys(written), taken);
  for (const auto& [name, file] : written) EXPECT_EQ(file.size, 4u) << name;

  road.messages.answers = {true};
  QTest::mouseClick(dialog.Button(kBack), Qt::LeftButton);
  ASSERT_EQ(dialog.Step(), 1);
  ExpectNothingLeft(app);

  // The stop was the job's alone: the same drive scans again, and a file's bytes are read for the
  // hex view.
  ASSERT_TRUE(road.ScanFirstRow());
  ItemId docs = kNoItem;
  for (const ItemId child : tree.Children(app.TopItem())) {
    if (tree.Node(child)->item.name == "docs") docs = child;
  }
  ASSERT_NE(docs, kNoItem);
  QTreeView* view = page.Tree();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(page.TreeModel()->IndexOf(docs)).center());
  ASSERT_EQ(page.ListModel()->rowCount(), 1);
  FileListView* list = page.FileList();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(page.ListModel()->index(0, FileListModel::kSizeColumn)).center());
  ASSERT_NE(page.HexList()->Document(), nullptr);
  EXPECT_EQ(page.HexList()->Document()->Size(), 4100u);
}

TEST(WizardRoad, TabGoesThroughThePanesThenTheWizardButtonsAndKeysBrowse) {
  KORVANE_REQUIRE_FIXTURE(image, "fat32_undelete");
  Road road(image, mode_button::kUndelete);
  CKorvaneDlg& dialog = road.dialog;
  ASSERT_TRUE(road.ScanFirstRow());
  ScanResult& page = *dialog.ResultPage();
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // The page takes the focus when it is shown: its tree first.
  ASSERT_EQ(QApplication::focusWidget(), page.Tree());
  const std::vector<QWidget*> order{page.Tree(),           page.FileList(),         page.HexList()->View(),
                                    dialog.Control(kBack),   dialog.Control(kNext),   dialog.Control(kRecover),
                                    dialog.Control(kRestart), dialog.Control(kSearch), dialog.Control(kHelp),
                                    dialog.Control(kHome),   dialog.Control(kHomeLink)};
  std::vector<QWidget*> seen{QApplication::focusWidget()};
  while (seen.size() < order.size()) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(seen, order);
  // Shift+Tab walks back from the buttons into the page.
  dialog.Control(kBack)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), order[2]);

  // The arrows move the tree's selection and list the folder; in the list Enter opens a folder row.
  page.Tree()->setFocus();
  QTest::keyClick(page.Tree(), Qt::Key_Down);
  const ItemId first = page.TreeModel()->Item(page.Tree()->currentIndex());
  EXPECT_NE(first, road.engine.app->TopItem());
  EXPECT_EQ(page.ListModel()->ListedFolder(), first);
  QTest::keyClick(page.Tree(), Qt::Key_Up);
  EXPECT_EQ(page.ListModel()->ListedFolder(), road.engine.app->TopItem());
  QTest::keyClick(page.Tree(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), page.FileList());
  page.FileList()->setCurrentIndex(page.ListModel()->index(0, 0));
  const ItemId folder = page.ListModel()->RowFolder(0);
  ASSERT_NE(folder, kNoItem);
  QTest::keyClick(page.FileList(), Qt::Key_Return);
  EXPECT_EQ(page.TreeModel()->Item(page.Tree()->currentIndex()), folder);
  EXPECT_EQ(page.ListModel()->ListedFolder(), folder);
  // Enter on the page moves no step, and the wizard is still open.
  EXPECT_EQ(dialog.Step(), 2);
  EXPECT_TRUE(dialog.isVisible());
  // Esc, one press too many after closing a dialog, does not throw the results away; the close box
  // still ends the program.
  QTest::keyClick(page.FileList(), Qt::Key_Escape);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.Step(), 2);
  dialog.close();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace korvane::ui
