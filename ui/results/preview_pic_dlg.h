// CPreviewPicDlg: the "Preview " window that shows a found picture, stretched over the whole window.
// The file is read and decoded on a thread of its own while the window is already open, so a large
// file on a slow disk never freezes the program; closing the window stops the read and waits for
// it. A file that cannot be read, or whose bytes are no picture, leaves the window empty.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <thread>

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
  explicit CPreviewPicDlg(QWidget* parent = nullptr);
  ~CPreviewPicDlg() override;

  // Starts reading and decoding: `read` runs on another thread and gives the file's bytes (what it
  // could read of them); `stop` may be called from this thread to make `read` end early.
  void Load(std::function<QByteArray()> read, std::function<void()> stop);
  bool IsLoading() const { return m_worker.joinable() && !m_done; }
  // Asks a read still running to stop and waits for it.
  void StopLoading() { StopAndWait(); }
  const PreviewImage& Result() const { return m_result; }
  CStaticShowPic* Picture() const { return m_picture; }

  void done(int result) override;

 signals:
  void Loaded();

 private:
  void Finish(PreviewImage result);
  void StopAndWait();

  CStaticShowPic* m_picture;
  std::thread m_worker;
  std::function<void()> m_stop;
  bool m_done = false;
  PreviewImage m_result;
};

}  // namespace korvane::ui
