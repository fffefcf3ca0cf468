// Guarded decoding of preview pictures.
#include "ui/models/preview_image.h"

#include <QIODevice>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <cstring>

#include "engine/core/app.h"
#include "filetype/byte_view.h"
#include "ui/models/hex_document.h"
#include "ui/models/icon_directory.h"
#include "ui/models/tiff_directory.h"

namespace korvane::ui {

namespace {

// --- JPEG markers ------------------------------------------------------------------------------
constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kRestartFirst = 0xD0;
constexpr std::uint8_t kRestartLast = 0xD7;
constexpr std::uint8_t kTemporary = 0x01;
constexpr std::uint8_t kStuffedZero = 0x00;
// SOF0..SOF15 are 0xC0..0xCF but for DHT (0xC4), JPG (0xC8) and DAC (0xCC).
constexpr bool IsFrameMarker(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}
constexpr bool IsProgressiveFrame(std::uint8_t code) {
  return code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
}
// Markers without a length: the restart markers and TEM.
constexpr bool StandsAlone(std::uint8_t code) {
  return code == kTemporary || (code >= kRestartFirst && code <= kRestartLast);
}

constexpr std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }
constexpr std::uint64_t RoundUp(std::uint64_t a, std::uint64_t b) { return CeilDiv(a, b) * b; }

struct FrameComponent {
  std::uint8_t id = 0;
  std::uint64_t blocks = 0;  // padded to its sampling factors, as the decoder allocates them
};

// Reads a frame header whose segment (after the marker) starts at `at` and is `length` bytes long.
// False when it is not whole.
bool ReadFrameHeader(const filetype::ByteView& view, std::size_t at, std::uint16_t length, std::uint8_t marker,
                     JpegFrameInfo& info, std::array<FrameComponent, 256>& components) {
  const auto precision = view.U8(at + 2);
  const auto height = view.U16Be(at + 3);
  const auto width = view.U16Be(at + 5);
  const auto count = view.U8(at + 7);
  if (!precision || !height || !width || !count || length < 8u + 3u * *count) return false;
  // Sampling factors are 1..4; other values are refused by the decoder and kept in range here only
  // for the sums below.
  int maxH = 1;
  int maxV = 1;
  std::array<std::pair<int, int>, 256> sampling{};
  for (int i = 0; i < *count; ++i) {
    const std::uint8_t factors = *view.U8(at + 9 + 3 * i);
    sampling[i] = {std::clamp(factors >> 4, 1, 4), std::clamp(factors & 0x0F, 1, 4)};
    maxH = std::max(maxH, sampling[i].first);
    maxV = std::max(maxV, sampling[i].second);
  }
  info.found = true;
  info.progressive = IsProgressiveFrame(marker);
  info.precision = *precision;
  info.width = *width;
  info.height = *height;
  info.components = *count;
  for (int i = 0; i < *count; ++i) {
    const auto [h, v] = sampling[i];
    const std::uint64_t across = CeilDiv(std::uint64_t(*width) * h, std::uint64_t(maxH) * 8);
    const std::uint64_t down = CeilDiv(std::uint64_t(*height) * v, std::uint64_t(maxV) * 8);
    components[i] = {*view.U8(at + 8 + 3 * i), RoundUp(across, h) * RoundUp(down, v)};
    info.blocks += components[i].blocks;
  }
  return true;
}

// Counts a scan header whose segment starts at `at`. False when it is not whole.
bool ReadScanHeader(const filetype::ByteView& view, std::size_t at, std::uint16_t length, JpegFrameInfo& info,
                    const std::array<FrameComponent, 256>& components) {
  const auto count = view.U8(at + 2);
  if (!count || length < 6u + 2u * *count) return false;
  if (info.scans == 0) info.firstScanHasAll = *count >= info.components;
  ++info.scans;
  for (int i = 0; i < *count; ++i) {
    const std::uint8_t id = *view.U8(at + 3 + 2 * i);
    for (int c = 0; c < info.components; ++c) {
      if (components[c].id == id) {
        info.scanBlocks += components[c].blocks;
        break;
      }
    }
  }
  return true;
}

std::span<const std::uint8_t> Bytes(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// True when a WebP file holds lossless-coded data (a VP8L chunk, at the top or in an animation
// frame): its decoder keeps a whole picture of 4-byte pixels of its own beside the one it delivers.
bool WebPHasLosslessData(std::span<const std::uint8_t> bytes) {
  const filetype::ByteView view(bytes);
  if (!view.EqualsText(0, "RIFF") || !view.EqualsText(8, "WEBP")) return false;
  constexpr std::uint64_t kChunkHeader = 8;
  constexpr std::uint64_t kFrameHeader = 16;  // an ANMF chunk's own fields before its frame's chunks
  // The chunks from `at` to `end`; an ANMF's are walked as well (frames hold no frames).
  const auto walk = [&view](std::uint64_t at, std::uint64_t end, bool inFrame, const auto& self) -> bool {
    while (at + kChunkHeader <= end) {
      const auto size = view.U32Le(at + 4);
      if (!size) return false;
      if (view.EqualsText(at, "VP8L")) return true;
      const std::uint64_t next = at + kChunkHeader + *size + (*size & 1);
      if (!inFrame && view.EqualsText(at, "ANMF") &&
          self(at + kChunkHeader + kFrameHeader, std::min<std::uint64_t>(next, end), true, self)) {
        return true;
      }
      at = next;
    }
    return false;
  };
  return walk(12, view.Size(), false, walk);
}

// The size a WebP file's first chunk gives: the canvas of an extended file (VP8X), else the size
// in a lossless (VP8L) or lossy (VP8) picture's own header; invalid when there is none. The decoder
// does not tell it for an animation whose canvas is past its allocation limit.
QSize WebPCanvasSize(std::span<const std::uint8_t> bytes) {
  const filetype::ByteView view(bytes);
  if (!view.EqualsText(0, "RIFF") || !view.EqualsText(8, "WEBP")) return {};
  constexpr std::uint64_t kData = 20;  // the first chunk's data, after its four-letter name and size
  const auto u24 = [&view](std::uint64_t at) -> std::optional<std::uint32_t> {
    const auto low = view.U16Le(at);
    const auto high = view.U8(at + 2);
    if (!low || !high) return std::nullopt;
    return std::uint32_t(*low) | std::uint32_t(*high) << 16;
  };
  if (view.EqualsText(12, "VP8X")) {
    // Flags (4 bytes), then width - 1 and height - 1 in 24 bits each.
    const auto width = u24(kData + 4);
    const auto height = u24(kData + 7);
    if (width && height) return QSize(int(*width) + 1, int(*height) + 1);
  } else if (view.EqualsText(12, "VP8L")) {
    // Signature 0x2F, then width - 1 and height - 1 in 14 bits each.
    const auto bits = view.U32Le(kData + 1);
    if (view.U8(kData) == 0x2F && bits) return QSize(int(*bits & 0x3FFF) + 1, int((*bits >> 14) & 0x3FFF) + 1);
  } else if (view.EqualsText(12, "VP8 ")) {
    // A key frame's tag (3 bytes) and start code (3 bytes), then width and height in 14 bits each.
    const auto width = view.U16Le(kData + 6);
    const auto height = view.U16Le(kData + 8);
    if (width && height) return QSize(*width & 0x3FFF, *height & 0x3FFF);
  }
  return {};
}

// The picture's bytes for a decoder, as a device that reads as ended once `abandon` is set.
class AbandonableBuffer : public QIODevice {
 public:
  AbandonableBuffer(const QByteArray& bytes, const std::atomic<bool>* abandon) : m_bytes(bytes), m_abandon(abandon) {}
  bool isSequential() const override { return false; }
  qint64 size() const override { return m_bytes.size(); }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    if (m_abandon != nullptr && m_abandon->load(std::memory_order_relaxed)) return 0;
    const qint64 count = std::min(maxSize, m_bytes.size() - pos());
    if (count <= 0) return 0;
    std::memcpy(data, m_bytes.constData() + pos(), static_cast<std::size_t>(count));
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const QByteArray& m_bytes;
  const std::atomic<bool>* m_abandon;
};

}  // namespace

std::uint64_t JpegFrameInfo::DecoderBytes() const {
  constexpr std::uint64_t kSamplesPerBlock = 64;
  constexpr std::uint64_t kCoefficientBytes = 2;
  const std::uint64_t sampleBytes = precision > 8 ? 2 : 1;
  return blocks * kSamplesPerBlock * (WholeImageBuffered() ? kCoefficientBytes : sampleBytes);
}

bool JpegFrameInfo::TooCostly() const {
  const std::uint64_t limit = WholeImageBuffered() ? kJpegDecoderLimit : kJpegSampleLimit;
  return DecoderBytes() > limit || scanBlocks > kJpegScanBlockLimit;
}

JpegFrameInfo ReadJpegFrame(std::span<const std::uint8_t> bytes) {
  JpegFrameInfo info;
  const filetype::ByteView view(bytes);
  if (view.U8(0) != kMarkerPrefix || view.U8(1) != kStartOfImage) return info;
  std::array<FrameComponent, 256> components{};
  std::size_t pos = 2;
  // Every turn moves `pos` forward by at least two bytes.
  while (pos < bytes.size()) {
    // The next marker: a 0xFF (and any fill bytes 0xFF after it) followed by a code that is not a
    // stuffed zero. Anything else between segments, entropy-coded data included, is stepped over.
    const auto* found =
        static_cast<const std::uint8_t*>(std::memchr(bytes.data() + pos, kMarkerPrefix, bytes.size() - pos));
    if (found == nullptr) break;
    std::size_t at = static_cast<std::size_t>(found - bytes.data());
    while (at + 1 < bytes.size() && bytes[at + 1] == kMarkerPrefix) ++at;
    if (at + 1 >= bytes.size()) break;
    const std::uint8_t code = bytes[at + 1];
    pos = at + 2;
    if (code == kStuffedZero || StandsAlone(code)) continue;
    if (code == kStartOfImage || code == kEndOfImage) break;  // a second SOI is an error to the decoder
    const auto length = view.U16Be(pos);
    if (!length || *length < 2 || !view.Has(pos, *length)) break;  // the segment runs past the end
    if (IsFrameMarker(code)) {
      if (info.found) break;  // a second frame: the decoder stops there
      if (!ReadFrameHeader(view, pos, *length, code, info, components)) break;
    } else if (code == kStartOfScan) {
      if (!info.found || !ReadScanHeader(view, pos, *length, info, components)) break;
    }
    pos += *length;
  }
  return info;
}

void LimitPictureDecoderMemory() {
  // JPEGMEM counts thousands of bytes. Room above the limit for the decoder's row buffers.
  constexpr std::uint64_t kDecoderMemory = kJpegDecoderLimit + 64 * 1024 * 1024;
  qputenv("JPEGMEM", QByteArray::number(kDecoderMemory / 1000));
}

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

namespace {

std::uint64_t Pixels(QSize size) { return std::uint64_t(size.width()) * std::uint64_t(size.height()); }

// True when the PNG decoder makes the picture at the size asked row by row, in the memory of the
// small picture only: 8-bit colour or grey with alpha, not interlaced. It makes any other PNG whole
// and scales it in a way that may hold it twice at eight bytes a pixel; those are scaled here.
bool PngScalesWhileDecoding(std::span<const std::uint8_t> bytes) {
  // IHDR follows the signature and the chunk's length and type: bit depth at 24, colour type at 25,
  // interlace method at 28.
  constexpr std::uint8_t kGreyAlpha = 4;
  constexpr std::uint8_t kColour = 2;
  constexpr std::uint8_t kColourAlpha = 6;
  const filetype::ByteView view(bytes);
  const auto depth = view.U8(24);
  const auto colour = view.U8(25);
  const auto interlace = view.U8(28);
  return view.EqualsText(12, "IHDR") && depth == 8 && interlace == 0 &&
         (colour == kColour || colour == kColourAlpha || colour == kGreyAlpha);
}

// The picture at `size`. Scaling works on 32-bit or premultiplied 64-bit pixels; a picture in any
// other form is turned into one in its own memory first where the form allows (same or larger pixels:
// the memory grows in place), so the whole picture is not held twice.
QImage ScaledPicture(QImage image, QSize size) {
  if (!size.isValid() || size.isEmpty() || image.size() == size) return image;
  switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
      break;
    case QImage::Format_ARGB32:
      image.convertTo(QImage::Format_ARGB32_Premultiplied);
      break;
    case QImage::Format_RGBA8888:
      image.convertTo(QImage::Format_RGBA8888_Premultiplied);
      break;
    case QImage::Format_RGBA64:
      image.convertTo(QImage::Format_RGBA64_Premultiplied);
      break;
    default:
      image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
      break;
  }
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The turns and mirrors a file asks for, done on the small picture after scaling.
QImage Transformed(QImage image, QImageIOHandler::Transformations transformation) {
  if (transformation & QImageIOHandler::TransformationMirror) image.mirror(true, false);
  if (transformation & QImageIOHandler::TransformationFlip) image.mirror(false, true);
  if (transformation & QImageIOHandler::TransformationRotate90) image = image.transformed(QTransform().rotate(90));
  return image;
}

bool Abandoned(const std::atomic<bool>* abandon) { return abandon != nullptr && abandon->load(); }

// Decodes the one picture `device` holds (`format` when given, else whatever the bytes are) at
// `target`, once the checks of its size have passed; by the decoder's own scaling when `scalesWell`.
PreviewImage DecodeChecked(QIODevice& device, const QByteArray& format, bool scalesWell, QSize target,
                           PreviewImage result, const std::atomic<bool>* abandon) {
  QImageReader reader(&device, format);
  // The file's turns are done on the small picture, not on the whole one.
  reader.setAutoTransform(false);
  const QImageIOHandler::Transformations transformation = reader.transformation();
  QSize size = target;
  if (transformation & QImageIOHandler::TransformationRotate90) size.transpose();
  const bool scales = scalesWell && reader.supportsOption(QImageIOHandler::ScaledSize);
  if (scales && size.isValid() && !size.isEmpty()) reader.setScaledSize(size);
  QImage image;
  if (!reader.read(&image) || image.isNull() || Abandoned(abandon)) return result;
  if (!scales) image = ScaledPicture(std::move(image), size);
  if (image.isNull() || Abandoned(abandon)) return result;  // what came out may be cut short
  result.status = PreviewStatus::kDecoded;
  result.image = Transformed(std::move(image), transformation);
  return result;
}

// An icon or cursor file: its largest picture alone, judged by the size its own header claims.
PreviewImage DecodeIcon(const QByteArray& bytes, const std::vector<IconPicture>& pictures, QSize target,
                        const std::atomic<bool>* abandon) {
  PreviewImage result;
  const IconPicture* largest = LargestIcon(pictures);
  if (largest == nullptr) return result;
  if (largest->width <= std::uint64_t(INT_MAX) && largest->height <= std::uint64_t(INT_MAX)) {
    result.claimedSize = QSize(int(largest->width), int(largest->height));
  }
  if (largest->width * largest->height > kPreviewPixelLimit) {
    result.status = PreviewStatus::kTooLarge;
    return result;
  }
  const std::vector<std::uint8_t> single = SingleIconFile(Bytes(bytes), *largest);
  const QByteArray one(reinterpret_cast<const char*>(single.data()), static_cast<qsizetype>(single.size()));
  AbandonableBuffer device(one, abandon);
  if (!device.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return result;
  return DecodeChecked(device, "ico", false, target, std::move(result), abandon);
}

}  // namespace

PreviewImage DecodePreview(const QByteArray& bytes, QSize target, const std::atomic<bool>* abandon) {
  PreviewImage result;
  if (bytes.isEmpty()) return result;
  // One limit for every decoder, those that other decoders call on the pictures inside their files
  // included.
  QImageReader::setAllocationLimit(kPreviewAllocationLimitMiB);
  AbandonableBuffer device(bytes, abandon);
  if (!device.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return result;
  QByteArray format;
  QSize claimed;
  {
    // A reader that only looks at the headers; the picture is read by a fresh one.
    QImageReader reader(&device);
    if (!reader.canRead()) return result;
    format = reader.format();
    claimed = reader.size();
  }
  // The icon decoder names no format of its own and tells only the sizes of the icon directory.
  if (format.isEmpty() || format == "ico" || format == "cur") {
    const std::vector<IconPicture> pictures = ReadIconDirectory(Bytes(bytes));
    if (!pictures.empty()) return DecodeIcon(bytes, pictures, target, abandon);
  }
  if (format == "jpeg" || format == "jpg") {
    // The JPEG's own headers, not what the decoder reports: they tell what decoding will cost.
    const JpegFrameInfo frame = ReadJpegFrame(Bytes(bytes));
    if (!frame.found || frame.width == 0 || frame.height == 0) return result;
    result.claimedSize = QSize(frame.width, frame.height);
    if (frame.TooCostly()) {
      result.status = PreviewStatus::kTooLarge;
      return result;
    }
  } else {
    if (!claimed.isValid() && format == "webp") claimed = WebPCanvasSize(Bytes(bytes));
    result.claimedSize = claimed;
    // Most decoders make the whole picture before it is scaled: a claimed size past the limit is
    // refused before they try. Lossless WebP makes it twice. SVG draws straight at the shown size;
    // the decoders' allocation limit still holds for it.
    const std::uint64_t copies = format == "webp" && WebPHasLosslessData(Bytes(bytes)) ? 2 : 1;
    if (claimed.isValid() && format != "svg" && format != "svgz" && Pixels(claimed) * copies > kPreviewPixelLimit) {
      result.status = PreviewStatus::kTooLarge;
      return result;
    }
    // TIFF: the strip or tile the decoder unpacks beside the picture counts too.
    if (format == "tiff" || format == "tif") {
      const TiffCost tiff = ReadTiffCost(Bytes(bytes));
      if (tiff.found && tiff.DecoderBytes() > kTiffDecoderLimit) {
        result.status = PreviewStatus::kTooLarge;
        return result;
      }
    }
  }
  if (!device.seek(0)) return result;
  // JPEG decodes straight at the size asked, SVG draws at it, and PNG of 8 bits scales row by row as
  // it decodes; the other decoders make the whole picture, which is scaled here.
  const bool scalesWell = format == "jpeg" || format == "jpg" || format == "svg" || format == "svgz" ||
                          (format == "png" && PngScalesWhileDecoding(Bytes(bytes)));
  return DecodeChecked(device, format, scalesWell, target, std::move(result), abandon);
}

}  // namespace korvane::ui
