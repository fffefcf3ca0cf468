// The hex view.
#include "ui/results/list_ctrl_hex.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QWheelEvent>
#include <vector>

#include "ui/models/hex_document.h"
#include "ui/models/hex_format.h"
#include "ui/models/hex_page_model.h"

namespace korvane::ui {

// The table's own vertical scrolling is replaced by a separate bar driven through the pager,
// because the model holds only the rows of one page.
CListCtrlHex::CListCtrlHex(QWidget* parent)
    : QWidget(parent), m_view(new QTableView(this)), m_scrollBar(new QScrollBar(Qt::Vertical, this)),
      m_model(new HexPageModel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_view);
  layout->addWidget(m_scrollBar);

  m_view->setModel(m_model);
  // Hidden because the table holds only one page; the side bar and the pager do all vertical
  // scrolling.
  m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_view->verticalHeader()->hide();
  m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_view->horizontalHeader()->setHighlightSections(false);
  m_view->setShowGrid(false);
  m_view->setWordWrap(false);
  m_view->setTextElideMode(Qt::ElideNone);
  m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_view->setSelectionMode(QAbstractItemView::SingleSelection);
  m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The viewport filter catches resizes and the wheel, the view filter catches keys; eventFilter
  // tells them apart by `watched`.
  m_view->viewport()->installEventFilter(this);
  m_view->installEventFilter(this);
  // Focus goes to the table, so key presses reach the view filter.
  setFocusProxy(m_view);

  // With tracking off, a drag does not change the value; OnScrollAction ignores moves while the
  // box is held, and OnScrollReleased draws the page once.
  m_scrollBar->setTracking(false);
  m_scrollBar->setFocusPolicy(Qt::NoFocus);
  connect(m_scrollBar, &QScrollBar::actionTriggered, this, &CListCtrlHex::OnScrollAction);
  connect(m_scrollBar, &QScrollBar::sliderReleased, this, &CListCtrlHex::OnScrollReleased);
  // ApplyFont sets the row height that LayoutRows divides by; with no document yet it draws
  // nothing.
  ApplyFont();
  SyncScrollBar();
}

void CListCtrlHex::ApplyFont() {
  // The columns line up only in a font whose characters are all as wide; it takes the size of the
  // page's own font.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // pointSizeF is not positive when the page's font is sized in pixels; the system's fixed font
  // then keeps its own size.
  if (font().pointSizeF() > 0) fixed.setPointSizeF(font().pointSizeF());
  m_view->setFont(fixed);
  m_model->SetFont(fixed);
  m_view->horizontalHeader()->setFont(fixed);
  // Fixed rows of font height plus 4 pixels; LayoutRows counts page rows from this height.
  m_view->verticalHeader()->setDefaultSectionSize(QFontMetrics(fixed).height() + 4);
  SizeColumns();
  LayoutRows();
  if (m_document) Render();
}

void CListCtrlHex::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) ApplyFont();
}

CListCtrlHex::~CListCtrlHex() = default;

void CListCtrlHex::SizeColumns() {
  // Each column as wide as its text, so the bytes are never cut; the last one takes what is left.
  const QFontMetrics metrics(m_view->font());
  const int pad = 2 * metrics.horizontalAdvance(QLatin1Char(' '));
  // Column 0 fits nine digits, column 1 its heading, column 2 sixteen characters, each with two
  // spaces of padding.
  const int widths[hex::kColumnCount - 1] = {
      metrics.horizontalAdvance(QStringLiteral("000000000")) + pad,
      metrics.horizontalAdvance(hex::ColumnHeading(1)) + pad,
      metrics.horizontalAdvance(QString(16, QLatin1Char('W'))) + pad,
  };
  for (int c = 0; c < hex::kColumnCount - 1; ++c) m_view->setColumnWidth(c, widths[c]);
  m_view->horizontalHeader()->setStretchLastSection(true);
  m_view->horizontalHeader()->setMinimumSectionSize(metrics.horizontalAdvance(hex::ColumnHeading(3)) + pad);
}

void CListCtrlHex::SetDocument(std::unique_ptr<HexDocument> document) {
  m_document = std::move(document);
  // A null document resets the pager to zero bytes, which Render then shows as an empty table.
  m_pager.Reset(m_document ? m_document->Size() : 0);
  // Rows are laid out before rendering, so the bytes read match the rows that fit on screen.
  LayoutRows();
  Render();
}

void CListCtrlHex::ClearDocument() {
  m_document.reset();
  m_pager.Reset(0);
  m_model->Clear();
  SyncScrollBar();
}

void CListCtrlHex::LayoutRows() {
  // The max(1, …) guards keep a page at least one row even when the viewport is shorter than a
  // row. Example: a 200-pixel viewport with 20-pixel rows gives 10 rows per page.
  const int rowHeight = std::max(1, m_view->verticalHeader()->defaultSectionSize());
  m_pager.SetRowsPerPage(static_cast<std::uint32_t>(std::max(1, m_view->viewport()->height() / rowHeight)));
}

void CListCtrlHex::Scroll(HexPager::Code code, std::uint64_t row) {
  if (!m_document) return;
  // When the pager reports a move, the page is read again; otherwise only the bar is reset to the
  // pager.
  if (m_pager.Scroll(code, row)) {
    Render();
  } else {
    SyncScrollBar();
  }
}

void CListCtrlHex::Render() {
  if (!m_document || m_pager.TotalRows() == 0) {
    m_model->Clear();
    SyncScrollBar();
    return;
  }
  const std::uint64_t offset = m_pager.PageOffset();
  // One byte buffer and one readability buffer, each the page's length; Read fills both for the
  // model.
  const auto length = static_cast<std::size_t>(m_pager.PageBytes());
  std::vector<std::uint8_t> bytes(length), readable(length);
  m_document->Read(offset, bytes, readable);
  m_model->SetPage(offset, std::move(bytes), std::move(readable));
  ++m_renders;
  SyncScrollBar();
}

void CListCtrlHex::SyncScrollBar() {
  // Blocked so that resetting the range and value sends nothing back into OnScrollAction.
  const QSignalBlocker blocker(m_scrollBar);
  // The bar's range and values come from the pager's mapping, since 64-bit row numbers can exceed
  // what an int bar holds.
  m_scrollBar->setRange(0, m_pager.ScrollMaximum());
  m_scrollBar->setPageStep(m_pager.ScrollPageStep());
  m_scrollBar->setSingleStep(1);
  m_scrollBar->setValue(m_pager.ToScrollValue(m_pager.Top()));
  // With one row or none there is nothing to scroll.
  m_scrollBar->setEnabled(m_pager.TotalRows() > 1);
}

void CListCtrlHex::OnScrollAction(int action) {
  // Steps are taken on the 64-bit rows and then shown on the bar, so they stay exact when the bar
  // stands for more rows than it has values.
  if (!m_document) return;
  // Qt emits actionTriggered before applying the action, so the position set below replaces the
  // bar's own step.
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      m_pager.Scroll(HexPager::kLineDown);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      m_pager.Scroll(HexPager::kLineUp);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      m_pager.Scroll(HexPager::kPageDown);
      break;
    case QAbstractSlider::SliderPageStepSub:
      m_pager.Scroll(HexPager::kPageUp);
      break;
    case QAbstractSlider::SliderToMinimum:
      m_pager.Scroll(HexPager::kTop);
      break;
    case QAbstractSlider::SliderToMaximum:
      m_pager.Scroll(HexPager::kBottom);
      break;
    case QAbstractSlider::SliderMove:
      // While the box is dragged only the box moves; the page is drawn where it is released.
      if (m_scrollBar->isSliderDown()) return;
      m_pager.Scroll(HexPager::kThumbPosition, m_pager.FromScrollValue(m_scrollBar->sliderPosition()));
      break;
    default:
      return;
  }
  // The bar settles where the pager's top row maps, not where its own arithmetic would put it.
  m_scrollBar->setSliderPosition(m_pager.ToScrollValue(m_pager.Top()));
  Render();
}

void CListCtrlHex::OnScrollReleased() {
  if (!m_document) return;
  // On release the pager takes the row under the box, and the page is drawn there once.
  m_pager.Scroll(HexPager::kEndScroll, m_pager.FromScrollValue(m_scrollBar->sliderPosition()));
  Render();
}

void CListCtrlHex::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutRows();
  if (m_document) Render();
}

bool CListCtrlHex::eventFilter(QObject* watched, QEvent* event) {
  // Rows per page depend on the viewport, which can resize without the widget; false lets the
  // table handle the resize too.
  if (watched == m_view->viewport() && event->type() == QEvent::Resize) {
    LayoutRows();
    if (m_document) Render();
    return false;
  }
  if (watched == m_view->viewport() && event->type() == QEvent::Wheel) {
    // A page per notch of the wheel; fine-grained wheels add up to a notch first.
    auto* wheel = static_cast<QWheelEvent*>(event);
    // The remainder carries over between events. Example: three events of 40 add up to 120, which
    // turns one page up.
    m_wheelAngle += wheel->angleDelta().y();
    while (m_wheelAngle >= 120) {
      m_wheelAngle -= 120;
      Scroll(HexPager::kPageUp);
    }
    while (m_wheelAngle <= -120) {
      m_wheelAngle += 120;
      Scroll(HexPager::kPageDown);
    }
    // Consumed so the table never scrolls itself.
    return true;
  }
  if (watched == m_view && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Up:
        Scroll(HexPager::kLineUp);
        // These keys move the pager instead of the table's current row; other keys, such as Left
        // and Right, reach the table.
        return true;
      case Qt::Key_Down:
        Scroll(HexPager::kLineDown);
        return true;
      case Qt::Key_PageUp:
        Scroll(HexPager::kPageUp);
        return true;
      case Qt::Key_PageDown:
        Scroll(HexPager::kPageDown);
        return true;
      case Qt::Key_Home:
        Scroll(HexPager::kTop);
        return true;
      case Qt::Key_End:
        Scroll(HexPager::kBottom);
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace korvane::ui
