// The scan progress dialog: the tick, pause and stop.
#include "ui/dialogs/dlg_scan_progress.h"

#include <QLabel>
#include <QProgressBar>

#include "engine/core/app.h"
#include "ui/dialogs/message_host.h"
#include "ui/models/list_texts.h"

namespace korvane::ui {

namespace {

constexpr int kTickMilliseconds = 1000;

}  // namespace

QString DlgScanProgress::QuestionText() {
  return QStringLiteral("Still verify cluser size,do you want to set it again?");
}

QString DlgScanProgress::GiveUpText() { return QStringLiteral("Can not to know the correct cluser size"); }

DlgScanProgress::DlgScanProgress(CKorvaneApp& app, bool workerStarted, MessageHost& messages, QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(10), 278, 106, parent),
      m_app(app),
      m_workerStarted(workerStarted),
      m_messages(messages) {
  setObjectName(QStringLiteral("DlgScanProgress"));
  setWindowTitle(QStringLiteral("Scan Files"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  m_found = AddLabel(QString(), 7, 17, 170, 8);
  m_elapsed = AddLabel(QString(), 7, 40, 193, 9);
  m_left = AddLabel(QString(), 7, 50, 190, 9);
  m_left->hide();
  m_status = AddLabel(QString(), 7, 63, 264, 12);
  m_bar = AddProgressBar(progress_bar::kLow, progress_bar::kHigh, 7, 83, 264, 16);

  m_timeOut = AddPictureButton(QStringLiteral("TimeOut"), 220, 10, images::kPause, images::kPauseHover);
  m_stop = AddPictureButton(QStringLiteral("Stop Scanning"), 220, 32, images::kStop, images::kStopHover);
  connect(m_timeOut, &QAbstractButton::clicked, this, [this] { OnOK(); });
  connect(m_stop, &QAbstractButton::clicked, this, [this] { OnCancel(); });
  Refresh();

  m_timer.setInterval(kTickMilliseconds);
  connect(&m_timer, &QTimer::timeout, this, &DlgScanProgress::OnTimer);
  m_timer.start();
}

DlgScanProgress::~DlgScanProgress() {
  // Never leave the engine paused behind a closed dialog.
  m_app.SetPaused(false);
  if (m_question) m_messages.CloseQuestion(m_question);
}

void DlgScanProgress::OnTimer() {
  const ScanTickResult result = m_tick.Tick(ReadProgress(m_app, m_workerStarted, !m_tick.Paused()));
  if (result.askQuestion) {
    QPointer<DlgScanProgress> self(this);
    m_question = m_messages.OpenQuestion(this, QuestionText(), [self](bool yes) {
      if (self && self->m_tick.QuestionAnswered(yes)) self->m_app.RequestStop();
    });
  }
  if (result.closeQuestion && m_question) m_messages.CloseQuestion(m_question);
  if (result.giveUp) {
    // The notice belongs to the main window: it stays after this dialog has closed.
    m_messages.ShowNotice(parentWidget() != nullptr ? parentWidget() : this, GiveUpText());
    m_app.RequestStop();
  }
  if (result.refresh) Refresh();
  if (result.ended) {
    m_timer.stop();
    m_app.JoinWorker();
    done(QDialog::Accepted);
  }
}

void DlgScanProgress::Refresh() {
  m_found->setText(m_tick.FoundText());
  m_left->setText(m_tick.LeftText());
  m_elapsed->setText(m_tick.ElapsedText());
  // A long name is shortened in its middle to fit the line; the whole of it is in the tool tip.
  const QString status = m_tick.StatusText();
  m_status->setText(m_status->fontMetrics().elidedText(status, Qt::ElideMiddle, m_status->width()));
  m_status->setToolTip(PlainToolTip(status));
  m_bar->setValue(m_tick.BarPosition());
}

void DlgScanProgress::SetPausedImages(bool paused) {
  if (paused) {
    m_timeOut->SetImages(images::kResume, images::kResumeHover);
  } else {
    m_timeOut->SetImages(images::kPause, images::kPauseHover);
  }
}

void DlgScanProgress::OnOK() {
  // The engine's pause is cooperative: the worker waits at its next check until resumed.
  const bool paused = !m_tick.Paused();
  m_tick.SetPaused(paused);
  m_app.SetPaused(paused);
  SetPausedImages(paused);
}

void DlgScanProgress::OnCancel() {
  // Resume first, so that a paused worker sees the request.
  m_tick.SetPaused(false);
  m_app.SetPaused(false);
  SetPausedImages(false);
  m_app.RequestStop();
  if (!m_workerStarted) {
    m_timer.stop();
    done(QDialog::Rejected);
  }
}

}  // namespace korvane::ui
