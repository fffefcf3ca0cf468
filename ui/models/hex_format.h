// The texts of the hex view: one row per 16 bytes of a file, with its offset, the bytes in
// hexadecimal, the bytes as text and the bytes read as UTF-16 text. Bytes that could not be read are
// shown as "--" and as blanks, never as zeros, so a user can tell a failed read from a file of zeros.
#pragma once

#include <QString>
#include <cstdint>
#include <span>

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

// The row whose first byte lies at file offset `offset`. `bytes` holds at most 16 bytes (fewer in a
// file's last row); `readable` is as long as `bytes`, non-zero where the byte was read.
RowTexts FormatRow(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> readable);

}  // namespace korvane::ui::hex
