// Shared by the exFAT scan tests: an engine over an in-memory exFAT volume, and the result tree as a
// flat list of paths.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "tests/common/exfat_builder.h"

namespace korvane::test {

// One item of the result tree below the top item: folders end in "/".
struct ListedItem {
  std::string path;
  std::uint64_t size = 0;
  std::uint8_t kind = 0;
  std::uint8_t status = 0;
  std::uint64_t start = 0;
  std::uint64_t validLength = 0;
};

inline std::vector<ListedItem> ListExfatTree(CKorvaneApp& app) {
  std::vector<ListedItem> out;
  const ResultTree& tree = app.Results();
  struct Pending {
    ItemId item;
    std::string path;
  };
  std::vector<Pending> pending;
  for (const ItemId child : tree.Children(app.TopItem())) pending.push_back({child, ""});
  while (!pending.empty()) {
    const Pending current = pending.back();
    pending.pop_back();
    const FolderNode* node = tree.Node(current.item);
    if (node == nullptr) continue;
    const std::string path = current.path + node->item.name + "/";
    out.push_back({path, node->item.size, node->item.kind, node->item.status, node->item.start, node->item.validLength});
    for (const FoundItem& file : *node->files) {
      out.push_back({path + file.name, file.size, file.kind, file.status, file.start, file.validLength});
    }
    for (const ItemId child : tree.Children(current.item)) pending.push_back({child, path});
  }
  // Files of the root folder sit in the top item's own list.
  if (const FolderNode* top = tree.Node(app.TopItem())) {
    for (const FoundItem& file : *top->files) {
      out.push_back({file.name, file.size, file.kind, file.status, file.start, file.validLength});
    }
  }
  std::sort(out.begin(), out.end(), [](const ListedItem& a, const ListedItem& b) { return a.path < b.path; });
  return out;
}

inline std::vector<std::string> Paths(const std::vector<ListedItem>& items) {
  std::vector<std::string> paths;
  for (const ListedItem& item : items) paths.push_back(item.path);
  return paths;
}

inline const ListedItem* FindPath(const std::vector<ListedItem>& items, const std::string& path) {
  for (const ListedItem& item : items) {
    if (item.path == path) return &item;
  }
  return nullptr;
}

// An engine whose slot 2 holds an exFAT volume made of the given bytes (no partition table), ready
// to scan as the current volume in the "Undelete" mode.
class ExfatRig {
 public:
  static constexpr int kSlot = 2;

  explicit ExfatRig(Bytes image, std::uint32_t sectorSize = 512, std::vector<platform::ByteRange> failing = {}) {
    const std::uint64_t sectors = image.size() / sectorSize;
    platform::VirtualDisk disk;
    disk.source = std::make_shared<platform::MemoryByteSource>(std::move(image), 0, std::move(failing));
    disk.sectorSize = sectorSize;
    m_machine = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
    m_app = std::make_unique<CKorvaneApp>(*m_machine);
    DeviceRecord& device = m_app->m_devices[kSlot];
    device.handle = m_machine->Open(platform::DiskPath(0));
    EXPECT_TRUE(m_machine->GetLength(device.handle, device.length));
    device.geometry.bytesPerSector = sectorSize;
    PartitionEntry entry;
    entry.type = fs_kind::kExfat;
    entry.firstSector = 0;
    entry.sectorCount = sectors;
    m_app->m_partitions[kSlot] = std::make_unique<PartitionEntry>(entry);
    EXPECT_EQ(m_app->CacheExfatBootSector(kSlot, 0), 0);
    m_app->m_nCurrentVolume = kSlot + 1;
    m_app->m_nScanMode = scan_mode::kUndelete;
    m_app->MakeTopItem("exFAT");
  }
  ~ExfatRig() { m_app->Shutdown(); }

  CKorvaneApp& App() { return *m_app; }

  // The root item as the scan worker makes it.
  FoundItem Root() {
    FoundItem root;
    EXPECT_EQ(m_app->MakeRootEntry(kSlot, &root), 0);
    root.item = m_app->TopItem();
    return root;
  }

  std::int64_t Scan() {
    m_app->m_nWorkerState = worker_state::kRunning;
    const std::int64_t result = m_app->ScanExfatVolume(kSlot, Root());
    m_app->m_nWorkerState = worker_state::kStopped;
    return result;
  }

 private:
  std::unique_ptr<platform::VirtualPlatform> m_machine;
  std::unique_ptr<CKorvaneApp> m_app;
};

}  // namespace korvane::test
