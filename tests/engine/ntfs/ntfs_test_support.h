// An engine with one NTFS volume in slot 2, over bytes built by a test or over a fixture image, and
// the tree a scan leaves as sorted lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/byte_source.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"

namespace korvane::test {

// An orphan's path without the "DIR %u" folder that stands for its lost parent below "LOST FILES"
// ("LOST FILES/DIR 40/a.txt" -> "LOST FILES/a.txt"; a leading '/' is kept): other tools know only
// that the file is an orphan.
inline std::string WithoutLostFolder(const std::string& path) {
  const std::size_t at = path.find("LOST FILES/DIR ");
  if (at > 1) return path;
  const std::size_t folder = at + 11;
  const std::size_t slash = path.find('/', folder);
  return slash == std::string::npos ? path.substr(0, folder - 1) : path.substr(0, folder) + path.substr(slash + 1);
}

class NtfsVolumeFixture {
 public:
  static constexpr int kSlot = 2;

  explicit NtfsVolumeFixture(std::shared_ptr<platform::ByteSource> source, std::uint32_t sectorSize = 512) {
    platform::VirtualDisk disk;
    disk.source = std::move(source);
    disk.sectorSize = sectorSize;
    m_machine = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
    m_app = std::make_unique<CKorvaneApp>(*m_machine);
    DeviceRecord& device = m_app->m_devices[kSlot];
    device.handle = m_machine->Open(platform::DiskPath(0));
    EXPECT_TRUE(m_machine->GetLength(device.handle, device.length));
    device.geometry.bytesPerSector = sectorSize;
    m_app->m_partitions[kSlot] = std::make_unique<PartitionEntry>();
    m_app->m_partitions[kSlot]->type = fs_kind::kNtfs;
    m_app->m_partitions[kSlot]->sectorCount = device.length / sectorSize;
    EXPECT_EQ(m_app->CacheNtfsBootSector(kSlot, 0), 0);
    m_app->m_nCurrentVolume = kSlot + 1;
    m_app->m_nScanMode = scan_mode::kUndelete;
  }

  static NtfsVolumeFixture FromBytes(Bytes image, std::uint32_t sectorSize = 512,
                                     std::vector<platform::ByteRange> failing = {}) {
    return NtfsVolumeFixture(std::make_shared<platform::MemoryByteSource>(std::move(image), 0, std::move(failing)),
                             sectorSize);
  }
  static NtfsVolumeFixture FromFile(const std::string& path) {
    std::shared_ptr<platform::ByteSource> source = platform::FileByteSource::Open(path);
    EXPECT_TRUE(source != nullptr) << path;
    return NtfsVolumeFixture(source);
  }

  NtfsVolumeFixture(NtfsVolumeFixture&&) = default;
  ~NtfsVolumeFixture() {
    if (m_app) m_app->Shutdown();
  }

  CKorvaneApp& App() { return *m_app; }

  // Runs the Undelete (or another mode's) scan the way the scan worker does.
  std::int64_t Scan(std::uint8_t mode = scan_mode::kUndelete) {
    m_app->m_nScanMode = mode;
    FoundItem root;
    EXPECT_EQ(m_app->MakeRootEntry(kSlot, &root), 0);
    root.item = m_app->MakeTopItem("top");
    m_app->m_nWorkerState = worker_state::kRunning;
    return m_app->ScanNtfsVolume(kSlot, root);
  }

  // One line per item: "<path>/" for a folder, "<path>" for a file, then a tab and the status.
  std::vector<std::string> Listing() const {
    std::vector<std::string> lines;
    Walk([&](const std::string& path, const FoundItem& item, bool folder) {
      lines.push_back((folder ? path + "/" : path) + "\t" + std::to_string(item.status));
    });
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The files found, with their paths.
  std::vector<std::pair<std::string, FoundItem>> Files() const {
    std::vector<std::pair<std::string, FoundItem>> files;
    Walk([&](const std::string& path, const FoundItem& item, bool folder) {
      if (!folder) files.emplace_back(path, item);
    });
    return files;
  }

  template <typename Visit>
  void Walk(Visit visit) const {
    const ResultTree& tree = m_app->m_results;
    struct Pending {
      ItemId item;
      std::string path;
    };
    std::vector<Pending> pending{{m_app->TopItem(), ""}};
    while (!pending.empty()) {
      const Pending current = pending.back();
      pending.pop_back();
      const FolderNode* node = tree.Node(current.item);
      if (node == nullptr) continue;
      if (current.item != m_app->TopItem()) visit(current.path, node->item, true);
      const std::string prefix = current.item == m_app->TopItem() ? "" : current.path + "/";
      for (const FoundItem& file : *node->files) visit(prefix + file.name, file, false);
      for (ItemId child : tree.Children(current.item)) {
        pending.push_back({child, prefix + tree.Node(child)->item.name});
      }
    }
  }

 private:
  std::unique_ptr<platform::VirtualPlatform> m_machine;
  std::unique_ptr<CKorvaneApp> m_app;
};

}  // namespace korvane::test
