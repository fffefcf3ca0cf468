// Helpers for the length-walker tests: a little byte-block builder, the table of every walker by
// name, a driver that follows continuations the way the deep scan does, and sample-file loading.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filetype/length_walkers.h"

namespace korvane::filetype::test {

using Walker = WalkerResult (*)(std::span<const std::uint8_t>);

struct NamedWalker {
  std::string_view name;
  Walker walker;
};

inline constexpr NamedWalker kAllWalkers[] = {
    {"BmpLength", BmpLength},
    {"PeImageLength", PeImageLength},
    {"PeImageLengthDll", PeImageLengthDll},
    {"PeImageLengthSystem", PeImageLengthSystem},
    {"PeImageLengthExec", PeImageLengthExec},
    {"PeImageLengthUnbounded", PeImageLengthUnbounded},
    {"AniLength", AniLength},
    {"OleDocLength", OleDocLength},
    {"OleXlsLength", OleXlsLength},
    {"OlePptLength", OlePptLength},
    {"GifBlockLength", GifBlockLength},
    {"JpegSegmentLength", JpegSegmentLength},
    {"MpegAudioLength", MpegAudioLength},
    {"RarBlockLength", RarBlockLength},
    {"RealMediaLength", RealMediaLength},
    {"RiffSizeField", RiffSizeField},
    {"PngChunkLength", PngChunkLength},
    {"ZipRecordLength", ZipRecordLength},
    {"AsfLength", AsfLength},
    {"IcoLength", IcoLength},
    {"QtAtomLength", QtAtomLength},
};

// A zero-filled block with setters for fields at fixed offsets; it grows when a field lies beyond
// its end, so cases can also be built short on purpose.
class Block {
 public:
  explicit Block(std::size_t size = 1024) : m_bytes(size, 0) {}

  Block& Bytes(std::size_t at, std::initializer_list<std::uint8_t> values) {
    Fit(at + values.size());
    std::size_t i = at;
    for (std::uint8_t v : values) m_bytes[i++] = v;
    return *this;
  }
  Block& Text(std::size_t at, std::string_view text) {
    Fit(at + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) m_bytes[at + i] = static_cast<std::uint8_t>(text[i]);
    return *this;
  }
  Block& Le16(std::size_t at, std::uint64_t v) { return Put(at, v, 2, false); }
  Block& Le32(std::size_t at, std::uint64_t v) { return Put(at, v, 4, false); }
  Block& Le64(std::size_t at, std::uint64_t v) { return Put(at, v, 8, false); }
  Block& Be16(std::size_t at, std::uint64_t v) { return Put(at, v, 2, true); }
  Block& Be32(std::size_t at, std::uint64_t v) { return Put(at, v, 4, true); }
  Block& Be64(std::size_t at, std::uint64_t v) { return Put(at, v, 8, true); }
  Block& Fill(std::size_t at, std::size_t count, std::uint8_t v) {
    Fit(at + count);
    for (std::size_t i = 0; i < count; ++i) m_bytes[at + i] = v;
    return *this;
  }
  // Cuts the block to exactly `size` bytes (a short walk span).
  Block& Truncate(std::size_t size) {
    m_bytes.resize(size);
    return *this;
  }

  [[nodiscard]] const std::vector<std::uint8_t>& Data() const { return m_bytes; }
  [[nodiscard]] std::span<const std::uint8_t> Span() const { return m_bytes; }

 private:
  void Fit(std::size_t size) {
    if (m_bytes.size() < size) m_bytes.resize(size, 0);
  }
  Block& Put(std::size_t at, std::uint64_t v, std::size_t n, bool bigEndian) {
    Fit(at + n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t shift = 8 * (bigEndian ? n - 1 - i : i);
      m_bytes[at + i] = static_cast<std::uint8_t>(v >> shift);
    }
    return *this;
  }

  std::vector<std::uint8_t> m_bytes;
};

// How a walk over a whole buffer ended.
enum class WalkEnd { kFinal, kStop, kNotParsed, kRanOut, kTooManySteps };

struct WalkOutcome {
  WalkEnd end = WalkEnd::kRanOut;
  std::uint64_t length = 0;    // accumulated length (continuations plus the final value)
  std::uint64_t position = 0;  // where the last call was made
  std::size_t calls = 0;
};

// Follows a walker from `start` the way the deep scan does: each call sees the position and at
// most the 1024 bytes after it; continuations move the position and add to the length; a final
// value adds and ends; stop ends with the length so far.
inline WalkOutcome WalkWhole(Walker walker, std::span<const std::uint8_t> buffer, std::uint64_t start = 0,
                             std::size_t maxCalls = 100000) {
  WalkOutcome out;
  out.position = start;
  while (out.calls < maxCalls) {
    if (out.position >= buffer.size()) {
      out.end = WalkEnd::kRanOut;
      return out;
    }
    const std::size_t pos = static_cast<std::size_t>(out.position);
    const std::size_t n = std::min<std::size_t>(kWalkerReadLimit, buffer.size() - pos);
    const WalkerResult r = walker(buffer.subspan(pos, n));
    ++out.calls;
    if (r == kWalkerNotParsed) {
      out.end = WalkEnd::kNotParsed;
      return out;
    }
    if (r == kWalkerStop) {
      out.end = WalkEnd::kStop;
      return out;
    }
    if (IsContinuation(r)) {
      out.length += ContinuationLength(r);
      out.position += ContinuationLength(r);
      continue;
    }
    out.length += r;
    out.end = WalkEnd::kFinal;
    return out;
  }
  out.end = WalkEnd::kTooManySteps;
  return out;
}

inline std::vector<std::uint8_t> ReadSample(const std::string& name) {
  std::ifstream in(std::string(KORVANE_FIXTURE_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace korvane::filetype::test
