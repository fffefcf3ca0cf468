// The recovery worker: what runs on the worker thread while the recovery progress dialog polls it.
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
  for (const DeviceRecord& device : m_devices) {
    if (device.IsOpen() && m_platform->HoldsFileSystem(device.handle, fsDevice)) return true;
  }
  return false;
}

}  // namespace korvane
