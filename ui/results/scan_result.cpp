// The results page.
#include "ui/results/scan_result.h"

#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMenu>
#include <QResizeEvent>
#include <QTreeView>

#include "engine/core/app.h"
#include "filetype/file_type_code.h"
#include "ui/dialogs/message_box.h"
#include "ui/models/check_model.h"
#include "ui/models/file_list_model.h"
#include "ui/models/hex_document.h"
#include "ui/models/preview_image.h"
#include "ui/models/result_tree_model.h"
#include "ui/results/file_list_view.h"
#include "ui/results/list_ctrl_hex.h"
#include "ui/results/preview_pic_dlg.h"
#include "ui/results/splitter_control.h"
#include "ui/widgets/theme.h"

namespace korvane::ui {

namespace {

// The page's template: 410 x 291 dialog units of its font, and its controls' rectangles.
constexpr int kPageWidth = 410;
constexpr int kPageHeight = 291;
// A control's rectangle in the template, in dialog units: left, top, width and height.
// DialogUnits::Rect converts its edges to pixels, so rectangles that touch in units also touch in
// pixels.
struct TemplateRect {
  int x, y, width, height;
};
constexpr TemplateRect kTreeRect{1, 1, 98, 285};
constexpr TemplateRect kListRect{105, 1, 303, 161};
constexpr TemplateRect kHexRect{106, 169, 304, 121};
// The bars fill the gaps between the panes. The tree ends at x 99 and the list starts at 105, so
// the vertical bar spans x 100 to 105. The list ends at y 162 and the hex view starts at 169, so
// the horizontal bar starts at y 162. The vertical bar is 5 wide and 285 tall, so CreateSplitter
// makes it vertical; the horizontal bar is 303 by 5, so it is made horizontal.
constexpr TemplateRect kVerticalBarRect{100, 0, 5, 285};
constexpr TemplateRect kHorizontalBarRect{105, 162, 303, 5};

// Shown through m_host, so a test's host can answer them without a modal box.
const QString kGiveUpSearch = QStringLiteral("Are you sure to give up the search results?");
const QString kFileTooLarge = QStringLiteral("File size too large");

}  // namespace

// The tree and list models are built over the same CheckModel, so a box ticked in one pane shows
// in the other. The check model must exist before both models; the members are declared in that
// order, so the initialisers run in that order too.
ScanResult::ScanResult(CKorvaneApp& app, QWidget* parent)
    : QWidget(parent),
      m_app(app),
      m_units(DialogUnits::TemplateFont(QStringLiteral("MS Sans Serif"), 8)),
      m_checks(new CheckModel(app.Results(), this)),
      m_treeModel(new ResultTreeModel(app.Results(), *m_checks, this)),
      m_listModel(new FileListModel(app.Results(), *m_checks, this)),
      m_tree(new QTreeView(this)),
      m_list(new FileListView(this)),
      m_hex(new CListCtrlHex(this)),
      m_vSplitter(new CSplitterControl(this)),
      m_hSplitter(new CSplitterControl(this)),
      m_checkAllAction(new QAction(QStringLiteral("Check ALL"), this)) {
  setObjectName(QStringLiteral("ScanResult"));
  setFont(DialogUnits::TemplateFont(QStringLiteral("MS Sans Serif"), 8));
  theme::SetBackground(this, theme::kPageBackground);
  // The defaults: ask and tell through message boxes, and run the preview modally with exec().
  // SetHost replaces only the parts it is given.
  m_host = Host{AskYesNo, ShowMessage, [](CPreviewPicDlg& preview) { preview.exec(); }};

  m_tree->setObjectName(QStringLiteral("ResultTree"));
  m_tree->setModel(m_treeModel);
  m_tree->setHeaderHidden(true);
  m_tree->setUniformRowHeights(true);
  m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
  m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_tree->header()->setStretchLastSection(false);
  m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  theme::SetTextColour(m_tree, theme::kLabelText);
  connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { OnTreeCurrentChanged(current); });

  m_list->setObjectName(QStringLiteral("FileList"));
  m_list->setModel(m_listModel);
  m_list->setRootIsDecorated(false);
  m_list->setItemsExpandable(false);
  m_list->setUniformRowHeights(true);
  m_list->setAllColumnsShowFocus(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  m_list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_list->header()->setSectionsMovable(false);
  theme::SetTextColour(m_list, theme::kLabelText);
  // A plain click on a file row shows its bytes and its preview. A double click opens a folder
  // row. A keyboard move onto a file row shows the hex view only.
  connect(m_list, &FileListView::PlainClicked, this, &ScanResult::OnListPlainClicked);
  connect(m_list, &FileListView::PlainDoubleClicked, this, &ScanResult::OnListDoubleClicked);
  connect(m_list, &FileListView::EnterPressed, this, &ScanResult::OnListEnter);
  connect(m_list, &FileListView::KeyboardMoved, this, [this](const QModelIndex& index) {
    if (m_listModel->IsFileRow(index.row())) OpenFileRow(index.row(), false);
  });
  connect(m_list, &QWidget::customContextMenuRequested, this, &ScanResult::ShowListMenu);

  m_hex->setObjectName(QStringLiteral("HexList"));
  m_checkAllAction->setCheckable(true);
  // The action is checkable, so Qt has already flipped its mark before this runs. The new state is
  // therefore taken from m_checkAllFlag, and CheckAll puts the flag and the mark back in step.
  connect(m_checkAllAction, &QAction::triggered, this, [this] { CheckAll(!m_checkAllFlag); });

  // The template's rectangles; the bars take their orientation from theirs.
  const auto rect = [this](const TemplateRect& r) { return m_units.Rect(r.x, r.y, r.width, r.height); };
  m_vSplitter->CreateSplitter(rect(kVerticalBarRect));
  m_hSplitter->CreateSplitter(rect(kHorizontalBarRect));
  connect(m_vSplitter, &CSplitterControl::Moved, this, &ScanResult::OnVerticalSplitterMoved);
  connect(m_hSplitter, &CSplitterControl::Moved, this, &ScanResult::OnHorizontalSplitterMoved);
  const QSize page = m_units.Size(kPageWidth, kPageHeight);
  // The panes and bars must be given in this order: tree, list, hex view, vertical bar, horizontal
  // bar.
  m_layout.Reset(page, {rect(kTreeRect), rect(kListRect), rect(kHexRect), rect(kVerticalBarRect),
                        rect(kHorizontalBarRect)});
  resize(page);
  ApplyLayout();

  // Column widths from the list's inner width as it first stands: the name half of it, the size and
  // the date a quarter each. They keep those shares when the list changes width (the user's own
  // widths become the new shares); the date column takes what is left.
  const int w = m_list->width() - 2 * m_list->frameWidth();
  // ApplyLayout must run first, because the list's width comes from the geometry it has just set.
  // Example: an inner width of 400 gives shares of 200, 100 and 100.
  m_columns.Set({w / 2, w / 4, w / 4}, w);
  m_list->header()->setStretchLastSection(true);
  SizeListColumns(w);
  // A width the user drags becomes that column's new share. m_sizingColumns is true while
  // SizeListColumns resizes the sections, so the page's own resizes do not rewrite the shares.
  connect(m_list->header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    if (!m_sizingColumns) m_columns.SetColumn(column, width, m_list->viewport()->width());
  });
  // The viewport's resizes reach eventFilter, which sizes the columns to the new width.
  m_list->viewport()->installEventFilter(this);

  setTabOrder(m_tree, m_list);
  setTabOrder(m_list, m_hex);
}

ScanResult::~ScanResult() = default;

// Only non-empty functions replace the current ones, so a caller can override just one of them.
void ScanResult::SetHost(Host host) {
  if (host.askYesNo) m_host.askYesNo = std::move(host.askYesNo);
  if (host.tell) m_host.tell = std::move(host.tell);
  if (host.runPreview) m_host.runPreview = std::move(host.runPreview);
}

QTreeView* ScanResult::Tree() const { return m_tree; }

// m_attached is cleared and the model is detached before MakeTopItem changes the tree, so no view
// reads the tree while the scan fills it. FillFileList does nothing until AttachResults runs.
void ScanResult::Prepare() {
  m_attached = false;
  ClearFileList();
  m_treeModel->Detach();
  if (m_app.m_nScanMode == scan_mode::kRecoverPartition) {
    m_app.MakeTopItem("Lost partition");
  } else {
    // 0x40 plus the volume number gives the letter: volume 1 gives "A:", volume 3 gives "C:".
    m_app.MakeTopItem(std::string(1, static_cast<char>(0x40 + m_app.m_nCurrentVolume)) + ":");
  }
}

void ScanResult::AttachResults() {
  ClearFileList();
  m_treeModel->Attach();
  m_attached = true;
  const QModelIndex top = m_treeModel->IndexOf(m_app.TopItem());
  m_tree->expand(top);
  // The blocker keeps the tree's own repaint from running on this change, and it also keeps
  // OnTreeCurrentChanged from running. Without it, a hit list could be questioned again. The
  // viewport is therefore repainted by hand, and the top item is listed directly.
  const QSignalBlocker quiet(m_tree->selectionModel());
  m_tree->setCurrentIndex(top);
  m_tree->viewport()->update();
  FillFileList(m_app.TopItem());
}

void ScanResult::FillFileList(ItemId item) {
  if (!m_attached) return;
  const FolderNode* node = m_app.Results().Node(item);
  if (node == nullptr || node->item.kind == item_kind::kFile) return;
  ClearFileList();
  m_listModel->ShowFolder(item);
}

void ScanResult::ClearFileList() {
  m_listModel->Clear();
  m_hex->ClearDocument();
}

// The views are detached before ReleaseResultSubtree frees the tree, so no model reads freed
// nodes.
void ScanResult::ClearResults() {
  m_attached = false;
  m_checkAllFlag = false;
  m_checkAllAction->setChecked(false);
  ClearFileList();
  m_treeModel->Detach();
  m_app.ReleaseResultSubtree(m_app.Results().Root());
}

// When the page is not attached and no hits are shown, both totals stay 0. `largest` may be null.
std::uint64_t ScanResult::GetCheckedTotals(std::uint64_t* largest) {
  std::uint64_t biggest = 0;
  std::uint64_t total = 0;
  if (m_listModel->IsShowingHits()) {
    total = m_listModel->CheckedHitTotals(&biggest);
  } else if (m_attached) {
    const CheckedFileTotals totals = SumCheckedFiles(m_app.Results(), m_app.TopItem());
    total = totals.bytes;
    biggest = totals.largest;
  }
  if (largest != nullptr) *largest = biggest;
  return total;
}

void ScanResult::ShowSearchHits(std::vector<FoundItem> hits) {
  ClearFileList();
  m_listModel->ShowHits(std::move(hits));
}

bool ScanResult::IsShowingSearchHits() const { return m_listModel->IsShowingHits(); }

const std::vector<FoundItem>& ScanResult::SearchHits() const { return m_listModel->Hits(); }

std::vector<FoundItem> ScanResult::CheckedSearchHits() const { return m_listModel->CheckedHits(); }

void ScanResult::CheckAll(bool checked) {
  m_checkAllFlag = checked;
  m_checkAllAction->setChecked(checked);
  m_listModel->SetAllChecked(checked);
}

// An empty list gets no menu. The mark is set from m_checkAllFlag before the menu shows.
void ScanResult::ShowListMenu(const QPoint& position) {
  if (m_listModel->rowCount() == 0) return;
  m_checkAllAction->setChecked(m_checkAllFlag);
  QMenu menu(this);
  menu.addAction(m_checkAllAction);
  menu.exec(m_list->viewport()->mapToGlobal(position));
}

void ScanResult::OnTreeCurrentChanged(const QModelIndex& current) {
  const ItemId item = m_treeModel->Item(current);
  if (item == kNoItem) return;
  // The selection moves either way; the hits stay listed unless the user lets them go.
  if (IsShowingSearchHits() && !m_host.askYesNo(this, kGiveUpSearch)) return;
  FillFileList(item);
}

void ScanResult::SelectTreeItem(ItemId item) {
  const QModelIndex index = m_treeModel->IndexOf(item);
  if (!index.isValid()) return;
  // Making the item current runs OnTreeCurrentChanged, which lists the item. This is how a
  // double-clicked folder row opens.
  m_tree->setCurrentIndex(index);
  m_tree->scrollTo(index);
}

void ScanResult::OpenFolderRow(int row) {
  const ItemId folder = m_listModel->RowFolder(row);
  if (folder != kNoItem) SelectTreeItem(folder);
}

void ScanResult::OnListPlainClicked(const QModelIndex& index) {
  if (m_listModel->IsFileRow(index.row())) OpenFileRow(index.row(), true);
}

void ScanResult::OnListDoubleClicked(const QModelIndex& index) { OpenFolderRow(index.row()); }

void ScanResult::OnListEnter(const QModelIndex& index) {
  if (m_listModel->IsFileRow(index.row())) {
    OpenFileRow(index.row(), true);
  } else {
    OpenFolderRow(index.row());
  }
}

void ScanResult::OpenFileRow(int row, bool withPreview) {
  const FoundItem* record = m_listModel->RowItem(row);
  if (record == nullptr || record->kind != item_kind::kFile) return;
  // The item is copied by value. Everything after this, including the preview's read, works on
  // this copy rather than on the model's record.
  const FoundItem item = *record;
  if (item.size == 0) {
    m_hex->ClearDocument();  // an empty file has no bytes to show
    return;
  }
  // In Recover Partition a nonzero result from ApplyPartitionParamsOfItem stops here, and the hex
  // view is left as it was.
  if (m_app.m_nScanMode == scan_mode::kRecoverPartition && m_app.ApplyPartitionParamsOfItem(item) != 0) return;
  // No job runs while the results are browsed: a stop asked of the last one must not stop these reads.
  m_app.RequestJobStop(false);
  ShowFileInHex(item);
  if (withPreview) OpenPreview(item);
}

void ScanResult::ShowFileInHex(const FoundItem& item) {
  HexLoad load = LoadHexDocument(m_app, item);
  switch (load.status) {
    case HexLoadStatus::kTooLarge:
      m_host.tell(this, kFileTooLarge);
      break;
    case HexLoadStatus::kRefused:
      break;  // the view keeps what it shows
    case HexLoadStatus::kLoaded:
      m_hex->SetDocument(std::move(load.document));
      break;
  }
}

void ScanResult::OpenPreview(const FoundItem& item) {
  // Only a name for which IsPictureType returns 4 gets a preview.
  if (filetype::IsPictureType(item.name) != 4) return;
  CPreviewPicDlg preview(window());
  CKorvaneApp& app = m_app;
  // The read captures the app by reference and the item by value. The stop sets the engine's job
  // stop so that the read ends early.
  preview.Load([&app, item] { return ReadPreviewBytes(app, item); }, [&app] { app.RequestJobStop(true); });
  m_host.runPreview(preview);
  // StopLoading waits for a read still running before `preview` and the captured reference go. The
  // stop flag is then cleared again so that later reads are not cut short.
  preview.StopLoading();
  m_app.RequestJobStop(false);
}

void ScanResult::OnVerticalSplitterMoved(int delta) {
  // The layout moves the bar and the panes beside it by `delta`. ApplyLayout then places them and
  // gives both bars their new limits.
  m_layout.MoveVerticalBar(delta);
  ApplyLayout();
}

void ScanResult::OnHorizontalSplitterMoved(int delta) {
  m_layout.MoveHorizontalBar(delta);
  ApplyLayout();
}

void ScanResult::ApplyLayout() {
  m_tree->setGeometry(m_layout.Rect(PaneLayout::kTree));
  m_list->setGeometry(m_layout.Rect(PaneLayout::kList));
  m_hex->setGeometry(m_layout.Rect(PaneLayout::kHex));
  m_vSplitter->setGeometry(m_layout.Rect(PaneLayout::kVerticalBar));
  m_hSplitter->setGeometry(m_layout.Rect(PaneLayout::kHorizontalBar));
  // The limits are set on every layout, because a resize or the other bar's move changes the room
  // each bar has.
  const auto [vMin, vMax] = m_layout.VerticalBarLimits();
  m_vSplitter->SetRange(vMin, vMax);
  const auto [hMin, hMax] = m_layout.HorizontalBarLimits();
  m_hSplitter->SetRange(hMin, hMax);
}

void ScanResult::SizeListColumns(int width) {
  // A zero-width viewport, as before the page is first shown, leaves the columns as they are.
  if (width <= 0) return;
  m_sizingColumns = true;
  const std::vector<int> widths = m_columns.Widths(width);
  // The last column stretches by itself.
  for (int c = 0; c + 1 < static_cast<int>(widths.size()); ++c) {
    m_list->header()->resizeSection(c, widths[static_cast<std::size_t>(c)]);
  }
  m_sizingColumns = false;
}

bool ScanResult::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list->viewport() && event->type() == QEvent::Resize) {
    SizeListColumns(static_cast<QResizeEvent*>(event)->size().width());
  }
  // The event is only watched, not consumed, so the viewport still gets its resize.
  return QWidget::eventFilter(watched, event);
}

void ScanResult::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layout refits the bars and panes to the new size, and ApplyLayout places them.
  m_layout.Resize(event->size());
  ApplyLayout();
}

}  // namespace korvane::ui
