// The drive page: a single-selection list without a header row over the drive rows.
#include "ui/wizard/show_drv_list.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <algorithm>

#include "ui/models/layout_anchor.h"
#include "ui/models/list_texts.h"
#include "ui/widgets/theme.h"

namespace korvane::ui {

namespace {

// The page's template, in dialog units of its font (Arial 15).
constexpr int kPageWidth = 376;
constexpr int kPageHeight = 201;
// Room around the notice below the list, in pixels.
constexpr int kNoticeMargin = 3;
// The notice names this many reasons; its tooltip has them all.
constexpr qsizetype kNamedProblems = 3;

bool IsEnterKey(const QEvent* event) {
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

QString DiskProblemText(const QStringList& problems, bool runningAsRoot) {
  if (problems.isEmpty()) return QString();
  QStringList named;
  for (qsizetype i = 0; i < problems.size() && i < kNamedProblems; ++i) named << DisplayName(problems[i].toStdString());
  QString reasons = named.join(QStringLiteral("; "));
  if (problems.size() > kNamedProblems) reasons += QStringLiteral("; %1 more").arg(problems.size() - kNamedProblems);
  QString text = QStringLiteral("Some disks of this computer could not be read and are not listed (") + reasons +
                 QStringLiteral(").");
  if (!runningAsRoot) {
    text += QStringLiteral(" Reading disks needs root: start Korvane Recovery as root, for example with sudo.");
  }
  return text;
}

int DriveListView::RowStep() const {
  const int rows = model() != nullptr ? model()->rowCount() : 0;
  const int height = rows > 0 ? rowHeight(0) : 0;
  return height > 0 ? height : verticalHeader()->defaultSectionSize();
}

void DriveListView::updateGeometries() {
  // The room inside the frame, less a horizontal scroll bar when one is shown; the rows area takes
  // as many whole rows of it as fit, and the margin below the rows the rest.
  const QRect inside = contentsRect();
  const int bar = horizontalScrollBar()->isVisibleTo(this) ? horizontalScrollBar()->height() : 0;
  const int room = inside.height() - bar;
  const int step = RowStep();
  const int rest = step > 0 && room >= step ? room % step : 0;
  if (viewportMargins().bottom() != rest) setViewportMargins(0, 0, 0, rest);
  QTableView::updateGeometries();
}

std::pair<QString, QString> DiskNotice(const QString& problemText, const QString& problemDetails,
                                       const QStringList& notes) {
  QStringList line;
  QStringList details;
  if (!problemText.isEmpty()) line << problemText;
  if (!problemDetails.isEmpty()) details << problemDetails;
  for (const QString& note : notes) {
    const QString text = DisplayName(note.toStdString());
    line << text;
    details << text;
  }
  return {line.join(QLatin1Char(' ')), details.join(QLatin1Char('\n'))};
}

ShowDrvList::ShowDrvList(QWidget* parent)
    : QFrame(parent), m_units(DialogUnits::TemplateFont(QStringLiteral("Arial"), 15)), m_model(this) {
  setObjectName(QStringLiteral("ShowDrvList"));
  setFont(DialogUnits::TemplateFont(QStringLiteral("Arial"), 15));
  theme::SetBackground(this, theme::kPageBackground);
  theme::SetTextColour(this, theme::kLabelText);

  m_list = new DriveListView(this);
  m_list->setObjectName(QStringLiteral("driveList"));
  m_list->setModel(&m_model);
  m_list->horizontalHeader()->hide();
  m_list->verticalHeader()->hide();
  m_list->setShowGrid(false);
  m_list->setWordWrap(false);
  // A long image name loses its middle, not the partition after it.
  m_list->setTextElideMode(Qt::ElideMiddle);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setTabKeyNavigation(false);
  m_list->setFocusPolicy(Qt::StrongFocus);
  m_list->setIconSize(QSize(16, 16));
  m_list->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  QPalette colours = m_list->palette();
  colours.setColor(QPalette::Base, QColor(theme::kPageBackground));
  // Below the last whole row, inside the frame, the list is as empty as below its last row.
  colours.setColor(QPalette::Window, QColor(theme::kPageBackground));
  m_list->setPalette(colours);
  m_list->setAutoFillBackground(true);
  theme::SetTextColour(m_list, theme::kLabelText);
  m_list->setGeometry(m_units.Rect(0, 0, kPageWidth, kPageHeight));
  // A row acts on a double click only: a desktop that opens items with one click would otherwise
  // start a search or a scan on the click that was meant to select the row. Enter does nothing here,
  // as nowhere in the wizard's window.
  m_list->installEventFilter(this);
  m_list->viewport()->installEventFilter(this);

  m_list->horizontalHeader()->setStretchLastSection(false);

  m_notice = new QLabel(this);
  m_notice->setObjectName(QStringLiteral("problemNotice"));
  m_notice->setTextFormat(Qt::PlainText);
  m_notice->setWordWrap(true);
  m_notice->setFont(theme::StepTextFont());
  m_notice->hide();

  m_previousClient = m_units.Size(kPageWidth, kPageHeight);
  resize(m_previousClient);
}

std::vector<int> ShowDrvList::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) rows.push_back(index.row());
  return rows;
}

void ShowDrvList::SelectRow(int row) {
  const QModelIndex index = m_model.index(row, 0);
  if (!index.isValid()) return;
  m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool ShowDrvList::ActOnRow(const QModelIndex& index) {
  if (!index.isValid()) return false;
  SelectRow(index.row());
  emit WizardNext();
  return true;
}

bool ShowDrvList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list) {
    // Enter on the list is the list's, and does nothing: no shortcut or button of the window takes it.
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) && IsEnterKey(event)) {
      event->accept();
      return true;
    }
  } else if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && ActOnRow(m_list->indexAt(mouse->position().toPoint()))) return true;
  }
  return QFrame::eventFilter(watched, event);
}

void ShowDrvList::ClearDriveList() { m_model.Clear(); }

int ShowDrvList::ResizeList(QSize next) {
  if (m_list == nullptr) return -1;
  m_list->setGeometry(AnchorRect(m_list->geometry(), anchor::kFollow, m_previousClient, next));
  return 0;
}

void ShowDrvList::FitNotice(QSize page) {
  // The list fills the page, but for the notice's lines at its foot when there is one.
  QRect list = m_list->geometry();
  if (m_notice->isHidden()) {
    list.setBottom(page.height() - 1);
    m_list->setGeometry(list);
    return;
  }
  const int width = std::max(1, page.width() - 2 * kNoticeMargin);
  const int height = m_notice->heightForWidth(width);
  list.setBottom(std::max(list.top(), page.height() - height - 2 * kNoticeMargin - 1));
  m_list->setGeometry(list);
  m_notice->setGeometry(kNoticeMargin, list.bottom() + 1 + kNoticeMargin, width, height);
}

void ShowDrvList::SetProblemNotice(const QString& text, const QString& details) {
  m_notice->setText(text);
  m_notice->setToolTip(PlainToolTip(details));
  m_notice->setVisible(!text.isEmpty());
  FitNotice(m_previousClient);
}

void ShowDrvList::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  const QSize next = event->size();
  if (next.isEmpty()) return;
  ResizeList(next);
  m_previousClient = next;
  FitNotice(next);
  if (!m_columnsSet) {
    // Column widths are taken once, from the list's width when the page is first fitted into the
    // wizard (less a scroll bar's room); they stay when it grows. The description, which says
    // which disk or image and which partition a row is, gets half: a short label needs less.
    const int width = m_list->width() - 2 * m_list->frameWidth() - m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_list->setColumnWidth(DriveListModel::kName, width / 4);
    m_list->setColumnWidth(DriveListModel::kSize, width / 4);
    m_list->setColumnWidth(DriveListModel::kDescription, width / 2);
    m_columnsSet = true;
  }
}

}  // namespace korvane::ui
