// CSplitterControl: a thin bar between two panes that the user drags with the mouse. While the
// button is held a tracking line follows the mouse within the limits the owner set; when it is
// released the bar moves there and tells its owner how far it moved (Moved, the owner then moves the
// panes beside it). A bar narrower than it is tall is vertical and moves left and right; any other
// is horizontal and moves up and down.
#pragma once

#include <QWidget>
#include <utility>

class QRubberBand;

namespace korvane::ui {

class CSplitterControl : public QWidget {
  Q_OBJECT

 public:
  enum class Orientation { kVertical = 1, kHorizontal = 2 };

  explicit CSplitterControl(QWidget* parent = nullptr);

  // Places the bar and takes its orientation from the rectangle (in the parent's coordinates).
  void CreateSplitter(const QRect& rect);
  Orientation GetOrientation() const { return m_orientation; }
  // The range of the bar's centre along its axis, in the parent's coordinates. Until the owner sets
  // it the bar cannot move.
  void SetRange(int minimum, int maximum);
  std::pair<int, int> Range() const { return {m_minimum, m_maximum}; }
  // Moves the bar so that its centre lies at the point (parent coordinates; only the axis the bar
  // moves along is used).
  void MoveCenterTo(QPoint centre);
  // The bar's centre along its axis, in the parent's coordinates.
  int Center() const;
  bool IsDragging() const { return m_dragging; }

 signals:
  // The bar was released `delta` pixels from where it was pressed: positive to the right or down.
  void Moved(int delta);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int Clamp(int position) const;
  void ShowTrackLine();

  Orientation m_orientation = Orientation::kHorizontal;
  bool m_dragging = false;
  int m_start = 0;
  int m_tracking = 0;
  int m_minimum = 0;
  int m_maximum = 0;
  QRubberBand* m_line = nullptr;
};

}  // namespace korvane::ui
