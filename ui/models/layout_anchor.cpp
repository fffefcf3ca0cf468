// The anchor arithmetic of the proportional layout.
#include "ui/models/layout_anchor.h"

#include <QtGlobal>
#include <algorithm>

namespace korvane::ui {

namespace {

// old * next / previous, truncated toward zero; 64-bit products so that no size can overflow.
int Scale(int value, int next, int previous) {
  // The caller ensures `previous` is never 0. Integer division truncates negatives toward zero
  // too: Scale(-5, 3, 2) gives -7.
  return static_cast<int>(static_cast<qint64>(value) * next / previous);
}

}  // namespace

QRect AnchorRect(const QRect& control, int code, QSize previous, QSize next) {
  const int w = previous.width();
  const int h = previous.height();
  // Guards the divisions in Scale.
  if (w == 0 || h == 0) return control;
  const int nw = next.width();
  const int nh = next.height();
  // Right and bottom edges are exclusive here.
  const int l = control.x();
  const int t = control.y();
  // These are x + width, not QRect::right(), which is one less.
  const int r = control.x() + control.width();
  const int b = control.y() + control.height();
  const int width = r - l;
  const int height = b - t;
  // The distance from the window's right edge, which codes 1 and 6 keep.
  const int toRight = w - r;
  const int toBottom = h - b;

  // Edges the chosen code does not set are derived in the second switch from the size.
  int nl = l, nt = t, nr = r, nb = b;
  switch (code) {
    case 0:
    case 5:
      nl = l;
      nt = Scale(t, nh, h);
      break;
    case 1:
    case 6:
      // For example, with w 200, r 180 and nw 300, the right edge becomes 280.
      nr = nw - toRight;
      nb = Scale(b, nh, h);
      break;
    case 2:
    case 7:
      nl = Scale(l, nw, w);
      nt = t;
      break;
    case 3:
    case 8:
      nr = Scale(r, nw, w);
      nb = nh - toBottom;
      break;
    case 4: {
      const int x = (Scale(l, nw, w) + Scale(r, nw, w)) / 2;
      const int y = (Scale(t, nh, h) + Scale(b, nh, h)) / 2;
      // An odd size comes back one smaller: 21 / 2 is 10 on each side. For example, l 10, r 30, w
      // 100 and nw 200 give a centre of 40 and a result from 30 to 50.
      nl = x - width / 2;
      nr = x + width / 2;
      nt = y - height / 2;
      nb = y + height / 2;
      return QRect(nl, nt, nr - nl, nb - nt);
    }
    case 9:
      nl = Scale(l, nw, w);
      nr = Scale(r, nw, w);
      nt = Scale(t, nh, h);
      nb = Scale(b, nh, h);
      // Both edges are scaled on their own, so the size follows the window's change with no second
      // step.
      return QRect(nl, nt, nr - nl, nb - nt);
    default:
      return control;
  }
  // Only codes 0 to 3 and 5 to 8 reach this point; 5 to 8 scale the size as well.
  const bool scaled = code >= 5;
  const int newWidth = scaled ? Scale(width, nw, w) : width;
  const int newHeight = scaled ? Scale(height, nh, h) : height;
  // Codes 0, 2, 5 and 7 have set the left and top edges and build right and bottom from the size.
  // The others have set right and bottom and build left and top.
  switch (code % 5) {
    case 0:  // left and top given
    case 2:
      nr = nl + newWidth;
      nb = nt + newHeight;
      break;
    default:  // right and bottom given
      nl = nr - newWidth;
      nt = nb - newHeight;
      break;
  }
  return QRect(nl, nt, nr - nl, nb - nt);
}

namespace {

// One edge at `position` of an extent that went from `first` to `next`.
int EdgeAt(int position, Edge edge, int first, int next) {
  switch (edge) {
    case Edge::kNear:
      break;
    case Edge::kFar:
      // The edge moves by the growth of the extent.
      return position + (next - first);
    case Edge::kScaled:
      // An extent that started at zero gives no proportion, so the edge stays where it is.
      return first == 0 ? position : Scale(position, next, first);
  }
  return position;
}

}  // namespace

QRect AnchorEdges(const QRect& first, EdgeAnchors anchors, QSize firstClient, QSize next) {
  // Below the first size the extent is taken as the first size. A far edge therefore never moves
  // left or up, and the controls stay where they were first placed.
  const int width = std::max(next.width(), firstClient.width());
  const int height = std::max(next.height(), firstClient.height());
  const int left = EdgeAt(first.x(), anchors.left, firstClient.width(), width);
  const int top = EdgeAt(first.y(), anchors.top, firstClient.height(), height);
  const int right = EdgeAt(first.x() + first.width(), anchors.right, firstClient.width(), width);
  const int bottom = EdgeAt(first.y() + first.height(), anchors.bottom, firstClient.height(), height);
  // Crossing edges would give a negative size; it is held at 0.
  return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

}  // namespace korvane::ui
