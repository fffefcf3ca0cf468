// DlgScanProgress, "Scan Files": watches the scan worker once a second while it runs. It shows the
// items found, the seconds elapsed, the item found last and a time-based bar; TimeOut (or Enter)
// pauses and resumes the worker, Stop Scanning (or Esc) asks it to stop. It closes itself once the
// worker has ended.
//
// While an Unformat is still looking for the cluster size (no work total yet) it asks every 1200
// seconds whether to stop, and gives up after 4800 seconds. Both messages open without waiting, so
// the tick goes on and sees the worker end.
#pragma once

#include <QPointer>
#include <QTimer>

#include "ui/dialogs/picture_dialog.h"
#include "ui/models/progress_tick.h"

class QLabel;
class QProgressBar;

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class MessageHost;

class DlgScanProgress : public PictureDialog {
  Q_OBJECT

 public:
  // `workerStarted`: a worker was started for this dialog to watch; without one, Stop closes the
  // dialog at once.
  DlgScanProgress(CKorvaneApp& app, bool workerStarted, MessageHost& messages, QWidget* parent = nullptr);
  ~DlgScanProgress() override;

  // One tick of the timer (every second while the dialog is open).
  void OnTimer();
  // Pause or resume.
  void OnOK();
  // Stop.
  void OnCancel();

  const ScanProgressTick& Progress() const { return m_tick; }
  QTimer& Timer() { return m_timer; }
  QLabel* FoundLabel() const { return m_found; }
  QLabel* ElapsedLabel() const { return m_elapsed; }
  QLabel* LeftLabel() const { return m_left; }
  QLabel* StatusLabel() const { return m_status; }
  QProgressBar* Bar() const { return m_bar; }
  CMyBitmapButton* TimeOutButton() const { return m_timeOut; }
  CMyBitmapButton* StopButton() const { return m_stop; }

  static QString QuestionText();
  static QString GiveUpText();

 protected:
  void OnBnClickedOk() override { OnOK(); }
  void OnBnClickedCancel() override { OnCancel(); }

 private:
  void Refresh();
  void SetPausedImages(bool paused);

  CKorvaneApp& m_app;
  bool m_workerStarted;
  MessageHost& m_messages;
  ScanProgressTick m_tick;
  QTimer m_timer;
  QPointer<QObject> m_question;
  QLabel* m_found = nullptr;
  QLabel* m_elapsed = nullptr;
  QLabel* m_left = nullptr;
  QLabel* m_status = nullptr;
  QProgressBar* m_bar = nullptr;
  CMyBitmapButton* m_timeOut = nullptr;
  CMyBitmapButton* m_stop = nullptr;
};

}  // namespace korvane::ui
