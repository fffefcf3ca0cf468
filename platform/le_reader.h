// A bounded little-endian reader over a byte span. Every read checks its bounds; a read that does
// not fit yields 0 and clears ok(), which stays cleared, so a parser can read a group of fields and
// test once. Structures on disk are never cast from buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::platform {

class LeReader {
 public:
  explicit LeReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  [[nodiscard]] bool ok() const { return m_ok; }
  [[nodiscard]] std::size_t size() const { return m_bytes.size(); }

  std::uint8_t U8(std::size_t offset) { return static_cast<std::uint8_t>(Load(offset, 1)); }
  std::uint16_t U16(std::size_t offset) { return static_cast<std::uint16_t>(Load(offset, 2)); }
  std::uint32_t U32(std::size_t offset) { return static_cast<std::uint32_t>(Load(offset, 4)); }
  std::uint64_t U64(std::size_t offset) { return Load(offset, 8); }

  // The `count` bytes at `offset`, or an empty span (and ok() cleared) when they do not fit.
  std::span<const std::uint8_t> Bytes(std::size_t offset, std::size_t count) {
    if (!Fits(offset, count)) {
      m_ok = false;
      return {};
    }
    return m_bytes.subspan(offset, count);
  }

 private:
  [[nodiscard]] bool Fits(std::size_t offset, std::size_t count) const {
    return offset <= m_bytes.size() && m_bytes.size() - offset >= count;
  }

  std::uint64_t Load(std::size_t offset, std::size_t count) {
    if (!Fits(offset, count)) {
      m_ok = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = count; i > 0; --i) value = (value << 8) | m_bytes[offset + i - 1];
    return value;
  }

  std::span<const std::uint8_t> m_bytes;
  bool m_ok = true;
};

}  // namespace korvane::platform
