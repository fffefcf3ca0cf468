// Starts Korvane Recovery: the platform layer over this machine's disks and the disk images named on
// the command line, the engine state, and the main dialog. The program ends when the dialog closes.
#include <QApplication>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "ui/dialogs/message_box.h"
#include "ui/models/start_problems.h"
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

  // Images are file names as the file system holds them, bytes that need not be UTF-8: they are
  // taken from argv as given (QApplication has taken out its own options), not from arguments(),
  // whose decoding would turn such bytes into replacement characters and name a file that is not there.
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) images.emplace_back(argv[i]);

  std::vector<std::string> problems;
  auto platform = korvane::platform::CreateLinuxPlatform(images, true, &problems);
  if (!platform) return 1;
  // Images named on the command line that cannot be opened are told at once; disks of this machine
  // that cannot be read (most often for want of root) are told on the drive page. The texts name
  // their files printably already.
  const korvane::ui::StartProblems split = korvane::ui::SplitStartProblems(problems, platform->DeviceProblems());
  if (!split.images.isEmpty()) korvane::ui::ShowMessage(nullptr, split.images.join(QLatin1Char('\n')));
  korvane::CKorvaneApp engine(*platform);
  {
    korvane::ui::CKorvaneDlg dialog(engine);
    dialog.SetDiskProblems(split.disks, ::geteuid() == 0);
    dialog.exec();
  }
  engine.Shutdown();
  return 0;
}
