/*
 * Tests for the FAT directory decoder and two cluster classifiers. The test builders assemble raw
 * directory records: short entries, long-name runs, and "." and ".." pairs. DecodeFatDirEntry must
 * report how many entries it consumed and fill a FoundItem with the name, kind, status, cluster,
 * size and time. ClassifyFatDirCluster and LooksLikeFatDirEntries are checked on data that should
 * or should not read as a folder's clusters.
 */
#include "engine/fat/fat_dir_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/fat_image_builder.h"

namespace korvane {
namespace {

using test::Bytes;
using test::Concat;
using test::FatDotEntries;
using test::FatLongNameEntries;
using test::FatNamedEntry;
using test::FatShortEntry;

// Tests reuse one FoundItem across calls, so it is reset first; otherwise a field left by an
// earlier decode could make a later check pass.
std::int64_t Decode(const Bytes& bytes, FoundItem& item) {
  item = FoundItem{};
  return DecodeFatDirEntry(bytes, &item);
}

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

// used is the number of directory entries the record took. A deleted record reports its kind again
// as status, while a live one reports 0.
TEST(DecodeFatDirEntry, RecordsAndNames) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::int64_t used;
    std::string name;
    std::uint8_t kind;
    std::uint8_t status;
  };
  Bytes deletedShort = FatShortEntry("README  TXT", 0x20, 7, 10);
  // 0xE5 in the first byte marks a deleted entry; the expected name shows that byte replaced by
  // '#'.
  deletedShort[0] = 0xE5;
  Bytes lowerCase = FatShortEntry("HELLO   TXT", 0x20, 9, 5);
  lowerCase[0x0C] = 0x18;  // base and extension in lower case
  Bytes kanji = FatShortEntry("\x05" "BC     DAT", 0x20, 9, 5);
  // Entry counts follow from 13 units per long-name entry plus the short entry. For example, 28
  // units need 3 entries, giving 4, and 13 units fit in 1, giving 2. When the checksum 0x12 does
  // not match the short name, or the run is deleted before a live short entry, the long name is
  // dropped but its entries are still consumed.
  const Case cases[] = {
      {"lone short entry", FatShortEntry("README  TXT", 0x20, 7, 10), 1, "README.TXT", item_kind::kFile, 0},
      {"blank extension gives no dot", FatShortEntry("NOTES      ", 0x20, 7, 10), 1, "NOTES", item_kind::kFile, 0},
      {"blanks inside stay", FatShortEntry("A B     C  ", 0x20, 7, 10), 1, "A B.C", item_kind::kFile, 0},
      {"folder", FatShortEntry("DOCS       ", 0x10, 7, 0), 1, "DOCS", item_kind::kFolder, 0},
      {"deleted short name", deletedShort, 1, "#EADME.TXT", item_kind::kFile, item_kind::kFile},
      {"lower-case flags", lowerCase, 1, "hello.txt", item_kind::kFile, 0},
      {"0x05 stands for 0xE5 (sigma in code page 437)", kanji, 1, "\xCF\x83" "BC.DAT", item_kind::kFile, 0},
      {"code page 437 high bytes", FatShortEntry("\x80\x81\x82     TXT", 0x20, 7, 1), 1, "\xC3\x87\xC3\xBC\xC3\xA9.TXT",
       item_kind::kFile, 0},
      {"three long-name entries", FatNamedEntry(u"a rather long file name.text", "ARATHE~1TEX", 0x20, 7, 1), 4,
       "a rather long file name.text", item_kind::kFile, 0},
      {"13 units exactly, no terminator", FatNamedEntry(u"thirteen.char", "THIRTE~1CHA", 0x20, 7, 1), 2, "thirteen.char",
       item_kind::kFile, 0},
      {"deleted with its long name", FatNamedEntry(u"gone away now.txt", "GONEAW~1TXT", 0x20, 7, 1, true), 3, "gone away now.txt",
       item_kind::kFile, item_kind::kFile},
      {"unicode long name", FatNamedEntry(u"Ünïcødé ファイル.txt", "UNICOD~1TXT", 0x20, 7, 1), 3,
       "Ünïcødé ファイル.txt", item_kind::kFile, 0},
      {"unpaired surrogate replaced", FatNamedEntry(u"a\xD800" u"b", "AB~1       ", 0x20, 7, 1), 2, "a\xEF\xBF\xBD" "b",
       item_kind::kFile, 0},
      {"checksum that disagrees: short name", Concat({FatLongNameEntries(u"other name", 0x12), FatShortEntry("REAL    TXT", 0x20, 7, 1)}),
       2, "REAL.TXT", item_kind::kFile, 0},
      {"deleted leftovers before a live short entry: short name",
       Concat({FatLongNameEntries(u"old name", 0x12, true), FatShortEntry("NEW     TXT", 0x20, 7, 1)}), 2, "NEW.TXT",
       item_kind::kFile, 0},
  };
  // Every case is checked for count, name, kind and status.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FoundItem item;
    EXPECT_EQ(Decode(c.bytes, item), c.used);
    EXPECT_EQ(item.name, c.name);
    EXPECT_EQ(item.kind, c.kind);
    EXPECT_EQ(item.status, c.status);
  }
}

TEST(DecodeFatDirEntry, LongNamesUpTo255UnitsAreTaken) {
  FoundItem item;
  const std::u16string name254 = Repeat(u'x', 250) + u".txt";
  // 254 units need ceil(254/13) = 20 long-name entries, plus the short entry, giving 21.
  EXPECT_EQ(Decode(FatNamedEntry(name254, "XXXXXX~1TXT", 0x20, 7, 1), item), 21);
  EXPECT_EQ(item.name.size(), 254u);

  // 255 units take 20 entries: a legal name that must not end the folder.
  const std::u16string name255 = Repeat(u'L', 251) + u".txt";
  EXPECT_EQ(Decode(FatNamedEntry(name255, "LLLLLL~1TXT", 0x20, 7, 1), item), 21);
  // The name is all ASCII, so its UTF-8 form has exactly 255 bytes.
  EXPECT_EQ(item.name, std::string(251, 'L') + ".txt");

  // Over 255 units is not a FAT name: the record is still consumed, with its short name.
  const std::u16string name260 = Repeat(u'M', 260);
  // 260 units also fill exactly 20 entries (260/13), so 21 are consumed. The name is rejected and
  // the short name is used, with no dot since its extension is blank.
  EXPECT_EQ(Decode(FatNamedEntry(name260, "MMMMMM~1   ", 0x20, 7, 1), item), 21);
  EXPECT_EQ(item.name, "MMMMMM~1");
}

// A record starting with a zero byte, empty input, and a long-name run cut off before its short
// entry all return kFatDirEnd instead of a count.
TEST(DecodeFatDirEntry, EndOfDirectory) {
  FoundItem item;
  EXPECT_EQ(Decode(Bytes(64, 0), item), kFatDirEnd);
  EXPECT_EQ(Decode(Bytes(), item), kFatDirEnd);
  // A long-name run with no short entry before the data ends.
  EXPECT_EQ(Decode(FatLongNameEntries(u"cut off here", 0x33), item), kFatDirEnd);
  // A long-name entry whose first byte is 0x00 ends it too.
  Bytes run = Concat({FatLongNameEntries(u"abc", 0x33), FatShortEntry("ABC        ", 0x20, 3, 1)});
  // Zeroing the first long-name entry ends the folder, even though a valid short entry follows.
  run[0] = 0x00;
  EXPECT_EQ(Decode(run, item), kFatDirEnd);
}

TEST(DecodeFatDirEntry, ClusterSizeAndTime) {
  FoundItem item;
  // 2024-05-17 13:45:30 in FAT form, first cluster 0x00012345.
  const std::uint16_t date = static_cast<std::uint16_t>(((2024 - 1980) << 9) | (5 << 5) | 17);
  // The time field holds seconds halved in its low 5 bits, so 15 here decodes to 30 seconds.
  const std::uint16_t time = static_cast<std::uint16_t>((13 << 11) | (45 << 5) | 15);
  // The cluster is above 0xFFFF, so the result depends on its high part too. A size of 0xFFFFFFFF
  // checks that the full 32-bit value survives.
  ASSERT_EQ(Decode(FatShortEntry("DATA    BIN", 0x21, 0x00012345, 0xFFFFFFFF, date, time), item), 1);
  EXPECT_EQ(item.start, 0x12345u);
  EXPECT_EQ(item.size, 0xFFFFFFFFu);
  EXPECT_EQ(item.attributes, 0x21);
  // The year is reported as years since 1900: 2024 - 1900 = 124.
  EXPECT_EQ(item.year, 124);
  EXPECT_EQ(item.month, 5);
  EXPECT_EQ(item.day, 17);
  EXPECT_EQ(item.hour, 13);
  EXPECT_EQ(item.minute, 45);
  EXPECT_EQ(item.second, 30);

  ASSERT_EQ(Decode(FatShortEntry("ZERO    BIN", 0x20, 5, 1, 0, 0), item), 1);
  // An all-zero date gives 1980 (80), and month and day 0 are passed through without checking.
  EXPECT_EQ(item.year, 80);
  EXPECT_EQ(item.month, 0);
  EXPECT_EQ(item.day, 0);
}

// Each case runs in relaxed mode (false) and strict mode (true). With 10000 sectors and 1 sector
// per cluster, cluster 20000 lies outside the volume.
TEST(ClassifyFatDirCluster, Classes) {
  using namespace fat_dir_class;
  const std::uint64_t sectors = 10000;
  const std::uint64_t spc = 1;
  Bytes label = FatShortEntry("VOLUME     ", 0x08, 0, 0);
  Bytes dotOther = FatDotEntries(99, 5);
  Bytes dotThenFile = Concat({FatShortEntry(".          ", 0x10, 40, 0), FatShortEntry("FILE    TXT", 0x20, 7, 1)});
  Bytes deletedLfn = Concat({FatLongNameEntries(u"gone", 0x44, true), FatShortEntry("GONE       ", 0x20, 9, 1)});
  struct Case {
    const char* what;
    Bytes data;
    std::uint64_t cluster;
    std::uint8_t relaxed;
    std::uint8_t strict;
  };
  const Case cases[] = {
      {"folder with a parent", FatDotEntries(40, 12), 40, kFolderStart, kFolderStart},
      {"folder in the root", FatDotEntries(40, 0), 40, kFolderInRoot, kFolderInRoot},
      {"dot naming another cluster", dotOther, 40, kLooksLikeEntries, kNone},
      {"dot then no dotdot", dotThenFile, 40, kNone, kNone},
      {"root cluster 2 starting with a label", label, 2, kNone, kNone},
      {"root cluster 2 starting with a file", FatShortEntry("FILE    TXT", 0x20, 7, 1), 2, kRootLike, kNone},
      {"other cluster starting with a file", FatShortEntry("FILE    TXT", 0x20, 7, 1), 30, kLooksLikeEntries, kNone},
      {"file whose cluster lies outside", FatShortEntry("FILE    TXT", 0x20, 20000, 1), 30, kNone, kNone},
      {"long name then its entry", FatNamedEntry(u"long name.txt", "LONGNA~1TXT", 0x20, 7, 1), 30, kLooksLikeEntries, kNone},
      {"deleted long name", deletedLfn, 30, kNone, kNone},
      {"only long-name entries", FatLongNameEntries(u"nothing after this run", 0x11), 30, kNone, kNone},
      {"empty", Bytes(), 30, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ClassifyFatDirCluster(c.data, c.cluster, false, sectors, spc), c.relaxed);
    EXPECT_EQ(ClassifyFatDirCluster(c.data, c.cluster, true, sectors, spc), c.strict);
  }
  // Without a cluster size the plausibility test cannot pass.
  EXPECT_EQ(ClassifyFatDirCluster(FatShortEntry("FILE    TXT", 0x20, 7, 1), 30, false, sectors, 0), kNone);
}

TEST(LooksLikeFatDirEntries, LaterClustersOfFoldersAndNothingElse) {
  // Clusters above 5000 count as outside the volume, which rules out the 9000 case.
  const std::uint64_t limit = 5000;
  // Time 0xFFFF decodes to hour 31 and minute 63, so the time is impossible.
  Bytes badTime = FatShortEntry("FILE    TXT", 0x20, 7, 1, 0, 0xFFFF);
  // (0x01A0 >> 5) & 0xF = 13.
  Bytes badDate = FatShortEntry("FILE    TXT", 0x20, 7, 1, 0x01A0, 0);  // month 13
  Bytes text(512, 0);
  const std::string line = "3f9a0c1d4e5b6a7980aabbccddeeff00112233445566778899aabbccddeeff\n";
  // A hex line repeated across 512 bytes gives printable data that is not a directory.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(line[i % line.size()]);
  struct Case {
    const char* what;
    Bytes data;
    bool expected;
  };
  const Case cases[] = {
      {"deleted long names and short entries", Concat({FatNamedEntry(u"a deleted name.txt", "ADELET~1TXT", 0x20, 7, 1, true),
                                                       FatNamedEntry(u"another one.txt", "ANOTHE~1TXT", 0x20, 8, 1, true)}),
       true},
      {"live entries then the end", Concat({FatShortEntry("FILE    TXT", 0x20, 7, 1), Bytes(64, 0)}), true},
      {"nothing but zeros", Bytes(512, 0), false},
      {"only a long-name run", FatLongNameEntries(u"no short entry", 0x12), false},
      {"text", text, false},
      {"lower-case short name", FatShortEntry("file    txt", 0x20, 7, 1), false},
      {"forbidden character", FatShortEntry("FI*E    TXT", 0x20, 7, 1), false},
      {"cluster beyond the volume", FatShortEntry("FILE    TXT", 0x20, 9000, 1), false},
      {"impossible time", badTime, false},
      {"impossible date", badDate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LooksLikeFatDirEntries(c.data, limit), c.expected);
  }
}

}  // namespace
}  // namespace korvane
