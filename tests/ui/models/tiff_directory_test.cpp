/*
 * Checks ReadTiffCost against TIFF and BigTIFF bytes that TiffWriter builds in memory. Each case
 * writes one directory of standard tags: 256 width, 257 height, 258 bits per sample, 277 samples
 * per pixel, 278 rows per strip, 284 planar configuration, and 322 and 323 for tile size. The test
 * compares the width, height, picture bytes and strip or tile bytes read back, and checks that
 * DecoderBytes is their sum. Further tests check that oversized fields saturate at UINT64_MAX and
 * that malformed or incomplete bytes report nothing found.
 */
#include "ui/models/tiff_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvane::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One directory entry to write; the type picks the width of each value in Write: 2 bytes for
// SHORT, 4 for LONG, and 8 for any other type.
struct Field {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG, 16 LONG8
  std::vector<std::uint64_t> values;
};

// A TIFF (or BigTIFF) of one directory; values that do not fit in their entry follow the directory.
class TiffWriter {
 public:
  TiffWriter(bool bigEndian, bool big) : m_bigEndian(bigEndian), m_big(big) {}

  Bytes Write(const std::vector<Field>& fields) const {
    Bytes out;
    out.push_back(m_bigEndian ? 'M' : 'I');
    out.push_back(m_bigEndian ? 'M' : 'I');
    // 42 marks classic TIFF and 43 BigTIFF, written in the chosen byte order right after the
    // two-letter byte-order mark.
    Put(out, m_big ? 43 : 42, 2);
    // BigTIFF follows with offset size 8, a reserved zero and an 8-byte first-directory offset of
    // 16, just past its 16-byte header; classic TIFF puts its directory at 8, just past an 8-byte
    // header.
    if (m_big) {
      Put(out, 8, 2);
      Put(out, 0, 2);
      Put(out, 16, 8);
    } else {
      Put(out, 8, 4);
    }
    // A classic entry is tag, type, a 4-byte count and 4 value bytes, 12 in all; BigTIFF widens
    // count and value to 8 each, giving 20.
    const std::uint64_t entrySize = m_big ? 20 : 12;
    const std::uint64_t inlineBytes = m_big ? 8 : 4;
    Put(out, fields.size(), m_big ? 8 : 2);
    // Out-of-line values start past the count, every entry and the next-directory offset: for four
    // classic fields that is 10 + 4 × 12 + 4 = 62.
    std::uint64_t extra = out.size() + entrySize * fields.size() + (m_big ? 8 : 4);
    Bytes after;
    for (const Field& f : fields) {
      const std::uint64_t size = f.type == 3 ? 2 : f.type == 4 ? 4 : 8;
      Put(out, f.tag, 2);
      Put(out, f.type, 2);
      Put(out, f.values.size(), m_big ? 8 : 4);
      Bytes values;
      for (const std::uint64_t v : f.values) Put(values, v, static_cast<int>(size));
      // Values that fit are stored in the entry, zero-padded to 4 or 8 bytes; three SHORTs (6
      // bytes) go out of line in classic TIFF but stay inline in BigTIFF.
      if (values.size() <= inlineBytes) {
        values.resize(inlineBytes, 0);
        out.insert(out.end(), values.begin(), values.end());
      } else {
        // The entry holds the offset of its values, which are appended to after in field order, so
        // each offset is extra plus what earlier out-of-line fields took.
        Put(out, extra + after.size(), static_cast<int>(inlineBytes));
        after.insert(after.end(), values.begin(), values.end());
      }
    }
    Put(out, 0, m_big ? 8 : 4);  // no next directory
    out.insert(out.end(), after.begin(), after.end());
    return out;
  }

 private:
  // Writes the low `bytes` bytes of value, highest first for big-endian and lowest first
  // otherwise; higher bytes are dropped, so 0x12345 in 2 little-endian bytes gives 0x45, 0x23.
  void Put(Bytes& out, std::uint64_t value, int bytes) const {
    for (int i = 0; i < bytes; ++i) {
      const int shift = m_bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
      out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }

  bool m_bigEndian;
  bool m_big;
};

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kLong8 = 16;

TEST(TiffDirectory, PictureAndStripOrTileAreCounted) {
  struct Case {
    const char* name;
    Bytes file;
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t pictureBytes;
    std::uint64_t chunkBytes;
  };
  // The expected picture is 4 bytes a pixel for samples of 8 bits or fewer, 8 for 16-bit and 16
  // for 32-bit samples, however many samples a pixel has; the chunk is one strip's or tile's rows
  // times its width times the bytes of a pixel's samples, or of one sample when planes are
  // separate.
  const TiffWriter le(false, false);
  const TiffWriter be(true, false);
  const TiffWriter bigLe(false, true);
  // The big-endian case's 640 one-bit pixels make an 80-byte row, one row a strip; in the last
  // case the 10 rows of 10 one-byte pixels give 100.
  const Case cases[] = {
      // 8000 x 8000 RGB in one strip: the strip is the whole picture, three bytes a pixel.
      {"one strip of RGB",
       le.Write({{256, kLong, {8000}}, {257, kLong, {8000}}, {258, kShort, {8, 8, 8}}, {277, kShort, {3}}}),
       8000, 8000, 8000ull * 8000 * 4, 8000ull * 8000 * 3},
      {"strips of 16 rows", le.Write({{256, kShort, {1000}}, {257, kShort, {500}}, {258, kShort, {8, 8, 8}},
                                                  {277, kShort, {3}}, {278, kShort, {16}}}),
       1000, 500, 1000ull * 500 * 4, 16ull * 1000 * 3},
      {"big-endian", be.Write({{256, kLong, {640}}, {257, kLong, {480}}, {278, kLong, {1}}}), 640, 480,
       640ull * 480 * 4, 80},  // one bit a pixel by default
      {"BigTIFF", bigLe.Write({{256, kLong8, {70000}}, {257, kLong8, {2}}, {258, kShort, {16}}}), 70000, 2,
       70000ull * 2 * 8, 70000ull * 2 * 2},
      {"tiles", le.Write({{256, kLong, {4000}}, {257, kLong, {4000}}, {258, kShort, {8, 8, 8, 8}},
                                      {277, kShort, {4}}, {322, kLong, {256}}, {323, kLong, {512}}}),
       4000, 4000, 4000ull * 4000 * 4, 256ull * 512 * 4},
      // Planes stored apart: a strip holds one sample of each pixel.
      {"separate planes", le.Write({{256, kLong, {100}}, {257, kLong, {100}}, {258, kShort, {8, 8, 8}},
                                                {277, kShort, {3}}, {284, kShort, {2}}}),
       100, 100, 100ull * 100 * 4, 100ull * 100},
      // Many extra samples make a strip far larger than the picture.
      {"extra samples", le.Write({{256, kLong, {2000}}, {257, kLong, {2000}}, {258, kShort, {8}},
                                              {277, kShort, {64}}}),
       2000, 2000, 2000ull * 2000 * 4, 2000ull * 2000 * 64},
      {"floating samples", le.Write({{256, kLong, {10}}, {257, kLong, {10}}, {258, kShort, {32, 32, 32}},
                                                 {277, kShort, {3}}}),
       10, 10, 10ull * 10 * 16, 10ull * 10 * 12},
      // Rows per strip past the height: the height.
      {"rows per strip past the height", le.Write({{256, kLong, {10}}, {257, kLong, {10}},
                                                               {258, kShort, {8}}, {278, kLong, {0xFFFFFFFF}}}),
       10, 10, 400, 100},
  };
  // ASSERT_TRUE returns from the test, so a case not found ends the loop without checking the
  // rest; the printed name tells which case it was.
  for (const Case& c : cases) {
    const TiffCost cost = ReadTiffCost(c.file);
    ASSERT_TRUE(cost.found) << c.name;
    EXPECT_EQ(cost.width, c.width) << c.name;
    EXPECT_EQ(cost.height, c.height) << c.name;
    EXPECT_EQ(cost.pictureBytes, c.pictureBytes) << c.name;
    EXPECT_EQ(cost.chunkBytes, c.chunkBytes) << c.name;
    EXPECT_EQ(cost.DecoderBytes(), c.pictureBytes + c.chunkBytes) << c.name;
  }
}

// UINT64_MAX / 2 squared, times 65535 samples of 65535 bits, cannot fit in 64 bits; the picture
// size and the decoder total must stop at UINT64_MAX rather than wrap.
TEST(TiffDirectory, HugeFieldsSaturate) {
  const Bytes file = TiffWriter(false, true).Write({{256, kLong8, {UINT64_MAX / 2}}, {257, kLong8, {UINT64_MAX / 2}},
                                                    {277, kShort, {65535}}, {258, kShort, {65535}}});
  const TiffCost cost = ReadTiffCost(file);
  ASSERT_TRUE(cost.found);
  EXPECT_EQ(cost.pictureBytes, UINT64_MAX);
  EXPECT_EQ(cost.DecoderBytes(), UINT64_MAX);
}

TEST(TiffDirectory, BytesThatAreNoTiffOrLackTheSizeGiveNothing) {
  Bytes past = TiffWriter(false, false).Write({{256, kLong, {10}}, {257, kLong, {10}}});
  // The little-endian first-directory offset is bytes 4 to 7; raising its low byte from 8 to 0xF0
  // points at byte 240 of a 38-byte file (8 header, 2 count, 24 entries, 4 next offset).
  past[4] = 0xF0;  // the first directory past the end
  // In order: no bytes, a header cut short before its offset, a wrong magic number, an unknown
  // byte-order mark, a directory without a height, a zero width, and a directory past the end.
  const Bytes cases[] = {
      {},
      {'I', 'I', 42},
      {'I', 'I', 41, 0, 8, 0, 0, 0},
      {'X', 'X', 42, 0, 8, 0, 0, 0},
      TiffWriter(false, false).Write({{256, kLong, {10}}}),  // no height
      TiffWriter(false, false).Write({{256, kLong, {0}}, {257, kLong, {10}}}),
      past,
  };
  for (const Bytes& file : cases) EXPECT_FALSE(ReadTiffCost(file).found);
}

}  // namespace
}  // namespace korvane::ui
