// The scan and partition-search workers: what runs on the worker thread for each mode, and how the
// user interface starts, watches and stops it.
#include <string>
#include <utility>

#include "engine/core/app.h"

namespace korvane {

namespace {

const char* KindName(FsKind kind) {
  if (kind == fs_kind::kNtfs) return "NTFS";
  if (kind == fs_kind::kExfat) return "exFAT";
  return "FAT32";
}

// Why a rebuild failed, for a rebuild that did not say so itself.
std::string RebuildFailure(FsKind kind) {
  if (kind == fs_kind::kNtfs) {
    return "No trace of the old NTFS volume was found: no old master file table, or too few of its files to tell "
           "the cluster size.";
  }
  if (kind == fs_kind::kExfat) {
    return "No trace of the old exFAT volume was found: no exFAT boot sector and no old exFAT folders.";
  }
  return "No trace of the old FAT32 volume was found.";
}

// Why a scanner could not run, for a scanner that did not say so itself.
std::string ScanFailure(FsKind kind, bool rebuilt) {
  const std::string volume = std::string(rebuilt ? "The rebuilt " : "The ") + KindName(kind) + " volume";
  if (kind == fs_kind::kNtfs) return volume + " could not be scanned: its master file table cannot be read.";
  return volume + " could not be scanned: its boot sector, its table or its root folder cannot be used.";
}

// True when anything was found below `top`: a file, or a folder other than an empty "LOST FILES".
bool HoldsFoundItems(const ResultTree& tree, ItemId top) {
  const FolderNode* node = tree.Node(top);
  if (node == nullptr) return false;
  if (node->FileCount() != 0) return true;
  for (const ItemId child : tree.Children(top)) {
    const FolderNode* folder = tree.Node(child);
    if (folder == nullptr) continue;
    if (folder->item.name != "LOST FILES" || folder->FileCount() != 0 || tree.HasChildren(child)) return true;
  }
  return false;
}

}  // namespace

std::int32_t CKorvaneApp::ScanThreadProc(std::unique_ptr<ScanParams> params) {
  ClearFailure();
  ClearUnreadableSectors();
  m_nRebuildEvidence = RebuildEvidence::kNone;
  m_nRebuildFatCopy = RebuildFatCopy::kNone;
  bool failed = false;
  // A step that fails fails the scan, with the reason it gave or else this one; a step that ends
  // because the user stopped the scan has done what was asked.
  auto fail = [&](const std::string& reason) {
    if (m_nWorkerState.load() != worker_state::kRunning) return;
    ReportFailure(reason);
    failed = true;
  };
  auto finish = [&]() -> std::int32_t {
    m_nWorkerState = worker_state::kStopped;
    // A success carries no reason, not even one a step that was allowed to fail left behind.
    if (!failed) ClearFailure();
    return failed ? -1 : 0;
  };
  if (!params) {
    fail("The scan was started without its settings.");
    return finish();
  }
  FoundItem root;
  const int slot = static_cast<int>(m_nCurrentVolume) - 1;

  if (m_nScanMode == scan_mode::kRecoverPartition) {
    if (m_dispatch.mountFoundVolume() != 0) fail("The chosen partition could not be scanned.");
    return finish();
  }
  ResetVolumeParams();
  if (slot < 0 || slot >= kSlotCount || !m_partitions[slot]) {
    fail("No volume is chosen: choose a drive in the list and start the scan again.");
    return finish();
  }
  m_nCurrentVolume = static_cast<std::uint8_t>(slot + 1);
  m_nScanMode = params->mode;
  MakeRootEntry(slot, &root);
  root.item = TopItem();
  const FsKind kind = m_partitions[slot]->type;

  switch (params->mode) {
    case scan_mode::kUndelete: {
      std::int64_t result = 0;
      if (kind == fs_kind::kNtfs) {
        result = m_dispatch.ntfsVolume(slot, root);
      } else if (IsFat32Kind(kind)) {
        result = m_dispatch.fat32Volume(slot, root);
      } else if (kind == fs_kind::kExfat) {
        result = m_dispatch.exfatVolume(slot, root);
      } else {
        fail(IsFat16Kind(kind) ? "Undelete does not read FAT16 folders: Advance Scan finds the files of this volume by "
                                 "their content."
                               : "Undelete reads NTFS, FAT32 and exFAT volumes only: Advance Scan finds the files of "
                                 "this volume by their content.");
        break;
      }
      if (result != 0) fail(ScanFailure(kind, false));
      break;
    }
    case scan_mode::kUnformat: {
      const FormatOptions* options = std::get_if<FormatOptions>(&params->options);
      if (options != nullptr) params->fsOverride = options->fsKind;
      const FsKind target = params->fsOverride != 0 ? params->fsOverride : kind;
      if (target != fs_kind::kNtfs && !IsFat32Kind(target) && target != fs_kind::kExfat) {
        fail("Unformat rebuilds NTFS, FAT32 and exFAT volumes only: choose the file system the volume had before "
             "the format.");
        break;
      }
      m_nUnformatKind = target;
      if (!m_devices[slot].IsOpen()) {
        fail("The volume cannot be read: its device is not open.");
        ResetVolumeParams();
        break;
      }
      if (m_dispatch.rebuildGeometry(options, slot) == -1) {
        fail(RebuildFailure(target));
        ResetVolumeParams();
        break;
      }
      // A root chain that is not whole still leaves a root of one cluster: the scanner judges it.
      const ItemId parent = root.item;
      MakeRootEntry(static_cast<int>(m_nCurrentVolume) - 1, &root);
      root.item = parent;
      std::int64_t result = 0;
      if (target == fs_kind::kNtfs) {
        result = m_dispatch.ntfsUnformatted(root);
      } else if (IsFat32Kind(target)) {
        result = m_dispatch.fat32Unformatted(root);
      } else {
        result = m_dispatch.exfatUnformatted(root);
      }
      if (result == 0 && target != fs_kind::kNtfs) ConfirmUnformatLayout(parent);
      if (result != 0) {
        fail(ScanFailure(target, true));
      } else if (!HoldsFoundItems(m_results, parent)) {
        // A rebuild that finds nothing must not look like a volume that held nothing.
        fail(m_nRebuildEvidence == RebuildEvidence::kPresentBootSector
                 ? std::string("No trace of the old ") + KindName(target) +
                       " folders was found: the format left nothing that Unformat can list."
                 : std::string("The rebuilt ") + KindName(target) + " volume holds no old files or folders.");
      }
      break;
    }
    case scan_mode::kAdvanceScan: {
      RawRange range;
      if (const RawRange* given = std::get_if<RawRange>(&params->options)) range = *given;
      if (m_dispatch.deepScan(slot, range.startSector, range.endSector, root) != 0) {
        fail("Advance Scan could not run on this volume: its layout or its allocation map cannot be read.");
      }
      break;
    }
    default:
      fail("No recovery mode is chosen: choose one and start the scan again.");
      break;
  }
  return finish();
}

std::int32_t CKorvaneApp::PartitionSearchThreadProc(std::vector<DriveRow>* rows, int selectedRow) {
  ClearFailure();
  ClearUnreadableSectors();
  if (rows == nullptr || selectedRow < 0 || static_cast<std::size_t>(selectedRow) >= rows->size()) {
    ReportFailure("No disk is chosen: choose a whole disk in the list and search again.");
    m_nWorkerState = worker_state::kStopped;
    return -1;
  }
  const VolumeRecord disk = (*rows)[static_cast<std::size_t>(selectedRow)].volume;
  const std::int32_t result = SearchLostPartitions(*rows, disk);
  if (result < 0) {
    ReportFailure("The disk cannot be searched: it cannot be read, or its sector size or geometry is not usable.");
  } else {
    ClearFailure();
  }
  m_nWorkerState = worker_state::kStopped;
  return result < 0 ? -1 : result;
}

ItemId CKorvaneApp::TopItem() const { return m_results.FirstChild(m_results.Root()); }

bool CKorvaneApp::StartWorker(std::function<std::int32_t()> work) {
  if (m_worker.joinable()) {
    if (!m_workerFinished.load()) return false;  // one worker at a time
    m_worker.join();
  }
  m_workerFinished = false;
  m_workerExitCode = 0;
  m_nWorkerState = worker_state::kRunning;
  m_worker = std::thread([this, work = std::move(work)] {
    m_workerExitCode = work();
    m_workerFinished = true;
  });
  return true;
}

bool CKorvaneApp::StartScan(std::unique_ptr<ScanParams> params) {
  // std::function needs a copyable callable: hand the block over through a shared owner.
  auto shared = std::make_shared<std::unique_ptr<ScanParams>>(std::move(params));
  return StartWorker([this, shared] { return ScanThreadProc(std::move(*shared)); });
}

bool CKorvaneApp::StartPartitionSearch(std::vector<DriveRow>* rows, int selectedRow) {
  return StartWorker([this, rows, selectedRow] { return PartitionSearchThreadProc(rows, selectedRow); });
}

void CKorvaneApp::JoinWorker() {
  if (m_worker.joinable()) m_worker.join();
}

}  // namespace korvane
