// Starts Korvane Recovery: the platform layer over this machine's disks and the disk images named on
// the command line, the engine state, and the main dialog.
#include <QApplication>
#include <QMessageBox>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "ui/wizard/korvane_dlg.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Korvane Recovery"));

  std::vector<std::string> images;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) images.push_back(arguments[i].toStdString());

  std::vector<std::string> problems;
  auto platform = korvane::platform::CreateLinuxPlatform(images, true, &problems);
  if (!platform) return 1;
  // Disks that cannot be read (no permission, no medium) are left out; images named on the command
  // line that cannot be opened are worth telling the user about.
  QStringList unopened;
  for (const std::string& image : images) {
    for (const std::string& problem : problems) {
      if (problem.find(image) != std::string::npos) unopened << QString::fromStdString(problem);
    }
  }
  if (!unopened.isEmpty()) {
    QMessageBox::warning(nullptr, QStringLiteral("Korvane Recovery"), unopened.join(QLatin1Char('\n')));
  }
  korvane::CKorvaneApp engine(*platform);
  korvane::ui::CKorvaneDlg dialog(engine);
  dialog.exec();
  engine.Shutdown();
  return 0;
}
