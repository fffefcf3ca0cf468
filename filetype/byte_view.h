// A bounded reader over a byte span for the file-type code. Every read states its offset and fails
// (empty optional / false) when the bytes are not all inside the span; the bound check is written as
// `offset <= size - count` so that it cannot overflow whatever the offset is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvane::filetype {

class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr explicit ByteView(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  // The first min(size, limit) bytes: a walker's readable window.
  [[nodiscard]] static constexpr ByteView Limited(std::span<const std::uint8_t> bytes, std::size_t limit) {
    return ByteView(bytes.first(bytes.size() < limit ? bytes.size() : limit));
  }

  [[nodiscard]] constexpr std::size_t Size() const { return m_bytes.size(); }
  [[nodiscard]] constexpr std::span<const std::uint8_t> Bytes() const { return m_bytes; }

  // True when [offset, offset + count) lies inside the span.
  [[nodiscard]] constexpr bool Has(std::uint64_t offset, std::uint64_t count) const {
    const std::uint64_t size = m_bytes.size();
    return count <= size && offset <= size - count;
  }

  [[nodiscard]] constexpr std::optional<std::uint8_t> U8(std::uint64_t offset) const {
    if (!Has(offset, 1)) return std::nullopt;
    return m_bytes[static_cast<std::size_t>(offset)];
  }
  [[nodiscard]] constexpr std::optional<std::uint16_t> U16Le(std::uint64_t offset) const {
    return Read<std::uint16_t, 2, false>(offset);
  }
  [[nodiscard]] constexpr std::optional<std::uint32_t> U32Le(std::uint64_t offset) const {
    return Read<std::uint32_t, 4, false>(offset);
  }
  [[nodiscard]] constexpr std::optional<std::uint64_t> U64Le(std::uint64_t offset) const {
    return Read<std::uint64_t, 8, false>(offset);
  }
  [[nodiscard]] constexpr std::optional<std::uint16_t> U16Be(std::uint64_t offset) const {
    return Read<std::uint16_t, 2, true>(offset);
  }
  [[nodiscard]] constexpr std::optional<std::uint32_t> U32Be(std::uint64_t offset) const {
    return Read<std::uint32_t, 4, true>(offset);
  }
  [[nodiscard]] constexpr std::optional<std::uint64_t> U64Be(std::uint64_t offset) const {
    return Read<std::uint64_t, 8, true>(offset);
  }

  // True when the bytes at offset equal `expected`; false when they differ or lie outside.
  [[nodiscard]] constexpr bool Equals(std::uint64_t offset, std::span<const std::uint8_t> expected) const {
    if (!Has(offset, expected.size())) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (m_bytes[static_cast<std::size_t>(offset) + i] != expected[i]) return false;
    }
    return true;
  }
  // The same for ASCII text.
  [[nodiscard]] constexpr bool EqualsText(std::uint64_t offset, std::string_view expected) const {
    if (!Has(offset, expected.size())) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (m_bytes[static_cast<std::size_t>(offset) + i] != static_cast<std::uint8_t>(expected[i])) return false;
    }
    return true;
  }

 private:
  template <typename T, std::size_t N, bool BigEndian>
  [[nodiscard]] constexpr std::optional<T> Read(std::uint64_t offset) const {
    if (!Has(offset, N)) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(offset);
    T value = 0;
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t index = BigEndian ? at + i : at + (N - 1 - i);
      value = static_cast<T>((value << 8) | m_bytes[index]);
    }
    return value;
  }

  std::span<const std::uint8_t> m_bytes;
};

}  // namespace korvane::filetype
