// Bounded little-endian access to bytes read from a disk. Every read checks that the field lies
// inside the span with a comparison that cannot overflow, and reports failure instead of reading
// past the end; the fixed-width helpers return 0 for a field out of bounds when the caller has
// already proved the span long enough and only wants a terse read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvane {

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

// True when [offset, offset + count) lies inside a span of `size` bytes.
constexpr bool FitsIn(std::size_t size, std::uint64_t offset, std::uint64_t count) {
  return offset <= size && count <= size - offset;
}

template <typename T>
constexpr std::optional<T> TryReadLe(ByteSpan bytes, std::uint64_t offset) {
  if (!FitsIn(bytes.size(), offset, sizeof(T))) return std::nullopt;
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
  }
  return value;
}

inline std::uint8_t Le8(ByteSpan b, std::uint64_t offset) { return TryReadLe<std::uint8_t>(b, offset).value_or(0); }
inline std::uint16_t Le16(ByteSpan b, std::uint64_t offset) { return TryReadLe<std::uint16_t>(b, offset).value_or(0); }
inline std::uint32_t Le32(ByteSpan b, std::uint64_t offset) { return TryReadLe<std::uint32_t>(b, offset).value_or(0); }
inline std::uint64_t Le64(ByteSpan b, std::uint64_t offset) { return TryReadLe<std::uint64_t>(b, offset).value_or(0); }

// True when the bytes at `offset` equal `text` (and lie inside the span).
inline bool BytesEqual(ByteSpan bytes, std::uint64_t offset, std::string_view text) {
  if (!FitsIn(bytes.size(), offset, text.size())) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (bytes[offset + i] != static_cast<std::uint8_t>(text[i])) return false;
  }
  return true;
}

inline void StoreLe16(MutableByteSpan b, std::uint64_t offset, std::uint16_t v) {
  if (!FitsIn(b.size(), offset, 2)) return;
  b[offset] = static_cast<std::uint8_t>(v);
  b[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void StoreLe32(MutableByteSpan b, std::uint64_t offset, std::uint32_t v) {
  if (!FitsIn(b.size(), offset, 4)) return;
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void StoreLe64(MutableByteSpan b, std::uint64_t offset, std::uint64_t v) {
  if (!FitsIn(b.size(), offset, 8)) return;
  for (int i = 0; i < 8; ++i) b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Checked arithmetic for sizes and positions derived from on-disk fields.
[[nodiscard]] inline bool CheckedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}
[[nodiscard]] inline bool CheckedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}
// value / divisor, rounded up, without overflow; `divisor` must not be 0.
[[nodiscard]] constexpr std::uint64_t CeilDiv(std::uint64_t value, std::uint64_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

}  // namespace korvane
