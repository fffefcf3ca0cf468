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

// A window is laid out again only while it is at least half its initial size in both directions
// (halves truncated); below that its controls stay where they are.
bool LayoutAllowed(QSize initial, QSize next);

}  // namespace korvane::ui
