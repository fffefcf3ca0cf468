// The file list's view.
#include "ui/results/file_list_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace korvane::ui {

namespace {

// The list's delegate, which can also say where it draws a row's check box: the place where a click
// flips the box.
class CheckBoxDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QRect CheckBoxRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    if (!item.features.testFlag(QStyleOptionViewItem::HasCheckIndicator)) return {};
    const QWidget* widget = item.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, widget);
  }
};

}  // namespace

FileListView::FileListView(QWidget* parent) : QTreeView(parent) {
  setItemDelegate(new CheckBoxDelegate(this));
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!m_doubleClickOnBox) emit PlainDoubleClicked(index);
  });
}

bool FileListView::IsOnCheckBox(const QModelIndex& index, QPoint point) const {
  if (!index.isValid() || !(index.flags() & Qt::ItemIsUserCheckable)) return false;
  const auto* delegate = dynamic_cast<const CheckBoxDelegate*>(itemDelegateForIndex(index));
  if (delegate == nullptr) return false;
  // The option the view gives its delegate for a mouse event on the row.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  return delegate->CheckBoxRect(option, index).contains(point);
}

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

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  m_doubleClickOnBox = IsOnCheckBox(indexAt(point), point);
  QTreeView::mouseDoubleClickEvent(event);
  m_doubleClickOnBox = false;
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
