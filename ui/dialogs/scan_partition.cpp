// The partition-search progress dialog.
#include "ui/dialogs/scan_partition.h"

#include <QLabel>
#include <QProgressBar>

#include "engine/core/app.h"

namespace korvane::ui {

namespace {

constexpr int kTickMilliseconds = 1000;

}  // namespace

ScanPartition::ScanPartition(CKorvaneApp& app, bool workerStarted, QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(10), 263, 50, parent), m_app(app), m_workerStarted(workerStarted) {
  setObjectName(QStringLiteral("ScanPartition"));
  setWindowTitle(QStringLiteral("Scan Lost Drive"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("status"));
  m_status->setTextFormat(Qt::PlainText);
  m_status->setAlignment(Qt::AlignCenter);
  Place(m_status, 7, 7, 144, 13);
  m_bar = new QProgressBar(this);
  m_bar->setObjectName(QStringLiteral("bar"));
  m_bar->setRange(progress_bar::kLow, progress_bar::kHigh);
  m_bar->setValue(progress_bar::kLow);
  m_bar->setTextVisible(false);
  Place(m_bar, 7, 28, 249, 22);
  m_cancel = AddPictureButton(QStringLiteral("CANCEL"), 206, 7, images::kCancel, images::kCancelHover);
  connect(m_cancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });

  m_timer.setInterval(kTickMilliseconds);
  connect(&m_timer, &QTimer::timeout, this, &ScanPartition::OnTimer);
  m_timer.start();
}

void ScanPartition::ResetWorkerState() {
  m_app.m_nWorkerState = worker_state::kIdle;
  m_app.m_nUnitCount = 0;
  m_app.m_nFoundCount = 0;
  m_app.m_nWorkLeft = 0;
}

void ScanPartition::OnTimer() {
  ProgressInput input;
  input.total = m_app.m_nUnitCount.load();
  input.left = m_app.m_nWorkLeft.load();
  input.found = m_app.m_nFoundCount.load();
  input.running = m_app.m_nWorkerState.load() == worker_state::kRunning;
  input.workerAlive = m_workerStarted && !m_app.WorkerFinished();
  const PartitionTickResult result = m_tick.Tick(input);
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

void ScanPartition::OnCancel() {
  m_app.RequestStop();
  if (!m_workerStarted) {
    m_timer.stop();
    ResetWorkerState();
    done(QDialog::Rejected);
  }
}

}  // namespace korvane::ui
