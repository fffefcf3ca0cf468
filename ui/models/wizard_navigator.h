// The wizard's three steps and how Next, Back and Restart move between them: step 0 the mode page,
// step 1 the drive page, step 2 the results page. The navigator decides; the host (the main dialog,
// or a fake in tests) shows pages, asks questions and runs the workers under their progress dialogs.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "engine/core/scan_params.h"
#include "engine/core/drive_row.h"

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

namespace wizard_step {
inline constexpr int kMode = 0;
inline constexpr int kDrive = 1;
inline constexpr int kResults = 2;
}  // namespace wizard_step

// The texts the wizard shows and says.
namespace wizard_text {
QString StartStep();        // step text when the program starts
QString EnterDriveStep();   // Next reaches the drive page
QString EnterResultStep();  // Next reaches the results page
QString BackToModeStep();   // Back or Restart reach the mode page
QString BackToDriveStep();  // Back reaches the drive page
QString NoModeChosen();
QString NoDriveChosen();
QString RescanQuestion();
}  // namespace wizard_text

// Which of the main dialog's buttons a step offers.
struct WizardButtons {
  bool backAndNext = false;       // shown
  bool recoverAndRestart = false; // shown
  bool search = false;            // enabled
  bool operator==(const WizardButtons&) const = default;
};
WizardButtons ButtonsForStep(int step);

class WizardHost {
 public:
  virtual ~WizardHost() = default;

  virtual void Notice(const QString& text) = 0;
  virtual bool Question(const QString& text) = 0;

  // Makes the page of a step and fits it into the dialog (step 2: its result tree gets its top item).
  virtual void ShowStepPage(int step) = 0;
  // Empties the page of a step (the drive rows, the results) and removes it.
  virtual void HideStepPage(int step) = 0;
  virtual void SetStepText(const QString& text) = 0;
  virtual void SetButtons(const WizardButtons& buttons) = 0;

  // The drive page's rows and its selection (only while the drive page is shown).
  virtual std::vector<int> SelectedDriveRows() const = 0;
  virtual DriveRow* DriveRowAt(int row) = 0;
  virtual std::vector<DriveRow> DriveRows() const = 0;
  // Fills the drive page from the engine's drive enumeration.
  virtual void EnumerateDrives() = 0;
  virtual void AppendDriveRows(std::vector<DriveRow> rows) = 0;

  // Searches a whole-disk row for lost partitions under the search's progress dialog, adds the rows
  // found and returns once the search has ended.
  virtual void RunPartitionSearch(int row) = 0;
  // The option dialogs of Unformat and Advance Scan; false when the user cancelled.
  virtual bool AskFormatOptions(FormatOptions& options) = 0;
  virtual bool AskRawRange(RawRange& range) = 0;
  // Runs the scan under its progress dialog and shows what it found; false when it could not start.
  virtual bool RunScan(std::unique_ptr<ScanParams> params) = 0;
};

// Invariant: Step() is 0, 1 or 2 and the host's page, buttons and texts are those of that step.
class WizardNavigator {
 public:
  WizardNavigator(CKorvaneApp& app, WizardHost& host);

  // Shows step 0 as the program starts.
  void Start();
  void Next();
  void Back();
  void Restart();

  int Step() const { return m_step; }
  // The copy of the drive rows taken when Next leaves the drive page in Recover Partition.
  const std::vector<DriveRow>& Snapshot() const { return m_snapshot; }

 private:
  void EnterStep(int step);

  CKorvaneApp& m_app;
  WizardHost& m_host;
  int m_step = wizard_step::kMode;
  std::vector<DriveRow> m_snapshot;
};

}  // namespace korvane::ui
