// korvane-shots renders every dialog of the program in each of its states to PNG files, offscreen,
// over the fixture images: the way to review the interface without a screen. Each area of the
// interface has its own file of scenes.
#pragma once

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/platform.h"
#include "ui/dialogs/message_host.h"

class QWidget;

namespace korvane::shots {

// An engine over some fixture images, as the program would have it for `korvane-recovery IMAGE...`.
struct Machine {
  std::unique_ptr<platform::Platform> platform;
  std::unique_ptr<CKorvaneApp> app;
};

class ShotContext {
 public:
  ShotContext(QDir out, QString fixtureDir) : m_out(std::move(out)), m_fixtureDir(std::move(fixtureDir)) {}

  // Writes the widget's window, as it is now, to OUTDIR/<dialog>-<state>.png.
  void Save(QWidget* widget, const QString& dialog, const QString& state);
  // Writes the window `under` with the window `over` (a dialog or a message box shown above it)
  // drawn where it stands on the screen, as one picture.
  void SaveOver(QWidget* over, QWidget* under, const QString& dialog, const QString& state);
  // The unpacked fixture image "<name>.img" (empty when missing).
  std::string Fixture(const QString& name) const;
  // An engine over the named fixture images (no disks of this machine).
  Machine MachineOver(const std::vector<QString>& fixtureNames) const;
  int Saved() const { return m_saved; }
  int Failed() const { return m_failed; }
  void Fail(const QString& what);

 private:
  QDir m_out;
  QString m_fixtureDir;
  int m_saved = 0;
  int m_failed = 0;
};

// Runs the event loop until `done` holds, for at most `milliseconds`.
bool Await(const std::function<bool()>& done, int milliseconds = 30000);

// Answers every question with No and shows nothing: scenes never wait on a box.
class QuietMessages : public ui::MessageHost {
 public:
  void Notice(QWidget*, const QString&) override {}
  bool Question(QWidget*, const QString&) override { return false; }
  void ShowNotice(QWidget*, const QString&) override {}
  QPointer<QObject> OpenQuestion(QWidget*, const QString&, std::function<void(bool)>) override { return {}; }
  void CloseQuestion(QObject*) override {}
};

// Acts once on the next modal window of type T that `ready` accepts (any, without `ready`), from a
// timer: the code that opens the window runs its own event loop meanwhile. The object must outlive
// that modal run.
template <typename T>
class WhenModal {
 public:
  WhenModal(std::function<void(T*)> act, std::function<bool(T*)> ready = {})
      : m_act(std::move(act)), m_ready(std::move(ready)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
      if (window == nullptr || !window->isVisible() || (m_ready && !m_ready(window))) return;
      m_timer.stop();
      m_done = true;
      m_act(window);
    });
    m_timer.start(10);
  }
  bool Done() const { return m_done; }

 private:
  std::function<void(T*)> m_act;
  std::function<bool(T*)> m_ready;
  QTimer m_timer;
  bool m_done = false;
};

// The scenes of each area.
void RenderWizardShots(ShotContext& shots);
void RenderResultsShots(ShotContext& shots);
void RenderRecoveryShots(ShotContext& shots);
void RenderRoadShots(ShotContext& shots);
void RenderFocusShots(ShotContext& shots);

}  // namespace korvane::shots
