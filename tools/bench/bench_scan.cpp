/*
 * Runs one scan the way the wizard does and walks what it found. RunScan picks a drive row, fills
 * ScanParams with options that depend on the app's scan mode, sets the current volume, top item
 * and worker state, then calls ScanThreadProc on this thread. On success it adds the unreadable
 * sector count to the Summary and hands over to ListResults, which adds items, files and bytes to
 * the same Summary and can print each item with its path, size and status.
 */
#include "tools/bench/bench_scan.h"

#include <cstdio>
#include <string>

namespace korvane::bench {

namespace {

// A folder named LOST FILES, or a deleted folder whose name begins with "DIR " (rfind at 0 tests
// the prefix), is an orphan folder; everything below it inherits that through underOrphan.
bool IsOrphanFolder(const FoundItem& item) {
  return item.name == "LOST FILES" || (item.status == item_status::kDeletedFolder && item.name.rfind("DIR ", 0) == 0);
}

// Carved outranks orphan; any status other than live or carved prints as deleted.
const char* FileStatus(const FoundItem& file, bool underOrphan) {
  if (file.status == item_status::kCarved) return "carved";
  if (underOrphan) return "orphan";
  return file.status == item_status::kLive ? "live" : "deleted";
}

}  // namespace

void ListResults(CKorvaneApp& app, bool print, Summary& summary) {
  const ResultTree& tree = app.Results();
  struct Pending {
    ItemId item;
    std::string path;
    bool underOrphan;
  };
  std::vector<Pending> pending;
  // Files a scanner placed straight under the top item (a volume root's own files) come first.
  if (const FolderNode* top = tree.Node(app.TopItem())) {
    for (const FoundItem& file : *top->files) {
      ++summary.items;
      ++summary.files;
      summary.bytes += file.size;
      if (print) {
        std::printf("%s\t%llu\t%s\n", file.name.c_str(), static_cast<unsigned long long>(file.size),
                    FileStatus(file, false));
      }
    }
  }
  const auto& tops = tree.Children(app.TopItem());
  // Children are pushed in reverse so they pop in their own order: for A, B, C the stack holds C,
  // B, A, and all of A's subtree is listed before B.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) pending.push_back({*it, "", false});
  while (!pending.empty()) {
    const Pending current = pending.back();
    pending.pop_back();
    const FolderNode* node = tree.Node(current.item);
    if (node == nullptr) continue;
    // Top-level folders get no leading slash, so a folder B under A prints as A/B.
    const std::string path = current.path.empty() ? node->item.name : current.path + "/" + node->item.name;
    const bool orphan = current.underOrphan || IsOrphanFolder(node->item);
    ++summary.items;
    if (print) std::printf("%s\t%llu\tfolder\n", path.c_str(), static_cast<unsigned long long>(node->item.size));
    for (const FoundItem& file : *node->files) {
      ++summary.items;
      ++summary.files;
      summary.bytes += file.size;
      if (print) {
        std::printf("%s/%s\t%llu\t%s\n", path.c_str(), file.name.c_str(), static_cast<unsigned long long>(file.size),
                    FileStatus(file, orphan));
      }
    }
    const auto& children = tree.Children(current.item);
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, path, orphan});
  }
}

int RunScan(CKorvaneApp& app, std::vector<DriveRow>& rows, const BenchOptions& options, Summary& summary) {
  std::size_t rowIndex = rows.size();
  if (options.row) {
    // A negative --row becomes a huge size_t and is turned away by the range check below.
    rowIndex = static_cast<std::size_t>(*options.row);
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].wholeDisk) {
        rowIndex = i;
        break;
      }
    }
  }
  if (rowIndex >= rows.size()) {
    std::fprintf(stderr, "korvane-bench: %s: no such drive row\n", options.images.front().c_str());
    return 1;
  }
  const DriveRow& row = rows[rowIndex];
  auto params = std::make_unique<ScanParams>();
  params->mode = app.m_nScanMode;
  if (params->mode == scan_mode::kUnformat) {
    FormatOptions format;
    if (options.fs == "fat32") format.fsKind = fs_kind::kFat32;
    if (options.fs == "ntfs") format.fsKind = fs_kind::kNtfs;
    if (options.fs == "exfat") format.fsKind = fs_kind::kExfat;
    const std::uint32_t sectorBytes = row.volume.device.BytesPerSector();
    // Whole sectors per cluster, rounded down: 4096 cluster bytes on 512-byte sectors gives 8; a
    // zero on either side keeps the default.
    if (options.clusterBytes != 0 && sectorBytes != 0) {
      format.sectorsPerCluster = static_cast<std::uint16_t>(options.clusterBytes / sectorBytes);
    }
    params->options = format;
  } else if (params->mode == scan_mode::kAdvanceScan) {
    RawRange range;
    range.startSector = options.startSector.value_or(0);
    // Unset bounds cover the whole partition, from sector 0 to its sector count.
    range.endSector = options.endSector.value_or(row.volume.partition.sectorCount);
    params->options = range;
  } else if (params->mode == scan_mode::kRecoverPartition) {
    app.m_pVolume = std::make_unique<VolumeRecord>(row.volume);
  }
  app.m_nCurrentVolume = row.slot;
  app.MakeTopItem(row.text);
  app.m_nWorkerState = worker_state::kRunning;
  const std::int32_t result = app.ScanThreadProc(std::move(params));
  if (result != 0) {
    const std::string reason = app.FailureReason();
    std::fprintf(stderr, "korvane-bench: %s: row %zu (%s): %s scan failed: %s\n", options.images.front().c_str(),
                 rowIndex, row.text.c_str(), options.mode.c_str(), reason.empty() ? "no reason given" : reason.c_str());
    return 1;
  }
  // Added to what the partition search before it passed over, in Recover Partition.
  summary.unreadable += app.m_nUnreadableSectors.load();
  ListResults(app, options.list, summary);
  return 0;
}

}  // namespace korvane::bench
