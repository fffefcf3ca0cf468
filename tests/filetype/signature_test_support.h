// Helpers shared by the file-type recognition tests: byte builders, the committed sample files, and
// a walk across calls that follows continuations the way the deep scan does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filetype/file_type_code.h"
#include "filetype/identify.h"
#include "filetype/signature_matcher.h"
#include "filetype/walker_result.h"

namespace korvane::filetype::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Zeros(std::size_t size = 1024) { return Bytes(size, 0); }

inline void Put(Bytes& bytes, std::size_t offset, std::string_view text) {
  if (bytes.size() < offset + text.size()) bytes.resize(offset + text.size());
  std::memcpy(bytes.data() + offset, text.data(), text.size());
}

inline void Put(Bytes& bytes, std::size_t offset, std::initializer_list<std::uint8_t> values) {
  if (bytes.size() < offset + values.size()) bytes.resize(offset + values.size());
  std::size_t at = offset;
  for (std::uint8_t value : values) bytes[at++] = value;
}

inline void PutLe(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
  if (bytes.size() < offset + width) bytes.resize(offset + width);
  for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void PutBe(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
  if (bytes.size() < offset + width) bytes.resize(offset + width);
  for (std::size_t i = 0; i < width; ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

inline Bytes Concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(engine());
  return out;
}

inline std::string SamplePath(std::string_view name) {
  return std::string(KORVANE_FIXTURE_SOURCE_DIR) + "/samples/" + std::string(name);
}

// The bytes of a committed sample; empty when it cannot be read (the caller asserts on that).
inline Bytes ReadSample(std::string_view name) {
  std::ifstream in(SamplePath(name), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Outcome {
  std::uint64_t result = 0;
  FileTypeCode type = NoTypeCode;
  WalkerResult size = 0;
};

inline Outcome Match(std::span<const std::uint8_t> ident, FileTypeCode preset = NoTypeCode,
                     std::optional<std::span<const std::uint8_t>> second = std::nullopt, WalkerResult size = 0) {
  Outcome out;
  out.type = preset;
  out.size = size;
  out.result = MatchFileSignature(ident, second, out.type, out.size);
  return out;
}

inline Outcome Identify(std::span<const std::uint8_t> ident, FileTypeCode preset = NoTypeCode,
                        std::optional<std::span<const std::uint8_t>> second = std::nullopt, WalkerResult size = 0) {
  Outcome out;
  out.type = preset;
  out.size = size;
  out.result = IdentifyContent(ident, second, out.type, out.size);
  return out;
}

struct WalkOutcome {
  FileTypeCode type = NoTypeCode;
  std::optional<std::uint64_t> length;  // absent: the candidate would be abandoned
  int calls = 0;
};

// Measures the file that starts at `start` of `data` as the deep scan does: identify with the first
// unit as identification buffer and the walk position as second buffer, add continuation lengths
// and move on, until a final length, a stop, or a failure. `data` must hold at least 1024 bytes after
// every position the walk reaches, as the scan's window does.
inline WalkOutcome WalkLikeDeepScan(std::span<const std::uint8_t> data, std::size_t start,
                                    std::size_t unitBytes = 4096) {
  WalkOutcome out;
  const auto ident = data.subspan(start, std::min(unitBytes, data.size() - start));
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  for (out.calls = 1; out.calls <= 100000; ++out.calls) {
    if (offset > data.size() - start) return out;
    FileTypeCode type = NoTypeCode;
    WalkerResult size = 0;
    const std::uint64_t result = IdentifyContent(ident, data.subspan(start + offset), type, size);
    out.type = type;
    if (result == ~0ULL || size == kWalkerNotParsed || type == NoTypeCode) return out;
    if (size == kWalkerStop) {
      out.length = total;
      return out;
    }
    if (result == 0 || (size & kWalkerContinueBit) == 0) {
      out.length = total + ContinuationLength(size);
      return out;
    }
    total += ContinuationLength(size);
    offset += ContinuationLength(size);
  }
  return out;
}

}  // namespace korvane::filetype::testing
