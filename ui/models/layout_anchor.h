// Proportional layout of a window's controls when the window changes size. Each control has an
// anchor code that says which of its edges follow the window's right and bottom edges, which move in
// proportion, and whether its size is kept or scaled:
//
//   code  horizontal                        vertical                          size
//   0     left kept                         top scaled                        kept
//   1     right keeps its distance to the   bottom scaled                     kept
//         window's right edge
//   2     left scaled                       top kept                          kept
//   3     right scaled                      bottom keeps its distance to the  kept
//                                           window's bottom edge
//   4     centre scaled                     centre scaled                     kept
//   5..8  as 0..3                                                             scaled
//   9     both edges scaled                 both edges scaled                 follows
//
// "Scaled" is old * new / previous in integers, truncated toward zero, so the arithmetic is the same
// on every machine.
#pragma once

#include <QRect>
#include <QSize>
#include <cstdint>

namespace korvane::ui {

namespace anchor {
inline constexpr int kKeepLeftScaleTop = 0;
inline constexpr int kKeepRightScaleBottom = 1;
inline constexpr int kScaleLeftKeepTop = 2;
inline constexpr int kScaleRightKeepBottom = 3;
inline constexpr int kScaleCentre = 4;
inline constexpr int kFollow = 9;
}  // namespace anchor

// The rectangle of a control after the client area changed from `previous` to `next`. Unchanged for
// an unknown code, or when `previous` has no width or no height (nothing to scale from).
QRect AnchorRect(const QRect& control, int code, QSize previous, QSize next);

// Where a window's control goes when the window is larger than it was first laid out: each edge of
// the control keeps its distance to the window's near edge (left or top), to its far edge (right or
// bottom), or keeps its proportion of the window. A window is never laid out smaller than its first
// size (that is its minimum): below it the controls stay where they were first placed.
enum class Edge : std::uint8_t { kNear, kFar, kScaled };

struct EdgeAnchors {
  Edge left;
  Edge top;
  Edge right;
  Edge bottom;
};

namespace edges {
// Stays in a corner with its size.
inline constexpr EdgeAnchors kTopLeft{Edge::kNear, Edge::kNear, Edge::kNear, Edge::kNear};
inline constexpr EdgeAnchors kTopRight{Edge::kFar, Edge::kNear, Edge::kFar, Edge::kNear};
inline constexpr EdgeAnchors kBottomLeft{Edge::kNear, Edge::kFar, Edge::kNear, Edge::kFar};
// Takes the added width, keeps its height.
inline constexpr EdgeAnchors kTopBand{Edge::kNear, Edge::kNear, Edge::kFar, Edge::kNear};
// Takes the added width and height.
inline constexpr EdgeAnchors kStretch{Edge::kNear, Edge::kNear, Edge::kFar, Edge::kFar};
}  // namespace edges

// The rectangle of a control first placed at `first` in a client area of `firstClient`, for a client
// area of `next` (taken as at least `firstClient` in each direction). Scaled edges are truncated
// toward zero; a control never gets a negative size.
QRect AnchorEdges(const QRect& first, EdgeAnchors anchors, QSize firstClient, QSize next);

}  // namespace korvane::ui
