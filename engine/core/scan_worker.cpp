// The scan and partition-search workers: what runs on the worker thread for each mode, and how the
// user interface starts, watches and stops it.
#include <utility>

#include "engine/core/app.h"

namespace korvane {

std::int32_t CKorvaneApp::ScanThreadProc(std::unique_ptr<ScanParams> params) {
  if (!params) {
    m_nWorkerState = worker_state::kStopped;
    return -1;
  }
  FoundItem root;
  const int slot = static_cast<int>(m_nCurrentVolume) - 1;

  if (m_nScanMode == scan_mode::kRecoverPartition) {
    m_dispatch.mountFoundVolume();
    m_nWorkerState = worker_state::kStopped;
    return 0;
  }
  ResetVolumeParams();
  if (slot < 0 || slot >= kSlotCount || !m_partitions[slot]) {
    m_nWorkerState = worker_state::kStopped;
    return 0;
  }
  m_nCurrentVolume = static_cast<std::uint8_t>(slot + 1);
  m_nScanMode = params->mode;
  MakeRootEntry(slot, &root);
  root.item = TopItem();
  const FsKind kind = m_partitions[slot]->type;

  switch (params->mode) {
    case scan_mode::kUndelete:
      if (kind == fs_kind::kNtfs) {
        m_dispatch.ntfsVolume(slot, root);
      } else if (IsFat32Kind(kind)) {
        m_dispatch.fat32Volume(slot, root);
      } else if (kind == fs_kind::kExfat) {
        m_dispatch.exfatVolume(slot, root);
      }
      break;
    case scan_mode::kUnformat: {
      const FormatOptions* options = std::get_if<FormatOptions>(&params->options);
      if (options != nullptr) params->fsOverride = options->fsKind;
      const FsKind target = params->fsOverride != 0 ? params->fsOverride : kind;
      if (target != fs_kind::kNtfs && !IsFat32Kind(target) && target != fs_kind::kExfat) break;
      m_nUnformatKind = target;
      if (!m_devices[slot].IsOpen() || m_dispatch.rebuildGeometry(options, slot) == -1) {
        ResetVolumeParams();
        break;
      }
      const ItemId parent = root.item;
      MakeRootEntry(static_cast<int>(m_nCurrentVolume) - 1, &root);
      root.item = parent;
      if (target == fs_kind::kNtfs) {
        m_dispatch.ntfsUnformatted(root);
      } else if (IsFat32Kind(target)) {
        m_dispatch.fat32Unformatted(root);
      } else {
        m_dispatch.exfatUnformatted(root);
      }
      break;
    }
    case scan_mode::kAdvanceScan: {
      RawRange range;
      if (const RawRange* given = std::get_if<RawRange>(&params->options)) range = *given;
      m_dispatch.deepScan(slot, range.startSector, range.endSector, root);
      break;
    }
    default:
      break;
  }
  m_nWorkerState = worker_state::kStopped;
  return 0;
}

std::int32_t CKorvaneApp::PartitionSearchThreadProc(std::vector<DriveRow>* rows, int selectedRow) {
  if (rows == nullptr || selectedRow < 0 || static_cast<std::size_t>(selectedRow) >= rows->size()) {
    m_nWorkerState = worker_state::kStopped;
    return 0;
  }
  const VolumeRecord disk = (*rows)[static_cast<std::size_t>(selectedRow)].volume;
  const std::int32_t result = SearchLostPartitions(*rows, disk);
  m_nWorkerState = worker_state::kStopped;
  return result;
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
