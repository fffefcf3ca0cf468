// The recovery job's walk of the tree, its name clashes and its per-file report.
#include "engine/recover/recovery_job.h"

#include <algorithm>
#include <memory>

#include "engine/core/app.h"
#include "engine/recover/file_data_family.h"

namespace korvane {

RecoveryJob::RecoveryJob(CKorvaneApp& app, RecoveryPrompter& prompter) : m_app(app), m_prompter(prompter) {}

void RecoveryJob::Record(RecoveredFile file) {
  if (file.status == RecoveredStatus::kRecovered) {
    m_files.fetch_add(1);
    m_bytes.fetch_add(file.bytes);
  }
  m_app.SetCurrentName(file.path);
  m_prompter.FileDone(file);
  m_report.push_back(std::move(file));
}

FileWriter RecoveryJob::WriterFor(const FoundItem&) const {
  const CKorvaneApp::FileWriters& writers = m_app.Writers();
  switch (FileDataFamilyOf(m_app)) {
    case FileDataFamily::kFat32:
      return writers.fat32;
    case FileDataFamily::kFat32Unformatted:
      return writers.fat32Unformatted;
    case FileDataFamily::kExfat:
      return writers.exfat;
    case FileDataFamily::kExfatUnformatted:
      return writers.exfatUnformatted;
    case FileDataFamily::kNtfs:
      return writers.ntfs;
    case FileDataFamily::kNtfsUnformatted:
      return writers.ntfsUnformatted;
    case FileDataFamily::kCarved:
      return writers.carved;
    case FileDataFamily::kFoundVolume:
      return writers.foundVolume;
    case FileDataFamily::kNone:
      break;
  }
  return {};
}

bool RecoveryJob::RecoverOne(const FoundItem& item, const TargetFolder& folder, const std::string& relativeFolder) {
  if (!m_app.KeepGoingForJob()) {
    m_stopped = true;
    return false;
  }
  RecoveredFile report;
  std::string name = CleanNameComponent(item.name);
  report.path = relativeFolder.empty() ? name : relativeFolder + "/" + name;
  report.storedTransformed = (item.flags & item_flag::kStoredTransformed) != 0;

  // A name that is taken: overwrite only when the user said so, else write beside it or skip.
  bool replace = false;
  if (folder.Lookup(name) != EntryKind::kNone) {
    if (m_nRenameAnswer == 1) {
      replace = true;
    } else {
      const auto decision = m_prompter.AskRename(name, folder.Path());
      using Action = RecoveryPrompter::RenameDecision::Action;
      if (decision.always && decision.action != Action::kSkip) {
        m_nRenameAnswer = decision.action == Action::kCover ? 1 : 0;
      }
      if (decision.action == Action::kCover) {
        replace = true;
      } else if (decision.action == Action::kRename) {
        name = CleanNameComponent(decision.newName);
        report.path = relativeFolder.empty() ? name : relativeFolder + "/" + name;
        if (folder.Lookup(name) != EntryKind::kNone) {
          report.status = RecoveredStatus::kSkipped;
          Record(std::move(report));
          return true;
        }
      } else {
        report.status = RecoveredStatus::kSkipped;
        Record(std::move(report));
        return true;
      }
    }
  }
  // Anything that is not a plain file (a folder, a symbolic link) is never replaced.
  if (replace && folder.Lookup(name) != EntryKind::kFile) {
    report.status = RecoveredStatus::kSkipped;
    Record(std::move(report));
    return true;
  }

  std::unique_ptr<OutputFile> output = folder.CreateOutput(name, replace);
  if (!output) {
    report.status = RecoveredStatus::kFailed;
    report.error = FileDataError::kWriteFailed;
    Record(std::move(report));
    return true;
  }
  FileDataResult result;
  const bool belongsHere = item.slot == m_app.m_nCurrentVolume;
  if (item.size != 0 && belongsHere) {
    const FileWriter writer = WriterFor(item);
    if (writer) {
      FdSink sink(output->Fd());
      // Files the writer puts beside this one are files the job wrote: each gets its own line.
      m_app.m_sideFileWritten = [this, &relativeFolder](const std::string& sideName, const FileDataResult& written) {
        RecoveredFile side;
        side.path = relativeFolder.empty() ? sideName : relativeFolder + "/" + sideName;
        side.bytes = written.bytes;
        side.status = RecoveredStatus::kRecovered;
        Record(std::move(side));
      };
      result = writer(sink, folder, item);
      m_app.m_sideFileWritten = nullptr;
    } else {
      result.error = FileDataError::kRefused;
    }
  } else if (!belongsHere) {
    result.error = FileDataError::kRefused;
  }
  report.bytes = result.bytes;
  report.error = result.error;
  if (result.Ok() && output->Commit()) {
    report.status = RecoveredStatus::kRecovered;
  } else if (result.error == FileDataError::kPastDeviceEnd && result.bytes != 0) {
    // The file runs past the end of a device cut short: the bytes before the end are all there is of
    // it, so they are kept, and the file is reported as failed with their count.
    report.status = RecoveredStatus::kFailed;
    if (!output->Commit()) report.error = FileDataError::kWriteFailed;
  } else {
    output->Abandon();
    report.status = RecoveredStatus::kFailed;
    if (result.Ok()) report.error = FileDataError::kWriteFailed;
  }
  const FileDataError error = report.error;
  Record(std::move(report));
  if (error == FileDataError::kNoSpace) {
    m_prompter.Warn(kNoSpaceWarning);
    m_stopped = true;
    return false;
  }
  if (error == FileDataError::kStopped) {
    m_stopped = true;
    return false;
  }
  return true;
}

std::uint64_t RecoveryJob::CheckedBytes(ItemId folder, std::uint64_t* largest) const {
  const CheckedFileTotals totals = SumCheckedFiles(m_app.Results(), folder);
  if (largest != nullptr) *largest = totals.largest;
  return totals.bytes;
}

void RecoveryJob::RecoverFolderTree(ItemId folder, const TargetFolder& target) {
  const int slot = static_cast<int>(m_app.m_nCurrentVolume) - 1;
  if (slot < 0 || slot >= kSlotCount || !m_app.m_partitions[slot]) return;

  // Iterative walk: files of a folder first, then its checked subfolders in tree order. A pending
  // folder holds its parent open, not itself, so open descriptors stay bounded by the depth.
  struct Frame {
    ItemId item;
    std::shared_ptr<const TargetFolder> parent;  // null: the item is the target itself
    std::string relative;
  };
  const std::shared_ptr<const TargetFolder> top(&target, [](const TargetFolder*) {});
  std::vector<Frame> pending;
  pending.push_back({folder, nullptr, ""});
  while (!pending.empty() && !m_stopped) {
    Frame frame = std::move(pending.back());
    pending.pop_back();
    FolderNode* node = m_app.Results().Node(frame.item);
    if (node == nullptr) continue;
    if (m_app.m_nScanMode == scan_mode::kRecoverPartition &&
        (node->item.kind == item_kind::kPartitionRoot || node->item.kind == item_kind::kRawRoot)) {
      if (!node->saved || m_app.ApplyVolumeParams(*node->saved) != 0) continue;
    }
    if (!node->itemChecked) continue;

    std::shared_ptr<const TargetFolder> here = top;
    std::string relative = frame.relative;
    if (frame.parent) {
      std::string name = CleanNameComponent(node->item.name);
      const EntryKind existing = frame.parent->Lookup(name);
      // A file (or anything else) of the same name: the folder goes beside it.
      if (existing != EntryKind::kNone && existing != EntryKind::kDirectory) name = CleanNameComponent(name + "-folder");
      std::unique_ptr<TargetFolder> opened = frame.parent->OpenSubfolder(name);
      if (!opened) continue;
      here = std::move(opened);
      relative = relative.empty() ? name : relative + "/" + name;
    }
    // The list may be shared with another folder; hold it while writing.
    const std::shared_ptr<std::vector<FoundItem>> files = node->files;
    for (std::size_t i = 0; files && i < files->size(); ++i) {
      if (!node->IsChecked(i) || (*files)[i].kind != item_kind::kFile) continue;
      if (!RecoverOne((*files)[i], *here, relative)) {
        target.Flush();
        return;
      }
    }
    const auto& children = m_app.Results().Children(frame.item);
    // Pushed in reverse so they are recovered in tree order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, here, relative});
  }
  target.Flush();
}

void RecoveryJob::RecoverListedFiles(const std::vector<FoundItem>& files, const TargetFolder& target) {
  for (const FoundItem& item : files) {
    if (item.kind == item_kind::kFolder) continue;
    if (m_app.m_nScanMode == scan_mode::kRecoverPartition && m_app.ApplyPartitionParamsOfItem(item) != 0) break;
    const int slot = static_cast<int>(m_app.m_nCurrentVolume) - 1;
    if (slot < 0 || slot >= kSlotCount || !m_app.m_partitions[slot]) continue;
    if (!RecoverOne(item, target, "")) break;
  }
  target.Flush();
}

}  // namespace korvane
