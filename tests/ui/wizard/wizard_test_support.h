// Helpers of the wizard's widget tests: an engine over fixture images, the wizard over it with a mode
// chosen, the drive rows, and the found items of its result tree.
#pragma once

#include <QString>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "tests/ui/fake_message_host.h"
#include "ui/wizard/korvane_dlg.h"

namespace korvane::ui::test {

// An engine over disk images, as `korvane-recovery IMAGE...` has it (no disks of this machine).
struct Engine {
  explicit Engine(const std::vector<std::string>& images)
      : platform(platform::CreateLinuxPlatform(images, false)), app(std::make_unique<CKorvaneApp>(*platform)) {}
  ~Engine() {
    app->JoinWorker();
    app.reset();
  }
  std::unique_ptr<platform::Platform> platform;
  std::unique_ptr<CKorvaneApp> app;
};

// Every name in the result tree below `item`, files and folders, with "/" between levels.
inline void CollectNames(const ResultTree& tree, ItemId item, const std::string& path, std::vector<std::string>& out) {
  const FolderNode* node = tree.Node(item);
  if (node == nullptr) return;
  for (const FoundItem& file : *node->files) out.push_back(path + file.name);
  for (const ItemId child : tree.Children(item)) {
    const FolderNode* folder = tree.Node(child);
    if (folder == nullptr) continue;
    out.push_back(path + folder->item.name + "/");
    CollectNames(tree, child, path + folder->item.name + "/", out);
  }
}

inline std::vector<std::string> FoundNames(CKorvaneApp& app) {
  std::vector<std::string> names;
  CollectNames(app.Results(), app.TopItem(), "", names);
  return names;
}

// The row of the drive page whose label starts with `prefix`, or -1.
inline int FindRow(CKorvaneDlg& dialog, const QString& prefix) {
  ShowDrvList* page = dialog.DrivePage();
  if (page == nullptr) return -1;
  for (int row = 0; row < page->Model().rowCount(); ++row) {
    if (page->Model().index(row, 0).data().toString().startsWith(prefix)) return row;
  }
  return -1;
}

// Clicks a row of the drive page as the user would.
inline void ClickRow(CKorvaneDlg& dialog, int row) {
  QTableView* list = dialog.DrivePage()->List();
  const QModelIndex index = list->model()->index(row, 0);
  list->scrollTo(index);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

// The wizard over fixture images, on the screen, with a mode chosen by a click on its button (the
// drive page is then shown). Notices and questions of the wizard go to `messages`.
struct Road {
  Road(const std::vector<std::string>& images, int modeButton)
      : engine(images), dialog(*engine.app, nullptr, &messages) {
    dialog.show();
    QTest::mouseClick(dialog.ModePage()->ModeButton(modeButton), Qt::LeftButton);
  }
  Road(const std::string& image, int modeButton) : Road(std::vector<std::string>{image}, modeButton) {}
  // Chooses the first drive row and presses Next, which returns once the scan under its progress
  // dialog has ended; true when the results step is shown.
  bool ScanFirstRow() {
    ClickRow(dialog, 0);
    QTest::mouseClick(dialog.Button(main_control::kNext), Qt::LeftButton);
    return dialog.Step() == wizard_step::kResults;
  }
  Engine engine;
  FakeMessageHost messages;
  CKorvaneDlg dialog;
};

inline QStringList RowTexts(CKorvaneDlg& dialog) {
  QStringList texts;
  ShowDrvList* page = dialog.DrivePage();
  if (page == nullptr) return texts;
  for (int row = 0; row < page->Model().rowCount(); ++row) texts << page->Model().index(row, 0).data().toString();
  return texts;
}

}  // namespace korvane::ui::test
