// The texts of the hex view: one row per 16 bytes of a file, with its offset, the bytes in
// hexadecimal, the bytes as text and the bytes read as UTF-16 text. Bytes that could not be read are
// shown as "--" and as blanks, never as zeros, so a user can tell a failed read from a file of zeros.
// The UTF-16 column shows only characters the view's font can draw: most pairs of bytes of an
// ordinary file are CJK code points, and drawn as empty boxes they would look like damage. Code
// points that are no character, or that the font cannot draw, are dots.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

namespace korvane::ui::hex {

inline constexpr int kBytesPerRow = 16;
inline constexpr int kColumnCount = 4;

// "Offset", the byte numbers, "ASCII", "UNICODE".
QString ColumnHeading(int column);

struct RowTexts {
  QString offset;
  QString bytes;
  QString ascii;
  QString unicode;
};

// Whether the view's font can draw a character (QFontMetrics::inFontUcs4 in the view).
using CanDraw = std::function<bool(char32_t)>;

// The row whose first byte lies at file offset `offset`. `bytes` holds at most 16 bytes (fewer in a
// file's last row); `readable` is as long as `bytes`, non-zero where the byte was read. A character
// of the UNICODE column that `canDraw` refuses is shown as ".", as a control character, an
// unassigned code point or a lone surrogate is; without `canDraw` every character counts as
// drawable.
RowTexts FormatRow(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> readable,
                   const CanDraw& canDraw = {});

// A CanDraw test that asks its inner test once per code point and remembers the answer: a page of the
// view asks up to 8 characters per row on every scroll, and the font's answer never changes.
class GlyphCache {
 public:
  GlyphCache() = default;
  explicit GlyphCache(CanDraw test) : m_test(std::move(test)) {}

  bool operator()(char32_t code) const;
  // How many times the inner test was asked (for tests).
  std::size_t Lookups() const { return m_lookups; }

 private:
  // Basic Multilingual Plane: 0 not asked yet, 1 no, 2 yes; other planes in a map.
  static constexpr std::size_t kPlaneSize = 0x10000;
  CanDraw m_test;
  mutable std::vector<std::uint8_t> m_basic;
  mutable std::unordered_map<char32_t, bool> m_other;
  mutable std::size_t m_lookups = 0;
};

}  // namespace korvane::ui::hex
