// korvane-results-bench: how fast the results page shows what a scan found, and what its views cost.
// Offscreen, over a disk image, the way the wizard drives the page:
//
//   korvane-results-bench [--mode undelete|unformat] [--row N] IMAGE
//
// It scans the row (not timed), then times, each until the page has been painted:
//   attach     from the end of the scan to the tree shown with the top item listed;
//   list       selecting the folder with the most files and listing it;
//   check_all  "Check ALL" of everything (the top item's listing: every folder and file below);
//   uncheck    the same, unchecked;
// and prints the resident memory the views added after the scan (current and peak, KiB) and what
// the list's rows take. One line per figure, name<TAB>value.
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "tools/process_memory.h"
#include "ui/models/check_model.h"
#include "ui/models/file_list_model.h"
#include "ui/models/result_tree_model.h"
#include "ui/results/file_list_view.h"
#include "ui/results/preview_pic_dlg.h"
#include "ui/results/scan_result.h"
#include "ui/widgets/dialog_units.h"

namespace {

using korvane::tools::PeakKib;
using korvane::tools::ResidentKib;

// Runs the event loop until the page has been painted with what was just done.
void Paint(QWidget& window) {
  QApplication::processEvents();
  window.repaint();
  QApplication::processEvents();
}

int Usage() {
  std::fprintf(stderr, "usage: korvane-results-bench [--mode undelete|unformat] [--row N] IMAGE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvane;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setFont(ui::DialogUnits::TemplateFont());
  std::uint8_t mode = scan_mode::kUndelete;
  long wantedRow = -1;
  std::string image;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
      const std::string m = argv[++i];
      if (m == "undelete") {
        mode = scan_mode::kUndelete;
      } else if (m == "unformat") {
        mode = scan_mode::kUnformat;
      } else {
        return Usage();
      }
    } else if (std::strcmp(argv[i], "--row") == 0 && i + 1 < argc) {
      wantedRow = std::strtol(argv[++i], nullptr, 10);
    } else if (argv[i][0] != '-' && image.empty()) {
      image = argv[i];
    } else {
      return Usage();
    }
  }
  if (image.empty()) return Usage();

  auto platform = platform::CreateLinuxPlatform({image}, false);
  if (!platform) return 1;
  auto app = std::make_unique<CKorvaneApp>(*platform);
  app->m_nScanMode = mode;
  std::vector<DriveRow> rows;
  if (app->EnumerateDrives(rows) != 0) return 1;
  std::size_t row = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if ((wantedRow >= 0 && static_cast<long>(i) == wantedRow) || (wantedRow < 0 && !rows[i].wholeDisk && row == rows.size())) {
      row = i;
    }
  }
  if (row >= rows.size()) {
    std::fprintf(stderr, "korvane-results-bench: %s: no such drive row\n", image.c_str());
    return 1;
  }

  QWidget window;
  window.resize(760, 470);
  auto* page = new ui::ScanResult(*app, &window);
  page->resize(window.size());
  ui::ScanResult::Host host;
  host.askYesNo = [](QWidget*, const QString&) { return true; };
  host.tell = [](QWidget*, const QString&) {};
  host.runPreview = [](ui::CPreviewPicDlg&) {};
  page->SetHost(host);
  window.show();
  Paint(window);

  app->m_nCurrentVolume = rows[row].slot;
  page->Prepare();
  auto params = std::make_unique<ScanParams>();
  params->mode = mode;
  if (mode == scan_mode::kUnformat) params->options = FormatOptions{};
  app->m_nWorkerState = worker_state::kRunning;
  if (app->ScanThreadProc(std::move(params)) != 0) {
    std::fprintf(stderr, "korvane-results-bench: %s: the scan failed\n", image.c_str());
    return 1;
  }
  Paint(window);
  const long residentBefore = ResidentKib();
  const long peakBefore = PeakKib();

  QElapsedTimer timer;
  timer.start();
  page->AttachResults();
  page->FillFileList(app->TopItem());
  Paint(window);
  const double attachMs = timer.nsecsElapsed() / 1e6;

  // The folder with the most files.
  ItemId widest = app->TopItem();
  std::size_t widestFiles = 0;
  std::size_t folders = 0;
  std::size_t files = 0;
  std::vector<ItemId> pending{app->TopItem()};
  while (!pending.empty()) {
    const ItemId current = pending.back();
    pending.pop_back();
    const FolderNode* node = app->Results().Node(current);
    if (node == nullptr) continue;
    ++folders;
    files += node->FileCount();
    if (node->FileCount() > widestFiles) {
      widestFiles = node->FileCount();
      widest = current;
    }
    for (ItemId child : app->Results().Children(current)) pending.push_back(child);
  }

  timer.restart();
  page->Tree()->setCurrentIndex(page->TreeModel()->IndexOf(widest));
  Paint(window);
  const double listMs = timer.nsecsElapsed() / 1e6;
  const std::size_t listBytes = page->ListModel()->MemoryBytes();

  page->Tree()->setCurrentIndex(page->TreeModel()->IndexOf(app->TopItem()));
  Paint(window);
  timer.restart();
  page->CheckAll(true);
  Paint(window);
  const double checkMs = timer.nsecsElapsed() / 1e6;
  const CheckedFileTotals totals = SumCheckedFiles(app->Results(), app->TopItem());
  timer.restart();
  page->CheckAll(false);
  Paint(window);
  const double uncheckMs = timer.nsecsElapsed() / 1e6;

  std::printf("image\t%s\n", image.c_str());
  std::printf("folders\t%zu\nfiles\t%zu\nwidest_folder_files\t%zu\n", folders, files, widestFiles);
  std::printf("attach_ms\t%.2f\nlist_ms\t%.2f\ncheck_all_ms\t%.2f\nuncheck_all_ms\t%.2f\n", attachMs, listMs, checkMs,
              uncheckMs);
  std::printf("checked_files\t%llu\nchecked_bytes\t%llu\n", static_cast<unsigned long long>(totals.files),
              static_cast<unsigned long long>(totals.bytes));
  std::printf("views_resident_kib\t%ld\nviews_peak_kib\t%ld\nlist_rows_bytes\t%zu\n", ResidentKib() - residentBefore,
              PeakKib() - peakBefore, listBytes);
  delete page;
  app->Shutdown();
  return 0;
}
