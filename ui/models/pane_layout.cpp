// The results page's panes and a list's columns as the page and the list change size.
#include "ui/models/pane_layout.h"

#include <algorithm>
#include <cmath>

namespace korvane::ui {

namespace {

using Ref = PaneLayout::Ref;

// What each pane's left, top, right and bottom edge keeps to: left and right edges to the page's
// sides or the vertical bar, top and bottom edges to the page's top and bottom or the horizontal bar.
constexpr std::array<std::array<Ref, 4>, PaneLayout::kPaneCount> kRefs = {{
    {Ref::kPageNear, Ref::kPageNear, Ref::kBarNear, Ref::kPageFar},  // tree
    {Ref::kBarFar, Ref::kPageNear, Ref::kPageFar, Ref::kBarNear},    // file list
    {Ref::kBarFar, Ref::kBarFar, Ref::kPageFar, Ref::kPageFar},      // hex view
    {Ref::kBarNear, Ref::kPageNear, Ref::kBarFar, Ref::kPageFar},    // vertical bar
    {Ref::kBarFar, Ref::kBarNear, Ref::kPageFar, Ref::kBarFar},      // horizontal bar
}};

}  // namespace

int PaneLayout::BarStart(double share, int thickness, int extent) const {
  int start = static_cast<int>(std::lround(share * extent));
  // The centre stays where the bar can still be dragged from.
  if (extent - kBarMargin >= kBarMargin) {
    const int centre = std::clamp(start + thickness / 2, kBarMargin, extent - kBarMargin);
    start = centre - thickness / 2;
  }
  return start;
}

int PaneLayout::Resolve(EdgeRule rule, int barStart, int thickness, int extent) const {
  switch (rule.ref) {
    case Ref::kPageNear:
      return rule.offset;
    case Ref::kPageFar:
      return extent + rule.offset;
    case Ref::kBarNear:
      return barStart + rule.offset;
    case Ref::kBarFar:
      return barStart + thickness + rule.offset;
  }
  return rule.offset;
}

void PaneLayout::Reset(QSize page, const std::array<QRect, kPaneCount>& rects) {
  m_page = page;
  const QRect& vertical = rects[kVerticalBar];
  const QRect& horizontal = rects[kHorizontalBar];
  m_verticalThickness = vertical.width();
  m_horizontalThickness = horizontal.height();
  m_verticalShare = page.width() > 0 ? static_cast<double>(vertical.x()) / page.width() : 0;
  m_horizontalShare = page.height() > 0 ? static_cast<double>(horizontal.y()) / page.height() : 0;
  for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
    const QRect& r = rects[pane];
    // Edges, not sizes: the right and bottom edges are one past the pane's last pixel.
    const int edge[4] = {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
    for (std::size_t side = 0; side < 4; ++side) {
      const bool across = side % 2 == 0;  // left and right edges
      const Ref ref = kRefs[pane][side];
      const int barStart = across ? vertical.x() : horizontal.y();
      const int thickness = across ? m_verticalThickness : m_horizontalThickness;
      const int extent = across ? page.width() : page.height();
      const int base = Resolve(EdgeRule{ref, 0}, barStart, thickness, extent);
      m_rules[pane][side] = EdgeRule{ref, edge[side] - base};
    }
  }
}

void PaneLayout::Resize(QSize page) {
  if (page.isEmpty()) return;
  m_page = page;
}

QRect PaneLayout::Rect(Pane pane) const {
  const int vStart = BarStart(m_verticalShare, m_verticalThickness, m_page.width());
  const int hStart = BarStart(m_horizontalShare, m_horizontalThickness, m_page.height());
  const PaneRules& rules = m_rules[static_cast<std::size_t>(pane)];
  const int left = Resolve(rules[0], vStart, m_verticalThickness, m_page.width());
  const int top = Resolve(rules[1], hStart, m_horizontalThickness, m_page.height());
  const int right = Resolve(rules[2], vStart, m_verticalThickness, m_page.width());
  const int bottom = Resolve(rules[3], hStart, m_horizontalThickness, m_page.height());
  return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void PaneLayout::MoveVerticalBar(int delta) {
  if (m_page.width() <= 0) return;
  const int start = BarStart(m_verticalShare, m_verticalThickness, m_page.width()) + delta;
  m_verticalShare = static_cast<double>(start) / m_page.width();
}

void PaneLayout::MoveHorizontalBar(int delta) {
  if (m_page.height() <= 0) return;
  const int start = BarStart(m_horizontalShare, m_horizontalThickness, m_page.height()) + delta;
  m_horizontalShare = static_cast<double>(start) / m_page.height();
}

void ColumnShares::Set(const std::vector<int>& widths, int total) {
  m_count = static_cast<int>(widths.size());
  m_shares.clear();
  for (std::size_t c = 0; c + 1 < widths.size(); ++c) {
    m_shares.push_back(total > 0 ? static_cast<double>(widths[c]) / total : 0);
  }
}

void ColumnShares::SetColumn(int column, int width, int total) {
  if (column < 0 || static_cast<std::size_t>(column) >= m_shares.size() || total <= 0) return;
  m_shares[static_cast<std::size_t>(column)] = static_cast<double>(width) / total;
}

std::vector<int> ColumnShares::Widths(int total) const {
  std::vector<int> widths;
  if (m_count == 0) return widths;
  int used = 0;
  for (const double share : m_shares) {
    const int width = std::max(0, static_cast<int>(std::lround(share * total)));
    widths.push_back(width);
    used += width;
  }
  widths.push_back(std::max(0, total - used));
  return widths;
}

}  // namespace korvane::ui
