#include <gtest/gtest.h>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "ui/wizard/korvane_dlg.h"

namespace korvane::ui {
namespace {

TEST(MainDialog, OpensOverAnEmptyMachineAndCloses) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  CKorvaneDlg dialog(app);
  dialog.show();
  EXPECT_TRUE(dialog.windowTitle().startsWith(QStringLiteral("Korvane Recovery")));
  dialog.close();
  app.Shutdown();
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace korvane::ui
