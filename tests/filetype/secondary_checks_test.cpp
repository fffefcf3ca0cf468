// The secondary checks: each mark at its offset, their order, and the walk of the three that measure.
#include "filetype/secondary_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "filetype/length_walkers.h"
#include "tests/filetype/signature_test_support.h"

namespace korvane::filetype {
namespace {

using testing::Bytes;
using testing::Identify;
using testing::Put;
using testing::PutBe;

constexpr FileTypeCode C(const char* text) { return MakeTypeCode(text); }

// 0x06 starts no signature row, so only the secondary checks can name these buffers.
Bytes Marked(std::size_t offset, std::string_view mark) {
  Bytes bytes = testing::Zeros();
  bytes[0] = 0x06;
  Put(bytes, offset, mark);
  return bytes;
}

struct MarkCase {
  std::size_t offset;
  std::string mark;
  FileTypeCode expected;
};

TEST(SecondaryChecks, EachMarkNamesItsType) {
  const MarkCase cases[] = {
      {0x54, "Microsoft Windows Media Player -- ", C("wpl")},
      {0x20, std::string("\x40\x40\x40\x20\x00\x00\x40\x40\x40\x40", 10), C("enl")},
      {0x18, std::string("\x3E\x00\x03\x00\xFE\xFF\x09\x00\x06", 9), C("wb3")},
      {0x3C, "tBMPKnWr", C("prc")},
      {0x101, "ustar", C("tar")},
      {0x20E, "PKSpX", C("zip")},
      {0x1E, "PKLITE", C("zip")},
      {4, "moov", C("mov")},
      {4, "free", C("mov")},
      {4, "mdat", C("mov")},
      {4, "wide", C("mov")},
      {4, "pnot", C("mov")},
      {4, "skip", C("mov")},
      {2, "-lh5-", C("lzh")},
      {2, "[Version]", C("cif")},
      {0x5C, "QEL ", C("qel")},
      {7, std::string("\x00\x00\xFF\xFF\xFF\xFF", 6), C("hlp")},
  };
  for (const MarkCase& c : cases) {
    const Bytes bytes = Marked(c.offset, c.mark);
    const auto out = Identify(bytes, NoTypeCode, std::nullopt, 9);
    EXPECT_EQ(out.type, c.expected) << TypeCodeText(c.expected) << " got " << TypeCodeText(out.type);
    EXPECT_EQ(out.size, 9u);  // size 0 is never stored
    EXPECT_EQ(out.result, 0u);
  }
  EXPECT_EQ(Identify(Marked(0x55, "Microsoft Windows Media Player -- ")).type, NoTypeCode);
}

TEST(SecondaryChecks, AMissWritesNoTypeAndLeavesTheSize) {
  const Bytes bytes = Marked(0x300, "nothing");
  for (SecondaryCheck check : SecondaryCheckOrder) {
    FileTypeCode type = C("jpg");
    WalkerResult size = 9;
    EXPECT_EQ(check(bytes, std::nullopt, type, size), 0u);
    EXPECT_EQ(type, NoTypeCode);
    EXPECT_EQ(size, 9u);
  }
}

TEST(SecondaryChecks, NoBufferTouchesNothing) {
  for (SecondaryCheck check : SecondaryCheckOrder) {
    FileTypeCode type = C("jpg");
    WalkerResult size = 9;
    EXPECT_EQ(check({}, std::nullopt, type, size), ~0ULL);
    EXPECT_EQ(type, C("jpg"));
    EXPECT_EQ(size, 9u);
  }
}

TEST(SecondaryChecks, LhaKeepsAnExpectedLha) {
  const Bytes bytes = Marked(2, "-lh5-");
  FileTypeCode type = C("lha");
  WalkerResult size = 9;
  IsLhaOrCif(bytes, std::nullopt, type, size);
  EXPECT_EQ(type, C("lha"));
  EXPECT_EQ(size, 0u);
}

TEST(SecondaryChecks, PkliteComesBeforeQuickTime) {
  Bytes bytes = Marked(0x1E, "PKLITE");
  Put(bytes, 4, "moov");
  EXPECT_EQ(Identify(bytes).type, C("zip"));
}

// A movie's first bytes stay the identification buffer while the walk moves on: the length is that
// of the atom under the walk position, so the walk reaches the end of the movie.
TEST(SecondaryChecks, QuickTimeMeasuresTheAtomAtTheWalkPosition) {
  Bytes start = testing::Zeros();
  PutBe(start, 0, 8, 4);  // an 8-byte 'wide' atom: no row of group 00 takes it
  Put(start, 4, "wide");
  Bytes atom = testing::Zeros();
  PutBe(atom, 0, 0x2345, 4);
  Put(atom, 4, "mdat");

  auto out = Identify(start, NoTypeCode, std::span<const std::uint8_t>(atom));
  EXPECT_EQ(out.type, C("mov"));
  EXPECT_EQ(out.size, QtAtomLength(atom));
  EXPECT_EQ(out.size, Continue(0x2345));
  EXPECT_EQ(out.result, out.size);

  out = Identify(start);
  EXPECT_EQ(out.type, C("mov"));
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.result, 0u);
}

TEST(SecondaryChecks, SelfExtractorsMeasureTheZipRecordAtTheWalkPosition) {
  const Bytes start = Marked(0x20E, "PKSpX");
  Bytes record = testing::Zeros();
  Put(record, 0, {'P', 'K', 3, 4});
  testing::PutLe(record, 0x12, 100, 4);
  testing::PutLe(record, 0x1A, 5, 2);
  const auto out = Identify(start, NoTypeCode, std::span<const std::uint8_t>(record));
  EXPECT_EQ(out.type, C("zip"));
  EXPECT_EQ(out.size, ZipRecordLength(record));
  EXPECT_EQ(out.result, out.size);
}

TEST(SecondaryChecks, RunOnlyWhenNoRowTookTheBuffer) {
  Bytes tar = testing::Zeros();
  Put(tar, 0, "hello.txt");
  Put(tar, 0x101, "ustar");
  EXPECT_EQ(Identify(tar).type, C("tar"));
  Put(tar, 0, "0hello.txt");  // a member name starting with a digit 0 is taken by the 30 row
  EXPECT_EQ(Identify(tar).type, C("cat"));
}

}  // namespace
}  // namespace korvane::filetype
