// korvane-shots OUTDIR: renders every dialog state to OUTDIR/<dialog>-<state>.png. Run it offscreen
// (QT_QPA_PLATFORM=offscreen, set here when no platform is given); QT_SCALE_FACTOR=2 renders at 2x.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

#include "platform/linux_platform.h"
#include "tools/shots/shots.h"
#include "ui/widgets/dialog_units.h"

namespace korvane::shots {

namespace {

// Lets the windows settle: views lay their rows and scroll bars out on timers of their own, and a
// scroll bar that appears lays them out once more.
void Settle() {
  // Four rounds, each processing events for up to 10 ms and then sleeping 2 ms, so a layout that
  // one round queues (a scroll bar appearing, say) is carried out by the next.
  for (int round = 0; round < 4; ++round) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

}  // namespace

// Shows the window before settling so its layouts run; grab then paints the whole window of
// `widget`, even when `widget` is a child.
void ShotContext::Save(QWidget* widget, const QString& dialog, const QString& state) {
  QWidget* window = widget->window();
  window->show();
  Settle();
  // arg(dialog, state) fills %1 and %2 in one pass: "DlgSaveDir" and "opened" give
  // OUTDIR/DlgSaveDir-opened.png.
  const QString path = m_out.filePath(QStringLiteral("%1-%2.png").arg(dialog, state));
  // Each written file is counted and its path printed on stdout; a failed write goes to Fail,
  // which counts it and makes the exit code 1.
  if (window->grab().save(path)) {
    ++m_saved;
    std::printf("%s\n", qPrintable(path));
  } else {
    Fail(QStringLiteral("cannot write ") + path);
  }
}

void ShotContext::SaveOver(QWidget* over, QWidget* under, const QString& dialog, const QString& state) {
  QWidget* bottom = under->window();
  QWidget* top = over->window();
  bottom->show();
  top->show();
  Settle();
  QPixmap picture = bottom->grab();
  {
    QPainter painter(&picture);
    // The painter lives in its own block so it has ended before the pixmap is saved. The offset is
    // top minus bottom position: bottom at (100,100) and top at (160,130) draw the top window at
    // (60,30) in the bottom picture.
    painter.drawPixmap(top->geometry().topLeft() - bottom->geometry().topLeft(), top->grab());
  }
  const QString path = m_out.filePath(QStringLiteral("%1-%2.png").arg(dialog, state));
  if (picture.save(path)) {
    ++m_saved;
    std::printf("%s\n", qPrintable(path));
  } else {
    Fail(QStringLiteral("cannot write ") + path);
  }
}

// `done` is tested before each pass, so a condition that already holds returns true at once; the
// limit is checked only after a failed test, so the wait can run a little past `milliseconds`.
bool Await(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(5);
  }
  return true;
}

// Gives the path of the image, not its bytes, and only when the file exists.
std::string ShotContext::Fixture(const QString& name) const {
  const QString path = QDir(m_fixtureDir).filePath(name + QStringLiteral(".img"));
  return QFileInfo::exists(path) ? path.toStdString() : std::string();
}

// Missing fixtures are dropped without a failure, so the engine may see fewer images than named;
// the app is made only when the platform was, so callers test machine.app.
Machine ShotContext::MachineOver(const std::vector<QString>& fixtureNames) const {
  std::vector<std::string> paths;
  for (const QString& name : fixtureNames) {
    const std::string path = Fixture(name);
    if (!path.empty()) paths.push_back(path);
  }
  Machine machine;
  machine.platform = platform::CreateLinuxPlatform(paths, false);
  if (machine.platform) machine.app = std::make_unique<CKorvaneApp>(*machine.platform);
  return machine;
}

void ShotContext::Fail(const QString& what) {
  ++m_failed;
  std::fprintf(stderr, "korvane-shots: %s\n", qPrintable(what));
}

}  // namespace korvane::shots

int main(int argc, char** argv) {
  // Must happen before QApplication is constructed, since the platform plugin is picked then; a
  // platform already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setFont(korvane::ui::DialogUnits::TemplateFont());
  // Checked after QApplication has taken the Qt options it knows out of argc and argv, so only
  // OUTDIR should be left.
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvane-shots OUTDIR\n");
    return 2;
  }
  QDir out(QString::fromLocal8Bit(argv[1]));
  // mkpath(".") creates OUTDIR together with any missing parents.
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "korvane-shots: cannot make %s\n", argv[1]);
    return 1;
  }
  korvane::shots::ShotContext shots(out, QStringLiteral(KORVANE_FIXTURE_DIR));
  korvane::shots::RenderWizardShots(shots);
  korvane::shots::RenderResultsShots(shots);
  korvane::shots::RenderRecoveryShots(shots);
  korvane::shots::RenderRoadShots(shots);
  korvane::shots::RenderFocusShots(shots);
  std::printf("%d pictures\n", shots.Saved());
  // Every area runs even after failures; the count of pictures is printed either way and only the
  // exit code reports them.
  return shots.Failed() == 0 ? 0 : 1;
}
