/*
 * Tests the exFAT directory entry decoder and the sector validator on byte buffers made by the
 * exFAT builder helpers. DecodeExfatEntrySet reads the set at the start of a buffer into a
 * FoundItem and returns how many 32-byte entries it consumed, or -1 where the folder ends or the
 * first entry is refused. ValidateExfatEntrySet judges a whole sector of 16 entries, given the
 * type byte of the entry just before it, and returns 1 or 0. The decode cases cover name length,
 * UTF-16 to UTF-8 conversion, file and metadata fields, deleted sets, entries stepped over without
 * listing and reads kept inside the buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/exfat/exfat_entry_set.h"
#include "tests/common/exfat_builder.h"

namespace korvane {
namespace {

using test::Bytes;
using test::ExfatFileDesc;
using test::Join;

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

// Decodes the set at the start of `bytes` into a fresh item.
struct Decoded {
  std::int64_t count;
  FoundItem item;
};
Decoded Decode(const Bytes& bytes) {
  // The item starts value-initialised, so a decode that fills nothing leaves kind 0 and an empty
  // name, which later tests check.
  Decoded d{0, {}};
  d.count = DecodeExfatEntrySet(bytes, &d.item);
  return d;
}

// 16 entries: the given ones, then zeros.
Bytes Sector(const Bytes& entries) {
  Bytes s = entries;
  // Padding with zeros adds type-0 entries, which exFAT reads as the end of the folder.
  s.resize(512, 0);
  return s;
}

TEST(DecodeExfatEntrySet, TakesTheNameByItsLengthInUnits) {
  struct Case {
    const char* what;
    std::u16string name;
    int nameLength;
    std::int64_t count;
    std::u16string expected;
  };
  // The count is the file entry, the stream entry, and one name entry per 15 characters. 40
  // characters need 3 name entries, giving 5; 255 characters need 17, giving 19. With length 5 the
  // set still takes one name entry and the second one written is left, giving 3.
  const Case cases[] = {
      {"40 characters in three name entries", Repeat(u'a', 40), -1, 5, Repeat(u'a', 40)},
      {"50 characters in four name entries", Repeat(u'b', 50), -1, 6, Repeat(u'b', 50)},
      {"exactly one full entry", Repeat(u'c', 15), -1, 3, Repeat(u'c', 15)},
      {"255 characters", Repeat(u'E', 255), -1, 2 + 17, Repeat(u'E', 255)},
      // Two-byte characters: the length counts UTF-16 units, not converted bytes, so the second
      // entry is not dropped.
      {"20 Cyrillic letters", Repeat(u'ж', 20), -1, 4, Repeat(u'ж', 20)},
      // A length shorter than the entries present cuts the name and leaves the extra entry.
      {"length 5 of 20 written", Repeat(u'd', 20), 5, 3, Repeat(u'd', 5)},
      // A damaged zero length still takes the first name entry.
      {"length 0", Repeat(u'f', 20), 0, 3, Repeat(u'f', 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExfatFileDesc desc;
    desc.name = c.name;
    desc.nameLength = c.nameLength;
    desc.firstCluster = 9;
    desc.dataLength = 100;
    // The trailing zero entry ends the folder right after the set.
    const Decoded d = Decode(Join({test::ExfatFileSet(desc), test::ExfatEntry(0)}));
    EXPECT_EQ(d.count, c.count);
    std::string expected;
    for (char16_t u : c.expected) {
      if (u < 0x80) {
        expected.push_back(static_cast<char>(u));
      } else {  // the two-byte UTF-8 form is enough for these cases
        // Worked for 'ж' (U+0436): 0xC0 | 0x10 = 0xD0 and 0x80 | 0x36 = 0xB6.
        expected.push_back(static_cast<char>(0xC0 | (u >> 6)));
        expected.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    }
    EXPECT_EQ(d.item.name, expected);
  }
}

TEST(DecodeExfatEntrySet, ConvertsUtf16ToUtf8AndReplacesBrokenUnits) {
  struct Case {
    const char* what;
    std::u16string name;
    std::string utf8;
  };
  // Every lone surrogate becomes U+FFFD (EF BF BD), and a valid pair becomes one four-byte
  // sequence.
  const Case cases[] = {
      {"accents and CJK", u"Ünïcødé 文件", "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6"},
      {"surrogate pair", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
      {"lone high surrogate", std::u16string(u"x") + char16_t(0xD800) + u"y", "x\xEF\xBF\xBDy"},
      {"lone low surrogate", std::u16string(u"x") + char16_t(0xDC01), "x\xEF\xBF\xBD"},
      {"high surrogate at the end", std::u16string(u"z") + char16_t(0xDBFF), "z\xEF\xBF\xBD"},
      {"NUL inside the length ends the name", std::u16string(u"ab") + char16_t(0) + u"cd", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExfatFileDesc desc;
    desc.name = c.name;
    desc.firstCluster = 5;
    EXPECT_EQ(Decode(test::ExfatFileSet(desc)).item.name, c.utf8);
  }
}

TEST(DecodeExfatEntrySet, FileAndFolderFields) {
  ExfatFileDesc file;
  file.name = u"report.txt";
  file.firstCluster = 0x12345678;
  file.dataLength = 0x1'0000'2000;
  file.validLength = 0x1000;
  file.contiguous = true;
  file.lastAccessed = 0x5A2B6C33;
  const Decoded d = Decode(test::ExfatFileSet(file));
  EXPECT_EQ(d.count, 3);
  EXPECT_EQ(d.item.kind, item_kind::kFile);
  EXPECT_EQ(d.item.status, item_status::kLive);
  EXPECT_EQ(d.item.name, "report.txt");
  EXPECT_EQ(d.item.start, 0x12345678u);
  // The size is DataLength; the bytes past ValidDataLength read as zeros.
  EXPECT_EQ(d.item.size, 0x1'0000'2000u);
  EXPECT_EQ(d.item.validLength, 0x1000u);
  // The stream's flags: AllocationPossible and NoFatChain.
  EXPECT_EQ(d.item.attributes, 0x03);
  // 0x5A2B6C33 splits into FAT-style date and time fields. The low half 0x6C33 gives 19 two-second
  // units (38 s), minute 33 and hour 13. The high half 0x5A2B gives day 11, month 1 and year field
  // 45, which plus 80 is 125.
  EXPECT_EQ(d.item.second, 38);
  EXPECT_EQ(d.item.minute, 33);
  EXPECT_EQ(d.item.hour, 13);
  EXPECT_EQ(d.item.day, 11);
  EXPECT_EQ(d.item.month, 1);
  EXPECT_EQ(d.item.year, 125);

  ExfatFileDesc folder;
  folder.name = u"Docs";
  folder.folder = true;
  folder.firstCluster = 7;
  folder.dataLength = 4096;
  folder.contiguous = false;
  const Decoded f = Decode(test::ExfatFileSet(folder));
  EXPECT_EQ(f.item.kind, item_kind::kFolder);
  // Without NoFatChain, only the AllocationPossible bit (0x01) remains.
  EXPECT_EQ(f.item.attributes, 0x01);
  EXPECT_EQ(f.item.size, 4096u);
  EXPECT_EQ(f.item.validLength, 4096u);

  // A ValidDataLength above DataLength (damage) is held to the size.
  file.validLength = 0xFFFF'FFFF'FFFF;
  file.dataLength = 50;
  EXPECT_EQ(Decode(test::ExfatFileSet(file)).item.validLength, 50u);
}

TEST(DecodeExfatEntrySet, DeletedSetsKeepTheirNameAndCluster) {
  for (const bool folder : {false, true}) {
    ExfatFileDesc desc;
    desc.name = Repeat(u'q', 31);
    desc.folder = folder;
    desc.deleted = true;
    desc.firstCluster = 0x00ABCDEF;
    desc.dataLength = 8192;
    const Decoded d = Decode(test::ExfatFileSet(desc));
    // 31 characters need 3 name entries, which with the file and stream entries gives 5; deletion
    // does not shorten the set.
    EXPECT_EQ(d.count, 5);
    EXPECT_EQ(d.item.status, folder ? item_status::kDeletedFolder : item_status::kDeletedFile);
    EXPECT_EQ(d.item.name, std::string(31, 'q'));
    EXPECT_EQ(d.item.start, 0x00ABCDEFu);
  }
}

TEST(DecodeExfatEntrySet, FileEntryWithoutStream) {
  // The file entry is followed by name entries rather than a stream. It is decoded alone (count 1)
  // with its time, while the name, start and size stay empty.
  const Bytes bytes = Join({test::ExfatFileEntry(0x85, 0x20, 2, 0x5A2B6C33), test::ExfatNameEntries(0xC1, u"lost")});
  const Decoded d = Decode(bytes);
  EXPECT_EQ(d.count, 1);
  EXPECT_EQ(d.item.kind, item_kind::kFile);
  EXPECT_EQ(d.item.year, 125);
  EXPECT_TRUE(d.item.name.empty());
  EXPECT_EQ(d.item.start, 0u);
  EXPECT_EQ(d.item.size, 0u);
}

// Sets that begin with a secondary entry, and benign entries, hold nothing to list: the walk steps
// over them (kind 0) instead of listing an item without a kind or ending the folder.
TEST(DecodeExfatEntrySet, StepsOverEntriesThatListNothing) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::int64_t count;
  };
  const Bytes file = test::ExfatFileSet({u"next.txt", false, false, 9, 10});
  // Each count is the number of entries stepped over before `file`. Padding with two secondaries
  // covers 3. A benign count of 9 stops at the file, giving 2. A count of 4 with only one entry
  // before the buffer's end gives 2.
  const Case cases[] = {
      {"stream first", Join({test::ExfatStreamEntry(0xC0, 3, 4, 10, 9, 10), test::ExfatNameEntries(0xC1, u"abcd"), file}), 1},
      {"name first", Join({test::ExfatNameEntries(0xC1, u"abcd"), file}), 1},
      {"deleted stream first", Join({test::ExfatStreamEntry(0x40, 3, 4, 10, 9, 10), file}), 1},
      {"volume GUID", Join({test::ExfatBenignEntry(0xA0, 0), file}), 1},
      {"padding", Join({test::ExfatBenignEntry(0xA1, 0), file}), 1},
      {"padding with two vendor entries", Join({test::ExfatBenignEntry(0xA1, 2), test::ExfatEntry(0xE0), test::ExfatEntry(0xE1), file}), 3},
      // A damaged secondary count stops at the first entry that is not a secondary one.
      {"count past the secondaries", Join({test::ExfatBenignEntry(0xA0, 9), test::ExfatEntry(0xE1), file}), 2},
      {"deleted volume GUID", Join({test::ExfatBenignEntry(0x20, 0), file}), 1},
      {"vendor extension", Join({test::ExfatEntry(0xE0), file}), 1},
      {"vendor allocation", Join({test::ExfatEntry(0xE1), file}), 1},
      {"deleted vendor entry", Join({test::ExfatEntry(0x60), file}), 1},
      {"benign entry at the buffer's end", Join({test::ExfatBenignEntry(0xA1, 4), test::ExfatEntry(0xE0)}), 2},
      // Benign types this program does not know are stepped over alike, whatever their number.
      {"unknown benign primary", Join({test::ExfatBenignEntry(0xA5, 0), file}), 1},
      {"last benign primary with its secondaries", Join({test::ExfatBenignEntry(0xBF, 2), test::ExfatEntry(0xE7), test::ExfatEntry(0xFF), file}), 3},
      {"deleted unknown benign primary", Join({test::ExfatBenignEntry(0x3F, 1), test::ExfatEntry(0x6A), file}), 2},
      {"unknown benign secondary", Join({test::ExfatEntry(0xE7), file}), 1},
      {"last benign secondary", Join({test::ExfatEntry(0xFF), file}), 1},
      {"deleted unknown benign secondary", Join({test::ExfatEntry(0x7F), file}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(c.bytes);
    EXPECT_EQ(d.count, c.count);
    EXPECT_EQ(d.item.kind, 0);
    EXPECT_TRUE(d.item.name.empty());
  }
}

TEST(DecodeExfatEntrySet, AStreamAfterANameStartsNothing) {
  // file, stream, name, then a second stream: the set ends before it, and the stray stream is
  // stepped over on its own.
  const Bytes bytes = Join({test::ExfatFileSet({u"a.txt", false, false, 9, 10}), test::ExfatStreamEntry(0xC0, 3, 4, 10, 11, 10),
                            test::ExfatNameEntries(0xC1, u"evil")});
  const Decoded first = Decode(bytes);
  EXPECT_EQ(first.count, 3);
  EXPECT_EQ(first.item.name, "a.txt");
  // 3 * 32 skips the file, stream and name entries of a.txt.
  const Decoded stray = Decode(Bytes(bytes.begin() + 3 * 32, bytes.end()));
  EXPECT_EQ(stray.count, 1);
  EXPECT_EQ(stray.item.kind, 0);
}

TEST(DecodeExfatEntrySet, MetadataEntries) {
  struct Case {
    const char* what;
    Bytes entry;
    const char* name;
    std::uint8_t status;
    std::uint64_t start;
    std::uint64_t size;
  };
  Bytes deletedBitmap = test::ExfatBitmapEntry(2, 512);
  // Clearing the in-use bit (0x80) of the bitmap's type byte marks it deleted, which the decoder
  // reports as status 1.
  deletedBitmap[0] = 0x01;
  const Case cases[] = {
      {"bitmap", test::ExfatBitmapEntry(2, 2048), "Bit Map File", 0, 2, 2048},
      {"deleted bitmap", deletedBitmap, "Bit Map File", 1, 2, 512},
      {"up-case table", test::ExfatUpcaseEntry(3, 5836), "CHAR Map File", 0, 3, 5836},
      {"label", test::ExfatLabelEntry(u"MYDISK"), "Volume", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(Join({c.entry, test::ExfatFileSet({u"x", false, false, 9, 1})}));
    // Each metadata entry is decoded alone under a fixed name; the following file set is not part
    // of it.
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.item.kind, item_kind::kFile);
    EXPECT_EQ(d.item.name, c.name);
    EXPECT_EQ(d.item.status, c.status);
    EXPECT_EQ(d.item.start, c.start);
    EXPECT_EQ(d.item.size, c.size);
  }
}

TEST(DecodeExfatEntrySet, EndsAndForeignTypes) {
  FoundItem item;
  // The end entry and every critical type the decoder does not take, in the 0x80–0x9F and
  // 0xC0–0xDF ranges, return -1. So do a buffer shorter than one entry, an empty buffer and a null
  // item.
  EXPECT_EQ(DecodeExfatEntrySet(test::ExfatEntry(0x00), &item), -1);
  EXPECT_EQ(DecodeExfatEntrySet(test::ExfatEntry(0xC5), &item), -1);  // an unknown critical secondary
  EXPECT_EQ(DecodeExfatEntrySet(test::ExfatEntry(0x86), &item), -1);  // an unknown critical primary
  EXPECT_EQ(DecodeExfatEntrySet(test::ExfatEntry(0x9F), &item), -1);  // the last critical primary
  EXPECT_EQ(DecodeExfatEntrySet(test::ExfatEntry(0xDF), &item), -1);  // the last critical secondary
  EXPECT_EQ(DecodeExfatEntrySet(Bytes(31, 0x85), &item), -1);          // less than one entry
  EXPECT_EQ(DecodeExfatEntrySet(Bytes{}, &item), -1);
  EXPECT_EQ(DecodeExfatEntrySet(test::ExfatEntry(0x85), nullptr), -1);
}

TEST(DecodeExfatEntrySet, NeverReadsPastTheBuffer) {
  ExfatFileDesc desc;
  desc.name = Repeat(u'n', 40);
  desc.firstCluster = 5;
  const Bytes whole = test::ExfatFileSet(desc);  // 5 entries
  for (std::size_t entries = 1; entries <= 5; ++entries) {
    SCOPED_TRACE(entries);
    // An exactly sized heap copy, so a read past the end is caught by the sanitizers.
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(entries * 32));
    const Decoded d = Decode(cut);
    EXPECT_EQ(d.count, static_cast<std::int64_t>(entries));
    // The count always equals the entries present, and the name grows 15 characters per name entry
    // present: 3 entries give 15, 4 give 30, 5 give all 40.
    EXPECT_EQ(d.item.name.size(), entries <= 2 ? 0u : std::min<std::size_t>(40, (entries - 2) * 15));
  }
}

TEST(ValidateExfatEntrySet, AcceptsARootFolderSector) {
  const Bytes sector = Sector(Join({test::ExfatLabelEntry(u"VOL"), test::ExfatBitmapEntry(2, 8), test::ExfatUpcaseEntry(3, 5836),
                                    test::ExfatFileSet({u"a.txt", false, false, 5, 1}),
                                    test::ExfatFileSet({u"folder", true, true, 6, 4096})}));
  // A preceding type of 0 means the sector opens the folder.
  EXPECT_EQ(ValidateExfatEntrySet(sector, 0), 1);
}

TEST(ValidateExfatEntrySet, Grammar) {
  const Bytes file = test::ExfatFileSet({u"a.txt", false, false, 5, 1});
  const Bytes name = test::ExfatNameEntries(0xC1, u"name");
  struct Case {
    const char* what;
    Bytes entries;
    std::uint8_t preceding;
    std::uint8_t valid;
  };
  // 195 characters need 13 name entries, so with the file and stream entries the set fills entries
  // 1–15. The extra file entry is then the 16th and last entry, and its stream may lie in the next
  // sector.
  const Bytes fileAtLast = test::ExfatFileSet({Repeat(u'z', 15 * 13), false, false, 5, 1});  // 15 entries
  // `preceding` is the type byte of the entry before the sector. A name entry may open a sector
  // only after a stream or name entry, live or deleted. A benign count that runs over a primary
  // entry is refused here, although the decoder steps over that same case.
  const Case cases[] = {
      {"begins with the end", Bytes{}, 0, 0},
      {"a stream after a name", Join({file, test::ExfatStreamEntry(0xC0, 3, 1, 1, 5, 1), name}), 0, 0},
      {"zero then something", Join({file, test::ExfatEntry(0), file}), 0, 0},
      {"file without stream", Join({test::ExfatFileEntry(0x85, 0x20, 2), name}), 0, 0},
      {"stream without file", Join({test::ExfatStreamEntry(0xC0, 3, 4, 1, 5, 1), name}), 0, 0},
      {"stream without name", Join({test::ExfatFileEntry(0x85, 0x20, 1), test::ExfatStreamEntry(0xC0, 3, 0, 1, 5, 1), file}), 0, 0},
      {"a foreign type", Join({file, test::ExfatEntry(0xC7)}), 0, 0},
      {"deleted sets", Join({test::ExfatFileSet({u"gone", false, true, 5, 1}), file}), 0, 1},
      {"name first, nothing before", name, 0, 0},
      {"name first after a stream", name, 0xC0, 1},
      {"name first after a deleted stream", name, 0x40, 1},
      {"name first after a name", name, 0xC1, 1},
      {"name first after a deleted name", name, 0x41, 1},
      {"name first after a file entry", name, 0x85, 0},
      {"file after a file entry", file, 0x85, 0},
      {"file after a stream", file, 0xC0, 0},
      {"a file entry as the last entry needs no stream", Join({fileAtLast, test::ExfatFileEntry(0x85, 0x20, 2)}), 0, 1},
      // Benign entries are valid directory content.
      {"volume GUID in the root", Join({test::ExfatLabelEntry(u"V"), test::ExfatBenignEntry(0xA0, 0), file}), 0, 1},
      {"padding between sets", Join({file, test::ExfatBenignEntry(0xA1, 0), file}), 0, 1},
      {"padding with a vendor secondary", Join({test::ExfatBenignEntry(0xA1, 1), test::ExfatEntry(0xE1), file}), 0, 1},
      {"benign count over a primary", Join({test::ExfatBenignEntry(0xA1, 1), file}), 0, 0},
      {"vendor entries after a set", Join({file, test::ExfatEntry(0xE0), test::ExfatEntry(0xE1), file}), 0, 1},
      {"deleted vendor entry after a deleted set", Join({test::ExfatFileSet({u"gone", false, true, 5, 1}), test::ExfatEntry(0x60)}), 0, 1},
      {"vendor entry first, nothing before", Join({test::ExfatEntry(0xE0), file}), 0, 0},
      {"vendor entry first after a name", Join({test::ExfatEntry(0xE0), file}), 0xC1, 1},
      {"a name after a vendor entry", Join({file, test::ExfatEntry(0xE0), name}), 0, 0},
      {"unknown benign primary between sets", Join({file, test::ExfatBenignEntry(0xB3, 1), test::ExfatEntry(0xF0), file}), 0, 1},
      {"unknown benign secondaries after a set", Join({file, test::ExfatEntry(0xE9), test::ExfatEntry(0x7F), file}), 0, 1},
      {"unknown benign secondary first after one", Join({test::ExfatEntry(0xFE), file}), 0xE2, 1},
      {"unknown critical primary", Join({file, test::ExfatEntry(0x9A), file}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ValidateExfatEntrySet(Sector(c.entries), c.preceding), c.valid);
  }
}

TEST(ValidateExfatEntrySet, NeedsSixteenEntries) {
  const Bytes file = test::ExfatFileSet({u"a.txt", false, false, 5, 1});
  Bytes short15 = Sector(file);
  // 15 entries are one short of a sector, so even a valid set is refused.
  short15.resize(15 * 32);
  EXPECT_EQ(ValidateExfatEntrySet(short15, 0), 0);
  EXPECT_EQ(ValidateExfatEntrySet(Bytes{}, 0), 0);
}

}  // namespace
}  // namespace korvane
