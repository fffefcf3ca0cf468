// The recovery worker: what runs on the worker thread while the recovery progress dialog polls it.
#include <algorithm>
#include <memory>
#include <utility>

#include "engine/core/app.h"
#include "engine/recover/recovery_job.h"
#include "engine/recover/target_folder.h"

namespace korvane {

std::int32_t CKorvaneApp::RecoverThreadProc(RecoveryJob& job, const RecoveryRequest& request) {
  std::int32_t result = -1;
  if (request.target) {
    if (request.listedFiles) {
      job.RecoverListedFiles(*request.listedFiles, *request.target);
    } else if (request.folder != kNoItem) {
      job.RecoverFolderTree(request.folder, *request.target);
    }
    result = 0;
  }
  m_nWorkerState = worker_state::kStopped;
  return result;
}

bool CKorvaneApp::StartRecovery(RecoveryRequest request) {
  if (!request.target || request.prompter == nullptr) return false;
  // The job of a running worker must not be replaced under it.
  if (m_worker.joinable() && !m_workerFinished.load()) return false;
  m_recovery = std::make_shared<RecoveryJob>(*this, *request.prompter);
  RequestJobStop(false);
  // std::function needs a copyable callable: hand the request over through a shared owner.
  auto shared = std::make_shared<RecoveryRequest>(std::move(request));
  RecoveryJob* job = m_recovery.get();
  return StartWorker([this, job, shared] { return RecoverThreadProc(*job, *shared); });
}

bool CKorvaneApp::TargetOnScannedDevice(const TargetFolder& target) {
  const dev_t fsDevice = target.DeviceId();
  const auto touches = [&](const DeviceRecord& device) {
    return device.IsOpen() && m_platform->HoldsFileSystem(device.handle, fsDevice);
  };
  // The files come from the current volume, in Unformat and Recover Partition through the mounted
  // slot, which reads the same disk. The other disks of the drive list are only read to list them:
  // a target on one of them (the user's home folder while a card is scanned) is fine.
  const int slot = static_cast<int>(m_nCurrentVolume) - 1;
  if (slot >= 0 && slot < kSlotCount && m_devices[slot].IsOpen()) {
    return touches(m_devices[slot]) || touches(m_devices[kMountedSlot]);
  }
  // No scan has chosen a volume: any disk the program reads from counts.
  return std::any_of(std::begin(m_devices), std::end(m_devices), touches);
}

}  // namespace korvane
