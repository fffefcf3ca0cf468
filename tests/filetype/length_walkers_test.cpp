// Table-driven checks of every length walker on hand-built blocks: each branch of each format's
// procedure, the examples the formats are known by, and the boundaries that break parsers (short
// spans, fields just past the read limit, sizes that would wrap or collide with the result codes).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "filetype/length_walkers.h"
#include "tests/filetype/walker_test_support.h"

namespace korvane::filetype {
namespace {

using test::Block;
using test::kAllWalkers;
using test::Walker;

// Not-parsed result. The Protocol test shows that Continue(0), Continue of any length with bit 63
// set, and Final with bit 63 set all collapse to this value, so no length the walkers build can be
// mistaken for it.
constexpr WalkerResult NP = kWalkerNotParsed;
// Stop result. The tables expect it where a format is recognised but no length can be given: an
// unknown RAR block at the start, a Xing tag without a byte count, a Xing tag where no frame
// starts, and a QuickTime atom outside the walked list.
constexpr WalkerResult STOP = kWalkerStop;
// Builds the expected continuation by ORing the continuation bit onto the length directly, without
// Continue's checks. The table rows only use lengths from 1 to below 2^63, the range in which
// Protocol shows Continue keeps its argument.
constexpr WalkerResult C(std::uint64_t n) { return kWalkerContinueBit | n; }
// A final length is the bare number. F(0) is the final zero that several rows expect when a walker
// sees no signature at all, for example PE without MZ, OLE without its marker, or ZIP bytes of any
// other kind.
constexpr WalkerResult F(std::uint64_t n) { return n; }

// One table row: the label printed on failure, the walker under test, the block it reads and the
// result it must give.
struct Case {
  std::string name;
  Walker walker;
  Block block;
  WalkerResult expected;
};

// Names the two sentinel values by comparison first. Any other result is printed either as a
// continuation, with the flag stripped by ContinuationLength, or as a raw final length, so a
// failure shows both sides decoded.
std::string Describe(WalkerResult r) {
  if (r == NP) return "not parsed";
  if (r == STOP) return "stop";
  // The text "continue 0x" plus at most sixteen hex digits and the terminator takes 28 bytes, so
  // 48 leaves room, and snprintf bounds the write in any case.
  char text[48];
  if (IsContinuation(r)) {
    std::snprintf(text, sizeof text, "continue 0x%llx", static_cast<unsigned long long>(ContinuationLength(r)));
  } else {
    std::snprintf(text, sizeof text, "final 0x%llx", static_cast<unsigned long long>(r));
  }
  return text;
}

// Every row runs, even after a failure, because EXPECT_EQ records a mismatch and carries on. Each
// failure message carries the row's name and both results in words.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Each walker gets the block's bytes as a span, so a Truncate on a row shortens exactly what
    // the walker may read.
    const WalkerResult got = c.walker(c.block.Span());
    EXPECT_EQ(got, c.expected) << c.name << ": got " << Describe(got) << ", want " << Describe(c.expected);
  }
}

// ---- builders ------------------------------------------------------------------------------------

constexpr std::uint16_t kExec = 0x0002;
// With this flag set, the rows expect an optional header size of 0xE0; without it, 0xF0. Each
// mismatched pairing gives not-parsed.
constexpr std::uint16_t k32Bit = 0x0100;
// Only the system variant needs this flag; a plain executable given to PeImageLengthSystem is not
// parsed.
constexpr std::uint16_t kSystem = 0x1000;
// The DLL variant needs this flag together with kExec. Without either of them it gives not-parsed.
constexpr std::uint16_t kDll = 0x2000;

// An MZ/PE image header: new header at e, section headers right after the optional header.
Block Pe(std::uint32_t e, std::uint16_t characteristics, std::uint32_t headersSize, std::uint32_t alignment,
         std::vector<std::uint32_t> rawSizes, std::uint16_t optionalSize = 0xE0) {
  // Builds only the fields the walker reads and leaves all other bytes zero.
  Block b;
  // The offset e of the new header is stored at 0x3C, and the four signature bytes are placed
  // there.
  b.Text(0, "MZ").Le32(0x3C, e).Bytes(e, {'P', 'E', 0, 0});
  // Section count at e+6, taken from the number of raw sizes; optional header size at e+0x14;
  // characteristics at e+0x16.
  b.Le16(e + 0x06, rawSizes.size()).Le16(e + 0x14, optionalSize).Le16(e + 0x16, characteristics);
  // File alignment and headers size are written at e+0x3C and e+0x54, both inside the optional
  // header that begins at e+0x18.
  b.Le32(e + 0x3C, alignment).Le32(e + 0x54, headersSize);
  // The section table follows the 0x18 bytes of signature and file header plus the optional
  // header. With e = 0x80 and 0xE0 this gives 0x178, the start used by
  // SectionTableStopsAtReadLimit.
  std::size_t header = e + 0x18 + optionalSize;
  for (std::uint32_t raw : rawSizes) {
    // Each 40-byte section header holds its raw data size at offset 0x10. No other section field
    // is filled.
    b.Le32(header + 0x10, raw);
    header += 40;
  }
  return b;
}

// The standard executable of the examples: two sections 0x200 and 0x400, alignment 0x200.
Block StandardExe(std::uint16_t characteristics = kExec | k32Bit, std::uint32_t headersSize = 0x400) {
  // Worked example of the two-sections row: headers 0x400 plus sections 0x200 and 0x400, each
  // already a multiple of the 0x200 alignment, gives 0xA00.
  return Pe(0x80, characteristics, headersSize, 0x200, {0x200, 0x400});
}

// The eight bytes every Ole block starts with. The "no compound signature" row shows that without
// them the OLE walkers do not parse.
const std::initializer_list<std::uint8_t> kOleSig = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// An OLE header with the directory / DIFAT fields and the sub-type marker of the first sector.
Block Ole(std::uint32_t directory, std::uint32_t miniFat, std::uint32_t difat0, std::uint32_t difat1,
          std::initializer_list<std::uint8_t> marker) {
  // Directory start at 0x30, mini FAT start at 0x3C, and the first two DIFAT entries at 0x4C and
  // 0x50. The "directory not after the FAT" row shows the directory sector must be the one after
  // the first FAT sector (9 then 10 parses, 9 then 11 does not).
  Block b;
  b.Bytes(0, kOleSig).Le32(0x30, directory).Le32(0x3C, miniFat).Le32(0x4C, difat0).Le32(0x50, difat1);
  // The sub-type marker sits at 0x200, the first byte after the 512-byte header, where each OLE
  // variant looks for its own marker.
  b.Bytes(0x200, marker);
  return b;
}

// Marker bytes OleDocLength looks for at 0x200. Used under the xls walker, they give not-parsed.
const std::initializer_list<std::uint8_t> kDocMarker = {0xEC, 0xA5, 0xC1, 0x00};
// Marker bytes OleXlsLength looks for at 0x200. Under the doc walker they give a final zero
// instead.
const std::initializer_list<std::uint8_t> kXlsMarker = {0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00};

// A frame header followed by a Xing tag at `tagAt` with the given flags and fields.
Block XingFrame(std::size_t frame, std::size_t tagAt, std::uint32_t flags, std::uint32_t frames, std::uint32_t bytes,
                std::initializer_list<std::uint8_t> header = {0xFF, 0xFB, 0x90, 0x00}) {
  // The frame header goes at `frame`, the tag name at frame+tagAt, and the flag word, big-endian,
  // right after the name.
  Block b;
  b.Bytes(frame, header).Text(frame + tagAt, "Xing").Be32(frame + tagAt + 4, flags);
  // Fields follow the flags in order and only when their bit is set. The frame count comes first
  // with bit 0 and the byte count next with bit 1, so with flags 2 the byte count takes the first
  // field place.
  std::size_t field = frame + tagAt + 8;
  if (flags & 1) {
    b.Be32(field, frames);
    field += 4;
  }
  if (flags & 2) b.Be32(field, bytes);
  return b;
}

// 'ID3' v2.4 header whose 28-bit size is `size`, bytes 6-9 seven bits each.
Block Id3(std::uint32_t size) {
  // Version bytes 4, 0, 0 sit at 3 to 5. The size is then split into four 7-bit groups at bytes 6
  // to 9, high group first, so no byte has its top bit set. Example: the bytes 0, 0, 2, 1 give
  // 2×128 + 1 = 0x101, and with the 10-byte header the walker's continuation is 0x10B.
  Block b;
  b.Text(0, "ID3").Bytes(3, {4, 0, 0});
  b.Bytes(6, {static_cast<std::uint8_t>((size >> 21) & 0x7F), static_cast<std::uint8_t>((size >> 14) & 0x7F),
              static_cast<std::uint8_t>((size >> 7) & 0x7F), static_cast<std::uint8_t>(size & 0x7F)});
  return b;
}

// Seven bytes long, so RarBlock(7, ...) puts the block directly after the marker.
const std::initializer_list<std::uint8_t> kRarMarker = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};

// With p = 0 no marker is written and the block itself starts the span. With any other p, the
// marker precedes it.
Block RarBlock(std::size_t p, std::uint8_t type, std::uint16_t flags, std::uint16_t headerSize) {
  Block b;
  if (p != 0) b.Bytes(0, kRarMarker);
  // Block layout: a 2-byte CRC placeholder (its value is not checked in these rows), the type byte
  // at p+2, the flags at p+3 and the header size at p+5. Example: marker plus archive header of 13
  // gives the continuation 7 + 13 = 20, so the marker's length is counted.
  b.Le16(p, 0x1234).Bytes(p + 2, {type}).Le16(p + 3, flags).Le16(p + 5, headerSize);
  return b;
}

// The 16-byte object ID AsfLength searches for among the header's child objects.
const std::initializer_list<std::uint8_t> kAsfFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                                 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// Builds a header object ID at 0 and the object count at 0x18. The rows place the first child
// object at 30 and its 64-bit size at +0x10.
Block AsfHeader(std::uint32_t count) {
  Block b;
  // Header object ID bytes; the rows show that objects are counted from byte 30 after them.
  b.Bytes(0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
  b.Le32(0x18, count);
  return b;
}

// Eight signature bytes. A chunk read after them is counted from byte 8, so the signature plus
// IHDR of 13 gives 8 + 4 + 4 + 13 + 4 = 33.
const std::initializer_list<std::uint8_t> kPngSig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The walker compares IEND's CRC with these exact bytes; one changed byte gives not-parsed.
const std::initializer_list<std::uint8_t> kIendCrc = {0xAE, 0x42, 0x60, 0x82};

// ---- the tables ----------------------------------------------------------------------------------

TEST(BmpLengthTest, Table) {
  // "BM", the file size at 2, the reserved word at 6, and the header size at 0x0E. The rows accept
  // header sizes 40, 108 and 124 and file sizes up to 0x1400000, and they reject anything with a
  // nonzero reserved word.
  auto bmp = [](std::uint32_t size, std::uint32_t header, std::uint32_t reserved = 0) {
    return Block().Text(0, "BM").Le32(2, size).Le32(6, reserved).Le32(0x0E, header);
  };
  // The empty span and the span cut at 0x10 both give not-parsed rather than a read past the end.
  RunCases({
      {"windows bitmap", BmpLength, bmp(0x1236, 40), F(0x1236)},
      {"at the 20 MiB limit", BmpLength, bmp(0x1400000, 40), F(0x1400000)},
      {"one above the limit", BmpLength, bmp(0x1400001, 40), NP},
      {"OS/2 header size 12", BmpLength, bmp(0x1236, 12), NP},
      {"version 4 header size 108", BmpLength, bmp(0x1236, 108), F(0x1236)},
      {"version 5 header size 124", BmpLength, bmp(0x1236, 124), F(0x1236)},
      {"header size 64 (OS/2 2.x)", BmpLength, bmp(0x1236, 64), NP},
      {"reserved word set", BmpLength, bmp(0x1236, 40, 0x10000), NP},
      {"header size past the span", BmpLength, bmp(0x1236, 40).Truncate(0x10), NP},
      {"empty span", BmpLength, Block(0), NP},
  });
}

// Worked rounding: headers 0x300 with alignment 0x180 stay 0x300 (twice 0x180), and a raw size of
// 0x100 rounds up to 0x180, so the odd-alignment row expects 0x480.
TEST(PeImageLengthTest, Table) {
  // For the largest raw sizes, 0xFFFFFFFF rounds up to 0x100000000. The sum 0x400 + 2 ×
  // 0x100000000 then needs 64-bit arithmetic, and only the unbounded variant passes the 1 GiB cap.
  RunCases({
      {"two sections", PeImageLength, StandardExe(), F(0xA00)},
      {"headers size 0x401", PeImageLength, StandardExe(kExec | k32Bit, 0x401), NP},
      {"new header at 0x400", PeImageLength, Block().Text(0, "MZ").Le32(0x3C, 0x400), F(0)},
      {"new header at 1000", PeImageLength, Block().Text(0, "MZ").Le32(0x3C, 1000), NP},
      {"no MZ", PeImageLength, Block().Text(0, "ZM"), F(0)},
      {"MZ in a 2-byte span", PeImageLength, Block().Text(0, "MZ").Truncate(2), F(0)},
      {"no PE signature", PeImageLength, Block().Text(0, "MZ").Le32(0x3C, 0x80).Text(0x80, "NE"), NP},
      {"DLL variant without the DLL flag", PeImageLengthDll, StandardExe(), NP},
      {"DLL variant with DLL and exec flags", PeImageLengthDll, StandardExe(kDll | kExec | k32Bit), F(0xA00)},
      {"DLL variant without exec flag", PeImageLengthDll, StandardExe(kDll | k32Bit), NP},
      {"system variant", PeImageLengthSystem, StandardExe(kSystem | kExec | k32Bit), F(0xA00)},
      {"system variant of a plain exe", PeImageLengthSystem, StandardExe(), NP},
      {"exec variant without exec flag", PeImageLengthExec, StandardExe(k32Bit), NP},
      {"any-flags variant without exec flag", PeImageLength, StandardExe(k32Bit), F(0xA00)},
      {"64-bit optional header", PeImageLength, Pe(0x80, kExec, 0x400, 0x200, {0x200, 0x400}, 0xF0), F(0xA00)},
      {"32-bit flag with 64-bit header size", PeImageLength, Pe(0x80, kExec | k32Bit, 0x400, 0x200, {0x200}, 0xF0), NP},
      {"64-bit header size 0xE0", PeImageLength, Pe(0x80, kExec, 0x400, 0x200, {0x200}, 0xE0), NP},
      {"32-bit optional header at 0x320", PeImageLength, Pe(0x308, kExec | k32Bit, 0x400, 0x200, {}), F(0x400)},
      {"32-bit optional header at 0x328", PeImageLength, Pe(0x310, kExec | k32Bit, 0x400, 0x200, {}), NP},
      {"64-bit optional header at 0x318", PeImageLength, Pe(0x300, kExec, 0x400, 0x200, {}, 0xF0), NP},
      {"alignment 0", PeImageLength, Pe(0x80, kExec | k32Bit, 0x400, 0, {0x200}), NP},
      {"odd alignment rounds up", PeImageLength, Pe(0x80, kExec | k32Bit, 0x300, 0x180, {0x100}), F(0x300 + 0x180)},
      // Headers of 0x200 hold three 40-byte section headers after the optional header at 0x98
      // (ending at 0x178, 0x1A0, 0x1C8, 0x1F0); the fourth and fifth lie past the headers.
      {"sections past the headers are not counted", PeImageLength,
       Pe(0x80, kExec | k32Bit, 0x200, 0x200, {0x200, 0x200, 0x200, 0x200, 0x200}), F(0x200 + 3 * 0x200)},
      {"above 1 GiB", PeImageLength, Pe(0x80, kExec | k32Bit, 0x400, 0x200, {0x40000000}), NP},
      {"above 1 GiB unbounded", PeImageLengthUnbounded, Pe(0x80, kExec | k32Bit, 0x400, 0x200, {0x40000000}),
       F(0x40000400)},
      {"exactly 1 GiB", PeImageLength, Pe(0x80, kExec | k32Bit, 0x400, 0x200, {0x40000000 - 0x400}), F(0x40000000)},
      {"largest raw sizes, unbounded", PeImageLengthUnbounded,
       Pe(0x80, kExec | k32Bit, 0x400, 0x200, {0xFFFFFFFF, 0xFFFFFFFF}), F(0x400 + 2 * 0x100000000ULL)},
  });
}

// The section loop stops at the 1024-byte read limit: a wide file alignment rounds the headers
// beyond it, and a section count that runs the table past byte 1024 cannot be measured. Bytes past
// the limit must not change the answer (here a span of exactly 1024 bytes, so reading further would
// also be caught by the address sanitizer).
TEST(PeImageLengthTest, SectionTableStopsAtReadLimit) {
  // Thirty 40-byte entries from 0x178 end at 0x178 + 1200 = 0x628, well past 1024.
  std::vector<std::uint32_t> raws(30, 0x200);  // table from 0x178 to 0x628
  // A 0x10000 alignment rounds the 0x400 headers far beyond the window. The sections are left out
  // of Pe, and the count is set below.
  Block wide = Pe(0x80, kExec | k32Bit, 0x400, 0x10000, {});
  // 0x86 is e + 6 for e = 0x80, the section count field.
  wide.Le16(0x86, raws.size());
  for (std::size_t i = 0; i < raws.size(); ++i) {
    const std::size_t at = 0x178 + 40 * i + 0x10;
    // Only raw-size fields whose four bytes end by 1024 are written, so nothing is set past the
    // window that will be cut off below.
    if (at + 4 <= 1024) wide.Le32(at, raws[i]);
  }
  // An exact 1024-byte span, so any read beyond the window runs off the heap buffer.
  wide.Truncate(1024);
  EXPECT_EQ(PeImageLength(wide.Span()), NP);
  Block longer = wide;
  // Nonzero bytes past the limit would turn the unwritten section entries into real sizes if they
  // were read. The answer must stay not-parsed.
  longer.Fill(1024, 2048, 0x01);
  EXPECT_EQ(PeImageLength(longer.Span()), NP);
}

TEST(AniLengthTest, Table) {
  // Total length is the size field plus the 8 bytes of "RIFF" and the field itself: 0x100 gives
  // 0x108. The cap is 64 MiB total, so 0x4000000 − 8 passes and − 7 does not. A size field of
  // 0xFFFFFFFF is refused rather than wrapping to a small total.
  auto ani = [](std::uint32_t size, std::string_view form) {
    return Block().Text(0, "RIFF").Le32(4, size).Text(8, form);
  };
  RunCases({
      {"size 0x100", AniLength, ani(0x100, "ACON"), F(0x108)},
      {"at 64 MiB", AniLength, ani(0x4000000 - 8, "ACON"), F(0x4000000)},
      {"above 64 MiB", AniLength, ani(0x4000000 - 7, "ACON"), NP},
      {"largest size field", AniLength, ani(0xFFFFFFFF, "ACON"), NP},
      {"wave form", AniLength, ani(0x100, "WAVE"), NP},
      {"no RIFF", AniLength, Block().Text(0, "RIFX").Le32(4, 0x100).Text(8, "ACON"), NP},
      {"short span", AniLength, ani(0x100, "ACON").Truncate(10), NP},
  });
}

// A missing doc or ppt marker gives a final zero, but a missing xls marker gives not-parsed.
// Distinct outcomes the walkers keep apart.
TEST(OleLengthTest, Table) {
  // The size caps also give a final zero, not not-parsed, for doc and xls. The doc marker cut by a
  // 0x202-byte span gives a final zero too.
  RunCases({
      {"doc, one FAT sector", OleDocLength, Ole(10, 0, 9, 0xFFFFFFFF, kDocMarker), F(7680)},
      {"doc, directory not after the FAT", OleDocLength, Ole(11, 0, 9, 0xFFFFFFFF, kDocMarker), NP},
      {"doc without its marker", OleDocLength, Ole(10, 0, 9, 0xFFFFFFFF, kXlsMarker), F(0)},
      {"doc, several FAT sectors", OleDocLength, Ole(10, 7, 9, 30, kDocMarker), F((7 + 0x14) * 512)},
      {"doc, no mini FAT (end of chain)", OleDocLength, Ole(10, 0xFFFFFFFE, 9, 30, kDocMarker), F(0x14 * 512)},
      {"doc, no mini FAT (free)", OleDocLength, Ole(10, 0xFFFFFFFF, 9, 30, kDocMarker), F(0x14 * 512)},
      {"doc above the cap", OleDocLength, Ole(0x780000, 0, 0x77FFFF, 0xFFFFFFFF, kDocMarker), F(0)},
      // Compared in 64 bits: a FAT sector number of all ones has no successor that wraps to 0.
      {"doc, FAT sector all ones", OleDocLength, Ole(0, 0, 0xFFFFFFFF, 0xFFFFFFFF, kDocMarker), NP},
      {"no compound signature", OleDocLength, Block().Bytes(0x200, kDocMarker), NP},
      {"xls BIFF8 workbook", OleXlsLength, Ole(9, 0, 8, 0xFFFFFFFF, kXlsMarker), F(10 * 512)},
      {"xls, several FAT sectors", OleXlsLength, Ole(9, 4, 8, 12, kXlsMarker), F(7 * 512)},
      {"xls without its marker", OleXlsLength, Ole(9, 0, 8, 0xFFFFFFFF, kDocMarker), NP},
      {"xls BOF of another BIFF version", OleXlsLength,
       Ole(9, 0, 8, 0xFFFFFFFF, {0x09, 0x08, 0x10, 0x00, 0x00, 0x05, 0x05, 0x00}), NP},
      {"xls, FD marker with 20 00 00 00", OleXlsLength,
       Ole(9, 0, 8, 0xFFFFFFFF, {0xFD, 0xFF, 0xFF, 0xFF, 0x20, 0x00, 0x00, 0x00}), F(10 * 512)},
      {"xls, FD marker with 1F 02", OleXlsLength, Ole(9, 0, 8, 0xFFFFFFFF, {0xFD, 0xFF, 0xFF, 0xFF, 0x1F, 0x02}),
       F(10 * 512)},
      {"xls, FD marker with 29 00", OleXlsLength, Ole(9, 0, 8, 0xFFFFFFFF, {0xFD, 0xFF, 0xFF, 0xFF, 0x29, 0x00}),
       F(10 * 512)},
      {"xls, FD marker with 1F 01", OleXlsLength, Ole(9, 0, 8, 0xFFFFFFFF, {0xFD, 0xFF, 0xFF, 0xFF, 0x1F, 0x01}),
       NP},
      {"xls, FD marker with 0E 00 (a presentation)", OleXlsLength,
       Ole(9, 0, 8, 0xFFFFFFFF, {0xFD, 0xFF, 0xFF, 0xFF, 0x0E, 0x00}), NP},
      {"xls above the cap", OleXlsLength, Ole(0x200000, 0, 0x1FFFFF, 0xFFFFFFFF, kXlsMarker), F(0)},
      {"ppt 00 6E 1E F0", OlePptLength, Ole(5, 0, 4, 0xFFFFFFFF, {0x00, 0x6E, 0x1E, 0xF0}), F(8 * 512)},
      {"ppt 0F 00 E8 03", OlePptLength, Ole(5, 0, 4, 0xFFFFFFFF, {0x0F, 0x00, 0xE8, 0x03}), F(8 * 512)},
      {"ppt A0 46 1D F0", OlePptLength, Ole(5, 2, 4, 9, {0xA0, 0x46, 0x1D, 0xF0}), F(8 * 512)},
      {"ppt without its marker", OlePptLength, Ole(5, 0, 4, 0xFFFFFFFF, kDocMarker), F(0)},
      {"doc marker past a short span", OleDocLength, Ole(10, 0, 9, 0xFFFFFFFF, kDocMarker).Truncate(0x202), F(0)},
  });
}

// Worked header: flags 0x87 at byte 10 name a global table of 3 × 2^(7+1) = 768 bytes. The image
// descriptor ',' then sits at 13 + 768, and the image takes 11 bytes up to its first data, so the
// continuation is 13 + 768 + 11 = 792.
TEST(GifBlockLengthTest, Table) {
  // Extensions count 3 bytes plus their first block size. A data sub-block counts its size byte
  // plus its size (0x05 gives 6), a terminator counts 1, and a ';' trailer after either ends the
  // walk with a final length.
  RunCases({
      {"GIF89a, 256-colour table, image", GifBlockLength,
       Block().Text(0, "GIF89a").Bytes(10, {0x87}).Text(13 + 768, ","), C(792)},
      {"GIF87a, no table, image", GifBlockLength, Block().Text(0, "GIF87a").Text(13, ","), C(24)},
      {"local colour table of 4", GifBlockLength,
       Block().Text(0, "GIF89a").Text(13, ",").Bytes(13 + 9, {0x81}), C(13 + 11 + 12)},
      {"graphic control extension", GifBlockLength, Block().Text(0, "GIF89a").Bytes(13, {'!', 0xF9, 0x04}),
       C(13 + 3 + 4)},
      {"application extension", GifBlockLength, Block().Text(0, "GIF89a").Bytes(13, {'!', 0xFF, 0x0B}),
       C(13 + 3 + 11)},
      {"comment and plain-text labels", GifBlockLength, Block().Bytes(0, {0x00, '!', 0xFE, 0x05}), C(1 + 3 + 5)},
      {"plain text label 01", GifBlockLength, Block().Bytes(0, {0x00, '!', 0x01, 0x0C}), C(1 + 3 + 12)},
      {"unknown extension label", GifBlockLength, Block().Text(0, "GIF89a").Bytes(13, {'!', 0x99, 0x04}), NP},
      {"header then trailer", GifBlockLength, Block().Text(0, "GIF89a").Text(13, ";"), F(14)},
      {"header then garbage", GifBlockLength, Block().Text(0, "GIF89a").Text(13, "x"), NP},
      {"data sub-block", GifBlockLength, Block().Bytes(0, {0x05}), C(6)},
      {"largest data sub-block", GifBlockLength, Block().Bytes(0, {0xFF}), C(256)},
      {"terminator then trailer", GifBlockLength, Block().Bytes(0, {0x00, ';'}), F(2)},
      {"terminator then image", GifBlockLength, Block().Bytes(0, {0x00, ','}), C(12)},
      {"terminator then garbage", GifBlockLength, Block().Bytes(0, {0x00, 'x'}), NP},
      {"terminator at the span end", GifBlockLength, Block().Bytes(0, {0x00}).Truncate(1), NP},
      {"colour table runs past a short span", GifBlockLength,
       Block().Text(0, "GIF89a").Bytes(10, {0x87}).Truncate(100), NP},
      {"empty span", GifBlockLength, Block(0), NP},
  });
}

TEST(JpegSegmentLengthTest, Table) {
  // Entropy bytes holding a stuffed FF 00, a restart marker FF D3 and the run FF FF 00. The first
  // real marker, FF C4, is at 40, where the continuation must end.
  Block entropy;
  entropy.Bytes(0, {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0x00}).Bytes(40, {0xFF, 0xC4});
  Block entropyToEnd;
  // 1023 bytes without a marker and a lone FF at the last byte. The continuation stops before that
  // FF, since its second byte is not in the window.
  entropyToEnd.Fill(0, 1024, 0x5A).Bytes(1023, {0xFF});
  Block markerPastLimit;
  // The only marker lies at 1500, past the 1024-byte limit. The walk then continues exactly 1024
  // bytes.
  markerPastLimit.Fill(0, 2048, 0x5A).Bytes(1500, {0xFF, 0xD9});
  // Segment lengths count the two length bytes but not the marker. APP0 of 0x10 gives 2 + 0x10 =
  // 0x12, and the largest field 0xFFFF gives 0x10001. A length below 2 is not parsed.
  RunCases({
      {"start of image", JpegSegmentLength, Block().Bytes(0, {0xFF, 0xD8, 0xFF, 0xE0}), C(2)},
      {"APP0 of 16", JpegSegmentLength, Block().Bytes(0, {0xFF, 0xE0, 0x00, 0x10}), C(0x12)},
      {"end of image", JpegSegmentLength, Block().Bytes(0, {0xFF, 0xD9}), F(2)},
      {"start of scan segment", JpegSegmentLength, Block().Bytes(0, {0xFF, 0xDA, 0x00, 0x0C}), C(0x0E)},
      {"largest segment", JpegSegmentLength, Block().Bytes(0, {0xFF, 0xFE, 0xFF, 0xFF}), C(0x10001)},
      {"reserved marker 01", JpegSegmentLength, Block().Bytes(0, {0xFF, 0x01, 0x00, 0x10}), NP},
      {"marker BF", JpegSegmentLength, Block().Bytes(0, {0xFF, 0xBF, 0x00, 0x10}), NP},
      {"segment length 1", JpegSegmentLength, Block().Bytes(0, {0xFF, 0xC4, 0x00, 0x01}), NP},
      {"segment length past a short span", JpegSegmentLength, Block().Bytes(0, {0xFF, 0xC4, 0x00}).Truncate(3), NP},
      {"one byte", JpegSegmentLength, Block().Bytes(0, {0xFF}).Truncate(1), NP},
      // Entropy-coded data after a start of scan: stuffed bytes, restart markers and fill bytes
      // are data; the walk goes on at the next real marker.
      {"entropy data up to the next marker", JpegSegmentLength, entropy, C(40)},
      {"stuffed FF 00 at the walk position", JpegSegmentLength, Block().Bytes(0, {0xFF, 0x00, 0x11, 0xFF, 0xD9}),
       C(3)},
      {"restart marker at the walk position", JpegSegmentLength, Block().Bytes(0, {0xFF, 0xD0, 0x11, 0xFF, 0xD9}),
       C(3)},
      {"fill bytes before end of image", JpegSegmentLength, Block().Bytes(0, {0xFF, 0xFF, 0xFF, 0xD9}), C(2)},
      {"zeros up to end of image", JpegSegmentLength, Block().Bytes(100, {0xFF, 0xD9}), C(100)},
      {"no marker in the window keeps the last FF", JpegSegmentLength, entropyToEnd, C(1023)},
      {"no marker in the read limit", JpegSegmentLength, markerPastLimit, C(1024)},
      {"no marker in a short span", JpegSegmentLength, Block().Fill(0, 10, 0x33).Truncate(10), C(10)},
  });
}

TEST(MpegAudioLengthTest, Table) {
  // A tag of 0x81 followed by a frame with no Xing tag. The walk continues to the frame at 10 +
  // 0x81.
  Block id3NoXing = Id3(0x81);
  id3NoXing.Bytes(10 + 0x81, {0xFF, 0xFB, 0x90, 0x00});
  // A Xing tag after an ID3v2 tag, at each of its three places, with and without the frame count:
  // the fields are read where the tag stands.
  auto id3Xing = [](std::size_t tagAt, std::uint32_t flags, std::uint32_t bytes) {
    // The frame goes at 42 = 10 + 0x20, so the ID3 header copied over the first ten bytes points
    // exactly at it. The final length is 42 plus the Xing byte count.
    Block b = XingFrame(10 + 0x20, tagAt, flags, 77, bytes);
    Block head = Id3(0x20);
    // Only the ten header bytes are copied, so the frame and tag laid down by XingFrame stay in
    // place.
    for (std::size_t i = 0; i < 10; ++i) b.Bytes(i, {head.Data()[i]});
    return b;
  };
  Block xingNotAtFrame = id3Xing(36, 3, 5000);
  // Zeroing the frame's first byte breaks its sync, so the Xing tag no longer stands at a frame,
  // and the rows expect a stop.
  xingNotAtFrame.Bytes(10 + 0x20, {0x00});
  // A frame at 1000 puts its Xing tag at 1036, past the read limit. The walker can only continue
  // to the frame.
  Block xingPastLimit = XingFrame(1000, 36, 3, 77, 5000);
  {
    // The tag size 990 plus the 10-byte header reaches the frame at 1000.
    Block head = Id3(990);
    for (std::size_t i = 0; i < 10; ++i) xingPastLimit.Bytes(i, {head.Data()[i]});
  }
  RunCases({
      {"ID3v1 tag", MpegAudioLength, Block().Text(0, "TAG"), F(128)},
      {"ID3v2 without Xing", MpegAudioLength, Block().Text(0, "ID3").Bytes(3, {4, 0, 0, 0, 0, 2, 1}), C(0x10B)},
      {"ID3v2 then frame without Xing", MpegAudioLength, id3NoXing, C(10 + 0x81)},
      {"ID3v2, Xing at 36 with frames and bytes", MpegAudioLength, id3Xing(36, 3, 5000), F(42 + 5000)},
      {"ID3v2, Xing at 21 with frames and bytes", MpegAudioLength, id3Xing(21, 3, 5000), F(42 + 5000)},
      {"ID3v2, Xing at 13 with frames and bytes", MpegAudioLength, id3Xing(13, 3, 5000), F(42 + 5000)},
      {"ID3v2, Xing with bytes only", MpegAudioLength, id3Xing(36, 2, 6000), F(42 + 6000)},
      {"ID3v2, Xing at 21 with bytes only", MpegAudioLength, id3Xing(21, 0x0F & ~1u, 6000), F(42 + 6000)},
      {"ID3v2, Xing without a byte count", MpegAudioLength, id3Xing(36, 1, 0), STOP},
      {"ID3v2, Xing where no frame starts", MpegAudioLength, xingNotAtFrame, STOP},
      {"ID3v2, frame past the read limit", MpegAudioLength, xingPastLimit, C(1000)},
      {"ID3v2 header cut short", MpegAudioLength, Block().Text(0, "ID3").Truncate(8), NP},
      {"MPEG-1 Layer III 128k 44.1k", MpegAudioLength, Block().Bytes(0, {0xFF, 0xFB, 0x90, 0x00}), C(417)},
      {"the same with padding", MpegAudioLength, Block().Bytes(0, {0xFF, 0xFB, 0x92, 0x00}), C(418)},
      {"MPEG-1 Layer III 320k 32k", MpegAudioLength, Block().Bytes(0, {0xFF, 0xFB, 0xE8, 0x00}), C(1440)},
      {"MPEG-1 Layer II 192k 48k", MpegAudioLength, Block().Bytes(0, {0xFF, 0xFD, 0xA4, 0x00}), C(576)},
      {"MPEG-1 Layer I 32k 32k", MpegAudioLength, Block().Bytes(0, {0xFF, 0xFF, 0x18, 0x00}), C(48)},
      {"MPEG-1 Layer I 448k 44.1k padded", MpegAudioLength, Block().Bytes(0, {0xFF, 0xFF, 0xE2, 0x00}),
       C((12 * 448000 / 44100 + 1) * 4)},
      {"MPEG-2 Layer III 32k 22.05k", MpegAudioLength, Block().Bytes(0, {0xFF, 0xF3, 0x40, 0x00}), C(104)},
      {"MPEG-2 Layer II 160k 24k", MpegAudioLength, Block().Bytes(0, {0xFF, 0xF5, 0xE4, 0x00}), C(960)},
      {"MPEG-2 Layer I 256k 16k", MpegAudioLength, Block().Bytes(0, {0xFF, 0xF7, 0xE8, 0x00}), C(768)},
      {"MPEG-2.5 Layer III 8k 11.025k", MpegAudioLength, Block().Bytes(0, {0xFF, 0xE3, 0x10, 0x00}), C(52)},
      {"MPEG-2.5 Layer III 8k 8k", MpegAudioLength, Block().Bytes(0, {0xFF, 0xE3, 0x18, 0x00}), C(72)},
      {"reserved version", MpegAudioLength, Block().Bytes(0, {0xFF, 0xEB, 0x90, 0x00}), NP},
      {"reserved layer", MpegAudioLength, Block().Bytes(0, {0xFF, 0xF9, 0x90, 0x00}), NP},
      {"reserved sample rate", MpegAudioLength, Block().Bytes(0, {0xFF, 0xFB, 0x9C, 0x00}), NP},
      {"bitrate index 15", MpegAudioLength, Block().Bytes(0, {0xFF, 0xFB, 0xF0, 0x00}), NP},
      {"no frame sync", MpegAudioLength, Block().Bytes(0, {0xFF, 0x1B, 0x90, 0x00}), NP},
      {"free format with Xing byte count", MpegAudioLength,
       XingFrame(0, 36, 3, 77, 0x1234, {0xFF, 0xFB, 0x00, 0x00}), F(0x1234)},
      {"free format, Xing at 21, bytes only", MpegAudioLength,
       XingFrame(0, 21, 2, 0, 0x4321, {0xFF, 0xFB, 0x00, 0x00}), F(0x4321)},
      {"free format, Xing without byte count", MpegAudioLength,
       XingFrame(0, 13, 1, 77, 0, {0xFF, 0xFB, 0x00, 0x00}), STOP},
      {"free format without Xing", MpegAudioLength, Block().Bytes(0, {0xFF, 0xFB, 0x00, 0x00}), NP},
      {"frame header cut short", MpegAudioLength, Block().Bytes(0, {0xFF, 0xFB, 0x90}).Truncate(3), NP},
      {"anything else", MpegAudioLength, Block().Text(0, "RIFF"), NP},
  });
}

TEST(RarBlockLengthTest, Table) {
  // Packed size 1000 at offset 7 of a type 0x74 block with flags 0x8000 gives the header 0x30 plus
  // 1000.
  Block file = RarBlock(0, 0x74, 0x8000, 0x30);
  file.Le32(7, 1000);
  // Flags 0x8100 on a type 0x74 block make the dword at 0x20 count as the high half of the packed
  // size: 1 adds 2^32.
  Block large = RarBlock(0, 0x74, 0x8100, 0x30);
  large.Le32(7, 1000).Le32(0x20, 1);
  // A high half of 0x80000000 makes the block length at least 2^63, which cannot be a
  // continuation, so it is not parsed.
  Block huge = RarBlock(0, 0x74, 0x8100, 0x30);
  huge.Le32(7, 1000).Le32(0x20, 0x80000000);
  // At p = 7 every size field is all ones. The sum passes 2^63 and is refused rather than wrapped.
  Block largest = RarBlock(7, 0x74, 0x8100, 0xFFFF);
  largest.Le32(14, 0xFFFFFFFF).Le32(7 + 0x20, 0xFFFFFFFF);
  // The same high half on a type 0x75 block is ignored, so only 0x30 + 1000 counts.
  Block largeFlagOnOtherType = RarBlock(0, 0x75, 0x8100, 0x30);
  largeFlagOnOtherType.Le32(7, 1000).Le32(0x20, 1);
  // The end block must match all seven bytes to give a final 7, or 14 after the marker. A marker
  // followed by an unknown block continues only over the marker's 7 bytes, while an unknown block
  // at the start is a stop.
  RunCases({
      {"marker then archive header of 13", RarBlockLength, RarBlock(7, 0x73, 0, 13), C(20)},
      {"end of archive", RarBlockLength, Block().Bytes(0, {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00}), F(7)},
      {"marker then end of archive", RarBlockLength,
       Block().Bytes(0, kRarMarker).Bytes(7, {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00}), F(14)},
      {"end block with another CRC", RarBlockLength, Block().Bytes(0, {0xC5, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00}), NP},
      {"end block with other flags", RarBlockLength, Block().Bytes(0, {0xC4, 0x3D, 0x7B, 0x01, 0x40, 0x07, 0x00}), NP},
      {"end block of size 8", RarBlockLength, Block().Bytes(0, {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x08, 0x00}), NP},
      {"file with packed data", RarBlockLength, file, C(0x30 + 1000)},
      {"large file", RarBlockLength, large, C(0x30 + 1000 + 0x100000000ULL)},
      {"large flag counts only for files", RarBlockLength, largeFlagOnOtherType, C(0x30 + 1000)},
      // A block length of 2^63 or more cannot be a continuation.
      {"large file of 2^63", RarBlockLength, huge, NP},
      {"largest large file", RarBlockLength, largest, NP},
      {"comment block", RarBlockLength, RarBlock(0, 0x75, 0, 0x20), C(0x20)},
      {"old authenticity block", RarBlockLength, RarBlock(0, 0x76, 0, 0x20), C(0x20)},
      {"sub block", RarBlockLength, RarBlock(0, 0x77, 0, 0x20), C(0x20)},
      {"header size 0", RarBlockLength, RarBlock(0, 0x73, 0, 0), NP},
      {"header size 6", RarBlockLength, RarBlock(0, 0x73, 0, 6), NP},
      {"unknown block", RarBlockLength, RarBlock(0, 0x7A, 0, 0x20), STOP},
      {"marker then unknown block", RarBlockLength, RarBlock(7, 0x99, 0, 0x20), C(7)},
      {"'r' at byte 2 without the marker", RarBlockLength, Block().Text(0, "xxr"), NP},
      {"RAR 5 marker", RarBlockLength, Block().Bytes(0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}), NP},
      {"added size past a short span", RarBlockLength, RarBlock(0, 0x74, 0x8000, 0x30).Truncate(9), NP},
  });
}

TEST(RealMediaLengthTest, Table) {
  // ".RMF", header size at 4, "PROP" at that offset, and the index offset 0x26 further on. The
  // walk continues to the index offset, which the rows accept from 1 to 2^31 − 1.
  auto rmf = [](std::uint32_t headerSize, std::uint32_t indexOffset) {
    return Block().Text(0, ".RMF").Be32(4, headerSize).Text(headerSize, "PROP").Be32(headerSize + 0x26, indexOffset);
  };
  // With header size 1024 − 0x2A, the index field's four bytes end exactly at 1024 and are read.
  // One byte further gives not-parsed, as does a header size larger than any buffer.
  RunCases({
      {"header then index offset", RealMediaLength, rmf(0x12, 0x1000), C(0x1000)},
      {"index offset 2^31 - 1", RealMediaLength, rmf(0x12, 0x7FFFFFFF), C(0x7FFFFFFF)},
      {"index offset 2^31", RealMediaLength, rmf(0x12, 0x80000000), NP},
      {"no index", RealMediaLength, rmf(0x12, 0), NP},
      {"no PROP chunk", RealMediaLength, Block().Text(0, ".RMF").Be32(4, 0x12).Text(0x12, "MDPR"), NP},
      // The properties chunk is looked at only once it is known to lie inside the window.
      {"PROP index field past the limit", RealMediaLength, rmf(1024 - 0x29, 0x1000), NP},
      {"PROP index field at the limit", RealMediaLength, rmf(1024 - 0x2A, 0x1000), C(0x1000)},
      {"header size beyond any buffer", RealMediaLength, Block().Text(0, ".RMF").Be32(4, 0xFFFFFFF0), NP},
      {"last index chunk", RealMediaLength, Block().Text(0, "INDX").Be32(4, 0x100).Be32(0x10, 0), F(0x100)},
      {"index chunk with a next one", RealMediaLength, Block().Text(0, "INDX").Be32(4, 0x100).Be32(0x10, 0x5000),
       C(0x100)},
      {"index chunk cut short", RealMediaLength, Block().Text(0, "INDX").Be32(4, 0x100).Truncate(0x12), NP},
      {"anything else", RealMediaLength, Block().Text(0, "DATA"), NP},
  });
}

TEST(RiffSizeFieldTest, Table) {
  // The 32-bit little-endian field at 4 is taken as the whole length. The rows accept 8 through 1
  // GiB and refuse 7 and anything above.
  RunCases({
      {"length 8", RiffSizeField, Block().Text(0, "FWS").Le32(4, 8), F(8)},
      {"length 7", RiffSizeField, Block().Text(0, "FWS").Le32(4, 7), NP},
      {"length 1 GiB", RiffSizeField, Block().Text(0, "FWS").Le32(4, 0x40000000), F(0x40000000)},
      {"length above 1 GiB", RiffSizeField, Block().Text(0, "FWS").Le32(4, 0x40000001), NP},
      {"length past a short span", RiffSizeField, Block().Text(0, "FWS").Truncate(6), NP},
  });
}

TEST(PngChunkLengthTest, Table) {
  // Each non-IEND chunk continues over length + 12 (length, name, CRC): IDAT of 100 gives 112. The
  // name must be four ASCII letters, so a digit, blank, high byte or zeros give not-parsed. IEND
  // must have length 0 and the expected CRC.
  RunCases({
      {"signature then IHDR", PngChunkLength, Block().Bytes(0, kPngSig).Be32(8, 13).Text(12, "IHDR"), C(33)},
      {"IEND alone", PngChunkLength, Block().Be32(0, 0).Text(4, "IEND").Bytes(8, kIendCrc), F(12)},
      {"signature then IEND", PngChunkLength, Block().Bytes(0, kPngSig).Text(12, "IEND").Bytes(16, kIendCrc), F(20)},
      {"IEND with another CRC", PngChunkLength, Block().Text(4, "IEND").Bytes(8, {0xAE, 0x42, 0x60, 0x83}), NP},
      {"IEND with a length", PngChunkLength, Block().Be32(0, 1).Text(4, "IEND").Bytes(8, kIendCrc), NP},
      {"IEND CRC past a short span", PngChunkLength, Block().Text(4, "IEND").Truncate(10), NP},
      {"IDAT of 100", PngChunkLength, Block().Be32(0, 100).Text(4, "IDAT"), C(112)},
      {"chunk at the 256 MiB limit", PngChunkLength, Block().Be32(0, 0x10000000).Text(4, "IDAT"), C(0x1000000C)},
      {"chunk above the limit", PngChunkLength, Block().Be32(0, 0x10000001).Text(4, "IDAT"), NP},
      {"every listed ancillary chunk: tEXt", PngChunkLength, Block().Be32(0, 5).Text(4, "tEXt"), C(17)},
      {"GIF extension chunk gIFx", PngChunkLength, Block().Be32(0, 5).Text(4, "gIFx"), C(17)},
      {"standard colour chunk sRGB", PngChunkLength, Block().Be32(0, 1).Text(4, "sRGB"), C(13)},
      {"international text iTXt", PngChunkLength, Block().Be32(0, 40).Text(4, "iTXt"), C(52)},
      {"animation control acTL", PngChunkLength, Block().Be32(0, 8).Text(4, "acTL"), C(20)},
      // Chunks outside the standard's list stand in real pictures and are walked over by length.
      {"stereo chunk sTER", PngChunkLength, Block().Be32(0, 1).Text(4, "sTER"), C(13)},
      {"calibration chunk pCAL", PngChunkLength, Block().Be32(0, 30).Text(4, "pCAL"), C(42)},
      {"ImageMagick's vpAg", PngChunkLength, Block().Be32(0, 9).Text(4, "vpAg"), C(21)},
      {"a phone's iDOT", PngChunkLength, Block().Be32(0, 28).Text(4, "iDOT"), C(40)},
      {"private chunk, all lower case", PngChunkLength, Block().Be32(0, 5).Text(4, "abcd"), C(17)},
      {"private chunk at the limit", PngChunkLength, Block().Be32(0, 0x10000000).Text(4, "prVt"), C(0x1000000C)},
      {"private chunk above the limit", PngChunkLength, Block().Be32(0, 0x10000001).Text(4, "prVt"), NP},
      {"a digit in the name", PngChunkLength, Block().Be32(0, 5).Text(4, "ID4T"), NP},
      {"a blank in the name", PngChunkLength, Block().Be32(0, 5).Text(4, "ID T"), NP},
      {"a byte past ASCII in the name", PngChunkLength, Block().Be32(0, 5).Text(4, "IDA").Bytes(7, {0xC1}), NP},
      {"zeros for a name", PngChunkLength, Block().Be32(0, 5), NP},
      {"name cut short", PngChunkLength, Block().Be32(0, 5).Text(4, "ID").Truncate(6), NP},
  });
}

TEST(ZipRecordLengthTest, Table) {
  // Local header: 30 bytes plus the name and extra lengths (at 0x1A, 0x1C) plus the compressed
  // size at 0x12. Central header: 46 plus three lengths. The end record gives a final 22 plus its
  // comment length. The largest local sizes sum past 2^32, so the addition needs 64 bits.
  RunCases({
      {"local header", ZipRecordLength,
       Block().Bytes(0, {'P', 'K', 3, 4}).Le32(0x12, 100).Le16(0x1A, 5).Le16(0x1C, 4), C(30 + 5 + 4 + 100)},
      {"local header, largest sizes", ZipRecordLength,
       Block().Bytes(0, {'P', 'K', 3, 4}).Le32(0x12, 0xFFFFFFFF).Le16(0x1A, 0xFFFF).Le16(0x1C, 0xFFFF),
       C(30 + 0xFFFF + 0xFFFF + 0xFFFFFFFFULL)},
      {"local header, stored empty", ZipRecordLength, Block().Bytes(0, {'P', 'K', 3, 4}), C(30)},
      {"central header", ZipRecordLength,
       Block().Bytes(0, {'P', 'K', 1, 2}).Le16(0x1C, 5).Le16(0x1E, 4).Le16(0x20, 3), C(46 + 5 + 4 + 3)},
      {"end record", ZipRecordLength, Block().Bytes(0, {'P', 'K', 5, 6}).Le16(0x14, 10), F(32)},
      {"end record without comment", ZipRecordLength, Block().Bytes(0, {'P', 'K', 5, 6}), F(22)},
      {"data descriptor", ZipRecordLength, Block().Bytes(0, {'P', 'K', 7, 8}), F(0)},
      {"anything else", ZipRecordLength, Block().Text(0, "hello"), F(0)},
      {"local header cut short", ZipRecordLength, Block().Bytes(0, {'P', 'K', 3, 4}).Truncate(29), NP},
      {"end record cut short", ZipRecordLength, Block().Bytes(0, {'P', 'K', 5, 6}).Truncate(0x15), NP},
  });
}

TEST(AsfLengthTest, Table) {
  // File Properties as the first child at 30, with object size 0x68 at +0x10 and the file size at
  // +0x28, which becomes the final length.
  Block direct = AsfHeader(5);
  direct.Bytes(30, kAsfFileProperties).Le64(30 + 0x10, 0x68).Le64(30 + 0x28, 0x12345);
  Block second = AsfHeader(5);
  // A first object of 0x40 bytes at 30 moves the search to 0x5E, where File Properties is found.
  second.Le64(30 + 0x10, 0x40).Bytes(0x5E, kAsfFileProperties).Le64(0x5E + 0x10, 0x68).Le64(0x5E + 0x28, 0x54321);
  Block countUsedUp = second;
  // A count of 1 lets only the first object be looked at, so the second is never reached.
  countUsedUp.Le32(0x18, 1);
  Block tinyObject = AsfHeader(5);
  // 0x17 is smaller than an object's own 16-byte ID plus 8-byte size and is refused.
  tinyObject.Le64(30 + 0x10, 0x17);
  Block objectPastHeader = AsfHeader(5);
  // The object would end at 0x401, one byte past the 0x400 the walker searches in.
  objectPastHeader.Le64(30 + 0x10, 0x400 - 30 + 1);
  Block objectToHeaderEnd = AsfHeader(5);
  // The object ends exactly at 0x400, leaving no room for another, so nothing is found.
  objectToHeaderEnd.Le64(30 + 0x10, 0x400 - 30);
  Block sizeBit63 = direct;
  sizeBit63.Le64(30 + 0x28, 0x8000000000000000ULL);
  // Objects of 0x18 bytes chained through the whole window. The huge count runs out of room before
  // it is used up, and the result is not-parsed.
  Block lateObject = AsfHeader(0xFFFFFFFF);  // objects of 0x18 bytes step past 0x3D0
  for (std::size_t at = 30; at + 0x18 <= 1024; at += 0x18) lateObject.Le64(at + 0x10, 0x18);
  Block lastPlace = AsfHeader(2);  // File Properties at 0x3D0 is too large for what is left
  // The second object starts at 0x3D0, and its file size field at 0x3F8 ends exactly at 0x400. The
  // row expects it read.
  lastPlace.Le64(30 + 0x10, 0x3D0 - 30).Bytes(0x3D0, kAsfFileProperties).Le64(0x3D0 + 0x10, 0x30);
  lastPlace.Le64(0x3D0 + 0x28, 0x999);
  RunCases({
      {"file properties first", AsfLength, direct, F(0x12345)},
      {"file properties second", AsfLength, second, F(0x54321)},
      {"count used up", AsfLength, countUsedUp, NP},
      {"count 0", AsfLength, AsfHeader(0), NP},
      {"object below 0x18", AsfLength, tinyObject, NP},
      {"object past 0x400", AsfLength, objectPastHeader, NP},
      {"object up to 0x400, then nothing", AsfLength, objectToHeaderEnd, NP},
      {"file size with bit 63", AsfLength, sizeBit63, NP},
      {"huge count, objects run out of room", AsfLength, lateObject, NP},
      {"smallest file properties at 0x3D0", AsfLength, lastPlace, F(0x999)},
      {"header cut short", AsfLength, direct.Truncate(0x40), NP},
  });
}

TEST(IcoLengthTest, Table) {
  // The word at 2 must be 1 and the count at 4 must be nonzero. Entries are 16 bytes from 6, with
  // the image size at +8 and its offset at +12.
  auto ico = [](std::uint16_t count) { return Block().Le16(2, 1).Le16(4, count); };
  auto entry = [](Block b, std::size_t index, std::uint32_t size, std::uint32_t offset) {
    return b.Le32(6 + 16 * index + 8, size).Le32(6 + 16 * index + 12, offset);
  };
  // The result is the size plus the offset of the last entry counted: 0x200 + 0x126 = 0x326.
  // Counts above 63 are treated as 63, whose last entry ends at 6 + 16 × 63 = 1014, inside the
  // window. The total is capped at 2 MiB.
  RunCases({
      {"one image", IcoLength, entry(ico(1), 0, 0x2E8, 0x16), F(0x2E8 + 0x16)},
      {"two images take the second", IcoLength, entry(entry(ico(2), 0, 0x100, 0x26), 1, 0x200, 0x126),
       F(0x326)},
      {"count 0", IcoLength, ico(0), NP},
      {"count 63", IcoLength, entry(ico(63), 62, 0x10, 0x500), F(0x510)},
      {"count above 63 counts as 63", IcoLength, entry(ico(200), 62, 0x10, 0x500), F(0x510)},
      {"at 2 MiB", IcoLength, entry(ico(1), 0, 0x200000 - 0x16, 0x16), F(0x200000)},
      {"above 2 MiB", IcoLength, entry(ico(1), 0, 0x200000, 0x16), NP},
      {"largest fields", IcoLength, entry(ico(1), 0, 0xFFFFFFFF, 0xFFFFFFFF), NP},
      {"entry past a short span", IcoLength, entry(ico(2), 1, 0x10, 0x20).Truncate(36), NP},
  });
}

TEST(QtAtomLengthTest, Table) {
  auto atom = [](std::uint32_t size, std::string_view type) { return Block().Be32(0, size).Text(4, type); };
  // A size of 1 means a 64-bit size at 8, accepted from 16 up to below 2^63. A size of 0 on mdat
  // gives a final 8. Other 32-bit sizes must be at least 8. Atoms outside the walked list, and a
  // zeroed block, give a stop.
  RunCases({
      {"mdat with 64-bit size", QtAtomLength, atom(1, "mdat").Be64(8, 0x100000010ULL), C(0x100000010ULL)},
      {"mdat to the end of the file", QtAtomLength, atom(0, "mdat"), F(8)},
      {"mdat of 0x1000", QtAtomLength, atom(0x1000, "mdat"), C(0x1000)},
      // 64-bit sizes that cannot be continuations, or that do not even hold their own header.
      {"mdat 64-bit size 2^63", QtAtomLength, atom(1, "mdat").Be64(8, 0x8000000000000000ULL), NP},
      {"mdat 64-bit size all ones", QtAtomLength, atom(1, "mdat").Be64(8, ~0ULL), NP},
      {"mdat 64-bit size 0", QtAtomLength, atom(1, "mdat").Be64(8, 0), NP},
      {"mdat 64-bit size 15", QtAtomLength, atom(1, "mdat").Be64(8, 15), NP},
      {"mdat 64-bit size 16", QtAtomLength, atom(1, "mdat").Be64(8, 16), C(16)},
      {"mdat 64-bit size cut short", QtAtomLength, atom(1, "mdat").Truncate(12), NP},
      {"mdat of 4", QtAtomLength, atom(4, "mdat"), NP},
      {"ftyp", QtAtomLength, atom(20, "ftyp"), C(20)},
      {"moov", QtAtomLength, atom(0x340, "moov"), C(0x340)},
      {"free of 8", QtAtomLength, atom(8, "free"), C(8)},
      {"moov of 7", QtAtomLength, atom(7, "moov"), NP},
      {"moov with a 64-bit size marker", QtAtomLength, atom(1, "moov").Be64(8, 0x100), NP},
      // The other atoms a movie may start with are walked over too.
      {"wide", QtAtomLength, atom(8, "wide"), C(8)},
      {"skip", QtAtomLength, atom(0x20, "skip"), C(0x20)},
      {"pnot", QtAtomLength, atom(20, "pnot"), C(20)},
      {"another atom", QtAtomLength, atom(0x20, "uuid"), STOP},
      {"zeros", QtAtomLength, Block(), STOP},
      {"type cut short", QtAtomLength, atom(20, "ftyp").Truncate(7), NP},
  });
}

// ---- properties over every walker ------------------------------------------------------------------

// No walker reads past its span: each runs on every prefix of typical starts (exact-size heap
// copies, so the address sanitizer sees any overread) and on random blocks.
TEST(LengthWalkersTest, EveryPrefixOfTypicalStartsIsSafe) {
  // Each start is tried with every walker, not only its own, so each walker also meets foreign
  // bytes cut at every length.
  std::vector<Block> starts = {
      StandardExe(),
      Ole(10, 0, 9, 0xFFFFFFFF, kDocMarker),
      Block().Text(0, "GIF89a").Bytes(10, {0x87}).Text(13 + 768, ","),
      Block().Bytes(0, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}),
      Block().Bytes(0, {0x12, 0xFF, 0x00, 0x34, 0xFF}),
      XingFrame(0, 36, 3, 77, 0x1234, {0xFF, 0xFB, 0x00, 0x00}),
      RarBlock(7, 0x74, 0x8100, 0x30),
      Block().Text(0, ".RMF").Be32(4, 0x12).Text(0x12, "PROP"),
      Block().Bytes(0, kPngSig).Be32(8, 13).Text(12, "IHDR"),
      Block().Bytes(0, {'P', 'K', 1, 2}),
      AsfHeader(3).Bytes(30, kAsfFileProperties).Le64(30 + 0x10, 0x68),
      Block().Le16(4, 63),
      Block().Be32(0, 1).Text(4, "mdat"),
  };
  for (const Block& start : starts) {
    for (std::size_t n = 0; n <= start.Data().size(); ++n) {
      // Each prefix is copied into its own vector of exactly n bytes, so a read past the span runs
      // off the heap allocation.
      std::vector<std::uint8_t> prefix(start.Data().begin(), start.Data().begin() + static_cast<std::ptrdiff_t>(n));
      // The results are discarded; only what is read matters here.
      for (const auto& w : kAllWalkers) (void)w.walker(prefix);
    }
  }
}

// Whatever lies past the 1024-byte read limit cannot change a result: every walker gives the same
// on a long span as on its first 1024 bytes.
TEST(LengthWalkersTest, BytesPastTheReadLimitAreIgnored) {
  // A fixed seed makes the 200 rounds repeat identically from run to run.
  std::mt19937 random(20240611);
  std::vector<std::uint8_t> data(4096);
  for (int round = 0; round < 200; ++round) {
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    // Give the walkers something to chew on: a few known starts over the random bytes.
    static const char* kHeads[] = {"GIF89a", "ID3\x04", "Rar!\x1A\x07", ".RMF", "RIFF", "MZ", "\xFF\xD8"};
    // The seven heads are used in turn, so each walker family sees its start on every seventh
    // round.
    const std::string head = kHeads[round % 7];
    for (std::size_t i = 0; i < head.size(); ++i) data[i] = static_cast<std::uint8_t>(head[i]);
    const std::span<const std::uint8_t> whole(data);
    for (const auto& w : kAllWalkers) {
      // Each walker runs on the whole 4096 bytes and on the first kWalkerReadLimit bytes, and the
      // two results must match.
      EXPECT_EQ(w.walker(whole), w.walker(whole.first(kWalkerReadLimit))) << w.name << " round " << round;
    }
  }
}

// The result protocol: continuations always carry a length that moves the walk forward, and a
// result can never be mistaken for another kind.
TEST(WalkerResultTest, Protocol) {
  EXPECT_TRUE(IsContinuation(Continue(1)));
  EXPECT_EQ(ContinuationLength(Continue(417)), 417u);
  // A zero length would not advance the walk, so it cannot become a continuation.
  EXPECT_EQ(Continue(0), kWalkerNotParsed);
  // Lengths with bit 63 would overlap the continuation flag and collapse to not-parsed, like all
  // ones below.
  EXPECT_EQ(Continue(0x8000000000000000ULL), kWalkerNotParsed);
  EXPECT_EQ(Continue(~0ULL), kWalkerNotParsed);
  // The largest length tested here that still stays a continuation.
  EXPECT_TRUE(IsContinuation(Continue(0x7FFFFFFFFFFFFFFEULL)));
  EXPECT_FALSE(IsContinuation(kWalkerStop));
  EXPECT_FALSE(IsContinuation(kWalkerNotParsed));
  // Plain numbers, zero included, are final lengths and never read as continuations.
  EXPECT_FALSE(IsContinuation(0));
  EXPECT_FALSE(IsContinuation(12345));
  // A final length with bit 63 collapses too, so no final can equal the not-parsed value.
  EXPECT_EQ(Final(0x8000000000000000ULL), kWalkerNotParsed);
  EXPECT_EQ(Final(0), 0u);
}

}  // namespace
}  // namespace korvane::filetype
