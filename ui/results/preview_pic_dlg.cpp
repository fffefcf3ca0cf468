// The picture preview window.
#include "ui/results/preview_pic_dlg.h"

#include <QCoreApplication>
#include <QPainter>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/widgets/dialog_units.h"

namespace korvane::ui {

// What a load's thread shares with its window. The thread owns a reference of its own, so a window
// that has gone leaves it intact; the thread reaches the window only under `mutex` while `dropped`
// is false, and the window sets `dropped` under it before it forgets the load.
struct CPreviewPicDlg::LoadState {
  std::mutex mutex;
  std::condition_variable readEnded;
  bool reading = true;
  bool dropped = false;
  std::atomic<bool> abandon{false};
  CPreviewPicDlg* window = nullptr;
};

namespace {

// The decodes of all windows still running. Never destroyed, so a thread that outlives everything
// else can still sign off.
struct DecodeRegistry {
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::weak_ptr<std::atomic<bool>>> abandons;
  int running = 0;
};

DecodeRegistry& Registry() {
  static auto* registry = new DecodeRegistry;
  return *registry;
}

// As the program ends (from QApplication's destructor): decodes still running are asked to give up
// and given a moment to end, so none is inside a decoder while the program's libraries go.
void AbandonDecodesAtExit() {
  constexpr std::chrono::seconds kExitWait{3};
  CPreviewPicDlg::AbandonAllDecodes(kExitWait);
}

}  // namespace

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

CPreviewPicDlg::~CPreviewPicDlg() { StopLoading(); }

void CPreviewPicDlg::Load(std::function<QByteArray()> read, std::function<void()> stop, Decoder decode) {
  static std::once_flag exitHook;
  std::call_once(exitHook, [] { qAddPostRoutine(AbandonDecodesAtExit); });
  StopLoading();
  m_stop = std::move(stop);
  if (!decode) {
    decode = [](const QByteArray& bytes, QSize target, const std::atomic<bool>& abandon) {
      return DecodePreview(bytes, target, &abandon);
    };
  }
  auto load = std::make_shared<LoadState>();
  load->window = this;
  m_load = load;
  // The registry's handle on the abandon flag shares the load's lifetime.
  std::shared_ptr<std::atomic<bool>> abandon(load, &load->abandon);
  {
    DecodeRegistry& registry = Registry();
    const std::lock_guard lock(registry.mutex);
    std::erase_if(registry.abandons, [](const auto& entry) { return entry.expired(); });
    registry.abandons.push_back(abandon);
    ++registry.running;
  }
  // Decoded at the size it is drawn at, in device pixels, so it stays sharp at any screen scale.
  const QSize target = m_picture->size() * m_picture->devicePixelRatioF();
  std::thread([load, read = std::move(read), decode = std::move(decode), target]() mutable {
    QByteArray bytes = read();
    read = nullptr;
    {
      const std::lock_guard lock(load->mutex);
      load->reading = false;
    }
    load->readEnded.notify_all();
    PreviewImage result;
    if (!load->abandon.load()) result = decode(bytes, target, load->abandon);
    bytes.clear();
    decode = nullptr;
    {
      // Queued to the window's thread while the window is known to be there; a call still queued
      // when the window goes is dropped with it.
      const std::lock_guard lock(load->mutex);
      if (!load->dropped) {
        CPreviewPicDlg* window = load->window;
        QMetaObject::invokeMethod(
            window, [window, load, result = std::move(result)]() mutable { window->Finish(load, std::move(result)); },
            Qt::QueuedConnection);
      }
    }
    DecodeRegistry& registry = Registry();
    {
      const std::lock_guard lock(registry.mutex);
      --registry.running;
    }
    registry.ended.notify_all();
  }).detach();
}

void CPreviewPicDlg::Finish(const std::shared_ptr<LoadState>& load, PreviewImage result) {
  if (load != m_load) return;  // a load this window has given up
  m_load.reset();
  m_stop = nullptr;
  m_result = std::move(result);
  if (m_result.status == PreviewStatus::kDecoded) {
    QImage image = m_result.image;
    image.setDevicePixelRatio(m_picture->devicePixelRatioF());
    m_picture->SetImage(std::move(image));
  }
  emit Loaded();
}

void CPreviewPicDlg::StopLoading() {
  if (!m_load) return;
  const std::shared_ptr<LoadState> load = std::move(m_load);
  load->abandon = true;
  std::unique_lock lock(load->mutex);
  load->dropped = true;
  if (load->reading) {
    // The engine serves one reader at a time: the read is stopped and waited for, so the engine is
    // free when the window has closed.
    lock.unlock();
    if (m_stop) m_stop();
    lock.lock();
    load->readEnded.wait(lock, [&] { return !load->reading; });
  }
  m_stop = nullptr;
}

void CPreviewPicDlg::done(int result) {
  StopLoading();
  PictureDialog::done(result);
}

int CPreviewPicDlg::RunningDecodes() {
  DecodeRegistry& registry = Registry();
  const std::lock_guard lock(registry.mutex);
  return registry.running;
}

bool CPreviewPicDlg::AbandonAllDecodes(std::chrono::milliseconds timeout) {
  DecodeRegistry& registry = Registry();
  std::unique_lock lock(registry.mutex);
  for (const auto& entry : registry.abandons) {
    if (const auto abandon = entry.lock()) *abandon = true;
  }
  return registry.ended.wait_for(lock, timeout, [&] { return registry.running == 0; });
}

}  // namespace korvane::ui
