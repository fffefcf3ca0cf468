/*
 * Checks HexPager, which splits a file size into rows of 16 bytes, keeps the top row of the page,
 * moves it by scroll codes and maps rows onto an int scroll bar range. Reset sets the size and
 * SetRowsPerPage the page height. Scroll returns whether the page must be drawn again.
 */
#include <gtest/gtest.h>

#include <climits>

#include "ui/models/hex_pager.h"

namespace korvane::ui {
namespace {

TEST(HexPager, RowsOfAFile) {
  HexPager pager;
  pager.Reset(20);  // 16 bytes, then 4
  EXPECT_EQ(pager.TotalRows(), 2u);
  pager.SetRowsPerPage(30);
  // Thirty rows would be 480 bytes, but the page ends with the file at 20.
  EXPECT_EQ(pager.PageBytes(), 20u);
  pager.Reset(0);
  EXPECT_EQ(pager.TotalRows(), 0u);
  EXPECT_FALSE(pager.Scroll(HexPager::kRefresh));  // nothing to show
  EXPECT_EQ(pager.PageBytes(), 0u);
}

TEST(HexPager, ScrollCodes) {
  struct Case {
    std::uint64_t top;
    HexPager::Code code;
    std::uint64_t row;
    std::uint64_t newTop;
    bool render;
  };
  // 100 rows, 20 on a page.
  const Case cases[] = {
      {5, HexPager::kPageUp, 0, 0, true},       {0, HexPager::kLineUp, 0, 0, true},
      {30, HexPager::kLineUp, 0, 29, true},     {30, HexPager::kLineDown, 0, 31, true},
      {99, HexPager::kLineDown, 0, 99, true},   {30, HexPager::kPageDown, 0, 50, true},
      {90, HexPager::kPageDown, 0, 99, true},   {40, HexPager::kTop, 0, 0, true},
      {40, HexPager::kBottom, 0, 99, true},     {40, HexPager::kThumbTrack, 70, 70, false},
      {40, HexPager::kThumbPosition, 70, 70, true}, {40, HexPager::kEndScroll, 500, 99, true},
      {40, HexPager::kRefresh, 0, 40, true},
  };
  for (const Case& c : cases) {
    HexPager pager;
    pager.Reset(100 * 16);
    pager.SetRowsPerPage(20);
    // kThumbPosition puts each case at its starting top.
    pager.Scroll(HexPager::kThumbPosition, c.top);
    ASSERT_EQ(pager.Top(), c.top);
    EXPECT_EQ(pager.Scroll(c.code, c.row), c.render) << c.code;
    EXPECT_EQ(pager.Top(), c.newTop) << c.code << " from " << c.top;
  }
}

TEST(HexPager, BottomShowsTheLastRowAtTheTopWithItsPartialBytes) {
  HexPager pager;
  // 1605 bytes are 101 rows; row 100 starts at 1600 and holds the last 5 bytes.
  pager.Reset(100 * 16 + 5);
  pager.SetRowsPerPage(20);
  pager.Scroll(HexPager::kBottom);
  EXPECT_EQ(pager.Top(), 100u);
  EXPECT_EQ(pager.PageOffset(), 1600u);
  EXPECT_EQ(pager.PageBytes(), 5u);
}

TEST(HexPager, RowsPastTwoToTheThirtyFirstKeepTheirNumbers) {
  // 32 GiB: 2^31 rows, one more than a 32-bit signed scroll range holds.
  HexPager pager;
  // 0x800000000 / 16 gives 0x80000000 rows, so the last row is 0x7FFFFFFF at offset 0x7FFFFFFF0.
  pager.Reset(0x800000000ull);
  pager.SetRowsPerPage(25);
  EXPECT_EQ(pager.TotalRows(), 0x80000000ull);
  pager.Scroll(HexPager::kBottom);
  EXPECT_EQ(pager.Top(), 0x7FFFFFFFull);
  EXPECT_EQ(pager.PageOffset(), 0x7FFFFFFF0ull);
  EXPECT_EQ(pager.PageBytes(), 16u);
  pager.Scroll(HexPager::kPageUp);
  EXPECT_EQ(pager.Top(), 0x7FFFFFFFull - 25);

  // The scroll bar stays in range, its ends are the file's ends, and it never runs backwards.
  EXPECT_LE(pager.ScrollMaximum(), INT_MAX);
  EXPECT_EQ(pager.ToScrollValue(pager.TotalRows() - 1), pager.ScrollMaximum());
  EXPECT_EQ(pager.FromScrollValue(pager.ScrollMaximum()), pager.TotalRows() - 1);
  EXPECT_EQ(pager.FromScrollValue(0), 0u);
  int previous = -1;
  // This samples about 128 rows across the file. Mapping back never lands past the row it came
  // from.
  for (std::uint64_t row = 0; row < pager.TotalRows(); row += 0x1000001) {
    const int value = pager.ToScrollValue(row);
    EXPECT_GE(value, previous);
    EXPECT_LE(pager.FromScrollValue(value), row);
    previous = value;
  }
  EXPECT_GE(pager.ScrollPageStep(), 1);

  // A small file maps one to one.
  HexPager small;
  small.Reset(4096);
  small.SetRowsPerPage(10);
  // 4096 bytes are 256 rows, so rows 0 to 255 are scroll values one for one, and a page step is
  // the page's 10 rows.
  EXPECT_EQ(small.ScrollMaximum(), 255);
  EXPECT_EQ(small.ToScrollValue(17), 17);
  EXPECT_EQ(small.FromScrollValue(17), 17u);
  EXPECT_EQ(small.ScrollPageStep(), 10);
}

}  // namespace
}  // namespace korvane::ui
