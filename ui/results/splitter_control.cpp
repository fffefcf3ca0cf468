// The splitter bar.
#include "ui/results/splitter_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <algorithm>

namespace korvane::ui {

namespace {

constexpr QRgb kBarFrame = qRgb(200, 200, 200);
constexpr QRgb kBarFace = qRgb(200, 220, 220);

}  // namespace

CSplitterControl::CSplitterControl(QWidget* parent) : QWidget(parent) {
  // paintEvent covers every pixel, so Qt skips erasing the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // A 5 by 5 placeholder: its width is not less than its height, so it is horizontal until
  // CreateSplitter is called with a real rectangle.
  CreateSplitter(QRect(0, 0, 5, 5));
}

void CSplitterControl::CreateSplitter(const QRect& rect) {
  m_orientation = rect.width() < rect.height() ? Orientation::kVertical : Orientation::kHorizontal;
  setCursor(m_orientation == Orientation::kVertical ? Qt::SizeHorCursor : Qt::SizeVerCursor);
  setGeometry(rect);
  // Minimum and maximum are both set to the current centre, so a drag cannot move the bar until
  // SetRange is called.
  m_minimum = m_maximum = Center();
}

int CSplitterControl::Center() const {
  const QRect r = geometry();
  return m_orientation == Orientation::kVertical ? r.x() + r.width() / 2 : r.y() + r.height() / 2;
}

void CSplitterControl::SetRange(int minimum, int maximum) {
  m_minimum = minimum;
  // The maximum is raised to the minimum so that std::clamp, which requires low ≤ high, always
  // gets a valid range.
  m_maximum = std::max(minimum, maximum);
}

int CSplitterControl::Clamp(int position) const { return std::clamp(position, m_minimum, m_maximum); }

void CSplitterControl::MoveCenterTo(QPoint centre) {
  if (parentWidget() == nullptr) return;
  QRect r = geometry();
  if (m_orientation == Orientation::kVertical) {
    // Half the width is subtracted: a bar 5 wide centred at 200 gets its left edge at 198.
    r.moveLeft(centre.x() - r.width() / 2);
  } else {
    r.moveTop(centre.y() - r.height() / 2);
  }
  setGeometry(r);
  update();
}

void CSplitterControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  // A raised frame, then the face inside it.
  painter.setPen(palette().color(QPalette::Light));
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
  const QRect inner = r.adjusted(1, 1, -1, -1);
  if (inner.isEmpty()) return;
  painter.setPen(QColor(kBarFrame));
  painter.setBrush(QColor(kBarFace));
  painter.drawRect(inner.adjusted(0, 0, -1, -1));
}

void CSplitterControl::ShowTrackLine() {
  if (parentWidget() == nullptr) return;
  // The line is made on the first drag and is owned by the parent, so it draws over the
  // neighbouring panes. It is 3 pixels across, centred on m_tracking.
  if (m_line == nullptr) m_line = new QRubberBand(QRubberBand::Line, parentWidget());
  const QRect bar = geometry();
  if (m_orientation == Orientation::kVertical) {
    m_line->setGeometry(m_tracking - 1, bar.top(), 3, bar.height());
  } else {
    m_line->setGeometry(bar.left(), m_tracking - 1, bar.width(), 3);
  }
  m_line->raise();
  m_line->show();
}

void CSplitterControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_dragging = true;
  // The start is the bar's centre, not the mouse position, so Moved measures from centre to
  // centre.
  m_start = m_tracking = Center();
  ShowTrackLine();
  event->accept();
}

void CSplitterControl::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging || parentWidget() == nullptr) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const QPoint inParent = mapToParent(event->position().toPoint());
  m_tracking = Clamp(m_orientation == Orientation::kVertical ? inParent.x() : inParent.y());
  ShowTrackLine();
  event->accept();
}

void CSplitterControl::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_dragging || event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  m_dragging = false;
  if (m_line != nullptr) m_line->hide();
  event->accept();
  if (parentWidget() == nullptr) return;
  MoveCenterTo(m_orientation == Orientation::kVertical ? QPoint(m_tracking, 0) : QPoint(0, m_tracking));
  // Example: pressed with the centre at 150, tracked to 170, gives Moved(20). A release without
  // any move gives Moved(0).
  emit Moved(m_tracking - m_start);
}

}  // namespace korvane::ui
