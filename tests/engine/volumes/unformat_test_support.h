// Shared by the Unformat tests: an engine over one disk (bytes in memory or a fixture image) that
// runs the scan worker in the "Unformat" mode as the wizard does, and what it found as paths with
// their items, so the tests can list, compare and copy out the files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/app.h"
#include "platform/byte_source.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/common/fat_image_builder.h"
#include "tests/common/fixture.h"
#include "tests/common/oracle.h"
#include "tests/common/sha256.h"

namespace korvane::test {

// One file found, with its path below the top item ("ROOT" is not part of it; the volume root's own
// files have no folder part).
struct FoundFile {
  std::string path;
  FoundItem item;
};

class UnformatRig {
 public:
  // The disk is enumerated in the "Unformat" mode. A disk whose volume gets no row (its boot sector
  // is gone), or any disk when `byHand`, is registered by hand in slot 0 as one volume of kind
  // `fallbackKind`.
  UnformatRig(std::shared_ptr<platform::ByteSource> source, std::uint32_t sectorSize,
              FsKind fallbackKind = fs_kind::kNtfs, bool byHand = false) {
    platform::VirtualDisk disk;
    disk.source = std::move(source);
    disk.sectorSize = sectorSize;
    disk.name = "image";
    m_platform = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
    m_app = std::make_unique<CKorvaneApp>(*m_platform);
    m_app->m_nScanMode = scan_mode::kUnformat;
    std::vector<DriveRow> rows;
    EXPECT_EQ(m_app->EnumerateDrives(rows), 0);
    for (const DriveRow& row : rows) {
      if (!byHand && !row.wholeDisk && row.slot != kNoVolume) {
        m_slot = row.slot - 1;
        break;
      }
    }
    if (m_slot < 0) RegisterByHand(sectorSize, fallbackKind);
  }

  static UnformatRig FromBytes(Bytes image, std::uint32_t sectorSize = 512, FsKind fallbackKind = fs_kind::kNtfs,
                               std::vector<platform::ByteRange> failing = {}) {
    return UnformatRig(std::make_shared<platform::MemoryByteSource>(std::move(image), 0, std::move(failing)), sectorSize,
                       fallbackKind);
  }

  ~UnformatRig() {
    if (m_app) m_app->Shutdown();
  }
  UnformatRig(UnformatRig&&) = default;

  CKorvaneApp& App() { return *m_app; }
  int Slot() const { return m_slot; }

  // The worker's Unformat road with these options. True when the scan succeeded (the worker then
  // keeps the rebuilt kind and map for recovery); FailureReason() says why when it did not.
  bool Run(FormatOptions options) {
    CKorvaneApp& app = *m_app;
    app.m_nCurrentVolume = static_cast<std::uint8_t>(m_slot + 1);
    app.m_nScanMode = scan_mode::kUnformat;
    app.MakeTopItem("top");
    app.m_nWorkerState = worker_state::kRunning;
    auto params = std::make_unique<ScanParams>();
    params->mode = scan_mode::kUnformat;
    params->options = options;
    const std::int32_t result = app.ScanThreadProc(std::move(params));
    EXPECT_EQ(result == 0, app.FailureReason().empty()) << app.FailureReason();
    return result == 0;
  }

  // Every file below the top item, sorted by path.
  std::vector<FoundFile> Files() {
    std::vector<FoundFile> out;
    WalkFolders(m_app->Results(), m_app->TopItem(), [&](ItemId, const FolderNode& node, const std::string& path) {
      std::string prefix = path.empty() ? "" : path + "/";
      // The volume root item adds nothing to the path.
      if (prefix.rfind("ROOT/", 0) == 0) prefix.erase(0, 5);
      for (const FoundItem& file : *node.files) out.push_back({prefix + file.name, file});
    });
    std::sort(out.begin(), out.end(), [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
    return out;
  }

  // The folder paths below the top item (each ending in "/").
  std::vector<std::string> Folders() {
    std::vector<std::string> out;
    WalkFolders(m_app->Results(), m_app->TopItem(), [&](ItemId, const FolderNode&, const std::string& path) {
      if (!path.empty()) out.push_back(path + "/");
    });
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  void RegisterByHand(std::uint32_t sectorSize, FsKind kind) {
    CKorvaneApp& app = *m_app;
    m_slot = 0;
    DeviceRecord& device = app.m_devices[m_slot];
    device.handle = m_platform->Open(platform::DiskPath(0));
    ASSERT_NE(device.handle, platform::kInvalidHandle);
    ASSERT_TRUE(m_platform->GetLength(device.handle, device.length));
    device.geometry.bytesPerSector = sectorSize;
    device.geometry.sectorsPerTrack = 63;
    device.geometry.tracksPerCylinder = 255;
    PartitionEntry entry;
    entry.type = kind;
    entry.sectorCount = device.length / sectorSize;
    app.m_partitions[m_slot] = std::make_unique<PartitionEntry>(entry);
    app.m_bootSectors[m_slot] = std::make_unique<BootSectorCache>();
    ASSERT_TRUE(app.ReadBootSector(m_slot, 0, *app.m_bootSectors[m_slot]));
  }

  std::unique_ptr<platform::VirtualPlatform> m_platform;
  std::unique_ptr<CKorvaneApp> m_app;
  int m_slot = -1;
};

// path (without the leading "/") -> what the generator wrote.
inline std::map<std::string, OracleFile> ReadChecksumOracle(const std::string& name) {
  std::map<std::string, OracleFile> files;
  for (OracleFile& file : ReadOracleFiles(name)) files[file.path] = std::move(file);
  return files;
}

// The last component of a path.
inline std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace korvane::test
