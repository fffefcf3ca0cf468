// Construction, start-up reset, shut-down and the worker controls of the engine state.
#include "engine/core/app.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace korvane {

// Fills the scan and writer tables with lambdas that capture this, so they call this object's own
// methods; tests may later swap them through Dispatch() and Writers(). ResetEngine then gives
// every slot and parameter its empty start.
CKorvaneApp::CKorvaneApp(platform::Platform& platform) : m_platform(&platform) {
  m_dispatch.fat32Volume = [this](int slot, FoundItem root) { return ScanFat32Volume(slot, std::move(root)); };
  m_dispatch.exfatVolume = [this](int slot, FoundItem root) { return ScanExfatVolume(slot, std::move(root)); };
  m_dispatch.ntfsVolume = [this](int slot, FoundItem root) { return ScanNtfsVolume(slot, std::move(root)); };
  m_dispatch.fat32Unformatted = [this](FoundItem root) { return ScanFat32Unformatted(std::move(root)); };
  m_dispatch.exfatUnformatted = [this](FoundItem root) { return ScanExfatUnformatted(std::move(root)); };
  m_dispatch.ntfsUnformatted = [this](FoundItem root) { return ScanNtfsUnformatted(std::move(root)); };
  m_dispatch.rebuildGeometry = [this](const FormatOptions* options, int slot) { return RebuildGeometry(options, slot); };
  m_dispatch.deepScan = [this](int slot, std::uint64_t start, std::uint64_t end, FoundItem root) {
    return DeepScan(slot, start, end, std::move(root));
  };
  m_dispatch.mountFoundVolume = [this] { return MountFoundVolume(); };
  // Only the FAT32 writers and the found-volume writer are handed the target folder, where further
  // start-cluster candidates may be put; the other writers ignore it.
  m_writers.carved = [this](ByteSink& out, const TargetFolder&, const FoundItem& item) { return WriteCarvedFile(out, item); };
  m_writers.fat32 = [this](ByteSink& out, const TargetFolder& folder, const FoundItem& item) {
    return WriteFat32File(out, &folder, item);
  };
  m_writers.fat32Unformatted = [this](ByteSink& out, const TargetFolder& folder, const FoundItem& item) {
    return WriteFat32FileUnformatted(out, &folder, item);
  };
  m_writers.exfat = [this](ByteSink& out, const TargetFolder&, const FoundItem& item) { return WriteExfatFile(out, item); };
  m_writers.exfatUnformatted = [this](ByteSink& out, const TargetFolder&, const FoundItem& item) {
    return WriteExfatFileUnformatted(out, item);
  };
  m_writers.ntfs = [this](ByteSink& out, const TargetFolder&, const FoundItem& item) { return WriteNtfsFile(out, item); };
  m_writers.ntfsUnformatted = [this](ByteSink& out, const TargetFolder&, const FoundItem& item) {
    return WriteNtfsFileUnformatted(out, item);
  };
  m_writers.foundVolume = [this](ByteSink& out, const TargetFolder& folder, const FoundItem& item) {
    return WriteFoundVolumeFile(out, &folder, item);
  };
  m_attachFoundVolume = [this](ItemId root, std::uint8_t kind) {
    // A volume that the deep scan of a lost region meets is scanned on the side: when it cannot be
    // scanned the region's scan goes on, so its failure is not the run's.
    const bool hadReason = !FailureReason().empty();
    // AttachVolumeToTree may call ReportFailure.
    const std::int64_t result = AttachVolumeToTree(root, kind);
    // When no reason stood before the attach, any reason it left is dropped, so the region's run
    // does not fail because of it. When one stood, ReportFailure kept that first reason, and it
    // stays.
    if (!hadReason) ClearFailure();
    return result;
  };
  ResetEngine();
}

// Both stop flags are raised because the worker may be a scan, which checks KeepGoing, or a
// recovery, which checks KeepGoingForJob. The join comes before Shutdown so the worker no longer
// reads through handles or the map that Shutdown frees.
CKorvaneApp::~CKorvaneApp() {
  if (m_worker.joinable()) {
    RequestStop();
    RequestJobStop();
    m_worker.join();
  }
  Shutdown();
}

// Closes nothing: any open handle is dropped without being closed. Closing handles is left to
// ReleaseSlots and Shutdown.
void CKorvaneApp::ResetEngine() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    m_devices[slot] = DeviceRecord{};
    m_partitions[slot].reset();
    m_bootSectors[slot].reset();
  }
  m_nPartitionSlots = 0;
  m_pAllocationMap.reset();
  m_nUnitCount = 0;
  m_nFoundCount = 0;
  m_nBytesPerSector = 0;
  m_nDataStart = 0;
  m_nMapBytes = 0;
  m_nUnformatKind = 0;
  m_nSectorsPerCluster = 0;
  m_nCurrentVolume = kNoVolume;
  m_nScanMode = scan_mode::kNone;
  m_pVolume.reset();
}

// Example: slots 3 and 5 share handle H. At slot 3, slot 5's copy is cleared and H is closed once;
// at slot 5 the handle is already invalid, so nothing is closed twice. Only later slots need
// clearing, since earlier ones were handled on their own turn.
void CKorvaneApp::ReleaseSlots() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const platform::Handle handle = m_devices[slot].handle;
    if (handle != platform::kInvalidHandle) {
      // Letters of one disk share its handle: clear the copies, then close the handle once.
      for (int later = slot + 1; later < kSlotCount; ++later) {
        if (m_devices[later].handle == handle) {
          m_devices[later].handle = platform::kInvalidHandle;
          m_devices[later].length = 0;
        }
      }
      m_platform->Close(handle);
      m_devices[slot].handle = platform::kInvalidHandle;
    }
    m_slotPaths[slot].clear();
    m_partitions[slot].reset();
    m_bootSectors[slot].reset();
  }
}

// Slots are released first, then the map and the current volume.
void CKorvaneApp::Shutdown() {
  ReleaseSlots();
  m_pAllocationMap.reset();
  m_nMapBytes = 0;
  m_pVolume.reset();
}

// The paused flag is read without the lock on the fast path. The wait predicate reads it again
// under m_stateMutex and also ends the wait when the state leaves kRunning, so a stop while paused
// returns false instead of blocking.
bool CKorvaneApp::KeepGoing() {
  if (m_paused.load(std::memory_order_acquire)) {
    std::unique_lock lock(m_stateMutex);
    m_pauseChanged.wait(lock, [this] {
      return !m_paused.load() || m_nWorkerState.load() != worker_state::kRunning;
    });
  }
  return m_nWorkerState.load(std::memory_order_acquire) == worker_state::kRunning;
}

// The state is written under the mutex that the pause wait holds, so a waiter cannot check the
// predicate and then miss this notification.
void CKorvaneApp::RequestStop() {
  {
    std::lock_guard lock(m_stateMutex);
    m_nWorkerState = worker_state::kStopped;
  }
  m_pauseChanged.notify_all();
}

void CKorvaneApp::SetPaused(bool paused) {
  {
    std::lock_guard lock(m_stateMutex);
    m_paused = paused;
  }
  m_pauseChanged.notify_all();
}

void CKorvaneApp::SetCurrentName(std::string name) {
  std::lock_guard lock(m_stateMutex);
  m_strCurrentName = std::move(name);
}

std::string CKorvaneApp::CurrentName() const {
  std::lock_guard lock(m_stateMutex);
  return m_strCurrentName;
}

// A later reason never replaces the first one of a run; only ClearFailure empties it.
void CKorvaneApp::ReportFailure(std::string reason) {
  std::lock_guard lock(m_stateMutex);
  if (m_strFailure.empty()) m_strFailure = std::move(reason);
}

std::string CKorvaneApp::FailureReason() const {
  std::lock_guard lock(m_stateMutex);
  return m_strFailure;
}

void CKorvaneApp::ClearFailure() {
  std::lock_guard lock(m_stateMutex);
  m_strFailure.clear();
}

void CKorvaneApp::NoteUnreadableSectors(std::uint64_t first, std::uint64_t count) {
  if (count == 0) return;
  std::uint64_t merged = first;
  // end saturates at UINT64_MAX instead of wrapping.
  std::uint64_t end = count > UINT64_MAX - first ? UINT64_MAX : first + count;
  // Ranges that touch or overlap the new one are folded into it; only what they did not cover yet
  // is added to the count.
  auto it = m_unreadableRanges.upper_bound(first);
  // A range ending exactly at first touches the new one and is merged too.
  if (it != m_unreadableRanges.begin() && std::prev(it)->second >= first) --it;
  std::uint64_t covered = 0;
  while (it != m_unreadableRanges.end() && it->first <= end) {
    merged = std::min(merged, it->first);
    end = std::max(end, it->second);
    covered += it->second - it->first;
    it = m_unreadableRanges.erase(it);
  }
  m_unreadableRanges.emplace(merged, end);
  // Example: ranges [10,20) and [25,30), new first 18 and count 10, so end is 28. Both ranges are
  // absorbed, giving [10,30) with 15 covered; 20 - 15 adds the 5 new sectors, 20 to 24.
  m_nUnreadableSectors += (end - merged) - covered;
}

// Both the count and the ranges are emptied, so later notes count from zero.
void CKorvaneApp::ClearUnreadableSectors() {
  m_unreadableRanges.clear();
  m_nUnreadableSectors = 0;
}

}  // namespace korvane
