// ScanPartition, "Scan Lost Drive": watches the lost-partition search once a second: how many
// partitions it found and a time-based bar. CANCEL, Esc or the close box ask the search to stop;
// Enter does nothing. It closes itself once the search has ended, and leaves the worker state and the
// progress counters at 0.
#pragma once

#include <QTimer>

#include "ui/dialogs/picture_dialog.h"
#include "ui/models/progress_tick.h"

class QLabel;
class QProgressBar;

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class ScanPartition : public PictureDialog {
  Q_OBJECT

 public:
  // `workerStarted`: a search was started for this dialog to watch; without one, CANCEL closes the
  // dialog at once.
  ScanPartition(CKorvaneApp& app, bool workerStarted, QWidget* parent = nullptr);

  void OnTimer();
  void OnCancel();

  const PartitionProgressTick& Progress() const { return m_tick; }
  QTimer& Timer() { return m_timer; }
  QLabel* StatusLabel() const { return m_status; }
  QProgressBar* Bar() const { return m_bar; }
  CMyBitmapButton* CancelButton() const { return m_cancel; }

 protected:
  void OnBnClickedOk() override {}
  void OnBnClickedCancel() override { OnCancel(); }

 private:
  void ResetWorkerState();

  CKorvaneApp& m_app;
  bool m_workerStarted;
  PartitionProgressTick m_tick;
  QTimer m_timer;
  QLabel* m_status = nullptr;
  QProgressBar* m_bar = nullptr;
  CMyBitmapButton* m_cancel = nullptr;
};

}  // namespace korvane::ui
