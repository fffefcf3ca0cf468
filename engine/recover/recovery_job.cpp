// The recovery job's walk of the tree, its name clashes and its per-file report.
#include "engine/recover/recovery_job.h"

#include <algorithm>
#include <memory>
#include <optional>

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

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Folders above a file at most, for its path in the tree.
constexpr std::size_t kMaxTreeDepth = 4096;

// Tree folders that cannot take their own name in the target (a file holds it) are named
// "<name>-folder", then "<name>-folder-2", "<name>-folder-3", ... up to this number.
constexpr int kFolderNameTries = 1000;

// The name a tree folder gets in `parent`: its own when that is free or already a folder, else the
// first of the "-folder" names that is. None when all of them are taken by other things.
std::optional<std::string> FolderNameIn(const TargetFolder& parent, const std::string& foundName) {
  const std::size_t maxBytes = parent.MaxNameBytes();
  const std::string name = CleanNameComponent(foundName, maxBytes);
  for (int attempt = 0; attempt <= kFolderNameTries; ++attempt) {
    const std::string candidate = attempt == 0   ? name
                                  : attempt == 1 ? NameWithSuffix(name, "-folder", maxBytes)
                                                 : NameWithSuffix(name, "-folder-" + std::to_string(attempt), maxBytes);
    const EntryKind existing = parent.Lookup(candidate);
    if (existing == EntryKind::kNone || existing == EntryKind::kDirectory) return candidate;
  }
  return std::nullopt;
}

}  // namespace

void RecoveryJob::RecordUnwritten(const FoundItem& item, const FilePlace& place, RecoveredStatus status,
                                  FileDataError reason) {
  RecoveredFile report;
  report.path = JoinPath(place.tree, CleanNameComponent(item.name));
  report.status = status;
  report.error = reason;
  Record(std::move(report));
}

std::string RecoveryJob::TreeFolderOf(const FoundItem& item) const {
  const ResultTree& tree = m_app.Results();
  const ItemId top = m_app.TopItem();
  std::vector<std::string> names;
  // The tree is the engine's own, but a walk up it is bounded all the same.
  for (ItemId current = item.item; current != kNoItem && current != top && names.size() < kMaxTreeDepth;
       current = tree.Parent(current)) {
    const FolderNode* node = tree.Node(current);
    if (node == nullptr) break;
    names.push_back(CleanNameComponent(node->item.name));
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path = JoinPath(path, *it);
  return path;
}

void RecoveryJob::EndJob(FileDataError reason) {
  if (m_stopped) return;
  m_stopped = true;
  m_endReason = reason;
  if (reason == FileDataError::kNoSpace) m_prompter.Warn(kNoSpaceWarning);
}

void RecoveryJob::RecoverOrRecord(const FoundItem& item, const FilePlace& place, FileDataError unwritable) {
  if (unwritable != FileDataError::kNone) {
    RecordUnwritten(item, place, RecoveredStatus::kFailed, unwritable);
  } else if (m_stopped || place.folder == nullptr) {
    RecordUnwritten(item, place, RecoveredStatus::kSkipped, m_endReason);
  } else {
    RecoverOne(item, *place.folder, place);
  }
}

void RecoveryJob::RecoverOne(const FoundItem& item, const TargetFolder& folder, const FilePlace& place) {
  if (!m_app.KeepGoingForJob()) {
    EndJob(FileDataError::kStopped);
    RecordUnwritten(item, place, RecoveredStatus::kSkipped, m_endReason);
    return;
  }
  const std::size_t maxBytes = folder.MaxNameBytes();
  const std::string own = CleanNameComponent(item.name, maxBytes);
  std::string name = own;
  // The Rename- forms of the file's own name in order, each once, skipping those the folder has:
  // on a file system without case "Rename-REPORT.TXT" is taken by "Rename-report.txt".
  std::size_t clashNames = 0;
  const auto freeClashName = [&]() -> std::optional<std::string> {
    while (clashNames < kClashNameTries) {
      std::string candidate = ClashName(own, clashNames++, maxBytes);
      if (folder.Lookup(candidate) == EntryKind::kNone) return candidate;
    }
    return std::nullopt;
  };

  // A name that is taken: overwrite only when the user said so, else write beside it or skip.
  bool replace = false;
  if (folder.Lookup(name) != EntryKind::kNone) {
    if (m_nRenameAnswer == 1) {
      replace = true;
    } else {
      const std::optional<std::string> proposal = freeClashName();
      const auto decision = m_prompter.AskRename(name, folder.Path(), proposal.value_or(ClashName(own, 0, maxBytes)));
      using Action = RecoveryPrompter::RenameDecision::Action;
      if (decision.always && decision.action != Action::kSkip) {
        m_nRenameAnswer = decision.action == Action::kCover ? 1 : 0;
      }
      if (decision.action == Action::kCover) {
        replace = true;
      } else if (decision.action == Action::kRename) {
        name = decision.newName.empty() ? proposal.value_or(std::string()) : CleanNameComponent(decision.newName, maxBytes);
        // Taken (or empty): the first free Rename- form of the file's own name, the proposal
        // passed over included.
        if (name.empty() || folder.Lookup(name) != EntryKind::kNone) {
          clashNames = 0;
          const std::optional<std::string> other = freeClashName();
          if (!other) return RecordUnwritten(item, place, RecoveredStatus::kSkipped, FileDataError::kNameTaken);
          name = *other;
        }
      } else {
        return RecordUnwritten(item, place, RecoveredStatus::kSkipped, FileDataError::kNone);
      }
    }
  }
  // Anything that is not a plain file (a folder, a symbolic link) is never replaced.
  if (replace && folder.Lookup(name) != EntryKind::kFile) {
    return RecordUnwritten(item, place, RecoveredStatus::kSkipped, FileDataError::kNameTaken);
  }

  FileDataError createError = FileDataError::kWriteFailed;
  std::unique_ptr<OutputFile> output = folder.CreateOutput(name, replace, &createError);
  if (!output) {
    RecordUnwritten(item, place, RecoveredStatus::kFailed, createError);
    if (createError == FileDataError::kNoSpace) EndJob(FileDataError::kNoSpace);
    return;
  }
  FileDataResult result;
  const bool belongsHere = item.slot == m_app.m_nCurrentVolume;
  if (item.size != 0 && belongsHere) {
    const FileWriter writer = WriterFor(item);
    if (writer) {
      FdSink sink(output->Fd());
      // Files the writer puts beside this one are files the job wrote: each gets its own line.
      m_app.m_sideFileWritten = [this, &place](const std::string& sideName, const FileDataResult& written) {
        RecoveredFile side;
        side.path = JoinPath(place.relative, sideName);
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

  RecoveredFile report;
  report.path = JoinPath(place.tree, CleanNameComponent(item.name));
  report.storedTransformed = (item.flags & item_flag::kStoredTransformed) != 0;
  report.bytes = result.bytes;
  report.error = result.error;
  report.status = result.Ok() ? RecoveredStatus::kRecovered : RecoveredStatus::kFailed;
  // A file the device could not give whole is still worth its readable bytes: one cut by the end of
  // a device cut short, and one whose unreadable sectors stand as zeros among the rest. So is a
  // deleted file that lost some of its clusters to files written since (zeros where they lie), and
  // one whose clusters end before its size (what was found of it). They are kept, and the file is
  // reported failed.
  const bool keep = result.Ok() || (result.error == FileDataError::kPastDeviceEnd && result.bytes != 0) ||
                    (result.error == FileDataError::kReadFailed && result.unreadable != 0 && result.bytes == item.size) ||
                    ((result.error == FileDataError::kOverwritten || result.error == FileDataError::kBrokenChain) &&
                     result.bytes != 0);
  // A name taken when the file is named (by another program meanwhile, or by one that differs only
  // in case where the file system's look did not say so) gives way to the next free Rename- form;
  // the forms are looked at from the first again, since the user may have passed over a free one.
  clashNames = 0;
  if (!keep) {
    output->Abandon();
  } else if (replace ? output->Commit() : output->Commit(freeClashName)) {
    const std::string written = JoinPath(place.relative, output->FinalName());
    if (result.Ok()) {
      report.path = written;
    } else {
      report.keptAs = written;
    }
  } else {
    report.status = RecoveredStatus::kFailed;
    report.error = output->Error();
  }
  const FileDataError error = report.error;
  Record(std::move(report));
  if (error == FileDataError::kNoSpace || error == FileDataError::kStopped) EndJob(error);
}

std::uint64_t RecoveryJob::CheckedBytes(ItemId folder, std::uint64_t* largest) const {
  const CheckedFileTotals totals = SumCheckedFiles(m_app.Results(), folder);
  if (largest != nullptr) *largest = totals.largest;
  return totals.bytes;
}

void RecoveryJob::RecoverFolderTree(ItemId folder, const TargetFolder& target) {
  // Every checked file below a checked folder was given to the job and gets its line: written, or
  // failed when its folder cannot be made or its volume cannot be read, or skipped once the job has
  // ended (target full, stop asked for).
  const int slot = static_cast<int>(m_app.m_nCurrentVolume) - 1;
  const bool volumeSet = slot >= 0 && slot < kSlotCount && m_app.m_partitions[slot];

  // Iterative walk: files of a folder first, then its checked subfolders in tree order. A pending
  // folder holds its parent open, not itself, so open descriptors stay bounded by the depth.
  struct Frame {
    ItemId item;
    std::shared_ptr<const TargetFolder> parent;  // the target folder that receives this item's folder
    std::string relative;                        // that folder's path below the target
    std::string tree;                            // the path of the item's parent in the result tree
    bool top = false;                            // the item's files go into the target itself
    FileDataError unwritable = FileDataError::kNone;  // why nothing below the item can be written
  };
  const std::shared_ptr<const TargetFolder> top(&target, [](const TargetFolder*) {});
  std::vector<Frame> pending;
  pending.push_back({folder, nullptr, "", "", true, volumeSet ? FileDataError::kNone : FileDataError::kRefused});
  if (volumeSet) target.RemoveLeftovers();
  while (!pending.empty()) {
    Frame frame = std::move(pending.back());
    pending.pop_back();
    FolderNode* node = m_app.Results().Node(frame.item);
    if (node == nullptr) continue;
    FileDataError unwritable = frame.unwritable;
    if (unwritable == FileDataError::kNone && !m_stopped && m_app.m_nScanMode == scan_mode::kRecoverPartition &&
        (node->item.kind == item_kind::kPartitionRoot || node->item.kind == item_kind::kRawRoot)) {
      if (!node->saved || m_app.ApplyVolumeParams(*node->saved) != 0) unwritable = FileDataError::kRefused;
    }
    if (!node->itemChecked) continue;

    std::shared_ptr<const TargetFolder> here = frame.top ? top : nullptr;
    std::string relative = frame.relative;
    std::string tree = frame.tree;
    if (!frame.top) {
      // The folder's name in the tree; in the target it may have to be another.
      std::string name = CleanNameComponent(node->item.name);
      tree = JoinPath(tree, name);
      if (unwritable == FileDataError::kNone && !m_stopped && frame.parent) {
        // A file (or anything else) of the same name: the folder goes beside it.
        const std::optional<std::string> free = FolderNameIn(*frame.parent, node->item.name);
        FileDataError error = FileDataError::kNoFolder;
        std::unique_ptr<TargetFolder> opened = free ? frame.parent->OpenSubfolder(*free, &error) : nullptr;
        if (opened) {
          name = *free;
          opened->RemoveLeftovers();
          here = std::move(opened);
        } else if (error == FileDataError::kNoSpace) {
          EndJob(FileDataError::kNoSpace);
        } else {
          unwritable = error;
        }
      }
      relative = JoinPath(relative, name);
    }
    // The list may be shared with another folder; hold it while writing.
    const std::shared_ptr<std::vector<FoundItem>> files = node->files;
    const FilePlace place{here.get(), relative, tree};
    for (std::size_t i = 0; files && i < files->size(); ++i) {
      if (!node->IsChecked(i) || (*files)[i].kind != item_kind::kFile) continue;
      RecoverOrRecord((*files)[i], place, unwritable);
    }
    const auto& children = m_app.Results().Children(frame.item);
    // Pushed in reverse so they are recovered in tree order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      pending.push_back({*it, here, relative, tree, false, unwritable});
    }
  }
  target.Flush();
}

void RecoveryJob::RecoverListedFiles(const std::vector<FoundItem>& files, const TargetFolder& target) {
  target.RemoveLeftovers();
  for (const FoundItem& item : files) {
    if (item.kind == item_kind::kFolder) continue;
    FileDataError unwritable = FileDataError::kNone;
    if (!m_stopped) {
      // Each hit makes the parameters of its own partition current, so one that cannot be applied
      // fails that hit alone.
      if (m_app.m_nScanMode == scan_mode::kRecoverPartition && m_app.ApplyPartitionParamsOfItem(item) != 0) {
        unwritable = FileDataError::kRefused;
      }
      const int slot = static_cast<int>(m_app.m_nCurrentVolume) - 1;
      if (slot < 0 || slot >= kSlotCount || !m_app.m_partitions[slot]) unwritable = FileDataError::kRefused;
    }
    RecoverOrRecord(item, FilePlace{&target, "", TreeFolderOf(item)}, unwritable);
  }
  target.Flush();
}

}  // namespace korvane
