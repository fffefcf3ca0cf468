// The hex view's page model.
#include "ui/models/hex_page_model.h"

#include <QFont>
#include <QFontMetrics>
#include <span>

namespace korvane::ui {

// Takes the page whose first byte lies at file offset `offset`, with one readable flag per byte.
// When the row count stays the same, the rows are only marked as changed, so the view keeps its
// selection and scroll position; otherwise the model is reset.
void HexPageModel::SetPage(std::uint64_t offset, std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> readable) {
  // A shorter `readable` is padded with zeros, so the missing bytes show as unread. A longer one
  // is cut. This keeps the subspans taken in data() inside both vectors.
  readable.resize(bytes.size(), 0);
  // Rows are rounded up, so 100 and 112 bytes both make 7 rows and take the cheaper path.
  const bool sameShape = (bytes.size() + 15) / 16 == (m_bytes.size() + 15) / 16;
  if (sameShape) {
    m_offset = offset;
    m_bytes = std::move(bytes);
    m_readable = std::move(readable);
    // With no rows there is no valid index to name, so nothing is emitted.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, hex::kColumnCount - 1));
    return;
  }
  beginResetModel();
  m_offset = offset;
  m_bytes = std::move(bytes);
  m_readable = std::move(readable);
  endResetModel();
}

// From an empty page the shapes match and no signal is sent.
void HexPageModel::Clear() { SetPage(0, {}, {}); }

void HexPageModel::SetFont(const QFont& font) {
  // The metrics are copied into the test, so the font may change or go away afterwards.
  SetCanDraw([metrics = QFontMetrics(font)](char32_t code) { return metrics.inFontUcs4(code); });
}

void HexPageModel::SetCanDraw(hex::CanDraw canDraw) {
  // A new cache, so every code point is asked of the new test again.
  m_glyphs = hex::GlyphCache(std::move(canDraw));
  m_canDraw = [this](char32_t code) { return m_glyphs(code); };
  // Every row's UNICODE column may now draw differently, so all rows are announced.
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, hex::kColumnCount - 1));
}

int HexPageModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>((m_bytes.size() + 15) / 16);
}

int HexPageModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : hex::kColumnCount; }

QVariant HexPageModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  const std::size_t at = static_cast<std::size_t>(index.row()) * 16;
  // Sixteen bytes, except for a page's last row, which holds what is left of the page.
  const std::size_t n = std::min<std::size_t>(16, m_bytes.size() - at);
  // Each request formats the whole row again; only the glyph answers are cached.
  const hex::RowTexts row =
      hex::FormatRow(m_offset + at, std::span(m_bytes).subspan(at, n), std::span(m_readable).subspan(at, n), m_canDraw);
  switch (index.column()) {
    case 0:
      return row.offset;
    case 1:
      return row.bytes;
    case 2:
      return row.ascii;
    case 3:
      return row.unicode;
    default:
      return {};
  }
}

QVariant HexPageModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // There are no vertical headers.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return hex::ColumnHeading(section);
}

Qt::ItemFlags HexPageModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace korvane::ui
