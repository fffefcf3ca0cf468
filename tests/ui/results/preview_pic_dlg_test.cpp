/*
 * Exercises CPreviewPicDlg, which is given a function that reads the bytes, a function that asks
 * that read to stop and, optionally, a decoder, and reports through IsLoading, Result and Picture.
 * The tests check that a decoded picture fills the window and that other bytes leave it blank.
 * Closing during a read must stop it and wait, while closing or destroying the window during a
 * decode must return at once and drop the result. AbandonAllDecodes must end what still runs, and
 * an oversized fixture picture must be refused. RunningDecodes is shared by all windows, so a test
 * compares it with its value at the start.
 */
#include "ui/results/preview_pic_dlg.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/ui/ui_test_support.h"

namespace korvane::ui {
namespace {

// Encodes a 100 × 50 picture of one colour into memory in the named format, for readers that
// return bytes as if read from a disk.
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
  // Each case uses a new window, so nothing shown for an earlier case can remain.
  for (const Case& c : cases) {
    CPreviewPicDlg preview;
    EXPECT_EQ(preview.windowTitle(), QStringLiteral("Preview "));
    EXPECT_EQ(preview.Picture()->geometry().topLeft(), QPoint(0, 0));
    EXPECT_GE(preview.Picture()->width(), preview.width());
    EXPECT_GE(preview.Picture()->height(), preview.height());
    preview.Load([bytes = c.bytes] { return bytes; }, [] {});
    preview.show();
    ASSERT_TRUE(test::WaitFor([&] { return !preview.IsLoading(); }));
    // Once loading has ended, pending events such as repaints are run so that grab draws the final
    // state.
    QApplication::processEvents();
    EXPECT_EQ(preview.Result().status == PreviewStatus::kDecoded, c.picture);
    const QImage shown = preview.grab().toImage();
    // Stretched over the window: its corners are the picture's colour, or the window's own.
    for (const QPoint at : {QPoint(2, 2), QPoint(shown.width() - 3, shown.height() - 3)}) {
      const QColor colour = shown.pixelColor(at);
      if (c.picture) {
        // Bounds instead of the exact 200, 30, 30 allow for JPEG's lossy colours.
        EXPECT_GT(colour.red(), 170);
        EXPECT_LT(colour.green(), 70);
      } else {
        EXPECT_EQ(colour, preview.palette().color(QPalette::Window));
      }
    }
    // Escape must close the window.
    QTest::keyClick(&preview, Qt::Key_Escape);
    EXPECT_FALSE(preview.isVisible());
  }
}

TEST(PreviewPicDlg, ClosingWhileAReadRunsStopsItAndWaits) {
  // The flags are declared outside the block, so they outlive the window whose reader and stop
  // functions refer to them.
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
    // close must call the stop function and wait for the reader to return, because finished is set
    // only just before that return.
    preview.close();
    EXPECT_TRUE(finished.load());  // the read was asked to stop and waited for
  }
}

// A decoder that waits until the test lets it go, then decodes for real.
struct HeldDecoder {
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  std::atomic<bool> sawAbandon{false};

  // The decoder holds its own shared_ptr copy, so the flags outlive the test's handle even if the
  // window goes away while the decode runs.
  static CPreviewPicDlg::Decoder Of(const std::shared_ptr<HeldDecoder>& held) {
    return [held](const QByteArray& bytes, QSize target, const std::atomic<bool>& abandon) {
      held->started = true;
      while (!held->released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // abandon is read only after release, so it shows whether the window gave up the decode
      // while it was held.
      held->sawAbandon = abandon.load();
      return DecodePreview(bytes, target);
    };
  }
};

// Lets a held decoder go after `seconds` unless cancelled first: a close that waited for the decode
// shows as a decode released before the close returned, instead of a test that never ends.
class Watchdog {
 public:
  // The thread waits for a cancel; if none comes within the given seconds, it releases the
  // decoder.
  Watchdog(std::shared_ptr<HeldDecoder> held, int seconds)
      : m_thread([this, held = std::move(held), seconds] {
          std::unique_lock lock(m_mutex);
          if (!m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_cancelled; }))
            held->released = true;
        }) {}
  // Cancels under the lock so the waiting thread cannot miss it, then joins; a watchdog dropped
  // before the timeout releases nothing.
  ~Watchdog() {
    {
      const std::lock_guard lock(m_mutex);
      m_cancelled = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_cancelled = false;
  // Declared last, so the mutex, condition and flag exist before the thread that uses them starts.
  std::thread m_thread;
};

TEST(PreviewPicDlg, ClosingWhileADecodeRunsReturnsAtOnceAndTheDecodeIsDropped) {
  // Decodes counted elsewhere are left alone; the test only waits until the count is back to this
  // value.
  const int running = CPreviewPicDlg::RunningDecodes();
  for (const bool destroy : {false, true}) {
    auto held = std::make_shared<HeldDecoder>();
    auto preview = std::make_unique<CPreviewPicDlg>();
    bool stopAsked = false;
    preview->Load([] { return Encoded("PNG", QColor(200, 30, 30)); }, [&] { stopAsked = true; }, HeldDecoder::Of(held));
    preview->show();
    ASSERT_TRUE(test::WaitFor([&] { return held->started.load(); }));
    EXPECT_TRUE(preview->IsLoading());
    {
      Watchdog watchdog(held, 10);
      if (destroy) {
        preview.reset();  // the window goes while its decode runs
      } else {
        preview->close();
      }
      // Had closing waited for the held decode, only the watchdog's release after 10 seconds could
      // have let it return, and released would be true here.
      EXPECT_FALSE(held->released.load()) << "closing waited for the decode";
    }
    EXPECT_FALSE(stopAsked);  // the read had ended: nothing to stop
    held->released = true;
    ASSERT_TRUE(test::WaitFor([&] { return CPreviewPicDlg::RunningDecodes() == running; }));
    QApplication::processEvents();  // a result still queued would arrive now
    EXPECT_TRUE(held->sawAbandon.load());
    // A closed window stays usable: nothing from the dropped decode is shown, and a new Load
    // decodes as usual.
    if (!destroy) {
      EXPECT_FALSE(preview->IsLoading());
      EXPECT_NE(preview->Result().status, PreviewStatus::kDecoded);
      EXPECT_TRUE(preview->Picture()->Image().isNull());
      // The same window loads again and shows the next picture.
      preview->Load([] { return Encoded("PNG", QColor(200, 30, 30)); }, [] {});
      ASSERT_TRUE(test::WaitFor([&] { return !preview->IsLoading(); }));
      EXPECT_EQ(preview->Result().status, PreviewStatus::kDecoded);
    }
  }
}

TEST(PreviewPicDlg, AsTheProgramEndsRunningDecodesAreAbandonedAndWaitedFor) {
  CPreviewPicDlg preview;
  std::atomic<bool> started{false};
  preview.Load([] { return Encoded("PNG", QColor(200, 30, 30)); }, [] {},
               [&started](const QByteArray&, QSize, const std::atomic<bool>& abandon) {
                 started = true;
                 // Runs until abandoned, for at most about 10 seconds, so AbandonAllDecodes must
                 // set the flag for the decode to end within its wait.
                 for (int i = 0; i < 10000 && !abandon; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 return PreviewImage{};
               });
  ASSERT_TRUE(test::WaitFor([&] { return started.load(); }));
  // Exactly one decode is expected to run, this window's, before everything is abandoned.
  EXPECT_EQ(CPreviewPicDlg::RunningDecodes(), 1);
  EXPECT_TRUE(CPreviewPicDlg::AbandonAllDecodes(std::chrono::seconds(10)));
  EXPECT_EQ(CPreviewPicDlg::RunningDecodes(), 0);
}

TEST(PreviewPicDlg, AHostilePictureLeavesTheWindowEmpty) {
  QFile file(QStringLiteral(KORVANE_FIXTURE_SOURCE_DIR "/pictures/progressive_30000x30000.jpg"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  CPreviewPicDlg preview;
  preview.Load([bytes = file.readAll()] { return bytes; }, [] {});
  ASSERT_TRUE(test::WaitFor([&] { return !preview.IsLoading(); }));
  // The fixture must be refused as too large and leave no picture in the window.
  EXPECT_EQ(preview.Result().status, PreviewStatus::kTooLarge);
  EXPECT_TRUE(preview.Picture()->Image().isNull());
}

}  // namespace
}  // namespace korvane::ui
