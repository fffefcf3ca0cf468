// Recover Partition on the fixture disks: the engine over a disk image with its drive list, the
// checksum manifest of the files written into the image, and the recovery job run into a fresh
// folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/recover/recovery_job.h"
#include "platform/linux_platform.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"

namespace korvane::test {

// One row of a fixture's checksum manifest (tests/fixtures/README.md).
struct ManifestFile {
  std::uint64_t volumeStart = 0;
  std::string state;
  std::uint64_t size = 0;
  std::string sha;
  std::int64_t imageOffset = -1;
  std::string path;
};

inline std::vector<ManifestFile> ReadManifest(const std::string& name) {
  std::vector<ManifestFile> files;
  std::istringstream lines(ReadTextFile(FixtureSourceFile("oracle/" + name + ".sha256")));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream columns(line);
    std::string field;
    while (std::getline(columns, field, '\t')) fields.push_back(field);
    if (fields.size() != 6) continue;
    files.push_back({std::stoull(fields[0]), fields[1], std::stoull(fields[2]), fields[3], std::stoll(fields[4]),
                     fields[5]});
  }
  return files;
}

// Files whose bytes are still on the disk. Empty files have none (and the FAT scans do not list
// them).
inline bool Recoverable(const ManifestFile& file) {
  return (file.state == "live" || file.state == "deleted") && file.size != 0;
}

// The engine over a disk image in Recover Partition, with its drive list.
struct RecoverPartitionDisk {
  std::unique_ptr<platform::Platform> machine;
  std::unique_ptr<CKorvaneApp> app;
  std::vector<DriveRow> rows;

  explicit RecoverPartitionDisk(const std::string& image) {
    machine = platform::CreateLinuxPlatform({image}, false);
    app = std::make_unique<CKorvaneApp>(*machine);
    app->m_nScanMode = scan_mode::kRecoverPartition;
    EXPECT_EQ(app->EnumerateDrives(rows), 0);
  }
  ~RecoverPartitionDisk() { app->Shutdown(); }

  std::size_t DiskRow() const {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].wholeDisk) return i;
    }
    return rows.size();
  }

  // Searches the disk for lost partitions the way the worker does; the rows it added.
  std::vector<DriveRow> Search() {
    const std::size_t before = rows.size();
    app->m_nWorkerState = worker_state::kRunning;
    const std::int32_t added = app->PartitionSearchThreadProc(&rows, static_cast<int>(DiskRow()));
    EXPECT_EQ(added, static_cast<std::int32_t>(rows.size() - before));
    return std::vector<DriveRow>(rows.begin() + static_cast<std::ptrdiff_t>(before), rows.end());
  }

  // Mounts a row the way the wizard and the scan worker do.
  std::int32_t Mount(std::size_t row) {
    app->m_pVolume = std::make_unique<VolumeRecord>(rows[row].volume);
    app->m_nCurrentVolume = rows[row].slot;
    app->MakeTopItem(rows[row].text);
    auto params = std::make_unique<ScanParams>();
    params->mode = scan_mode::kRecoverPartition;
    app->m_nWorkerState = worker_state::kRunning;
    return app->ScanThreadProc(std::move(params));
  }

  // Every file below an item, by its path below that item.
  std::map<std::string, FoundItem> FilesBelow(ItemId under) const {
    std::map<std::string, FoundItem> files;
    struct Pending {
      ItemId item;
      std::string path;
    };
    std::vector<Pending> pending{{under, ""}};
    while (!pending.empty()) {
      const Pending current = pending.back();
      pending.pop_back();
      const FolderNode* node = app->Results().Node(current.item);
      if (node == nullptr) continue;
      for (const FoundItem& file : *node->files) files[current.path + "/" + file.name] = file;
      for (ItemId child : app->Results().Children(current.item)) {
        pending.push_back({child, current.path + "/" + app->Results().Node(child)->item.name});
      }
    }
    return files;
  }
};

// A file as listed: at its path, or, deleted on FAT, under its short name whose first character
// the deletion overwrote.
inline std::map<std::string, FoundItem>::const_iterator FindListed(const std::map<std::string, FoundItem>& files,
                                                                  const std::string& path) {
  const auto exact = files.find(path);
  if (exact != files.end()) return exact;
  const std::size_t slash = path.rfind('/');
  for (auto it = files.begin(); it != files.end(); ++it) {
    const std::string& candidate = it->first;
    if (candidate.size() == path.size() && candidate.compare(0, slash + 1, path, 0, slash + 1) == 0 &&
        candidate.compare(slash + 2, std::string::npos, path, slash + 2, std::string::npos) == 0) {
      return it;
    }
  }
  return files.end();
}

class NeverRename : public RecoveryPrompter {
 public:
  RenameDecision AskRename(const std::string&, const std::string&, const std::string&) override { return {}; }
  void Warn(const std::string&) override {}
};

// A fresh folder for a recovery, removed afterwards.
class RecoveredFolder {
 public:
  RecoveredFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane_mount_XXXXXX").string();
    m_path = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~RecoveredFolder() {
    std::error_code error;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, error);
  }
  const std::string& Path() const { return m_path; }
  std::string Bytes(const std::string& relative) const {
    std::ifstream in(m_path + "/" + relative, std::ios::binary);
    if (!in) return "missing";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string Sha(const std::string& relative) const {
    std::ifstream in(m_path + "/" + relative, std::ios::binary);
    if (!in) return "missing";
    const std::string text = Bytes(relative);
    return Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

 private:
  std::string m_path;
};

// Checks every folder and file of the tree, as "select all" does.
inline void CheckAll(ResultTree& tree, ItemId top) {
  std::vector<ItemId> pending{top};
  while (!pending.empty()) {
    FolderNode* node = tree.Node(pending.back());
    pending.pop_back();
    if (node == nullptr) continue;
    node->itemChecked = true;
    for (std::size_t i = 0; i < node->FileCount(); ++i) node->SetChecked(i, true);
    for (ItemId child : tree.Children(node->item.item)) pending.push_back(child);
  }
}

// Checks everything below the top item and runs the recovery job into `target` as the wizard does;
// its report by path. Empty, with a failure added, when the target cannot be opened.
inline std::map<std::string, RecoveredFile> RecoverEverything(CKorvaneApp& app, const RecoveredFolder& target) {
  std::map<std::string, RecoveredFile> report;
  std::string error;
  auto folder = TargetFolder::Open(target.Path(), &error);
  if (!folder) {
    ADD_FAILURE() << "the target folder cannot be opened: " << error;
    return report;
  }
  CheckAll(app.Results(), app.TopItem());
  NeverRename prompter;
  RecoveryJob job(app, prompter);
  job.RecoverFolderTree(app.TopItem(), *folder);
  for (const RecoveredFile& file : job.Report()) report[file.path] = file;
  return report;
}

}  // namespace korvane::test
