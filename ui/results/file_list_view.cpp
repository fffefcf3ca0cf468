// The file list's view.
#include "ui/results/file_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace korvane::ui {

FileListView::FileListView(QWidget* parent) : QTreeView(parent) {}

void FileListView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  m_pressed = index;
  m_checkAtPress = index.isValid() ? index.siblingAtColumn(0).data(Qt::CheckStateRole) : QVariant();
  QTreeView::mousePressEvent(event);
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  QTreeView::mouseReleaseEvent(event);
  // The view toggles a box on the release over it: a box whose state did not change was not hit.
  if (event->button() == Qt::LeftButton && index.isValid() && index == m_pressed &&
      index.siblingAtColumn(0).data(Qt::CheckStateRole) == m_checkAtPress) {
    emit PlainClicked(index);
  }
  m_pressed = QPersistentModelIndex();
}

void FileListView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    emit EnterPressed(currentIndex());
    event->accept();
    return;
  }
  const QModelIndex before = currentIndex();
  QTreeView::keyPressEvent(event);
  if (currentIndex() != before && currentIndex().isValid()) emit KeyboardMoved(currentIndex());
}

}  // namespace korvane::ui
