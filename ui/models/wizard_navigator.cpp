// Next, Back and Restart.
#include "ui/models/wizard_navigator.h"

#include "engine/core/app.h"
#include "ui/models/row_snapshot.h"

namespace korvane::ui {

namespace wizard_text {

QString StartStep() {
  return QStringLiteral("Step 1:Please select the appropriate scan mode, and click the  button");
}

QString EnterDriveStep() {
  return QStringLiteral("Step 2:Please select the appropriate scan drive, and click the Next button");
}

QString EnterResultStep() {
  return QStringLiteral(
      "Step 3:Please select the appropriate files to recover, and click the Recover button.you should recover data "
      "to another free disk,make sure it has enough free space,do not recover to the source disk.you can click the "
      "search button to find the files,and if the scan results have no files you want,please click \"Scan Mode\" "
      "button to select another scan mode.");
}

QString BackToModeStep() {
  return QStringLiteral("Step 1:\nPlease select the appropriate scan mode, and click the Next button");
}

QString BackToDriveStep() {
  return QStringLiteral("Step 2:\nPlease select the appropriate scan drive, and click the Next button");
}

QString NoModeChosen() { return QStringLiteral("Please Select The Way For recovering!"); }

QString NoDriveChosen() { return QStringLiteral("Please Select The Drive For recovering!"); }

QString RescanQuestion() { return QStringLiteral("Are you sure to rescan?"); }

}  // namespace wizard_text

// The comparison relies on the steps being numbered in order, as the m_step + 1 and m_step - 1
// moves also do.
WizardButtons ButtonsForStep(int step) {
  WizardButtons buttons;
  buttons.backAndNext = step >= wizard_step::kDrive;
  buttons.recoverAndRestart = step == wizard_step::kResults;
  buttons.search = step == wizard_step::kResults;
  return buttons;
}

WizardNavigator::WizardNavigator(CKorvaneApp& app, WizardHost& host) : m_app(app), m_host(host) {}

// Sets the mode step outright without hiding any page.
void WizardNavigator::Start() {
  m_step = wizard_step::kMode;
  m_host.SetStepText(wizard_text::StartStep());
  m_host.SetButtons(ButtonsForStep(m_step));
  m_host.ShowStepPage(m_step);
}

// Hides the old page before m_step changes, because HideStepPage takes the step that is shown.
void WizardNavigator::EnterStep(int step) {
  m_host.HideStepPage(m_step);
  m_step = step;
  m_host.SetButtons(ButtonsForStep(m_step));
  m_host.ShowStepPage(m_step);
}

void WizardNavigator::Next() {
  // Read before any step change; Next never changes the mode itself.
  const bool recoverPartition = m_app.m_nScanMode == scan_mode::kRecoverPartition;
  if (m_step == wizard_step::kMode && m_app.m_nScanMode == scan_mode::kNone) {
    m_host.Notice(wizard_text::NoModeChosen());
    return;
  }
  if (m_step == wizard_step::kDrive) {
    const std::vector<int> selected = m_host.SelectedDriveRows();
    // Exactly one row must be selected; none and several both give the same notice.
    if (selected.size() != 1) {
      m_host.Notice(wizard_text::NoDriveChosen());
      return;
    }
    const int chosen = selected.front();
    DriveRow* row = m_host.DriveRowAt(chosen);
    if (row == nullptr) return;
    if (recoverPartition) {
      // RowsFromSnapshot resets searched to 0, so after Back a disk is searched again when it is
      // picked.
      if (row->volume.partition.type == fs_kind::kWholeDisk && row->volume.searched == 0) {
        // A disk not searched yet: search it and stay here, with what was found added as rows.
        m_host.RunPartitionSearch(chosen);
        // The row is looked up again instead of reusing row, since the search adds rows to the
        // list.
        if (DriveRow* searched = m_host.DriveRowAt(chosen)) searched->volume.searched = 1;
        return;
      }
      // An existing volume record is overwritten by assignment; otherwise one is created from the
      // row.
      if (m_app.m_pVolume) {
        *m_app.m_pVolume = row->volume;
      } else {
        m_app.m_pVolume = std::make_unique<VolumeRecord>(row->volume);
      }
    } else {
      // Other modes keep only the row's slot.
      m_app.m_nCurrentVolume = row->slot;
    }
  }
  // There is no step after results.
  if (m_step == wizard_step::kResults) return;
  // The drive list is copied before its page is hidden, so Back can show it again without
  // searching.
  if (recoverPartition && m_step == wizard_step::kDrive) m_snapshot = m_host.DriveRows();

  EnterStep(m_step + 1);
  // The drive page is filled each time it is entered.
  if (m_step == wizard_step::kDrive) m_host.EnumerateDrives();
  if (m_step == wizard_step::kResults) {
    auto params = std::make_unique<ScanParams>();
    if (m_app.m_nScanMode == scan_mode::kUnformat) {
      FormatOptions options;
      // Cancelling here leaves the wizard on the results step with no scan and no step-3 text,
      // because the return skips SetStepText.
      if (!m_host.AskFormatOptions(options)) return;
      params->options = options;
    } else if (m_app.m_nScanMode == scan_mode::kAdvanceScan) {
      RawRange range;
      if (!m_host.AskRawRange(range)) return;
      params->options = range;
    }
    params->mode = m_app.m_nScanMode;
    if (!m_host.RunScan(std::move(params))) return;
  }
  m_host.SetStepText(m_step == wizard_step::kDrive ? wizard_text::EnterDriveStep() : wizard_text::EnterResultStep());
}

void WizardNavigator::Back() {
  if (m_step == wizard_step::kMode) return;
  if (m_step == wizard_step::kResults) {
    // Leaving the results needs confirmation; the chosen volume is then cleared.
    if (!m_host.Question(wizard_text::RescanQuestion())) return;
    m_app.m_nCurrentVolume = kNoVolume;
  }
  const bool recoverPartition = m_app.m_nScanMode == scan_mode::kRecoverPartition;
  if (recoverPartition && m_step == wizard_step::kDrive) {
    m_snapshot.clear();
    // Leaving the drive page in Recover Partition drops the saved rows and calls
    // ResetVolumeParams.
    m_app.ResetVolumeParams();
  }
  // The drive page is emptied while the mode its rows were made for still holds.
  m_host.HideStepPage(m_step);
  // Going back from drives to mode clears the mode, so Next on the mode page asks for one again.
  if (m_step == wizard_step::kDrive) m_app.m_nScanMode = scan_mode::kNone;
  m_step -= 1;
  m_host.SetButtons(ButtonsForStep(m_step));
  m_host.ShowStepPage(m_step);
  if (m_step == wizard_step::kDrive) {
    // Back from results to drives in Recover Partition restores the saved rows; otherwise the
    // drives are listed anew.
    if (recoverPartition && !m_snapshot.empty()) {
      m_host.AppendDriveRows(RowsFromSnapshot(m_snapshot));
    } else {
      m_host.EnumerateDrives();
    }
  }
  m_host.SetStepText(m_step == wizard_step::kMode ? wizard_text::BackToModeStep() : wizard_text::BackToDriveStep());
}

void WizardNavigator::Restart() {
  if (m_step != wizard_step::kResults) return;
  if (!m_host.Question(wizard_text::RescanQuestion())) return;
  m_app.m_nCurrentVolume = kNoVolume;
  EnterStep(wizard_step::kMode);
  m_host.SetStepText(wizard_text::BackToModeStep());
  // The mode is cleared only after EnterStep has hidden the results page.
  m_app.m_nScanMode = scan_mode::kNone;
}

}  // namespace korvane::ui
