// CPreviewPicDlg: the "Preview " window that shows a found picture, stretched over the whole window.
// The file is read and decoded on a thread of its own while the window is already open, so a large
// file on a slow disk or a picture that is slow to decode never freezes the program. Closing the
// window stops the read and waits for it (the engine serves one reader at a time), but never waits
// for the decode: that is abandoned, ends on its own and its picture is dropped. A file that cannot
// be read, or whose bytes are no picture, leaves the window empty.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "ui/dialogs/picture_dialog.h"
#include "ui/models/preview_image.h"

namespace korvane::ui {

// The picture control: draws its image over its whole rectangle.
class CStaticShowPic : public QWidget {
  Q_OBJECT

 public:
  explicit CStaticShowPic(QWidget* parent = nullptr);
  void SetImage(QImage image);
  const QImage& Image() const { return m_image; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_image;
};

class CPreviewPicDlg : public PictureDialog {
  Q_OBJECT

 public:
  // Decodes the bytes at the shown size; `abandon` is set once the window no longer wants the result.
  using Decoder = std::function<PreviewImage(const QByteArray& bytes, QSize target, const std::atomic<bool>& abandon)>;

  explicit CPreviewPicDlg(QWidget* parent = nullptr);
  ~CPreviewPicDlg() override;

  // Starts reading and decoding: `read` runs on another thread and gives the file's bytes (what it
  // could read of them); `stop` may be called from this thread to make `read` end early. `decode`
  // (DecodePreview when empty) runs on the same thread after the read.
  void Load(std::function<QByteArray()> read, std::function<void()> stop, Decoder decode = {});
  bool IsLoading() const { return m_load != nullptr; }
  // Asks a read still running to stop and waits for it; a decode still running is abandoned.
  void StopLoading();
  const PreviewImage& Result() const { return m_result; }
  CStaticShowPic* Picture() const { return m_picture; }

  void done(int result) override;

  // Decodes still running, those of closed windows included.
  static int RunningDecodes();
  // Asks every decode still running to give up and waits for them to end, at most `timeout`; false
  // when some still run. The program does this once as it ends.
  static bool AbandonAllDecodes(std::chrono::milliseconds timeout);

 signals:
  void Loaded();

 private:
  struct LoadState;

  void Finish(const std::shared_ptr<LoadState>& load, PreviewImage result);

  CStaticShowPic* m_picture;
  std::shared_ptr<LoadState> m_load;  // the load running, shared with its thread
  std::function<void()> m_stop;
  PreviewImage m_result;
};

}  // namespace korvane::ui
