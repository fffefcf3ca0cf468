// CKorvaneDlg: the program's main window, a three-step wizard. A placeholder in its middle shows one
// page at a time (step 0 the mode page, step 1 the drive page, step 2 the results page); around it a
// banner, the step text, Back, Next, Recover and Restart, and the small help, Home and Search buttons.
// The steps move only through Next, Back and Restart (WizardNavigator decides, this dialog carries it
// out); Next runs the lost-partition search and the scan on the engine's worker under their progress
// dialogs. Esc (except on the results step) and the close box end the program; Enter does nothing.
// The About box is in the window's context menu.
//
// The controls are laid out in dialog units of the template font. The first size is the window's
// minimum; a larger window keeps the buttons in their corners and gives the room to the step text
// and the page (ui/models/layout_anchor.h).
#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <vector>

#include "engine/core/drive_row.h"
#include "ui/models/layout_anchor.h"
#include "ui/models/wizard_navigator.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/my_bitmap_button.h"
#include "ui/wizard/dlg_start.h"
#include "ui/wizard/links.h"
#include "ui/wizard/show_drv_list.h"

class QLabel;

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class MessageHost;
class ScanResult;

// Control numbers of the main dialog.
namespace main_control {
inline constexpr int kHelp = 1112;
inline constexpr int kHome = 1002;
inline constexpr int kSearch = 1085;
inline constexpr int kNext = 1013;
inline constexpr int kBack = 1014;
inline constexpr int kRecover = 1043;
inline constexpr int kRestart = 1051;
inline constexpr int kStepText = 1016;
inline constexpr int kPlaceholder = 1017;
inline constexpr int kBanner = 1120;
inline constexpr int kSupportLink = 1129;
inline constexpr int kHomeLink = 1132;
}  // namespace main_control

class CKorvaneDlg : public QDialog, private WizardHost {
  Q_OBJECT

 public:
  // `messages`: where notices and questions go (the screen's message boxes when null).
  explicit CKorvaneDlg(CKorvaneApp& app, QWidget* parent = nullptr, MessageHost* messages = nullptr);
  ~CKorvaneDlg() override;

  CKorvaneApp& App() { return m_app; }
  MessageHost& Messages() { return *m_messages; }
  // The results page of step 2; it lives as long as the dialog and is shown on step 2 only.
  ScanResult* ResultPage() const { return m_resultPage; }
  int Step() const { return m_navigator.Step(); }
  // The page shown now for steps 0 and 1 (null on the other steps).
  DlgStart* ModePage() const { return m_modePage; }
  ShowDrvList* DrivePage() const { return m_drivePage; }
  const std::vector<DriveRow>& RowSnapshot() const { return m_navigator.Snapshot(); }

  // A control by its number (main_control), or null.
  QWidget* Control(int id) const { return m_controls.value(id, nullptr); }
  CMyBitmapButton* Button(int id) const;
  QLabel* StepTextLabel() const { return m_stepText; }

  // Disks of this machine that could not be opened; the drive page says so once.
  void SetDiskProblems(const QStringList& problems, bool runningAsRoot);
  // Disks whose volumes were listed from a backup copy of their partition table, one sentence each;
  // the drive page says them after the problems.
  void SetDiskNotes(const QStringList& notes);
  // How links, Home and help are opened (the desktop's browser unless replaced).
  void SetUrlOpener(links::UrlOpener opener) { m_openUrl = std::move(opener); }

  // The target folder of the recovery, and the two options of the target-folder dialog.
  QString m_strSaveDir;
  bool m_bHiddenFiles = false;
  bool m_bSystemFiles = false;

  // The buttons' commands.
  void OnNext();
  void OnBack();
  void OnRestart();
  void OnRecover();
  void OnSearch();
  void OnHelpButton();
  void OnHomePage();
  void OnSupportMail();
  void ShowAbout();

  // Places a control, by the anchors of its edges, for a client area of `next` (at least the first
  // size); 0, or -1 for an unknown control.
  int LayoutControl(int id, EdgeAnchors anchors, QSize next, QRect* moved = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Esc on the results step does nothing: it is the key that closes the dialogs over the results
  // (the preview, a rename question, the recovery once done), and a key pressed once too often must
  // not throw a long scan away. Elsewhere Esc ends the program, as the close box always does.
  void keyPressEvent(QKeyEvent* event) override;
  // Enter: nothing. Esc and the close box end the dialog through reject().
  void accept() override {}

 private:
  // WizardHost.
  void Notice(const QString& text) override;
  bool Question(const QString& text) override;
  void ShowStepPage(int step) override;
  void HideStepPage(int step) override;
  void SetStepText(const QString& text) override;
  void SetButtons(const WizardButtons& buttons) override;
  std::vector<int> SelectedDriveRows() const override;
  DriveRow* DriveRowAt(int row) override;
  std::vector<DriveRow> DriveRows() const override;
  void EnumerateDrives() override;
  void AppendDriveRows(std::vector<DriveRow> rows) override;
  void RunPartitionSearch(int row) override;
  bool AskFormatOptions(FormatOptions& options) override;
  bool AskRawRange(RawRange& range) override;
  bool RunScan(std::unique_ptr<ScanParams> params) override;

  void MakeControls();
  CMyBitmapButton* AddButton(int id, const QString& text, int x, int y, int normal, int hover, int disabled = 0,
                             CMyBitmapButton::ImagePosition position = CMyBitmapButton::ImagePosition::kAbove);
  QLabel* AddLink(int id, const QUrl& url, const QString& text, int x, int y, int width, int height);
  void FitPage(QWidget* page);
  QWidget* CurrentPage() const;
  // After a worker has ended: says whether it failed and why, and how many sectors it skipped.
  void ReportWorker(bool search);

  CKorvaneApp& m_app;
  MessageHost* m_messages;
  DialogUnits m_units;
  WizardNavigator m_navigator;
  links::UrlOpener m_openUrl;
  QHash<int, QWidget*> m_controls;
  QLabel* m_stepText = nullptr;
  QWidget* m_placeholder = nullptr;
  QPointer<DlgStart> m_modePage;
  QPointer<ShowDrvList> m_drivePage;
  ScanResult* m_resultPage = nullptr;
  QSize m_initialClient;
  // Where each control was placed at the first size; every layout starts from these.
  QHash<int, QRect> m_firstRects;
  // Puts the problems and the notes into the drive page's notice line.
  void ShowDiskNotice();

  QString m_diskProblemText;
  QString m_diskProblemDetails;
  bool m_runningAsRoot = false;
  QStringList m_diskNotes;
  // The rows the lost-partition search works on, away from the list the user sees.
  std::vector<DriveRow> m_searchRows;
};

}  // namespace korvane::ui
