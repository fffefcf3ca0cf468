// Guarded decoding of preview pictures.
#include "ui/models/preview_image.h"

#include <QBuffer>
#include <QImageReader>

namespace korvane::ui {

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
