// RecoverShow, "Recovering Now": the progress dialog of a recovery. It polls the recovery worker
// once a second: the files and bytes written so far, and a row for every file handled saying whether
// it was recovered, failed (and why) or skipped. When the worker has ended it says so with the
// counts, and OK closes it. Cancel asks the job to stop, shows that it is stopping, and closes the
// dialog only once the worker has ended, so nothing the worker reads goes away under it.
#pragma once

#include <QString>
#include <QTimer>
#include <cstdint>

#include "ui/dialogs/picture_dialog.h"
#include "ui/models/recovery_progress.h"

class QLabel;
class QTableView;

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class QtRecoveryPrompter;

class RecoverShow : public PictureDialog {
  Q_OBJECT

 public:
  // Shows the recovery that `app` runs (StartRecovery) with `prompter` as its prompter.
  RecoverShow(CKorvaneApp& app, QtRecoveryPrompter& prompter, QWidget* parent = nullptr);

  // One poll of the worker, as the timer makes it once a second.
  void Poll();
  QString StatusText() const { return m_strStatus; }
  bool AllDone() const { return m_bAllDone; }
  bool Stopping() const { return m_stopping; }
  std::uint32_t Ticks() const { return m_nTicks; }
  const RecoveryRowsModel& Rows() const { return m_rows; }

  static constexpr int kPollMilliseconds = 1000;

 protected:
  void OnBnClickedOk() override;
  void OnBnClickedCancel() override;

 private:
  void SetStatus(const QString& text);
  void TakeFinishedFiles();

  CKorvaneApp& m_app;
  QtRecoveryPrompter& m_prompter;
  QLabel* m_status;
  QTableView* m_list;
  CMyBitmapButton* m_ok;
  CMyBitmapButton* m_cancel;
  RecoveryRowsModel m_rows;
  QTimer m_timer;
  QString m_strStatus;
  std::uint32_t m_nTicks = 0;
  bool m_bAllDone = false;
  bool m_stopping = false;
};

}  // namespace korvane::ui
