#include "ui/dialogs/recover_show.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <tuple>

#include "engine/core/app.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/qt_recovery_prompter.h"

namespace korvane::ui {

namespace {

// Shown below the counts once the user has asked the job to stop: it stops between two reads.
constexpr const char* kStoppingText = "\nStopping the recovery...";

}  // namespace

RecoverShow::RecoverShow(CKorvaneApp& app, QtRecoveryPrompter& prompter, QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(QStringLiteral("MS Shell Dlg"), 10), 250, 180, parent),
      m_app(app),
      m_prompter(prompter) {
  setWindowTitle(QStringLiteral("Recovering Now"));
  setObjectName(QStringLiteral("RecoverShow"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  m_status = AddLabel(QString(), 7, 7, 236, 40);
  m_status->setObjectName(QStringLiteral("status"));
  m_status->setAlignment(Qt::AlignCenter);
  m_status->setFrameStyle(QFrame::Box | QFrame::Plain);

  m_list = new QTableView(this);
  m_list->setObjectName(QStringLiteral("files"));
  m_list->setModel(&m_rows);
  m_list->horizontalHeader()->hide();
  m_list->horizontalHeader()->setStretchLastSection(true);
  m_list->verticalHeader()->hide();
  // Rows of one height, so a list of many thousand files scrolls as fast as a short one.
  m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
  m_list->setShowGrid(true);
  m_list->setWordWrap(false);
  m_list->setTextElideMode(Qt::ElideMiddle);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  theme::SetTextColour(m_list, theme::kLabelText);
  Place(m_list, 7, 52, 236, 100);

  std::tie(m_ok, m_cancel) = AddOkCancelButtons(138, 193, 156);

  prompter.SetDialogParent(this);
  SetStatus(RecoveryStatusText(0, 0));
  m_timer.setInterval(kPollMilliseconds);
  connect(&m_timer, &QTimer::timeout, this, &RecoverShow::Poll);
  m_timer.start();
}

void RecoverShow::SetStatus(const QString& text) {
  m_strStatus = text;
  m_status->setText(text);
}

void RecoverShow::TakeFinishedFiles() {
  QScrollBar* bar = m_list->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  m_rows.Append(m_prompter.TakeFinishedFiles());
  // Follow the newest rows unless the user has scrolled back to read older ones.
  if (atEnd) m_list->scrollToBottom();
}

void RecoverShow::Poll() {
  if (m_bAllDone) return;
  ++m_nTicks;
  TakeFinishedFiles();
  const RecoveryJob* job = m_app.Recovery();
  const std::uint64_t files = job != nullptr ? job->RecoveredFiles() : 0;
  const std::uint64_t bytes = job != nullptr ? job->RecoveredBytes() : 0;
  if (job != nullptr && !m_app.WorkerFinished()) {
    SetStatus(RecoveryStatusText(files, bytes) +
              (m_stopping ? QString::fromLatin1(kStoppingText) : QString()));
    return;
  }
  // The worker has ended: whatever it reported last is here now.
  m_app.JoinWorker();
  TakeFinishedFiles();
  m_timer.stop();
  m_bAllDone = true;
  if (m_stopping) {
    done(QDialog::Rejected);
    return;
  }
  SetStatus(RecoveryEndText(files, bytes, m_rows.Counts()));
  m_ok->setFocus();
}

void RecoverShow::OnBnClickedOk() {
  if (m_bAllDone) done(QDialog::Accepted);
}

void RecoverShow::OnBnClickedCancel() {
  if (m_bAllDone) {
    done(QDialog::Rejected);
    return;
  }
  if (m_stopping || !AskYesNo(this, QStringLiteral("Are you sure?"))) return;
  // The worker may have ended while the question was open.
  if (m_bAllDone) {
    done(QDialog::Rejected);
    return;
  }
  m_stopping = true;
  m_app.RequestJobStop();
  m_ok->setEnabled(false);
  m_cancel->setEnabled(false);
  SetStatus(m_strStatus + QString::fromLatin1(kStoppingText));
}

}  // namespace korvane::ui
