// Guarded decoding of preview pictures.
#include "ui/models/preview_image.h"

#include <QIODevice>
#include <QImageReader>
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/app.h"
#include "filetype/byte_view.h"
#include "ui/models/hex_document.h"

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
  constexpr std::uint64_t kDecoderMemory = kPreviewAllocationLimit + 64 * 1024 * 1024;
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

PreviewImage DecodePreview(const QByteArray& bytes, QSize target, const std::atomic<bool>* abandon) {
  PreviewImage result;
  if (bytes.isEmpty()) return result;
  AbandonableBuffer device(bytes, abandon);
  if (!device.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return result;
  QImageReader reader(&device);
  reader.setAllocationLimit(kPreviewAllocationLimitMiB);
  reader.setAutoTransform(true);
  if (!reader.canRead()) return result;
  const QByteArray format = reader.format();
  if (format == "jpeg" || format == "jpg") {
    // The JPEG's own headers, not what the decoder reports: they tell what decoding will cost.
    const JpegFrameInfo frame = ReadJpegFrame(Bytes(bytes));
    if (!frame.found || frame.width == 0 || frame.height == 0) return result;
    result.claimedSize = QSize(frame.width, frame.height);
    if (frame.DecoderBytes() > kPreviewAllocationLimit || frame.scanBlocks > kJpegScanBlockLimit) {
      result.status = PreviewStatus::kTooLarge;
      return result;
    }
  } else {
    result.claimedSize = reader.size();
    // Most decoders make the whole picture before it is scaled: a claimed size past the limit is
    // refused before they try. Lossless WebP makes it twice. SVG draws straight at the shown size;
    // the decoder's allocation limit still holds for it.
    const QSize claimed = result.claimedSize;
    const std::uint64_t copies = format == "webp" && WebPHasLosslessData(Bytes(bytes)) ? 2 : 1;
    if (claimed.isValid() && format != "svg" && format != "svgz" &&
        std::uint64_t(claimed.width()) * std::uint64_t(claimed.height()) * 4 * copies > kPreviewAllocationLimit) {
      result.status = PreviewStatus::kTooLarge;
      return result;
    }
  }
  if (target.isValid() && !target.isEmpty()) reader.setScaledSize(target);
  QImage image;
  if (!reader.read(&image) || image.isNull()) return result;
  if (abandon != nullptr && abandon->load()) return result;  // what came out may be cut short
  result.status = PreviewStatus::kDecoded;
  result.image = std::move(image);
  return result;
}

}  // namespace korvane::ui
