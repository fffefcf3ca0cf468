// Starts Korvane Recovery: the platform layer over this machine's disks and the disk images named on
// the command line, the engine state, and the main dialog. The program ends when the dialog closes.
#include <QApplication>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "ui/dialogs/message_box.h"
#include "ui/models/preview_image.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/images.h"
#include "ui/wizard/korvane_dlg.h"

int main(int argc, char** argv) {
  korvane::ui::LimitPictureDecoderMemory();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(korvane::ui::kProgramName));
  QApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
  QApplication::setFont(korvane::ui::DialogUnits::TemplateFont());
  QApplication::setWindowIcon(korvane::ui::images::AppIcon());

  std::vector<std::string> images;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) images.push_back(arguments[i].toStdString());

  std::vector<std::string> problems;
  std::vector<std::string> notes;
  auto platform = korvane::platform::CreateLinuxPlatform(images, true, &problems, &notes);
  if (!platform) return 1;
  // Images named on the command line that cannot be opened are told at once; disks of this machine
  // that cannot be read (most often for want of root) are told on the drive page.
  QStringList unopened;
  QStringList disks;
  for (const std::string& problem : problems) {
    bool aboutImage = false;
    for (const std::string& image : images) aboutImage = aboutImage || problem.find(image) != std::string::npos;
    (aboutImage ? unopened : disks) << QString::fromStdString(problem);
  }
  if (!unopened.isEmpty()) korvane::ui::ShowMessage(nullptr, unopened.join(QLatin1Char('\n')));
  korvane::CKorvaneApp engine(*platform);
  {
    korvane::ui::CKorvaneDlg dialog(engine);
    dialog.SetDiskProblems(disks, ::geteuid() == 0);
    QStringList noted;
    for (const std::string& note : notes) noted << QString::fromStdString(note);
    dialog.SetDiskNotes(noted);
    dialog.exec();
  }
  engine.Shutdown();
  return 0;
}
