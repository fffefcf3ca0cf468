// Next, Back and Restart over a fake host that records what the wizard asks of it.
#include <gtest/gtest.h>

#include <deque>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "ui/models/wizard_navigator.h"

namespace korvane::ui {
namespace {

// Stands in for the window: every request is appended to log as text, and the public fields set
// what it answers; Question takes the next queued answer and says no once the queue is empty.
class FakeHost : public WizardHost {
 public:
  void Notice(const QString& text) override { log.push_back("notice " + text.toStdString()); }
  bool Question(const QString& text) override {
    log.push_back("question " + text.toStdString());
    const bool yes = !answers.empty() && answers.front();
    if (!answers.empty()) answers.pop_front();
    return yes;
  }
  void ShowStepPage(int step) override { log.push_back("show " + std::to_string(step)); }
  void HideStepPage(int step) override {
    log.push_back("hide " + std::to_string(step));
    // Leaving the drive step empties the list, so any return to it must refill rows by enumerating
    // or appending.
    if (step == wizard_step::kDrive) rows.clear();
  }
  void SetStepText(const QString& text) override { stepText = text; }
  void SetButtons(const WizardButtons& shown) override { buttons = shown; }
  std::vector<int> SelectedDriveRows() const override { return selected; }
  // Out-of-range rows give nullptr instead of indexing past the end of rows.
  DriveRow* DriveRowAt(int row) override {
    return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? &rows[static_cast<std::size_t>(row)] : nullptr;
  }
  std::vector<DriveRow> DriveRows() const override { return rows; }
  // Enumerating replaces the rows with machineRows, the drives the fake machine reports.
  void EnumerateDrives() override {
    log.push_back("enumerate");
    rows = machineRows;
  }
  void AppendDriveRows(std::vector<DriveRow> added) override {
    log.push_back("append " + std::to_string(added.size()));
    rows.insert(rows.end(), added.begin(), added.end());
  }
  // The search only appends found after the existing rows; the fake never marks the searched row,
  // so the searched flag checked later is set by the navigator.
  void RunPartitionSearch(int row) override {
    log.push_back("search " + std::to_string(row));
    rows.insert(rows.end(), found.begin(), found.end());
  }
  // Both option dialogs fill in the prepared answer and accept or cancel according to
  // acceptOptions.
  bool AskFormatOptions(FormatOptions& options) override {
    log.push_back("format options");
    options = formatAnswer;
    return acceptOptions;
  }
  bool AskRawRange(RawRange& range) override {
    log.push_back("raw range");
    range = rawAnswer;
    return acceptOptions;
  }
  // Keeps the parameters for the test to inspect and reports whether the scan started according to
  // scanStarts.
  bool RunScan(std::unique_ptr<ScanParams> params) override {
    log.push_back("scan");
    scanned = std::move(params);
    return scanStarts;
  }

  // Takes the log so far.
  std::vector<std::string> Take() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  // Answers for Question, used front first.
  std::deque<bool> answers;
  QString stepText;
  WizardButtons buttons;
  // Row indexes the page reports as selected; the navigator requires exactly one.
  std::vector<int> selected;
  std::vector<DriveRow> rows;
  std::vector<DriveRow> machineRows;
  std::vector<DriveRow> found;
  FormatOptions formatAnswer;
  RawRange rawAnswer;
  bool acceptOptions = true;
  bool scanStarts = true;
  std::unique_ptr<ScanParams> scanned;
};

DriveRow VolumeRow(std::uint8_t slot, FsKind kind) {
  DriveRow row;
  row.slot = slot;
  row.text = "C:(NTFS)";
  row.volume.partition.type = kind;
  row.volume.partition.sectorCount = 1000;
  return row;
}

DriveRow DiskRow(std::uint8_t slot) {
  DriveRow row = VolumeRow(slot, fs_kind::kWholeDisk);
  row.text = "Hard drive 0";
  row.wholeDisk = true;
  return row;
}

class WizardNavigatorTest : public ::testing::Test {
 protected:
  // Members are built in declaration order (machine, app, host, wizard), so app and wizard receive
  // objects already constructed; reordering the declarations would hand them unbuilt ones. Start's
  // log is taken here, so each test sees only its own calls.
  WizardNavigatorTest() : app(machine), wizard(app, host) {
    host.machineRows = {VolumeRow(3, fs_kind::kNtfs), VolumeRow(4, fs_kind::kFat32)};
    wizard.Start();
    host.Take();
  }
  // Mode chosen on step 0 and Next: the drive page.
  void ToDrivePage(std::uint8_t mode) {
    // The mode is set on the app directly, and Next must then find step 0 with a mode chosen.
    app.m_nScanMode = mode;
    wizard.Next();
    host.Take();
  }

  platform::VirtualPlatform machine{{}};
  CKorvaneApp app;
  FakeHost host;
  WizardNavigator wizard;
};

using Log = std::vector<std::string>;

TEST_F(WizardNavigatorTest, StartsOnTheModePage) {
  // A fresh host is needed because the fixture has already taken the log of its own Start.
  FakeHost fresh;
  WizardNavigator start(app, fresh);
  start.Start();
  EXPECT_EQ(fresh.log, Log{"show 0"});
  EXPECT_EQ(fresh.stepText, wizard_text::StartStep());
  EXPECT_EQ(fresh.buttons, ButtonsForStep(0));
  EXPECT_EQ(start.Step(), 0);
  EXPECT_TRUE(wizard_text::StartStep().contains(QStringLiteral("the  button")));
}

TEST_F(WizardNavigatorTest, ButtonsOfEachStep) {
  EXPECT_EQ(ButtonsForStep(0), (WizardButtons{false, false, false}));
  EXPECT_EQ(ButtonsForStep(1), (WizardButtons{true, false, false}));
  EXPECT_EQ(ButtonsForStep(2), (WizardButtons{true, true, true}));
}

// Without a mode Next only gives a notice; on the drive page, both no selection and two selected
// rows are refused with a notice.
TEST_F(WizardNavigatorTest, NextNeedsAModeThenExactlyOneDrive) {
  wizard.Next();
  EXPECT_EQ(host.Take(), Log{"notice Please Select The Way For recovering!"});
  EXPECT_EQ(wizard.Step(), 0);

  app.m_nScanMode = scan_mode::kUndelete;
  wizard.Next();
  EXPECT_EQ(host.Take(), (Log{"hide 0", "show 1", "enumerate"}));
  EXPECT_EQ(wizard.Step(), 1);
  EXPECT_EQ(host.stepText, wizard_text::EnterDriveStep());
  EXPECT_EQ(host.buttons, ButtonsForStep(1));

  wizard.Next();
  EXPECT_EQ(host.Take(), Log{"notice Please Select The Drive For recovering!"});
  host.selected = {0, 1};
  wizard.Next();
  EXPECT_EQ(host.Take(), Log{"notice Please Select The Drive For recovering!"});
  EXPECT_EQ(wizard.Step(), 1);
  EXPECT_EQ(app.m_nCurrentVolume, kNoVolume);
}

// Row 1 of machineRows has slot 4, which becomes the current volume; undelete takes no options, so
// the variant holds monostate.
TEST_F(WizardNavigatorTest, UndeleteScansTheChosenVolume) {
  ToDrivePage(scan_mode::kUndelete);
  host.selected = {1};
  wizard.Next();
  EXPECT_EQ(host.Take(), (Log{"hide 1", "show 2", "scan"}));
  EXPECT_EQ(app.m_nCurrentVolume, 4);
  ASSERT_TRUE(host.scanned);
  EXPECT_EQ(host.scanned->mode, scan_mode::kUndelete);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(host.scanned->options));
  EXPECT_EQ(wizard.Step(), 2);
  EXPECT_EQ(host.stepText, wizard_text::EnterResultStep());
  EXPECT_EQ(host.buttons, ButtonsForStep(2));
  // Next on the last step does nothing.
  wizard.Next();
  EXPECT_TRUE(host.Take().empty());
}

TEST_F(WizardNavigatorTest, UnformatAndAdvanceScanAskForTheirOptions) {
  ToDrivePage(scan_mode::kUnformat);
  host.selected = {0};
  host.formatAnswer.fsKind = fs_kind::kNtfs;
  host.formatAnswer.sectorsPerCluster = 8;
  // The format options are asked only after the result page is shown, and the scan runs only once
  // they are accepted.
  wizard.Next();
  EXPECT_EQ(host.Take(), (Log{"hide 1", "show 2", "format options", "scan"}));
  ASSERT_TRUE(host.scanned);
  const FormatOptions* format = std::get_if<FormatOptions>(&host.scanned->options);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->fsKind, fs_kind::kNtfs);
  EXPECT_EQ(format->sectorsPerCluster, 8);

  // The first Back leaves the results and uses the queued yes; the second goes from drives to
  // modes, which asks nothing.
  host.answers = {true};
  wizard.Back();
  wizard.Back();
  host.Take();
  ToDrivePage(scan_mode::kAdvanceScan);
  host.selected = {0};
  host.rawAnswer = RawRange{100, 900};
  wizard.Next();
  EXPECT_EQ(host.Take(), (Log{"hide 1", "show 2", "raw range", "scan"}));
  const RawRange* range = std::get_if<RawRange>(&host.scanned->options);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->startSector, 100u);
  EXPECT_EQ(range->endSector, 900u);
  EXPECT_EQ(host.scanned->mode, scan_mode::kAdvanceScan);
}

// With the options cancelled, the result page stays shown at step 2, but the step text is still
// the drive step's and no scan is made.
TEST_F(WizardNavigatorTest, CancelledOptionsOrAScanThatCannotStartLeaveTheDriveStepText) {
  ToDrivePage(scan_mode::kUnformat);
  host.selected = {0};
  host.acceptOptions = false;
  wizard.Next();
  EXPECT_EQ(host.Take(), (Log{"hide 1", "show 2", "format options"}));
  EXPECT_EQ(wizard.Step(), 2);
  EXPECT_EQ(host.stepText, wizard_text::EnterDriveStep());
  EXPECT_FALSE(host.scanned);

  host.answers = {true};
  wizard.Back();
  host.Take();
  host.selected = {0};
  host.acceptOptions = true;
  // This time the options are accepted but the scan cannot start, which sets the text that leads
  // back to the drives.
  host.scanStarts = false;
  wizard.Next();
  EXPECT_EQ(host.Take(), (Log{"hide 1", "show 2", "format options", "scan"}));
  EXPECT_EQ(host.stepText, wizard_text::BackToDriveStep());
}

TEST_F(WizardNavigatorTest, BackAsksOnTheResultsAndClearsTheModeOnTheDrives) {
  ToDrivePage(scan_mode::kUndelete);
  host.selected = {0};
  wizard.Next();
  host.Take();
  // Refusing the question keeps step 2 and the volume, slot 3 from row 0.
  host.answers = {false};
  wizard.Back();
  EXPECT_EQ(host.Take(), Log{"question Are you sure to rescan?"});
  EXPECT_EQ(wizard.Step(), 2);
  EXPECT_EQ(app.m_nCurrentVolume, 3);

  host.answers = {true};
  wizard.Back();
  // Going back to the drives enumerates again and forgets the volume, but keeps the mode for the
  // next Next.
  EXPECT_EQ(host.Take(), (Log{"question Are you sure to rescan?", "hide 2", "show 1", "enumerate"}));
  EXPECT_EQ(app.m_nCurrentVolume, kNoVolume);
  EXPECT_EQ(app.m_nScanMode, scan_mode::kUndelete);
  EXPECT_EQ(host.stepText, wizard_text::BackToDriveStep());
  EXPECT_EQ(host.buttons, ButtonsForStep(1));

  // Back from the drives asks nothing and clears the mode; a further Back on step 0 does nothing
  // at all.
  wizard.Back();
  EXPECT_EQ(host.Take(), (Log{"hide 1", "show 0"}));
  EXPECT_EQ(app.m_nScanMode, scan_mode::kNone);
  EXPECT_EQ(host.stepText, wizard_text::BackToModeStep());
  EXPECT_EQ(host.buttons, ButtonsForStep(0));
  wizard.Back();
  EXPECT_TRUE(host.Take().empty());
}

TEST_F(WizardNavigatorTest, RestartAsksAndGoesBackToTheModes) {
  ToDrivePage(scan_mode::kUndelete);
  host.selected = {0};
  wizard.Next();
  host.Take();
  // A no leaves everything on step 2; a yes goes straight to step 0 without enumerating, clearing
  // both mode and volume.
  host.answers = {false};
  wizard.Restart();
  EXPECT_EQ(wizard.Step(), 2);
  host.Take();
  host.answers = {true};
  wizard.Restart();
  EXPECT_EQ(host.Take(), (Log{"question Are you sure to rescan?", "hide 2", "show 0"}));
  EXPECT_EQ(wizard.Step(), 0);
  EXPECT_EQ(app.m_nScanMode, scan_mode::kNone);
  EXPECT_EQ(app.m_nCurrentVolume, kNoVolume);
  EXPECT_EQ(host.stepText, wizard_text::BackToModeStep());
  EXPECT_EQ(host.buttons, ButtonsForStep(0));
}

TEST_F(WizardNavigatorTest, RecoverPartitionSearchesADiskOnceThenScansTheChosenRow) {
  // Row 1 is a whole disk on slot 27; the search will add a FAT32 partition and an NTFS one
  // starting at sector 80325, both on slot 27.
  host.machineRows = {VolumeRow(3, fs_kind::kNtfs), DiskRow(27)};
  DriveRow fat = VolumeRow(27, fs_kind::kFat32Lba);
  fat.text = "FAT32 0";
  DriveRow ntfs = VolumeRow(27, fs_kind::kNtfs);
  ntfs.text = "NTFS 1";
  ntfs.volume.partition.firstSector = 80325;
  host.found = {fat, ntfs};
  ToDrivePage(scan_mode::kRecoverPartition);

  // Choosing an unsearched disk runs a search instead of moving on: the page stays on step 1 with
  // two more rows and the disk marked searched.
  host.selected = {1};
  wizard.Next();
  EXPECT_EQ(host.Take(), Log{"search 1"});
  EXPECT_EQ(wizard.Step(), 1);
  ASSERT_EQ(host.rows.size(), 4u);
  EXPECT_EQ(host.rows[1].volume.searched, 1u);

  // The searched disk again: scanned whole, as one region.
  wizard.Next();
  EXPECT_EQ(host.Take(), (Log{"hide 1", "show 2", "scan"}));
  ASSERT_TRUE(app.m_pVolume);
  EXPECT_EQ(app.m_pVolume->partition.type, fs_kind::kWholeDisk);
  // The snapshot keeps all four rows so that Back can rebuild them.
  EXPECT_EQ(wizard.Snapshot().size(), 4u);

  // Back rebuilds the rows from the snapshot, unsearched, without enumerating.
  host.answers = {true};
  wizard.Back();
  EXPECT_EQ(host.Take(), (Log{"question Are you sure to rescan?", "hide 2", "show 1", "append 4"}));
  ASSERT_EQ(host.rows.size(), 4u);
  // These texts differ from the ones the fake stored, so the navigator writes row texts itself
  // when rebuilding; the disk is unsearched again, so choosing it would search once more.
  EXPECT_EQ(host.rows[0].text, "NTFS 0");
  EXPECT_EQ(host.rows[1].text, "Hard Drive 0");
  EXPECT_EQ(host.rows[2].text, "FAT32 1");
  EXPECT_EQ(host.rows[3].text, "NTFS 2");
  EXPECT_EQ(host.rows[1].volume.searched, 0u);

  // A found partition this time.
  host.selected = {3};
  wizard.Next();
  EXPECT_EQ(host.Take(), (Log{"hide 1", "show 2", "scan"}));
  // Row 3 is the NTFS partition the search found, so its first sector becomes the volume's.
  EXPECT_EQ(app.m_pVolume->partition.firstSector, 80325u);
  EXPECT_EQ(host.scanned->mode, scan_mode::kRecoverPartition);

  // Back twice: the snapshot and the current volume go with the mode.
  host.answers = {true};
  wizard.Back();
  wizard.Back();
  EXPECT_TRUE(wizard.Snapshot().empty());
  EXPECT_FALSE(app.m_pVolume);
  EXPECT_EQ(app.m_nScanMode, scan_mode::kNone);
}

TEST_F(WizardNavigatorTest, OtherModesIgnoreTheSearchedFlag) {
  ToDrivePage(scan_mode::kUndelete);
  // rows is replaced after the drive page was filled, so a whole disk is offered in undelete mode;
  // it is scanned directly, with no search and no snapshot.
  host.rows = {DiskRow(27)};
  host.selected = {0};
  wizard.Next();
  EXPECT_EQ(host.Take(), (Log{"hide 1", "show 2", "scan"}));
  EXPECT_EQ(app.m_nCurrentVolume, 27);
  EXPECT_TRUE(wizard.Snapshot().empty());
}

}  // namespace
}  // namespace korvane::ui
