// Scroll codes and the 64-bit row mapping of the hex view.
#include "ui/models/hex_pager.h"

#include <algorithm>

namespace korvane::ui {

void HexPager::Reset(std::uint64_t size) {
  m_size = size;
  m_totalRows = size / 16 + (size % 16 != 0 ? 1 : 0);
  m_top = 0;
}

void HexPager::SetRowsPerPage(std::uint32_t rows) { m_rowsPerPage = std::max<std::uint32_t>(rows, 1); }

bool HexPager::Scroll(Code code, std::uint64_t row) {
  // In an empty file nothing moves, and nothing is redrawn.
  if (m_totalRows == 0) return false;
  switch (code) {
    case kLineUp:
      // The top row is unsigned, so it is held at 0 rather than wrapping.
      m_top = m_top == 0 ? 0 : m_top - 1;
      break;
    case kLineDown:
      m_top = Clamp(m_top + 1);
      break;
    case kPageUp:
      m_top = m_top < m_rowsPerPage ? 0 : m_top - m_rowsPerPage;
      break;
    case kPageDown:
      m_top = Clamp(m_top + m_rowsPerPage);
      break;
    case kThumbPosition:
    case kEndScroll:
      m_top = Clamp(row);
      break;
    case kThumbTrack:
      // The top row follows the drag, but the false result means the page is not redrawn until the
      // drag ends.
      m_top = Clamp(row);
      return false;
    case kTop:
      m_top = 0;
      break;
    case kBottom:
      m_top = LastRow();
      break;
    case kRefresh:
      break;
    // An unknown code leaves the top row where it is.
    default:
      return false;
  }
  return true;
}

std::uint64_t HexPager::PageBytes() const {
  const std::uint64_t offset = PageOffset();
  if (offset >= m_size) return 0;
  // The last page is cut at the end of the file: with 100 bytes and top row 5, the offset is 80
  // and 20 bytes remain.
  return std::min<std::uint64_t>(std::uint64_t{m_rowsPerPage} * 16, m_size - offset);
}

int HexPager::ScrollMaximum() const { return static_cast<int>(std::min(LastRow(), kScrollLimit)); }

int HexPager::ScrollPageStep() const {
  if (LastRow() <= kScrollLimit) return static_cast<int>(m_rowsPerPage);
  // Held at 1 at least, so a page step always moves the scroll bar.
  return std::max(1, ToScrollValue(m_rowsPerPage));
}

int HexPager::ToScrollValue(std::uint64_t row) const {
  row = Clamp(row);
  if (LastRow() <= kScrollLimit) return static_cast<int>(row);
  // The product can exceed 64 bits, since rows go up to 2^60 and the limit is 2^30. With LastRow
  // 2^31, row 2^30 gives 2^29.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(row) * kScrollLimit / LastRow();
  return static_cast<int>(scaled);
}

std::uint64_t HexPager::FromScrollValue(int value) const {
  if (value <= 0) return 0;
  const auto v = static_cast<std::uint64_t>(value);
  if (LastRow() <= kScrollLimit) return Clamp(v);
  if (v >= kScrollLimit) return LastRow();
  // This is the inverse scaling, truncated, so some rows have no scroll value of their own.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(v) * LastRow() / kScrollLimit);
}

}  // namespace korvane::ui
