#include "ui/models/icon_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvane::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;

void PutLe(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutBe32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The start of a PNG: signature, IHDR length and type, width and height.
Bytes PngHead(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  PutBe32(out, width);
  PutBe32(out, height);
  out.insert(out.end(), {8, 6, 0, 0, 0});
  return out;
}

// A bitmap picture's header: its height counts the mask too.
Bytes DibHead(std::int32_t width, std::int32_t doubledHeight, std::uint16_t bitCount) {
  Bytes out;
  PutLe(out, 40, 4);
  PutLe(out, static_cast<std::uint32_t>(width), 4);
  PutLe(out, static_cast<std::uint32_t>(doubledHeight), 4);
  PutLe(out, 1, 2);
  PutLe(out, bitCount, 2);
  out.resize(40, 0);
  return out;
}

struct Entry {
  std::uint8_t width;   // as the directory says; 0 for 256 or more
  std::uint8_t height;
  std::uint16_t bitCount;
  Bytes data;
  std::int64_t offsetShift = 0;  // moves the offset the directory gives
  std::int64_t lengthShift = 0;  // and the length
};

Bytes Icon(const std::vector<Entry>& entries, std::uint16_t type = 1, std::int32_t countShift = 0) {
  Bytes out;
  PutLe(out, 0, 2);
  PutLe(out, type, 2);
  PutLe(out, static_cast<std::uint16_t>(entries.size() + countShift), 2);
  std::uint64_t offset = 6 + 16 * entries.size();
  for (const Entry& e : entries) {
    out.insert(out.end(), {e.width, e.height, 0, 0});
    PutLe(out, 1, 2);
    PutLe(out, e.bitCount, 2);
    PutLe(out, static_cast<std::uint32_t>(std::int64_t(e.data.size()) + e.lengthShift), 4);
    PutLe(out, static_cast<std::uint32_t>(std::int64_t(offset) + e.offsetShift), 4);
    offset += e.data.size();
  }
  for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

TEST(IconDirectory, PicturesAreSizedByTheirOwnHeaders) {
  struct Case {
    const char* name;
    Bytes file;
    std::size_t count;
    std::uint32_t largestIndex;
    std::uint64_t width;
    std::uint64_t height;
  };
  const Case cases[] = {
      // The directory says 256 (0) for both; the headers tell 8000 x 8000 and 300 x 200.
      {"PNG pictures", Icon({{0, 0, 32, PngHead(300, 200)}, {0, 0, 32, PngHead(8000, 8000)}}), 2, 1, 8000, 8000},
      // A bitmap's height counts its mask: 16000 is a picture of 8000.
      {"bitmap pictures", Icon({{16, 16, 32, DibHead(16, 32, 32)}, {0, 0, 32, DibHead(8000, 16000, 32)}}), 2, 1, 8000,
       8000},
      {"bitmap stored top down", Icon({{0, 0, 32, DibHead(600, -1200, 32)}}), 1, 0, 600, 600},
      // Without a readable header the directory's size stands, 0 meaning 256.
      {"headers too short", Icon({{48, 48, 32, {1, 2, 3}}, {0, 0, 8, {4, 5, 6}}}), 2, 1, 256, 256},
      // As large: the one of more bits a pixel; as deep too: the first.
      {"same size, deeper wins", Icon({{32, 32, 8, DibHead(32, 64, 8)}, {32, 32, 32, DibHead(32, 64, 32)}}), 2, 1, 32,
       32},
      {"same size and depth, first wins", Icon({{32, 32, 32, PngHead(32, 32)}, {32, 32, 32, PngHead(32, 32)}}), 2, 0, 32,
       32},
      {"a cursor", Icon({{0, 0, 32, PngHead(64, 64)}}, 2), 1, 0, 64, 64},
      // A picture starting past the end is not there; the directory's count past its end is cut.
      {"picture past the end", Icon({{0, 0, 32, PngHead(9000, 9000), 100000}, {0, 0, 32, PngHead(10, 10)}}), 1, 1, 10,
       10},
      {"count past the directory", Icon({{0, 0, 32, PngHead(40, 30)}}, 1, 5000), 1, 0, 40, 30},
  };
  for (const Case& c : cases) {
    const std::vector<IconPicture> pictures = ReadIconDirectory(c.file);
    ASSERT_EQ(pictures.size(), c.count) << c.name;
    const IconPicture* largest = LargestIcon(pictures);
    ASSERT_NE(largest, nullptr) << c.name;
    EXPECT_EQ(largest->index, c.largestIndex) << c.name;
    EXPECT_EQ(largest->width, c.width) << c.name;
    EXPECT_EQ(largest->height, c.height) << c.name;
  }
}

TEST(IconDirectory, BytesThatAreNoIconDirectoryGiveNothing) {
  Bytes wrongReserved = Icon({{16, 16, 32, PngHead(16, 16)}});
  wrongReserved[0] = 1;
  const Bytes cases[] = {
      {},
      {0, 0, 1},
      Icon({{16, 16, 32, PngHead(16, 16)}}, 3),
      Icon({}, 1),
      wrongReserved,
      Icon({{16, 16, 32, {}}}),  // a picture of no bytes
  };
  for (const Bytes& file : cases) {
    EXPECT_TRUE(ReadIconDirectory(file).empty());
    EXPECT_EQ(LargestIcon(ReadIconDirectory(file)), nullptr);
  }
}

TEST(IconDirectory, APictureRunningPastTheEndIsCutShort) {
  const Bytes file = Icon({{0, 0, 32, PngHead(64, 64), 0, 1000}});
  const std::vector<IconPicture> pictures = ReadIconDirectory(file);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].offset, 22u);
  EXPECT_EQ(pictures[0].length, file.size() - 22);
}

TEST(IconDirectory, TheSingleIconFileHoldsOnlyThatPicture) {
  const Bytes small = PngHead(16, 16);
  const Bytes large = DibHead(300, 600, 32);
  const Bytes file = Icon({{16, 16, 32, small}, {0, 0, 32, large}, {32, 32, 8, DibHead(32, 64, 8)}});
  const std::vector<IconPicture> pictures = ReadIconDirectory(file);
  const IconPicture* largest = LargestIcon(pictures);
  ASSERT_NE(largest, nullptr);
  const Bytes single = SingleIconFile(file, *largest);
  // Header with a count of 1, the picture's entry pointing just after it, then its bytes.
  ASSERT_EQ(single.size(), 22 + large.size());
  EXPECT_EQ(ReadIconDirectory(single).size(), 1u);
  EXPECT_EQ(single[4], 1);
  EXPECT_EQ(single[5], 0);
  EXPECT_EQ(single[6], 0);  // the directory's width byte of the chosen entry
  EXPECT_EQ(single[18], 22);
  EXPECT_TRUE(std::equal(large.begin(), large.end(), single.begin() + 22));
  const IconPicture again = ReadIconDirectory(single).front();
  EXPECT_EQ(again.width, 300u);
  EXPECT_EQ(again.height, 300u);
}

}  // namespace
}  // namespace korvane::ui
