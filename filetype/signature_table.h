// The signature table: the rows that name a file type from the bytes at the start of a file, grouped
// by their first byte, and the table that tells the kinds of OLE compound file apart. Both are
// compiled from their written notation (see signature_notation.h) when the program is built.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "filetype/signature_notation.h"
#include "filetype/walker_result.h"

namespace korvane::filetype {

// The rows whose first byte is one value, as a slice of SignatureTable().rows.
struct GroupRange {
  std::uint16_t first = 0;
  std::uint16_t count = 0;
};

// Every row, in group order and, within a group, in the order they are tried.
[[nodiscard]] const RowTable& SignatureTable();

// For each first byte, its rows (count 0 when that byte starts no known signature).
[[nodiscard]] const std::array<GroupRange, 256>& SignatureGroups();

// The OLE compound-file kinds, told apart by the first sector after the 512-byte header.
[[nodiscard]] const RowTable& OleSubtypeTable();

// The length functions the notation can name, for the tests that read the rows back.
[[nodiscard]] std::span<const NamedLength> SignatureLengthFunctions();

// Length rule F of a RIFF form: the RIFF size field (u32 at 4) plus 8 bytes of RIFF header.
[[nodiscard]] WalkerResult RiffFormLength(std::span<const std::uint8_t> walk);

// A WAVE file's length by rule F, trusted only when the data chunk directly follows a 16-byte PCM
// format chunk; otherwise not parsed.
[[nodiscard]] WalkerResult RiffWaveLength(std::span<const std::uint8_t> walk);

}  // namespace korvane::filetype
