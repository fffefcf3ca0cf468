// korvane-shots renders every dialog of the program in each of its states to PNG files, offscreen,
// over the fixture images: the way to review the interface without a screen. Each area of the
// interface has its own file of scenes.
#pragma once

#include <QDir>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/platform.h"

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

// The scenes of each area.
void RenderWizardShots(ShotContext& shots);
void RenderResultsShots(ShotContext& shots);
void RenderRecoveryShots(ShotContext& shots);

}  // namespace korvane::shots
