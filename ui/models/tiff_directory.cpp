// Reading the first directory of a TIFF file.
#include "ui/models/tiff_directory.h"

#include <algorithm>
#include <optional>

#include "filetype/byte_view.h"

namespace korvane::ui {

namespace {

// Header: byte order ("II" little-endian, "MM" big-endian), then 42 (TIFF) or 43 (BigTIFF).
constexpr std::uint16_t kClassicMagic = 42;
constexpr std::uint16_t kBigMagic = 43;
// Tags of the first directory that size the picture and its strips or tiles.
constexpr std::uint16_t kTagWidth = 256;
constexpr std::uint16_t kTagHeight = 257;
constexpr std::uint16_t kTagBitsPerSample = 258;
constexpr std::uint16_t kTagSamplesPerPixel = 277;
constexpr std::uint16_t kTagRowsPerStrip = 278;
constexpr std::uint16_t kTagPlanarConfig = 284;
constexpr std::uint16_t kTagTileWidth = 322;
constexpr std::uint16_t kTagTileLength = 323;
// Field types whose values are read: SHORT, LONG and LONG8.
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeLong8 = 16;
constexpr std::uint16_t kPlanarSeparate = 2;
// Bits per sample beyond this are no picture any decoder makes; it bounds the sums below.
constexpr std::uint64_t kMaxBitsPerSample = 128;

std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// A bounded reader of the file in its own byte order, with the field layout of TIFF or BigTIFF.
class TiffReader {
 public:
  TiffReader(std::span<const std::uint8_t> bytes, bool bigEndian, bool big)
      : m_view(bytes), m_bigEndian(bigEndian), m_big(big) {}

  [[nodiscard]] bool Big() const { return m_big; }
  [[nodiscard]] std::optional<std::uint64_t> U16(std::uint64_t at) const {
    const auto v = m_bigEndian ? m_view.U16Be(at) : m_view.U16Le(at);
    return v ? std::optional<std::uint64_t>(*v) : std::nullopt;
  }
  [[nodiscard]] std::optional<std::uint64_t> U32(std::uint64_t at) const {
    const auto v = m_bigEndian ? m_view.U32Be(at) : m_view.U32Le(at);
    return v ? std::optional<std::uint64_t>(*v) : std::nullopt;
  }
  [[nodiscard]] std::optional<std::uint64_t> U64(std::uint64_t at) const {
    return m_bigEndian ? m_view.U64Be(at) : m_view.U64Le(at);
  }
  // An offset or a count: 4 bytes in TIFF, 8 in BigTIFF.
  [[nodiscard]] std::optional<std::uint64_t> Word(std::uint64_t at) const { return m_big ? U64(at) : U32(at); }

  // The largest of an entry's values (one for most tags; one per sample for bits per sample), from
  // the entry itself when they fit in it, else from where it points. None for other types.
  [[nodiscard]] std::optional<std::uint64_t> LargestValue(std::uint64_t entry) const {
    const auto type = U16(entry + 2);
    const auto count = Word(entry + 4);
    if (!type || !count || *count == 0) return std::nullopt;
    std::uint64_t size = 0;
    if (*type == kTypeShort) {
      size = 2;
    } else if (*type == kTypeLong) {
      size = 4;
    } else if (*type == kTypeLong8) {
      size = 8;
    } else {
      return std::nullopt;
    }
    const std::uint64_t inlineBytes = m_big ? 8 : 4;
    const std::uint64_t valueField = entry + (m_big ? 12 : 8);
    std::uint64_t at = valueField;
    // A count this large is no count of samples; the first value stands for them all.
    const std::uint64_t values = std::min<std::uint64_t>(*count, 0xFFFF);
    if (SaturatingMul(values, size) > inlineBytes) {
      const auto pointer = Word(valueField);
      if (!pointer) return std::nullopt;
      at = *pointer;
    }
    // Checked once here, so that the sums below cannot wrap.
    if (at >= m_view.Size()) return std::nullopt;
    std::optional<std::uint64_t> largest;
    for (std::uint64_t i = 0; i < values; ++i) {
      const std::uint64_t where = at + i * size;
      const auto value = size == 2 ? U16(where) : size == 4 ? U32(where) : U64(where);
      if (!value) break;
      largest = std::max(largest.value_or(0), *value);
    }
    return largest;
  }

 private:
  filetype::ByteView m_view;
  bool m_bigEndian;
  bool m_big;
};

}  // namespace

std::uint64_t TiffCost::DecoderBytes() const { return SaturatingAdd(pictureBytes, chunkBytes); }

TiffCost ReadTiffCost(std::span<const std::uint8_t> bytes) {
  TiffCost cost;
  const filetype::ByteView view(bytes);
  bool bigEndian = false;
  if (view.EqualsText(0, "MM")) {
    bigEndian = true;
  } else if (!view.EqualsText(0, "II")) {
    return cost;
  }
  const TiffReader probe(bytes, bigEndian, false);
  const auto magic = probe.U16(2);
  if (!magic || (*magic != kClassicMagic && *magic != kBigMagic)) return cost;
  const TiffReader reader(bytes, bigEndian, *magic == kBigMagic);
  const auto first = reader.Big() ? reader.U64(8) : reader.U32(4);
  if (!first || *first >= bytes.size()) return cost;
  const auto entries = reader.Big() ? reader.U64(*first) : reader.U16(*first);
  if (!entries) return cost;
  const std::uint64_t entrySize = reader.Big() ? 20 : 12;
  const std::uint64_t start = *first + (reader.Big() ? 8 : 2);

  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t bitsPerSample = 1;
  std::uint64_t samples = 1;
  std::optional<std::uint64_t> rowsPerStrip;
  std::uint64_t planar = 1;
  std::uint64_t tileWidth = 0;
  std::uint64_t tileLength = 0;
  const std::uint64_t count = std::min(*entries, kMaxTiffEntries);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = start + i * entrySize;
    const auto tag = reader.U16(entry);
    if (!tag) break;
    const std::optional<std::uint64_t> value = reader.LargestValue(entry);
    if (!value) continue;
    switch (*tag) {
      case kTagWidth:
        width = *value;
        break;
      case kTagHeight:
        height = *value;
        break;
      case kTagBitsPerSample:
        bitsPerSample = std::clamp<std::uint64_t>(*value, 1, kMaxBitsPerSample);
        break;
      case kTagSamplesPerPixel:
        samples = std::max<std::uint64_t>(*value, 1);
        break;
      case kTagRowsPerStrip:
        rowsPerStrip = *value;
        break;
      case kTagPlanarConfig:
        planar = *value;
        break;
      case kTagTileWidth:
        tileWidth = *value;
        break;
      case kTagTileLength:
        tileLength = *value;
        break;
      default:
        break;
    }
  }
  if (width == 0 || height == 0) return cost;
  cost.found = true;
  cost.width = width;
  cost.height = height;
  const std::uint64_t deliveredBytes = bitsPerSample <= 8 ? 4 : bitsPerSample <= 16 ? 8 : 16;
  cost.pictureBytes = SaturatingMul(SaturatingMul(width, height), deliveredBytes);
  // Samples stored together in a strip or tile: all of a pixel's, or one plane's.
  const std::uint64_t chunkSamples = planar == kPlanarSeparate ? 1 : samples;
  const std::uint64_t bitsPerPixel = SaturatingMul(chunkSamples, bitsPerSample);
  if (tileWidth != 0 && tileLength != 0) {
    cost.chunkBytes = CeilDiv(SaturatingMul(SaturatingMul(tileWidth, tileLength), bitsPerPixel), 8);
  } else {
    const std::uint64_t rows = std::min(rowsPerStrip.value_or(height), height);
    const std::uint64_t rowBytes = CeilDiv(SaturatingMul(width, bitsPerPixel), 8);
    cost.chunkBytes = SaturatingMul(std::max<std::uint64_t>(rows, 1), rowBytes);
  }
  return cost;
}

}  // namespace korvane::ui
