// The view of the results page's file list: a report list with check boxes. Besides Qt's own, it
// tells a plain click or double click (one that was not on a row's check box) from one on a box, and
// reports the row the keyboard moved to and the row Enter was pressed on.
#pragma once

#include <QTreeView>

namespace korvane::ui {

class FileListView : public QTreeView {
  Q_OBJECT

 public:
  explicit FileListView(QWidget* parent = nullptr);

  // Whether a point of the viewport lies on the check box that the row of `index` draws.
  bool IsOnCheckBox(const QModelIndex& index, QPoint point) const;

 signals:
  // A left click that was not on a row's check box.
  void PlainClicked(const QModelIndex& index);
  // A double click that was not on a row's check box (each click of one there flips the box, and
  // that is all it does).
  void PlainDoubleClicked(const QModelIndex& index);
  // The current row moved by a key (arrows, Page Up/Down, Home, End).
  void KeyboardMoved(const QModelIndex& index);
  // Enter or Return on the current row.
  void EnterPressed(const QModelIndex& index);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPersistentModelIndex m_pressed;
  QVariant m_checkAtPress;
  bool m_doubleClickOnBox = false;
};

}  // namespace korvane::ui
