// The main dialog: its controls, the pages of the three steps, the workers under their progress
// dialogs, the proportional layout, the context menu, help and links.
#include "ui/wizard/korvane_dlg.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QShortcut>
#include <system_error>

#include "engine/core/app.h"
#include "ui/dialogs/dlg_format_attr.h"
#include "ui/dialogs/dlg_rawpage.h"
#include "ui/dialogs/dlg_scan_progress.h"
#include "ui/dialogs/message_host.h"
#include "ui/dialogs/scan_partition.h"
#include "ui/models/layout_anchor.h"
#include "ui/models/worker_report.h"
#include "ui/results/scan_result.h"
#include "ui/widgets/my_bitmap_button.h"
#include "ui/widgets/theme.h"
#include "ui/wizard/about_dlg.h"
#include "ui/wizard/dlg_start.h"
#include "ui/wizard/show_drv_list.h"

namespace korvane::ui {

namespace {

// The dialog's template, in dialog units of its font.
constexpr int kDialogWidth = 450;
// Converted by m_units into pixels, these give both the first size and the minimum size of the
// window.
constexpr int kDialogHeight = 338;

// How the controls follow the window when it is larger than its first size: the small buttons keep
// the top right corner, the wizard buttons and the links the bottom left one, the banner stays at
// the top left; the step text takes the added width, the page the added width and height.
struct Anchor {
  // A control number of main_control, used to look the widget up in m_controls.
  int id;
  // The edges the control keeps its distance to, passed to AnchorEdges on every resize.
  EdgeAnchors edges;
};
// The constructor reads the geometry of each control listed here, so every id must be one that
// MakeControls inserts. The order does not matter, because each control is placed from its own
// first rectangle.
constexpr Anchor kAnchors[] = {
    {main_control::kHome, edges::kTopRight},
    {main_control::kSearch, edges::kTopRight},
    {main_control::kHelp, edges::kTopRight},
    {main_control::kRecover, edges::kBottomLeft},
    {main_control::kRestart, edges::kBottomLeft},
    {main_control::kNext, edges::kBottomLeft},
    {main_control::kBack, edges::kBottomLeft},
    {main_control::kSupportLink, edges::kBottomLeft},
    {main_control::kHomeLink, edges::kBottomLeft},
    {main_control::kStepText, edges::kTopBand},
    {main_control::kBanner, edges::kTopLeft},
    {main_control::kPlaceholder, edges::kStretch},
};

// The & makes A the menu accelerator.
QString AboutMenuText() { return QStringLiteral("&About Korvane Recovery "); }

}  // namespace

CKorvaneDlg::CKorvaneDlg(CKorvaneApp& app, QWidget* parent, MessageHost* messages)
    : QDialog(parent),
      m_app(app),
      m_messages(messages != nullptr ? messages : &DefaultMessageHost()),
      m_units(DialogUnits::TemplateFont(8)),
      m_navigator(app, static_cast<WizardHost&>(*this)),
      m_openUrl(links::DesktopOpener()) {
  setObjectName(QStringLiteral("CKorvaneDlg"));
  setWindowTitle(QStringLiteral("Korvane Recovery - ") + links::HomePageText());
  // Minimise, maximise and system-menu hints make this dialog behave as a resizable main window.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(images::AppIcon());
  setFont(DialogUnits::TemplateFont(8));
  theme::SetBackground(this, theme::kPageBackground);
  theme::SetTextColour(this, theme::kLabelText);

  MakeControls();
  m_initialClient = m_units.Size(kDialogWidth, kDialogHeight);
  // The first rectangles are recorded before any resize. Each later layout is then computed from
  // them and the initial size, never from the previous layout, so rounding cannot build up over
  // many resizes.
  for (const Anchor& anchor : kAnchors) m_firstRects.insert(anchor.id, Control(anchor.id)->geometry());
  resize(m_initialClient);
  // The first size is the least: below it the banner would cover the small buttons and the page
  // and the step text would lose what they show.
  setMinimumSize(m_initialClient);

  // The result page is made once and kept for the dialog's whole life. Leaving the results step
  // only clears and hides it.
  m_resultPage = new ScanResult(m_app, this);
  m_resultPage->setObjectName(QStringLiteral("ScanResult"));
  m_resultPage->hide();
  // The page's questions and notices go where the wizard's go.
  ScanResult::Host host;
  // Both callbacks capture this. The page is a child of the dialog and is destroyed with it, so
  // they never outlive it.
  host.askYesNo = [this](QWidget* over, const QString& question) { return m_messages->Question(over, question); };
  host.tell = [this](QWidget* over, const QString& message) { m_messages->Notice(over, message); };
  m_resultPage->SetHost(std::move(host));

  // The standard help key opens the help document just as the help button does.
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this, &CKorvaneDlg::OnHelpButton);

  // Started last, once every control and the result page exist, so whatever the navigator calls
  // back on the dialog finds them.
  m_navigator.Start();
}

CKorvaneDlg::~CKorvaneDlg() = default;

// The position is given in template dialog units and converted to pixels. The size comes from the
// button's own pictures and text.
CMyBitmapButton* CKorvaneDlg::AddButton(int id, const QString& text, int x, int y, int normal, int hover, int disabled,
                                        CMyBitmapButton::ImagePosition position) {
  auto* button = new CMyBitmapButton(text, this);
  button->setObjectName(QStringLiteral("button%1").arg(id));
  button->SetImagePosition(position);
  button->SetFaceColour(theme::kPageBackground);
  button->SetTextColours(theme::kLabelText, theme::kHoverText);
  button->SetImages(normal, hover, disabled);
  button->setAccessibleName(text);
  button->move(m_units.X(x), m_units.Y(y));
  button->SizeToContent();
  // Control and Button look controls up by number in m_controls, as do LayoutControl and
  // SetButtons.
  m_controls.insert(id, button);
  return button;
}

// The caller connects linkActivated. Qt opening the href itself is not enabled, so the handler
// decides what is opened.
QLabel* CKorvaneDlg::AddLink(int id, const QUrl& url, const QString& text, int x, int y, int width, int height) {
  // Our own addresses, not names from a disk: these are the labels that are links.
  auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString().toHtmlEscaped(), text.toHtmlEscaped()), this);
  link->setObjectName(QStringLiteral("link%1").arg(id));
  link->setTextFormat(Qt::RichText);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  link->setFocusPolicy(Qt::TabFocus);
  link->setGeometry(m_units.Rect(x, y, width, height));
  m_controls.insert(id, link);
  return link;
}

void CKorvaneDlg::MakeControls() {
  using namespace main_control;
  // The wizard buttons first, so that Tab goes from the page to them, then to the small buttons.
  // They name themselves beside their pictures, which keeps them clear of the links below them.
  constexpr auto kLeft = CMyBitmapButton::ImagePosition::kLeft;
  connect(AddButton(kBack, QStringLiteral("Back"), 10, 292, images::kBack, images::kBackHover, images::kNone, kLeft),
          &QAbstractButton::clicked, this, &CKorvaneDlg::OnBack);
  connect(AddButton(kNext, QStringLiteral("Next"), 95, 292, images::kNext, images::kNextHover, images::kNone, kLeft),
          &QAbstractButton::clicked, this, &CKorvaneDlg::OnNext);
  connect(AddButton(kRecover, QStringLiteral("Recover"), 180, 292, images::kRecover, images::kRecoverHover,
                    images::kNone, kLeft),
          &QAbstractButton::clicked, this, &CKorvaneDlg::OnRecover);
  // The step text of the results calls this button "Scan Mode": it goes back to the choice of mode.
  connect(AddButton(kRestart, QStringLiteral("Scan Mode"), 265, 292, images::kRestart, images::kRestartHover,
                    images::kNone, kLeft),
          &QAbstractButton::clicked, this, &CKorvaneDlg::OnRestart);
  CMyBitmapButton* search =
      AddButton(kSearch, QStringLiteral("Search"), 415, 10, images::kSearch, images::kSearchHover, images::kSearchDisabled);
  search->setToolTip(QStringLiteral("find file"));
  connect(search, &QAbstractButton::clicked, this, &CKorvaneDlg::OnSearch);
  connect(AddButton(kHelp, QStringLiteral("help"), 380, 10, images::kHelp, images::kHelpHover),
          &QAbstractButton::clicked, this, &CKorvaneDlg::OnHelpButton);
  connect(AddButton(kHome, QStringLiteral("Home"), 310, 10, images::kHome, images::kHomeHover),
          &QAbstractButton::clicked, this, &CKorvaneDlg::OnHomePage);
  // The four wizard buttons stay hidden until the navigator's first SetButtons shows the ones the
  // step needs.
  for (const int id : {kBack, kNext, kRecover, kRestart}) Control(id)->hide();
  search->setEnabled(false);

  // The banner is a picture, not a command: it takes no focus and keeps its template size.
  auto* banner = new CMyBitmapButton(this);
  banner->setObjectName(QStringLiteral("banner"));
  banner->SetFaceColour(theme::kPageBackground);
  banner->SetImages(images::kBanner);
  banner->setFocusPolicy(Qt::NoFocus);
  // Mouse events pass through to the dialog, so the banner never turns to a hover state or emits
  // clicked, and a right click on it still reaches contextMenuEvent.
  banner->setAttribute(Qt::WA_TransparentForMouseEvents);
  banner->setGeometry(m_units.Rect(5, 0, 255, 50));
  m_controls.insert(kBanner, banner);

  m_stepText = new QLabel(this);
  m_stepText->setObjectName(QStringLiteral("stepText"));
  m_stepText->setTextFormat(Qt::PlainText);
  m_stepText->setWordWrap(true);
  m_stepText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_stepText->setFont(theme::StepTextFont());
  m_stepText->setGeometry(m_units.Rect(0, 60, 400, 45));
  m_controls.insert(kStepText, m_stepText);

  // The placeholder is never shown. Only its geometry matters: the layout keeps it stretched, and
  // each step page is fitted to it.
  m_placeholder = new QWidget(this);
  m_placeholder->setObjectName(QStringLiteral("placeholder"));
  m_placeholder->hide();
  m_placeholder->setGeometry(m_units.Rect(5, 110, 440, 180));
  m_controls.insert(kPlaceholder, m_placeholder);

  // The handlers open the address through m_openUrl, so a missing opener leaves a click without
  // effect.
  connect(AddLink(kHomeLink, links::HomePage(), links::HomePageText(), 0, 325, 120, 10), &QLabel::linkActivated, this,
          &CKorvaneDlg::OnHomePage);
  connect(AddLink(kSupportLink, links::SupportMail(), links::SupportAddress(), 120, 325, 120, 10),
          &QLabel::linkActivated, this, &CKorvaneDlg::OnSupportMail);
}

// This returns null for any number whose control is not a picture button, such as the links, the
// step text or the placeholder.
CMyBitmapButton* CKorvaneDlg::Button(int id) const { return qobject_cast<CMyBitmapButton*>(Control(id)); }

// The text is only stored until a drive page exists. ShowDiskNotice returns early before that, and
// ShowStepPage calls it again once the page is made.
void CKorvaneDlg::SetDiskProblems(const QStringList& problems, bool runningAsRoot) {
  m_runningAsRoot = runningAsRoot;
  m_diskProblemText = DiskProblemText(problems, runningAsRoot);
  m_diskProblemDetails = problems.join(QLatin1Char('\n'));
  ShowDiskNotice();
}

void CKorvaneDlg::SetDiskNotes(const QStringList& notes) {
  m_diskNotes = notes;
  ShowDiskNotice();
}

// DiskNotice merges the problem text, its details and the notes into one text-and-details pair for
// the page.
void CKorvaneDlg::ShowDiskNotice() {
  if (!m_drivePage) return;
  const auto [text, details] = DiskNotice(m_diskProblemText, m_diskProblemDetails, m_diskNotes);
  m_drivePage->SetProblemNotice(text, details);
}

// ---- Commands ------------------------------------------------------------------------------------

void CKorvaneDlg::OnNext() { m_navigator.Next(); }

void CKorvaneDlg::OnBack() { m_navigator.Back(); }

void CKorvaneDlg::OnRestart() { m_navigator.Restart(); }

// Two notices cover the two failures. One is shown when there is no help document at all. The
// other is shown when there is no opener or the opener reports that it could not open the
// document.
void CKorvaneDlg::OnHelpButton() {
  const QUrl help = links::HelpDocument();
  if (help.isEmpty()) {
    m_messages->Notice(this, QStringLiteral("The help document is not available in this copy of the program."));
    return;
  }
  if (!m_openUrl || !m_openUrl(help)) {
    m_messages->Notice(this, QStringLiteral("No program to show the help document was found."));
  }
}

void CKorvaneDlg::OnHomePage() {
  if (m_openUrl) m_openUrl(links::HomePage());
}

void CKorvaneDlg::OnSupportMail() {
  if (m_openUrl) m_openUrl(links::SupportMail());
}

// This runs modally; the box is destroyed as soon as exec returns.
void CKorvaneDlg::ShowAbout() {
  CAboutDlg about(m_openUrl, this);
  about.exec();
}

void CKorvaneDlg::keyPressEvent(QKeyEvent* event) {
  // QDialog closes itself on a plain Escape. On the results step the key is swallowed, so a stray
  // Escape does not throw away the results. Escape with a modifier still goes to the default
  // handling.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && Step() == wizard_step::kResults) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CKorvaneDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = menu.addAction(AboutMenuText());
  // exec returns the chosen action, or null when the menu is dismissed.
  if (menu.exec(event->globalPos()) == about) ShowAbout();
  event->accept();
}

// ---- Layout --------------------------------------------------------------------------------------

int CKorvaneDlg::LayoutControl(int id, EdgeAnchors anchors, QSize next, QRect* moved) {
  QWidget* control = Control(id);
  if (control == nullptr || !m_firstRects.contains(id)) return -1;
  const QRect rect = AnchorEdges(m_firstRects.value(id), anchors, m_initialClient, next);
  control->setGeometry(rect);
  if (moved != nullptr) *moved = rect;
  return 0;
}

void CKorvaneDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const QSize next = event->size();
  // Minimised, or a window system that does not keep to the minimum size: the controls stay.
  if (next.isEmpty()) return;
  // Each control is placed from its first rectangle, scaled from the initial client size to the
  // new one.
  for (const Anchor& anchor : kAnchors) LayoutControl(anchor.id, anchor.edges, next);
  if (QWidget* page = CurrentPage()) {
    // The page follows the placeholder. The geometry is set only when it differs, which avoids a
    // needless resize of the page.
    if (page->geometry() != m_placeholder->geometry()) page->setGeometry(m_placeholder->geometry());
  }
}

// ---- Pages ---------------------------------------------------------------------------------------

QWidget* CKorvaneDlg::CurrentPage() const {
  // The default covers the results step and any other step number. The mode or drive page may be
  // null here when it has not been made, which is why resizeEvent tests the result.
  switch (Step()) {
    case wizard_step::kMode:
      return m_modePage;
    case wizard_step::kDrive:
      return m_drivePage;
    default:
      return m_resultPage;
  }
}

// The page is shown first so that isVisibleTo can tell its visible children from its hidden ones.
// Hidden wizard buttons stay in the chain, and Tab passes over them while they are hidden.
void CKorvaneDlg::FitPage(QWidget* page) {
  page->setGeometry(m_placeholder->geometry());
  page->show();
  // Tab goes through the page first, then the wizard buttons, the small buttons and the links.
  QList<QWidget*> chain;
  for (QWidget* child : page->findChildren<QWidget*>()) {
    if ((child->focusPolicy() & Qt::TabFocus) != 0 && child->isVisibleTo(page)) chain << child;
  }
  for (const int id : {main_control::kBack, main_control::kNext, main_control::kRecover, main_control::kRestart,
                       main_control::kSearch, main_control::kHelp, main_control::kHome, main_control::kHomeLink,
                       main_control::kSupportLink}) {
    chain << Control(id);
  }
  // Links neighbours pairwise: a chain [a, b, c] gives a to b, then b to c.
  for (qsizetype i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
  // Focus goes to the first entry only when it is visible within the dialog.
  if (!chain.isEmpty() && chain.front()->isVisibleTo(this)) chain.front()->setFocus();
}

// The mode and drive pages are made anew each time their step is entered. The result page is
// reused, and Prepare runs only after it has its geometry and is shown.
void CKorvaneDlg::ShowStepPage(int step) {
  switch (step) {
    case wizard_step::kMode:
      m_modePage = new DlgStart(m_app, this);
      connect(m_modePage, &DlgStart::WizardNext, this, &CKorvaneDlg::OnNext);
      FitPage(m_modePage);
      break;
    case wizard_step::kDrive:
      m_drivePage = new ShowDrvList(this);
      // Called after m_drivePage is set, so problems and notes stored while no drive page existed
      // appear at once.
      ShowDiskNotice();
      connect(m_drivePage, &ShowDrvList::WizardNext, this, &CKorvaneDlg::OnNext);
      FitPage(m_drivePage);
      break;
    case wizard_step::kResults:
      FitPage(m_resultPage);
      m_resultPage->Prepare();
      break;
    default:
      break;
  }
}

void CKorvaneDlg::HideStepPage(int step) {
  switch (step) {
    case wizard_step::kMode:
      if (m_modePage) {
        // The page may be the sender of the signal being handled: it goes once that has returned.
        m_modePage->hide();
        m_modePage->deleteLater();
        m_modePage = nullptr;
      }
      break;
    case wizard_step::kDrive:
      if (m_drivePage) {
        // The list is emptied before the page is deleted.
        m_drivePage->ClearDriveList();
        m_drivePage->hide();
        m_drivePage->deleteLater();
        m_drivePage = nullptr;
      }
      break;
    case wizard_step::kResults:
      // Unlike the other two pages, the result page is kept, so it is only cleared and hidden.
      m_resultPage->ClearResults();
      m_resultPage->hide();
      break;
    default:
      break;
  }
}

void CKorvaneDlg::SetStepText(const QString& text) { m_stepText->setText(text); }

void CKorvaneDlg::SetButtons(const WizardButtons& buttons) {
  using namespace main_control;
  // Back and Next are shown or hidden as a pair, and so are Recover and Scan Mode.
  Control(kBack)->setVisible(buttons.backAndNext);
  Control(kNext)->setVisible(buttons.backAndNext);
  Control(kRecover)->setVisible(buttons.recoverAndRestart);
  Control(kRestart)->setVisible(buttons.recoverAndRestart);
  Control(kSearch)->setEnabled(buttons.search);
}

// ---- Messages ------------------------------------------------------------------------------------

void CKorvaneDlg::Notice(const QString& text) { m_messages->Notice(this, text); }

bool CKorvaneDlg::Question(const QString& text) { return m_messages->Question(this, text); }

// ---- The drive page ------------------------------------------------------------------------------

std::vector<int> CKorvaneDlg::SelectedDriveRows() const {
  // Returns an empty list while there is no drive page.
  return m_drivePage ? m_drivePage->SelectedRows() : std::vector<int>{};
}

// Returns null while there is no drive page. Otherwise the model decides what a given row number
// returns.
DriveRow* CKorvaneDlg::DriveRowAt(int row) { return m_drivePage ? m_drivePage->Model().Row(row) : nullptr; }

std::vector<DriveRow> CKorvaneDlg::DriveRows() const {
  return m_drivePage ? m_drivePage->Model().Rows() : std::vector<DriveRow>{};
}

// The engine fills the rows, then the notice is refreshed, then the rows go to the list. When the
// platform reports no problem list, the previous problem text stays. The root flag is reused from
// the last SetDiskProblems.
void CKorvaneDlg::EnumerateDrives() {
  std::vector<DriveRow> rows;
  m_app.EnumerateDrives(rows);
  // The enumeration looked at the machine's disks again: the notice tells what kept some out now.
  if (const auto problems = m_app.Platform().DeviceProblems()) {
    QStringList texts;
    for (const std::string& problem : *problems) texts << QString::fromStdString(problem);
    SetDiskProblems(texts, m_runningAsRoot);
  }
  QStringList notes;
  for (const std::string& note : m_app.Platform().DiskNotes()) notes << QString::fromStdString(note);
  SetDiskNotes(notes);
  // Without a drive page the rows are dropped.
  AppendDriveRows(std::move(rows));
}

void CKorvaneDlg::AppendDriveRows(std::vector<DriveRow> rows) {
  if (m_drivePage) m_drivePage->Model().AppendRows(std::move(rows));
}

// ---- Workers -------------------------------------------------------------------------------------

void CKorvaneDlg::RunPartitionSearch(int row) {
  if (!m_drivePage) return;
  // The search appends to its own copy of the rows; the list takes the new ones once it has ended,
  // so that nothing reads the rows while the worker writes them.
  m_searchRows = m_drivePage->Model().Rows();
  // For example, with 3 rows before and 2 partitions found, the copy ends with 5 rows, and rows 3
  // and 4 are appended to the list.
  const std::size_t before = m_searchRows.size();
  bool started = false;
  QString why;
  try {
    // A false return is reported to the user as another search or scan still running.
    started = m_app.StartPartitionSearch(&m_searchRows, row);
    if (!started) why = QStringLiteral("another search or scan is still running.");
  } catch (const std::system_error& error) {
    // No thread: nothing runs, so nothing may be left looking as if it did.
    m_app.m_nWorkerState = worker_state::kIdle;
    why = QString::fromLocal8Bit(error.what());
  }
  if (!started) {
    // The copy is emptied so that no stale rows stay behind a search that never ran.
    m_searchRows.clear();
    Notice(QStringLiteral("The search for lost partitions could not be started: ") + why);
    return;
  }
  {
    // The braces destroy the modal progress dialog before the worker is joined.
    ScanPartition dialog(m_app, true, this);
    dialog.exec();
  }
  // Joining first ensures the worker has finished writing m_searchRows before its new rows are
  // read.
  m_app.JoinWorker();
  // Rows are appended only while a drive page exists and the search added at least one row.
  if (m_drivePage && m_searchRows.size() > before) {
    AppendDriveRows(std::vector<DriveRow>(m_searchRows.begin() + static_cast<std::ptrdiff_t>(before), m_searchRows.end()));
  }
  m_searchRows.clear();
  ReportWorker(true);
}

// The dialog works on the caller's options through a pointer. True means the user accepted it.
bool CKorvaneDlg::AskFormatOptions(FormatOptions& options) {
  DlgFormatAttr dialog(m_app, this);
  dialog.SetOptions(&options);
  return dialog.exec() == QDialog::Accepted;
}

bool CKorvaneDlg::AskRawRange(RawRange& range) {
  DlgRawpage dialog(m_app, this);
  dialog.SetRange(&range);
  return dialog.exec() == QDialog::Accepted;
}

// Ownership of the parameters passes to the engine. False means only that the scan did not start;
// once it starts, the results are always attached and reported.
bool CKorvaneDlg::RunScan(std::unique_ptr<ScanParams> params) {
  bool started = false;
  QString why;
  try {
    started = m_app.StartScan(std::move(params));
    if (!started) why = QStringLiteral("another search or scan is still running.");
  } catch (const std::system_error& error) {
    m_app.m_nWorkerState = worker_state::kIdle;
    why = QString::fromLocal8Bit(error.what());
  }
  if (!started) {
    Notice(QStringLiteral("The scan could not be started: ") + why);
    return false;
  }
  {
    DlgScanProgress dialog(m_app, true, *m_messages, this);
    dialog.exec();
  }
  m_app.JoinWorker();
  // The results are attached to the page before the list is filled from the engine's top item.
  m_resultPage->AttachResults();
  m_resultPage->FillFileList(m_app.TopItem());
  ReportWorker(false);
  return true;
}

// A search fails only on a negative exit code, while a scan fails on any non-zero one. So an exit
// code of 1 is a success for a search but a failure for a scan. A non-empty failure reason fails
// either kind.
void CKorvaneDlg::ReportWorker(bool search) {
  const std::int32_t exitCode = m_app.WorkerExitCode();
  const QString reason = QString::fromStdString(m_app.FailureReason());
  const bool failed = (search ? exitCode < 0 : exitCode != 0) || !reason.isEmpty();
  QString text = WorkerReportText(search ? WorkerKind::kPartitionSearch : WorkerKind::kScan, failed, reason,
                                  m_app.m_nUnreadableSectors.load());
  // Only a successful unformat scan adds the rebuild text, on a new line after any other text.
  if (!search && !failed && m_app.m_nScanMode == scan_mode::kUnformat) {
    const QString rebuilt = RebuildReportText(m_app.m_nRebuildEvidence.load(), m_app.m_nRebuildFatCopy.load());
    if (!rebuilt.isEmpty()) text = text.isEmpty() ? rebuilt : text + QLatin1Char('\n') + rebuilt;
  }
  // When every part of the report is empty, no notice is shown.
  if (!text.isEmpty()) Notice(text);
}

}  // namespace korvane::ui
