#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <atomic>
#include <thread>

#include "tests/ui/ui_test_support.h"
#include "ui/results/preview_pic_dlg.h"

namespace korvane::ui {
namespace {

QByteArray Encoded(const char* format, QColor colour) {
  QImage image(100, 50, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

TEST(PreviewPicDlg, DrawsThePictureOverTheWholeWindowAndNothingForOtherBytes) {
  struct Case {
    QByteArray bytes;
    bool picture;
  };
  const Case cases[] = {
      {Encoded("PNG", QColor(200, 30, 30)), true},
      {Encoded("JPEG", QColor(200, 30, 30)), true},
      {QByteArray("plain text that calls itself photo.jpg"), false},
      {QByteArray(), false},  // nothing could be read
  };
  for (const Case& c : cases) {
    CPreviewPicDlg preview;
    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Preview "));
    EXPECT_EQ(preview.Picture()->geometry().topLeft(), QPoint(0, 0));
    EXPECT_GE(preview.Picture()->width(), preview.width());
    EXPECT_GE(preview.Picture()->height(), preview.height());
    preview.Load([bytes = c.bytes] { return bytes; }, [] {});
    preview.show();
    ASSERT_TRUE(test::WaitFor([&] { return !preview.IsLoading(); }));
    QApplication::processEvents();
    EXPECT_EQ(preview.Result().status == PreviewStatus::kDecoded, c.picture);
    const QImage shown = preview.grab().toImage();
    // Stretched over the window: its corners are the picture's colour, or the window's own.
    for (const QPoint at : {QPoint(2, 2), QPoint(shown.width() - 3, shown.height() - 3)}) {
      const QColor colour = shown.pixelColor(at);
      if (c.picture) {
        EXPECT_GT(colour.red(), 170);
        EXPECT_LT(colour.green(), 70);
      } else {
        EXPECT_EQ(colour, preview.palette().color(QPalette::Window));
      }
    }
    QTest::keyClick(&preview, Qt::Key_Escape);
    EXPECT_FALSE(preview.isVisible());
  }
}

TEST(PreviewPicDlg, ClosingWhileAReadRunsStopsItAndWaits) {
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  {
    CPreviewPicDlg preview;
    preview.Load(
        [&] {
          while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          finished = true;
          return QByteArray();
        },
        [&] { stop = true; });
    preview.show();
    EXPECT_TRUE(preview.IsLoading());
    preview.close();
    EXPECT_TRUE(finished.load());  // the read was asked to stop and waited for
  }
}

}  // namespace
}  // namespace korvane::ui
