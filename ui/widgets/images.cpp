// Resource numbers to SVG files, and their rendering.
#include "ui/widgets/images.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <cmath>

namespace korvane::ui::images {

namespace {

// One image: its file's base name and its natural size in pixels.
struct Entry {
  const char* file;
  int width;
  int height;
};

// A function-local static, built once on the first call.
const QHash<int, Entry>& Table() {
  static const QHash<int, Entry> table = {
      {kAppIcon, {"app_icon", 64, 64}},
      {kModePartition, {"mode_partition", 64, 64}},
      {kModePartitionHover, {"mode_partition_hover", 64, 64}},
      {kModeUnformat, {"mode_unformat", 64, 64}},
      {kModeUnformatHover, {"mode_unformat_hover", 64, 64}},
      {kModeUndelete, {"mode_undelete", 64, 64}},
      {kModeUndeleteHover, {"mode_undelete_hover", 64, 64}},
      {kModeAdvance, {"mode_advance", 64, 64}},
      {kModeAdvanceHover, {"mode_advance_hover", 64, 64}},
      {kSearchHover, {"search_hover", 32, 32}},
      {kHelp, {"help", 32, 32}},
      {kHelpHover, {"help_hover", 32, 32}},
      {kHome, {"home", 32, 32}},
      {kHomeHover, {"home_hover", 32, 32}},
      {kNext, {"next", 48, 48}},
      {kNextHover, {"next_hover", 48, 48}},
      {kBack, {"back", 48, 48}},
      {kBackHover, {"back_hover", 48, 48}},
      {kRecover, {"recover", 48, 48}},
      {kRecoverHover, {"recover_hover", 48, 48}},
      {kRestart, {"restart", 48, 48}},
      {kRestartHover, {"restart_hover", 48, 48}},
      {kSearch, {"search", 32, 32}},
      {kSearchDisabled, {"search_disabled", 32, 32}},
      {kCancel, {"cancel", 20, 20}},
      {kCancelHover, {"cancel_hover", 20, 20}},
      {kOk, {"ok", 20, 20}},
      {kOkHover, {"ok_hover", 20, 20}},
      {kPause, {"pause", 20, 20}},
      {kPauseHover, {"pause_hover", 20, 20}},
      {kResume, {"resume", 20, 20}},
      {kResumeHover, {"resume_hover", 20, 20}},
      {kStop, {"stop", 20, 20}},
      {kStopHover, {"stop_hover", 20, 20}},
      {kBrowse, {"browse", 20, 20}},
      {kBrowseHover, {"browse_hover", 20, 20}},
      {kBanner, {"banner", 384, 80}},
  };
  return table;
}

// Example: "app_icon" becomes ":/images/app_icon.svg" in Qt's resource system.
QString FilePath(const QString& name) { return QStringLiteral(":/images/%1.svg").arg(name); }

QPixmap RenderFile(const QString& path, QSize size, qreal ratio) {
  // A missing or invalid file, or an empty size, gives a null pixmap.
  if (path.isEmpty() || size.isEmpty() || !QFile::exists(path)) return {};
  // The key holds the path, the logical size and the ratio, so each size and scale is rendered
  // once and then reused from the cache.
  const QString key = QStringLiteral("korvane:%1:%2x%3@%4").arg(path).arg(size.width()).arg(size.height()).arg(ratio);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  // The size is rounded up to whole device pixels: 20 at a ratio of 1.3 gives 26, and 32 at a
  // ratio of 1.5 gives 48.
  const QSize device(static_cast<int>(std::ceil(size.width() * ratio)), static_cast<int>(std::ceil(size.height() * ratio)));
  pixmap = QPixmap(device);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(device)));
  }
  // With the ratio set, the pixmap paints at its logical size: 48 device pixels at 1.5 draws 32
  // wide.
  pixmap.setDevicePixelRatio(ratio);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

}  // namespace

QString Path(int id) {
  const auto it = Table().constFind(id);
  // An unknown id gives an empty path, which Render turns into a null pixmap.
  return it == Table().constEnd() ? QString() : FilePath(QString::fromLatin1(it->file));
}

QSize NaturalSize(int id) {
  const auto it = Table().constFind(id);
  return it == Table().constEnd() ? QSize() : QSize(it->width, it->height);
}

QPixmap Render(int id, QSize size, qreal devicePixelRatio) {
  // A ratio of 0 or less is treated as 1.
  return RenderFile(Path(id), size, devicePixelRatio > 0 ? devicePixelRatio : 1.0);
}

// This takes a file name, not an id, so list icons need no entry in the table.
QIcon ListIcon(const QString& name) {
  const QString path = FilePath(name);
  // QIcon renders SVG files through Qt's SVG icon engine at whatever size a view asks for.
  return QFile::exists(path) ? QIcon(path) : QIcon();
}

QIcon AppIcon() { return QFile::exists(Path(kAppIcon)) ? QIcon(Path(kAppIcon)) : QIcon(); }

}  // namespace korvane::ui::images
