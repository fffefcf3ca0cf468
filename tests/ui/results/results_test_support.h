// A results page over a real scan of a fixture image, as the wizard drives it: Prepare before the
// scan, the scan worker's procedure, AttachResults after it.
#pragma once

#include <QAbstractItemView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "tests/common/fixture.h"
#include "ui/models/file_list_model.h"
#include "ui/models/result_tree_model.h"
#include "ui/results/preview_pic_dlg.h"
#include "ui/results/scan_result.h"

namespace korvane::ui::test {

struct ScannedPage {
  std::unique_ptr<platform::Platform> platform;
  std::unique_ptr<CKorvaneApp> app;
  std::vector<DriveRow> rows;
  std::unique_ptr<ScanResult> page;
  std::vector<QString> questions;  // what the page asked or told
  bool answer = true;              // the answer to every question

  ~ScannedPage() {
    page.reset();
    if (app) app->Shutdown();
  }

  // The engine over the image and its drive list for a mode (Recover Partition lists whole disks).
  bool Open(const std::string& image, std::uint8_t mode = scan_mode::kUndelete) {
    platform = platform::CreateLinuxPlatform({image}, false);
    if (!platform) return false;
    app = std::make_unique<CKorvaneApp>(*platform);
    app->m_nScanMode = mode;
    if (app->EnumerateDrives(rows) != 0) return false;
    page = std::make_unique<ScanResult>(*app);
    ScanResult::Host host;
    host.askYesNo = [this](QWidget*, const QString& question) {
      questions.push_back(question);
      return answer;
    };
    host.tell = [this](QWidget*, const QString& message) { questions.push_back(message); };
    host.runPreview = [](CPreviewPicDlg&) {};  // tests look at the preview themselves
    page->SetHost(host);
    page->resize(900, 640);
    return true;
  }

  // Scans a row in a mode and shows the result.
  bool Scan(std::size_t row, std::uint8_t mode) {
    if (row >= rows.size()) return false;
    app->m_nScanMode = mode;
    app->m_nCurrentVolume = rows[row].slot;
    auto params = std::make_unique<ScanParams>();
    params->mode = mode;
    if (mode == scan_mode::kUnformat) params->options = FormatOptions{};
    if (mode == scan_mode::kAdvanceScan) params->options = RawRange{0, rows[row].volume.partition.sectorCount};
    if (mode == scan_mode::kRecoverPartition) app->m_pVolume = std::make_unique<VolumeRecord>(rows[row].volume);
    page->Prepare();
    app->m_nWorkerState = worker_state::kRunning;
    const std::int32_t result = app->ScanThreadProc(std::move(params));
    page->AttachResults();
    return result == 0;
  }

  // Opens the image, scans its first volume in a mode and shows the page.
  bool ScanFirstVolume(const std::string& image, std::uint8_t mode) {
    if (!Open(image, mode) || !Scan(FirstVolumeRow(), mode)) return false;
    page->show();
    return true;
  }

  std::size_t FirstVolumeRow() const {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].wholeDisk) return i;
    }
    return rows.size();
  }

  // The tree item at a path below the top item ("ROOT/docs").
  ItemId Folder(const std::string& path) const {
    ItemId current = app->TopItem();
    std::size_t from = 0;
    while (current != kNoItem && from < path.size()) {
      const std::size_t slash = path.find('/', from);
      const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      ItemId next = kNoItem;
      for (ItemId child : app->Results().Children(current)) {
        if (app->Results().Node(child)->item.name == name) next = child;
      }
      current = next;
      from = slash == std::string::npos ? path.size() : slash + 1;
    }
    return current;
  }

  // The list row showing a name (-1 when none).
  int Row(const QString& name) const {
    const FileListModel* list = page->ListModel();
    for (int r = 0; r < list->rowCount(); ++r) {
      if (list->data(list->index(r, 0)).toString() == name) return r;
    }
    return -1;
  }
};

// A double click as a mouse makes it: press, release, double click, release.
inline void DoubleClick(QWidget* widget, QPoint at) {
  QTest::mousePress(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// A double click as Qt delivers one from the window system, which sends the second press before the
// double click: press, release, press, double click, release.
inline void DoubleClickWithSecondPress(QWidget* widget, QPoint at) {
  QTest::mousePress(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
  QTest::mousePress(widget, Qt::LeftButton, {}, at);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// Where a row's check box is drawn.
inline QRect CheckBoxRect(QAbstractItemView* view, const QModelIndex& index) {
  QStyleOptionViewItem option;
  option.initFrom(view);
  option.rect = view->visualRect(index);
  option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                    QStyleOptionViewItem::HasDecoration;
  option.decorationSize = view->iconSize().isValid() ? view->iconSize()
                                                      : QSize(view->style()->pixelMetric(QStyle::PM_SmallIconSize),
                                                              view->style()->pixelMetric(QStyle::PM_SmallIconSize));
  option.text = index.data().toString();
  return view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
}

}  // namespace korvane::ui::test
