// Widget tests need one QApplication for the whole run.
#include <QApplication>
#include <gtest/gtest.h>

#include "ui/models/preview_image.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  korvane::ui::LimitPictureDecoderMemory();
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
