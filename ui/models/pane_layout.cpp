// Proportional layout of the results page.
#include "ui/models/pane_layout.h"

#include <cmath>

namespace korvane::ui {

void PaneLayout::Reset(QSize page, const std::array<QRect, kPaneCount>& rects) {
  m_page = page;
  for (int i = 0; i < kPaneCount; ++i) {
    // Edges, not sizes: a QRect's right edge is one pixel left of the next pane's left edge.
    const QRect& r = rects[static_cast<std::size_t>(i)];
    m_rects[static_cast<std::size_t>(i)] = QRectF(QPointF(r.left(), r.top()), QPointF(r.right() + 1, r.bottom() + 1));
  }
}

void PaneLayout::Resize(QSize page) {
  if (page.isEmpty() || m_page.isEmpty()) {
    if (!page.isEmpty()) m_page = page;
    return;
  }
  const double sx = static_cast<double>(page.width()) / m_page.width();
  const double sy = static_cast<double>(page.height()) / m_page.height();
  for (QRectF& r : m_rects) {
    r = QRectF(QPointF(r.left() * sx, r.top() * sy), QPointF(r.right() * sx, r.bottom() * sy));
  }
  m_page = page;
}

QRect PaneLayout::Rect(Pane pane) const {
  const QRectF& r = m_rects[static_cast<std::size_t>(pane)];
  const int left = static_cast<int>(std::lround(r.left()));
  const int top = static_cast<int>(std::lround(r.top()));
  const int right = static_cast<int>(std::lround(r.right()));
  const int bottom = static_cast<int>(std::lround(r.bottom()));
  return QRect(QPoint(left, top), QPoint(std::max(left, right) - 1, std::max(top, bottom) - 1));
}

void PaneLayout::MoveVerticalBar(int delta) {
  m_rects[kVerticalBar].translate(delta, 0);
  m_rects[kTree].setRight(m_rects[kTree].right() + delta);
  m_rects[kList].setLeft(m_rects[kList].left() + delta);
  m_rects[kHex].setLeft(m_rects[kHex].left() + delta);
  m_rects[kHorizontalBar].setLeft(m_rects[kHorizontalBar].left() + delta);
}

void PaneLayout::MoveHorizontalBar(int delta) {
  m_rects[kHorizontalBar].translate(0, delta);
  m_rects[kList].setBottom(m_rects[kList].bottom() + delta);
  m_rects[kHex].setTop(m_rects[kHex].top() + delta);
}

}  // namespace korvane::ui
