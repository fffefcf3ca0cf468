#include <gtest/gtest.h>

#include <vector>

#include "ui/models/hex_format.h"

namespace korvane::ui::hex {
namespace {

RowTexts Row(std::uint64_t offset, std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> readable = {}) {
  if (readable.empty()) readable.assign(bytes.size(), 1);
  return FormatRow(offset, bytes, readable);
}

TEST(HexFormat, HeadingsAreTheViewsOwn) {
  EXPECT_EQ(ColumnHeading(0), QStringLiteral("Offset"));
  EXPECT_EQ(ColumnHeading(1), QStringLiteral("   00 01 02 03 04 05 06 07   08 09 0A 0B 0C 0D 0E 0F"));
  EXPECT_EQ(ColumnHeading(2), QStringLiteral("ASCII"));
  EXPECT_EQ(ColumnHeading(3), QStringLiteral("UNICODE"));
  // The byte column lines up under its heading character for character.
  const RowTexts row = Row(0, std::vector<std::uint8_t>(16, 0xAB));
  EXPECT_EQ(row.bytes.size(), ColumnHeading(1).size());
  EXPECT_EQ(row.bytes.indexOf(QStringLiteral("AB")), ColumnHeading(1).indexOf(QStringLiteral("00")));
}

TEST(HexFormat, Rows) {
  struct Case {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> readable;
    const char* offsetText;
    const char* bytesText;
    const char* ascii;
    QString unicode;
  };
  const Case cases[] = {
      {0,
       {0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00},
       {},
       "00000000",
       " : 4D 5A 90 00 03 00 00 00 - 04 00 00 00 FF FF 00 00",
       "MZ..............",
       QString(QChar(0x5A4D)) + QStringLiteral(".. . ? ")},
      // The last row of a 20-byte file: four bytes, two units.
      {16, {0x41, 0x00, 0x42, 0x00}, {}, "00000010", " : 41 00 42 00", "A.B.", QStringLiteral("AB")},
      // Five bytes: the fifth is paired with 0.
      {32, {0x41, 0x00, 0x42, 0x00, 0x43}, {}, "00000020", " : 41 00 42 00 43", "A.B.C", QStringLiteral("ABC")},
      // U+0000 is shown as a blank.
      {48, {0x00, 0x00, 0x41, 0x00}, {}, "00000030", " : 00 00 41 00", "..A.", QStringLiteral(" A")},
      // Offsets of 4 GiB and more show all their digits.
      {0x100000000ull, {0x20, 0x7E, 0x7F}, {}, "100000000", " : 20 7E 7F", " ~.", QStringLiteral("\u7E20.")},
      // Unread bytes: "--" and blanks, never zeros.
      {0x40, {0x31, 0x00, 0x32, 0x00}, {1, 1, 0, 0}, "00000040", " : 31 00 -- --", "1.  ", QStringLiteral("1 ")},
      // A right-to-left override and a lone surrogate cannot disturb the row; a pair makes one character.
      {0x50, {0x2E, 0x20, 0x00, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}, {}, "00000050", " : 2E 20 00 D8 3D D8 00 DE", ". ..=...",
       QStringLiteral(".?") + QString::fromUtf16(u"\U0001F600")},
  };
  for (const Case& c : cases) {
    const RowTexts row = Row(c.offset, c.bytes, c.readable);
    EXPECT_EQ(row.offset, QLatin1String(c.offsetText));
    EXPECT_EQ(row.bytes, QLatin1String(c.bytesText));
    EXPECT_EQ(row.ascii, QLatin1String(c.ascii));
    EXPECT_EQ(row.unicode, c.unicode) << c.offsetText;
  }
}

}  // namespace
}  // namespace korvane::ui::hex
