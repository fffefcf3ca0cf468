// The picture preview window.
#include "ui/results/preview_pic_dlg.h"

#include <QPainter>

#include "ui/widgets/dialog_units.h"

namespace korvane::ui {

CStaticShowPic::CStaticShowPic(QWidget* parent) : QWidget(parent) {}

void CStaticShowPic::SetImage(QImage image) {
  m_image = std::move(image);
  update();
}

void CStaticShowPic::paintEvent(QPaintEvent*) {
  if (m_image.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), m_image);
}

CPreviewPicDlg::CPreviewPicDlg(QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(QStringLiteral("MS Shell Dlg"), 8), 316, 182, parent),
      m_picture(new CStaticShowPic(this)) {
  setWindowTitle(QStringLiteral("Preview "));
  setObjectName(QStringLiteral("CPreviewPicDlg"));
  Place(m_picture, 0, 0, 318, 182);
}

CPreviewPicDlg::~CPreviewPicDlg() { StopAndWait(); }

void CPreviewPicDlg::Load(std::function<QByteArray()> read, std::function<void()> stop) {
  StopAndWait();
  m_done = false;
  m_stop = std::move(stop);
  // Decoded at the size it is drawn at, in device pixels, so it stays sharp at any screen scale.
  const QSize target = m_picture->size() * m_picture->devicePixelRatioF();
  m_worker = std::thread([this, read = std::move(read), target] {
    PreviewImage result = DecodePreview(read(), target);
    // Queued to this window's thread. The window waits for this thread before it goes, and a call
    // still queued when it goes is dropped with it.
    QMetaObject::invokeMethod(this, [this, result = std::move(result)]() mutable { Finish(std::move(result)); },
                              Qt::QueuedConnection);
  });
}

void CPreviewPicDlg::Finish(PreviewImage result) {
  if (m_worker.joinable()) m_worker.join();
  m_done = true;
  m_result = std::move(result);
  if (m_result.status == PreviewStatus::kDecoded) {
    QImage image = m_result.image;
    image.setDevicePixelRatio(m_picture->devicePixelRatioF());
    m_picture->SetImage(std::move(image));
  }
  emit Loaded();
}

void CPreviewPicDlg::StopAndWait() {
  if (!m_worker.joinable()) return;
  if (m_stop) m_stop();
  m_worker.join();
}

void CPreviewPicDlg::done(int result) {
  StopAndWait();
  PictureDialog::done(result);
}

}  // namespace korvane::ui
