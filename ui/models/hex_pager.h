// Paging of the hex view: which 16-byte rows of a file are on screen. Row numbers are 64-bit (a file
// of 32 GiB has 2^31 rows), and are mapped onto a scroll bar's 32-bit range by scaling when they do
// not fit, so no row number ever wraps.
#pragma once

#include <cstdint>

namespace korvane::ui {

class HexPager {
 public:
  // What moves the top row; the numbers are the scroll codes of the classic scroll messages, plus a
  // refresh of the page where it is.
  enum Code : int {
    kLineUp = 0,
    kLineDown = 1,
    kPageUp = 2,
    kPageDown = 3,
    kThumbPosition = 4,  // the box was released at a position: show that row
    kThumbTrack = 5,     // the box is being dragged: it moves, the page is not redrawn
    kTop = 6,
    kBottom = 7,
    kEndScroll = 8,  // the end of a drag or of a held arrow: show the row at the position
    kRefresh = 9,
  };

  // Largest value the scroll bar takes; longer files are scaled onto 0 .. kScrollLimit.
  static constexpr std::uint64_t kScrollLimit = 1u << 30;

  // A new file of `size` bytes: its rows, shown from the first.
  void Reset(std::uint64_t size);
  // Rows that fit in the view (at least 1).
  void SetRowsPerPage(std::uint32_t rows);

  std::uint64_t Size() const { return m_size; }
  std::uint64_t TotalRows() const { return m_totalRows; }
  std::uint32_t RowsPerPage() const { return m_rowsPerPage; }
  std::uint64_t Top() const { return m_top; }

  // Moves the top row; `row` is the row a thumb or end-of-scroll code names. Every result is kept
  // below the total rows. True when the page must be drawn again.
  bool Scroll(Code code, std::uint64_t row = 0);

  // The page on screen: its first byte and its length (whole rows, cut at the end of the file).
  std::uint64_t PageOffset() const { return m_top * 16; }
  std::uint64_t PageBytes() const;

  // The scroll bar: range 0 .. ScrollMaximum(), value for a row and row for a value.
  int ScrollMaximum() const;
  int ScrollPageStep() const;
  int ToScrollValue(std::uint64_t row) const;
  std::uint64_t FromScrollValue(int value) const;

 private:
  std::uint64_t LastRow() const { return m_totalRows == 0 ? 0 : m_totalRows - 1; }
  std::uint64_t Clamp(std::uint64_t row) const { return row > LastRow() ? LastRow() : row; }

  std::uint64_t m_size = 0;
  std::uint64_t m_totalRows = 0;
  std::uint32_t m_rowsPerPage = 1;
  std::uint64_t m_top = 0;
};

}  // namespace korvane::ui
