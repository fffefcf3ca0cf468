#include "ui/models/hex_format.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <vector>

#include "ui/models/hex_page_model.h"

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
       QString(QChar(0x5A4D)) + QStringLiteral(".. . . ")},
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
       QStringLiteral("..") + QString::fromUtf16(u"\U0001F600")},
  };
  for (const Case& c : cases) {
    const RowTexts row = Row(c.offset, c.bytes, c.readable);
    EXPECT_EQ(row.offset, QLatin1String(c.offsetText));
    EXPECT_EQ(row.bytes, QLatin1String(c.bytesText));
    EXPECT_EQ(row.ascii, QLatin1String(c.ascii));
    EXPECT_EQ(row.unicode, c.unicode) << c.offsetText;
  }
}

// A font that has Latin letters and Greek, and nothing else.
bool LatinAndGreek(char32_t c) { return c < 0x250 || (c >= 0x370 && c <= 0x3FF); }

// Bytes of a row and the UNICODE column they give.
struct UnicodeCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  QString unicode;
};

TEST(HexFormat, CharactersTheFontCannotDrawAreDots) {
  const UnicodeCase cases[] = {
      // "Hello, w" as bytes: pairs of ASCII letters are CJK and Hangul code points.
      {"pairs of ASCII bytes", {'H', 'e', 'l', 'l', 'o', ',', ' ', 'w'}, QStringLiteral("....")},
      // Latin text beside a pair that is a CJK code point.
      {"Latin beside CJK", {'A', 0, 'l', 'l'}, QStringLiteral("A.")},
      {"UTF-16 Latin text", {'A', 0, 'b', 0, 0xE9, 0}, QStringLiteral("Ab\u00E9")},
      {"Greek kept, Cyrillic a dot", {0xB1, 0x03, 0x30, 0x04}, QStringLiteral("\u03B1.")},
      {"a surrogate pair the font lacks", {0x3D, 0xD8, 0x00, 0xDE, 'A', 0}, QStringLiteral(".A")},
      {"zero a blank, control and unassigned dots", {0, 0, 0x07, 0, 0x78, 0x03}, QStringLiteral(" ..")},
  };
  for (const UnicodeCase& c : cases) {
    const std::vector<std::uint8_t> readable(c.bytes.size(), 1);
    const RowTexts row = FormatRow(0, c.bytes, readable, LatinAndGreek);
    EXPECT_EQ(row.unicode, c.unicode) << c.name;
  }
}

// Pairs of bytes of UTF-8 text often make code points that are no character: "e " is U+2065 and "r."
// U+2E72, both unassigned. They are dots, as controls are, whatever the font; so are the other code
// points that stand for no character.
TEST(HexFormat, CodePointsWithoutACharacterAreDots) {
  const UnicodeCase cases[] = {
      {"unassigned U+2065 and U+2E72 of UTF-8 text", {'e', ' ', 'r', '.'}, QStringLiteral("..")},
      {"among characters that are shown", {'A', 0, 'e', ' ', 0xE9, 0}, QStringLiteral("A.\u00E9")},
      {"non-characters U+FFFF and U+FDD0", {0xFF, 0xFF, 0xD0, 0xFD}, QStringLiteral("..")},
      {"a lone low and a lone high surrogate", {0x00, 0xDC, 0x00, 0xD8, 'B', 0}, QStringLiteral("..B")},
      {"control and format characters", {0x07, 0, 0x0E, 0x20}, QStringLiteral("..")},
      {"private use stays a character", {0x00, 0xE0}, QString(QChar(0xE000))},
  };
  for (const UnicodeCase& c : cases) {
    EXPECT_EQ(Row(0, c.bytes).unicode, c.unicode) << c.name;
    // With a font that has the Latin letters, the unassigned ones stay dots too.
    const std::vector<std::uint8_t> readable(c.bytes.size(), 1);
    for (const QChar shown : FormatRow(0, c.bytes, readable, LatinAndGreek).unicode) {
      EXPECT_NE(shown, QLatin1Char('?')) << c.name;
    }
  }
}

TEST(HexFormat, WithoutAFontTestEveryCharacterIsShown) {
  const std::vector<std::uint8_t> bytes = {'H', 'e', 'l', 'l'};
  EXPECT_EQ(Row(0, bytes).unicode, QString::fromUcs4(std::u32string{0x6548, 0x6C6C}.data(), 2));
}

TEST(HexFormat, GlyphCacheAsksOncePerCodePoint) {
  std::vector<char32_t> asked;
  GlyphCache cache([&asked](char32_t c) {
    asked.push_back(c);
    return c < 0x100;
  });
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(cache(U'A'));
    EXPECT_FALSE(cache(0x6548));
    EXPECT_FALSE(cache(0x1F600));
    EXPECT_TRUE(cache(0xFF));
  }
  EXPECT_EQ(asked, (std::vector<char32_t>{U'A', 0x6548, 0x1F600, 0xFF}));
  EXPECT_EQ(cache.Lookups(), 4u);
  EXPECT_TRUE(GlyphCache()(0x6548));  // no test: everything is drawable
}

TEST(HexFormat, ThePageModelAsksTheViewsFont) {
  HexPageModel model;
  const std::vector<std::uint8_t> text = {'H', 'e', 'l', 'l', 'o', ',',  ' ', 'w',
                                          'o', 'r', 'l', 'd', '!', '\n', 'A', 0};
  model.SetPage(0, text, std::vector<std::uint8_t>(text.size(), 1));
  model.SetCanDraw(LatinAndGreek);
  EXPECT_EQ(model.data(model.index(0, 3)).toString(), QStringLiteral(".......A"));

  // With a real font: whatever the column shows, the font has a glyph for, or it is a dot or a blank.
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  model.SetFont(fixed);
  const QFontMetrics metrics(fixed);
  const QString shown = model.data(model.index(0, 3)).toString();
  EXPECT_EQ(shown.size(), 8);
  for (const char32_t c : shown.toUcs4()) EXPECT_TRUE(c == U'.' || c == U' ' || metrics.inFontUcs4(c)) << int(c);
  EXPECT_TRUE(shown.endsWith(QLatin1Char('A')));
}

}  // namespace
}  // namespace korvane::ui::hex
