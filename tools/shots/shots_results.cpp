// Scenes of the results page: the folder tree and file list after real scans of fixture images,
// checks, search hits, the hex view (a file, a sparse file, unread bytes), the picture preview, and
// the page resized and split differently.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>
#include <memory>

#include "engine/core/app.h"
#include "tools/shots/shots.h"
#include "ui/models/check_model.h"
#include "ui/models/file_list_model.h"
#include "ui/models/hex_document.h"
#include "ui/models/preview_image.h"
#include "ui/models/result_tree_model.h"
#include "ui/results/file_list_view.h"
#include "ui/results/list_ctrl_hex.h"
#include "ui/results/preview_pic_dlg.h"
#include "ui/results/scan_result.h"
#include "ui/results/splitter_control.h"

namespace korvane::shots {

namespace {

using ui::ScanResult;

// A results page in a window the size of the wizard's page area, over a scanned image.
struct Scene {
  // Owns the platform and the engine; the window is declared after it, so by declaration order
  // alone it would be destroyed first.
  Machine machine;
  std::vector<DriveRow> rows;
  std::unique_ptr<QWidget> window;
  // Parented to `window`, which owns it and deletes it.
  ScanResult* page = nullptr;

  // Fails the scene when there is no engine or no drive rows. The host answers every question Yes,
  // says nothing and never runs a preview, so no scene waits on a box.
  bool Open(ShotContext& shots, const QString& fixture, std::uint8_t mode) {
    machine = shots.MachineOver({fixture});
    if (!machine.app) {
      shots.Fail(QStringLiteral("no engine over ") + fixture);
      return false;
    }
    machine.app->m_nScanMode = mode;
    if (machine.app->EnumerateDrives(rows) != 0 || rows.empty()) {
      shots.Fail(QStringLiteral("no drive rows in ") + fixture);
      return false;
    }
    window = std::make_unique<QWidget>();
    window->resize(760, 470);
    // The page takes a reference to the engine, which must outlive it; the destructor keeps that
    // order.
    page = new ScanResult(*machine.app, window.get());
    page->resize(window->size());
    ScanResult::Host host;
    host.askYesNo = [](QWidget*, const QString&) { return true; };
    host.tell = [](QWidget*, const QString&) {};
    host.runPreview = [](ui::CPreviewPicDlg&) {};
    page->SetHost(host);
    window->show();
    QApplication::processEvents();
    return true;
  }

  // Runs the scan thread procedure directly on this thread, marking the worker as running first,
  // so the results are complete when it returns. With `run` false nothing is scanned, the page
  // shows the top item alone and the result stays 0, so it returns true.
  bool Scan(std::size_t row, bool run = true) {
    CKorvaneApp& app = *machine.app;
    app.m_nCurrentVolume = rows[row].slot;
    auto params = std::make_unique<ScanParams>();
    params->mode = app.m_nScanMode;
    // A partition scan gets the volume record of the chosen row copied into the engine.
    if (app.m_nScanMode == scan_mode::kRecoverPartition) app.m_pVolume = std::make_unique<VolumeRecord>(rows[row].volume);
    page->Prepare();
    std::int32_t result = 0;
    if (run) {
      app.m_nWorkerState = worker_state::kRunning;
      result = app.ScanThreadProc(std::move(params));
    }
    page->AttachResults();
    page->FillFileList(app.TopItem());
    return result == 0;
  }

  // Walks "a/b" from the top item one name at a time: "a" ends at slash 1, so the next name starts
  // at 2; "b" has no slash, which sets `from` to the size and ends the loop. An empty path gives
  // the top item; a missing name gives kNoItem; among children sharing a name, the last one wins.
  ItemId Folder(const std::string& path) const {
    ItemId current = machine.app->TopItem();
    std::size_t from = 0;
    while (current != kNoItem && from < path.size()) {
      const std::size_t slash = path.find('/', from);
      const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      ItemId next = kNoItem;
      for (ItemId child : machine.app->Results().Children(current)) {
        if (machine.app->Results().Node(child)->item.name == name) next = child;
      }
      current = next;
      from = slash == std::string::npos ? path.size() : slash + 1;
    }
    return current;
  }

  // Compares the text of column 0; -1 when no row matches, which SelectRow ignores.
  int Row(const QString& name) const {
    const ui::FileListModel* list = page->ListModel();
    for (int r = 0; r < list->rowCount(); ++r) {
      if (list->data(list->index(r, 0)).toString() == name) return r;
    }
    return -1;
  }

  void Select(ItemId folder) {
    page->Tree()->setCurrentIndex(page->TreeModel()->IndexOf(folder));
    page->Tree()->scrollTo(page->Tree()->currentIndex());
  }

  void SelectRow(int row) {
    if (row < 0) return;
    page->FileList()->setCurrentIndex(page->ListModel()->index(row, 0));
  }

  // The window, and with it the page, goes before Shutdown, so no view still refers to the engine
  // while it stops.
  ~Scene() {
    window.reset();
    if (machine.app) machine.app->Shutdown();
  }
};

// Drags a bar by `delta` pixels the way the mouse does.
void DragBar(ui::CSplitterControl& bar, int delta) {
  // One press at the bar's centre, one move and one release. A vertical bar moves across, so -60
  // on it moves it 60 pixels left; a horizontal bar moves down by `delta`.
  const QPoint from = bar.rect().center();
  const bool vertical = bar.GetOrientation() == ui::CSplitterControl::Orientation::kVertical;
  const QPoint to = from + (vertical ? QPoint(delta, 0) : QPoint(0, delta));
  QMouseEvent press(QEvent::MouseButtonPress, from, bar.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, to, bar.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, to, bar.mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&bar, &press);
  QApplication::sendEvent(&bar, &move);
  QApplication::sendEvent(&bar, &release);
}

void RenderUndeleteScenes(ShotContext& shots) {
  Scene scene;
  if (!scene.Open(shots, QStringLiteral("fat32_undelete"), scan_mode::kUndelete)) return;
  // Before anything was found: the top item alone.
  scene.Scan(0, false);
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("empty"));

  // Scans again after the empty picture; Prepare clears what the page showed before.
  scene.Scan(0);
  scene.page->Tree()->expandAll();
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("tree-deleted-and-orphans"));

  ui::CheckModel* checks = scene.page->Checks();
  checks->SetFolderChecked(scene.Folder("docs"), true);
  checks->SetFolderChecked(scene.Folder("DIR 368"), true);
  scene.Select(scene.Folder("many"));
  // Checks the file in row 1 of "many", the folder selected on the line before.
  checks->SetFileChecked(scene.Folder("many"), 1, true);
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("checked"));

  scene.Select(scene.Folder("docs"));
  const int text = scene.Row(QStringLiteral("a deleted file with a long name.txt"));
  scene.SelectRow(text);
  scene.page->OpenFileRow(text);
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("hex-text-file"));
  // The same file with the view scrolled to its text columns: pairs of ASCII bytes read as UTF-16
  // are CJK code points the font cannot draw, shown as dots.
  QScrollBar* across = scene.page->HexList()->View()->horizontalScrollBar();
  // Scrolls to the far right, where the text columns are.
  across->setValue(across->maximum());
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("hex-text-file-unicode"));
  // A UTF-16 text: what the font has is shown, the rest as dots.
  const std::u16string utf16 =
      u"Korvane Recovery \u2013 \u0141\u00F3d\u017A, \u0391\u03B8\u03AE\u03BD\u03B1, "
      u"\u041A\u0438\u0435\u0432, \u6771\u4EAC, \uC11C\uC6B8.\r\n";
  // Bytes are stored low byte first, as UTF-16LE: 'K' (0x004B) becomes 4B 00.
  std::vector<std::uint8_t> utf16Bytes;
  for (const char16_t unit : utf16) {
    utf16Bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    utf16Bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  scene.page->HexList()->SetDocument(std::make_unique<ui::MemoryHexDocument>(utf16Bytes, utf16Bytes.size()));
  across->setValue(across->maximum());
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("hex-utf16-text-unicode"));
  across->setValue(0);
  // Reopens the text file so the hex view shows a scanned file again, not the in-memory text.
  scene.page->OpenFileRow(text);

  // Search hits, one copied as stored (marked), one with a 255-character name.
  std::vector<FoundItem> hits = *scene.machine.app->Results().Node(scene.Folder("many"))->files;
  for (const FoundItem& file : *scene.machine.app->Results().Node(scene.Folder("photos"))->files) hits.push_back(file);
  // hits.front() is what "one copied as stored" refers to.
  if (!hits.empty()) hits.front().flags |= item_flag::kStoredTransformed;
  FoundItem longName = hits.back();
  // 251 letters plus ".txt" give a 255-character name.
  longName.name = std::string(251, 'L') + ".txt";
  hits.push_back(longName);
  scene.page->ShowSearchHits(hits);
  // Checks row 1 through the model's check role, as a click on its box would.
  scene.page->ListModel()->setData(scene.page->ListModel()->index(1, 0), Qt::Checked, Qt::CheckStateRole);
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("search-hits"));

  // Bars moved: a narrow tree, a tall file list; then a small page.
  scene.page->FillFileList(scene.Folder("docs"));
  DragBar(*scene.page->VerticalSplitter(), -60);
  DragBar(*scene.page->HorizontalSplitter(), 60);
  // Shrinks the page to 560 by 360 after the bars have moved; the hex scene further down restores
  // 760 by 470.
  scene.window->resize(560, 360);
  scene.page->resize(scene.window->size());
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("small-page"));

  // Bytes that could not be read: shown as "--", not as zeros.
  std::vector<std::uint8_t> bytes(200);
  // "Korvane Recovery " has 17 characters, so i % 17 repeats it: byte 17 is 'K' again.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>("Korvane Recovery "[i % 17]);
  scene.window->resize(760, 470);
  scene.page->resize(scene.window->size());
  // A 200-byte buffer is passed with 70 as the second argument; the comment above says what that
  // shows.
  scene.page->HexList()->SetDocument(std::make_unique<ui::MemoryHexDocument>(bytes, 70));
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("hex-unread-bytes"));

  // The preview of a deleted picture, and of a picture-named file that is not one.
  scene.Select(scene.Folder("photos"));
  const int png = scene.Row(QStringLiteral("#mage.png"));
  const FoundItem* item = scene.page->ListModel()->RowItem(png);
  // Only the preview scenes that follow are skipped; what was already saved stays.
  if (item == nullptr) {
    shots.Fail(QStringLiteral("no deleted picture to preview"));
    return;
  }
  for (const bool picture : {true, false}) {
    ui::CPreviewPicDlg preview(scene.window.get());
    CKorvaneApp& app = *scene.machine.app;
    // The loader keeps its own copy of the item, not a pointer into the list model.
    const FoundItem file = *item;
    preview.Load([&app, file, picture] { return picture ? ui::ReadPreviewBytes(app, file) : QByteArray("not a picture"); },
                 [] {});
    QElapsedTimer timer;
    timer.start();
    while (preview.IsLoading() && timer.elapsed() < 5000) QApplication::processEvents();
    QApplication::processEvents();
    shots.Save(&preview, QStringLiteral("CPreviewPicDlg"), picture ? QStringLiteral("picture") : QStringLiteral("not-a-picture"));
    // Closed before the next pass builds a new preview over the same window.
    preview.close();
  }
}

void RenderSparseScenes(ShotContext& shots) {
  Scene scene;
  if (!scene.Open(shots, QStringLiteral("ntfs_hexview"), scan_mode::kUndelete)) return;
  scene.Scan(0);
  const int row = scene.Row(QStringLiteral("sparse.bin"));
  scene.SelectRow(row);
  scene.page->OpenFileRow(row);
  // Where the data ends and the first hole begins (64 KiB).
  ui::CListCtrlHex* hex = scene.page->HexList();
  // 65536 / 16 = 4096 rows of 16 bytes reach 64 KiB; subtracting half a page centres that row, so
  // with 30 rows a page the thumb goes to 4081.
  hex->Scroll(ui::HexPager::kThumbPosition, 65536 / 16 - hex->Pager().RowsPerPage() / 2);
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("hex-sector-runs-with-hole"));
}

void RenderLostPartitionScenes(ShotContext& shots) {
  Scene scene;
  if (!scene.Open(shots, QStringLiteral("disk_wiped"), scan_mode::kRecoverPartition)) return;
  // Rows the search adds start at index `before`, so Scan(before) opens the first of them; a
  // result of zero or less fails the scene.
  const std::size_t before = scene.rows.size();
  // As in Scan, the worker is marked running before its thread procedure is called directly on
  // this thread.
  scene.machine.app->m_nWorkerState = worker_state::kRunning;
  if (scene.machine.app->PartitionSearchThreadProc(&scene.rows, 0) <= 0) {
    shots.Fail(QStringLiteral("no partition found on disk_wiped"));
    return;
  }
  scene.Scan(before);
  scene.page->Tree()->expandAll();
  shots.Save(scene.page, QStringLiteral("ScanResult"), QStringLiteral("lost-partition"));
}

}  // namespace

// Each scene function makes its own Scene, and with it its own engine, which is gone before the
// next one starts.
void RenderResultsShots(ShotContext& shots) {
  RenderUndeleteScenes(shots);
  RenderSparseScenes(shots);
  RenderLostPartitionScenes(shots);
}

}  // namespace korvane::shots
