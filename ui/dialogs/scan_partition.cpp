// The partition-search progress dialog.
#include "ui/dialogs/scan_partition.h"

#include <QLabel>
#include <QProgressBar>

#include "engine/core/app.h"

namespace korvane::ui {

namespace {

// One poll of the search per second; each tick hands the progress tick model one fresh reading of
// the engine's counters.
constexpr int kTickMilliseconds = 1000;

}  // namespace

ScanPartition::ScanPartition(CKorvaneApp& app, bool workerStarted, QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(10), 263, 50, parent), m_app(app), m_workerStarted(workerStarted) {
  setObjectName(QStringLiteral("ScanPartition"));
  setWindowTitle(QStringLiteral("Scan Lost Drive"));
  // The close box is kept in the caption here, unlike the recovery dialogs, whose captions have
  // none.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  m_status = AddLabel(QString(), 7, 7, 144, 13);
  m_status->setAlignment(Qt::AlignCenter);
  m_bar = AddProgressBar(progress_bar::kLow, progress_bar::kHigh, 7, 28, 249, 22);
  m_cancel = AddPictureButton(QStringLiteral("CANCEL"), 206, 7, images::kCancel, images::kCancelHover);
  connect(m_cancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });

  m_timer.setInterval(kTickMilliseconds);
  connect(&m_timer, &QTimer::timeout, this, &ScanPartition::OnTimer);
  m_timer.start();
}

// Brings the engine back to idle with every counter at 0, so the next search starts from nothing.
// It is called only after the worker has been joined, or when none was started, so nothing is
// writing these fields at the same time.
void ScanPartition::ResetWorkerState() {
  m_app.m_nWorkerState = worker_state::kIdle;
  m_app.m_nUnitCount = 0;
  m_app.m_nFoundCount = 0;
  m_app.m_nWorkLeft = 0;
}

// The timer is stopped before the join, so no second tick runs while it waits. The join comes
// before the reset, so the worker cannot write a counter after it has been set to 0.
void ScanPartition::OnTimer() {
  const PartitionTickResult result = m_tick.Tick(ReadProgress(m_app, m_workerStarted, false));
  if (result.refresh) {
    m_status->setText(m_tick.StatusText());
    m_bar->setValue(m_tick.BarPosition());
  }
  if (result.ended) {
    m_timer.stop();
    m_app.JoinWorker();
    ResetWorkerState();
    done(QDialog::Accepted);
  }
}

// With a worker running, the dialog stays open after the stop request until a later tick sees the
// search end and closes it as Accepted. Without one, nothing would ever end, so it closes at once
// as Rejected.
void ScanPartition::OnCancel() {
  m_app.RequestStop();
  if (!m_workerStarted) {
    m_timer.stop();
    ResetWorkerState();
    done(QDialog::Rejected);
  }
}

}  // namespace korvane::ui
