// The view of the results page's file list: a report list with check boxes. Besides Qt's own, it
// tells a plain click (one that did not change a check box) from a click on a box, and reports the
// row the keyboard moved to and the row Enter was pressed on.
#pragma once

#include <QTreeView>

namespace korvane::ui {

class FileListView : public QTreeView {
  Q_OBJECT

 public:
  explicit FileListView(QWidget* parent = nullptr);

 signals:
  // A left click that was not on a row's check box.
  void PlainClicked(const QModelIndex& index);
  // The current row moved by a key (arrows, Page Up/Down, Home, End).
  void KeyboardMoved(const QModelIndex& index);
  // Enter or Return on the current row.
  void EnterPressed(const QModelIndex& index);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPersistentModelIndex m_pressed;
  QVariant m_checkAtPress;
};

}  // namespace korvane::ui
