// Guarded decoding of preview pictures.
#include "ui/models/preview_image.h"

#include <QBuffer>
#include <QImageReader>
#include <span>

#include "engine/core/app.h"
#include "ui/models/hex_document.h"

namespace korvane::ui {

QByteArray ReadPreviewBytes(CKorvaneApp& app, const FoundItem& item) {
  if (item.size == 0 || item.size > static_cast<std::uint64_t>(kPreviewFileLimit)) return {};
  if (!IsReadableFileOfScan(app, item)) return {};
  QByteArray bytes(static_cast<qsizetype>(item.size), Qt::Uninitialized);
  FileDataTarget target;
  target.bytes = std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size()));
  const FileDataResult result = app.ReadFoundFile(target, item);
  bytes.truncate(static_cast<qsizetype>(std::min<std::uint64_t>(result.bytes, item.size)));
  return bytes;
}

PreviewImage DecodePreview(const QByteArray& bytes, QSize target) {
  PreviewImage result;
  if (bytes.isEmpty()) return result;
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return result;
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kPreviewAllocationLimitMiB);
  reader.setAutoTransform(true);
  if (!reader.canRead()) return result;
  result.claimedSize = reader.size();
  // Most decoders make the whole picture before it is scaled: a claimed size past the limit is
  // refused before they try. JPEG decodes at down to an eighth of each side, and SVG draws straight
  // at the shown size; the decoder's allocation limit still holds for them.
  const QSize claimed = result.claimedSize;
  if (claimed.isValid()) {
    const QByteArray format = reader.format();
    qint64 pixels = qint64(claimed.width()) * claimed.height();
    if (format == "jpeg" || format == "jpg") pixels /= 64;
    if (format != "svg" && format != "svgz" && pixels > qint64(kPreviewAllocationLimitMiB) * 1024 * 1024 / 4) {
      result.status = PreviewStatus::kTooLarge;
      return result;
    }
  }
  if (target.isValid() && !target.isEmpty()) reader.setScaledSize(target);
  QImage image;
  if (!reader.read(&image) || image.isNull()) return result;
  result.status = PreviewStatus::kDecoded;
  result.image = std::move(image);
  return result;
}

}  // namespace korvane::ui
