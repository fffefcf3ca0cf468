// Where the results page puts its panes: the folder tree, the file list, the hex view and the two
// bars between them. On a resize every edge keeps its proportion of the page; a bar that is dragged
// moves the edges beside it. Edges are kept in fractions of a pixel and rounded only when placed, so
// growing and shrinking the page many times never makes the panes creep.
#pragma once

#include <QRect>
#include <QRectF>
#include <QSize>
#include <array>
#include <utility>

namespace korvane::ui {

class PaneLayout {
 public:
  enum Pane { kTree, kList, kHex, kVerticalBar, kHorizontalBar, kPaneCount };
  // How close a bar may come to the page's edges.
  static constexpr int kBarMargin = 10;

  // The panes as first placed on a page of `page` size.
  void Reset(QSize page, const std::array<QRect, kPaneCount>& rects);
  // The page took a new size: every edge is scaled by the ratio of the sizes. An empty size (a
  // minimised page) changes nothing.
  void Resize(QSize page);
  QSize PageSize() const { return m_page; }
  QRect Rect(Pane pane) const;

  // The range a bar's centre may take: 10 .. width - 10 for the vertical bar, 10 .. height - 10 for
  // the horizontal one.
  std::pair<int, int> VerticalBarLimits() const { return {kBarMargin, m_page.width() - kBarMargin}; }
  std::pair<int, int> HorizontalBarLimits() const { return {kBarMargin, m_page.height() - kBarMargin}; }

  // The vertical bar moved by `delta` pixels: the tree's right edge, and the left edges of the file
  // list, the hex view and the horizontal bar follow it.
  void MoveVerticalBar(int delta);
  // The horizontal bar moved by `delta`: the file list's bottom edge and the hex view's top follow.
  void MoveHorizontalBar(int delta);

 private:
  QSize m_page;
  std::array<QRectF, kPaneCount> m_rects{};
};

}  // namespace korvane::ui
