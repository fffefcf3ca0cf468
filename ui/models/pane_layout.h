// Where the results page puts its panes: the folder tree, the file list, the hex view and the two
// bars between them. The vertical bar stands at a share of the page's width and the horizontal bar
// at a share of its height; every pane edge keeps its distance to the page edge or the bar beside it,
// and the bars keep their thickness. So a larger page gives its room to the panes: the tree grows
// in height and takes its share of the width, the file list and the hex view take the rest. Dragging
// a bar sets its share anew, which later resizes keep; the shares never change by a resize, so
// growing and shrinking the page many times never makes the panes creep.
//
// ColumnShares does the same for the columns of a list: the leading columns keep their share of the
// list's width, the last one takes what is left.
#pragma once

#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvane::ui {

class PaneLayout {
 public:
  enum Pane { kTree, kList, kHex, kVerticalBar, kHorizontalBar, kPaneCount };
  // How close a bar's centre may come to the page's edges.
  static constexpr int kBarMargin = 10;

  // The panes as first placed on a page of `page` size: the bars' shares and every edge's distance
  // to what it keeps to are taken from these rectangles.
  void Reset(QSize page, const std::array<QRect, kPaneCount>& rects);
  // The page took a new size. An empty size (a minimised page) changes nothing.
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

  // What an edge keeps its distance to.
  enum class Ref : std::uint8_t { kPageNear, kPageFar, kBarNear, kBarFar };

 private:
  struct EdgeRule {
    Ref ref;
    int offset;
  };
  // Left, top, right, bottom (right and bottom exclusive).
  using PaneRules = std::array<EdgeRule, 4>;

  // The leading edge (left or top) of a bar at this page size, its centre kept within the limits.
  int BarStart(double share, int thickness, int extent) const;
  int Resolve(EdgeRule rule, int barStart, int thickness, int extent) const;

  QSize m_page;
  double m_verticalShare = 0;    // the vertical bar's left edge / page width
  double m_horizontalShare = 0;  // the horizontal bar's top edge / page height
  int m_verticalThickness = 0;
  int m_horizontalThickness = 0;
  std::array<PaneRules, kPaneCount> m_rules{};
};

class ColumnShares {
 public:
  // The columns' widths in a list `total` pixels wide.
  void Set(const std::vector<int>& widths, int total);
  // One leading column was made `width` wide (by the user) while the list was `total` wide.
  void SetColumn(int column, int width, int total);
  // The widths of all columns for a list `total` pixels wide: each leading column its share, the
  // last what is left (nothing when the leading ones fill the list).
  std::vector<int> Widths(int total) const;
  int Count() const { return m_count; }

 private:
  int m_count = 0;
  std::vector<double> m_shares;  // of the leading columns
};

}  // namespace korvane::ui
