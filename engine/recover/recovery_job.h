// The recovery job: copies every checked file of the result tree (or of a list of search hits) into
// the target folder, recreating the tree's folders, asking the user when a name is taken, and
// reporting each file as recovered, failed or skipped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/file_data.h"
#include "engine/core/records.h"
#include "engine/recover/target_folder.h"

namespace korvane {

class CKorvaneApp;

enum class RecoveredStatus { kRecovered, kFailed, kSkipped };

struct RecoveredFile {
  // A recovered file: where it was written, below the target folder, '/' between names. A file not
  // recovered: its own path in the result tree below the top item, never a name it only tried.
  std::string path;
  // A failed file whose readable bytes were kept (unreadable sectors as zeros, or cut by the end of
  // the device): where they were written, below the target folder.
  std::string keptAs;
  std::uint64_t bytes = 0;
  RecoveredStatus status = RecoveredStatus::kRecovered;
  FileDataError error = FileDataError::kNone;  // why it was not written (failed, or skipped by the job)
  bool storedTransformed = false;  // copied as stored (NTFS compressed or encrypted)
};

// What the job needs from the user interface. Called on the worker thread; the Qt side answers
// through a blocking queued call to the GUI thread.
class RecoveryPrompter {
 public:
  struct RenameDecision {
    enum class Action { kCover, kRename, kSkip };
    Action action = Action::kSkip;
    std::string newName;  // for kRename
    bool always = false;  // "Always select this answer"
  };
  virtual ~RecoveryPrompter() = default;
  // A file named `name` exists in `folder`: overwrite it, write under another name, or skip.
  // `proposal` is the first name of the Rename- forms that is free there, for the new name.
  virtual RenameDecision AskRename(const std::string& name, const std::string& folder, const std::string& proposal) = 0;
  virtual void Warn(const std::string& message) = 0;
  virtual void FileDone(const RecoveredFile& /*file*/) {}
};

inline constexpr const char* kNoSpaceWarning = "Warning:not enough disk space!!!!";
// Room kept free beyond the files themselves.
inline constexpr std::uint64_t kFreeSpaceMargin = 0xA00000;

// What the recover command hands to the recovery worker: where the files go, who answers the job's
// questions, and what to recover: the search hits when there are any, else the checked part of the
// tree below `folder` (the top item).
struct RecoveryRequest {
  std::unique_ptr<TargetFolder> target;
  RecoveryPrompter* prompter = nullptr;  // outlives the worker
  ItemId folder = kNoItem;
  std::optional<std::vector<FoundItem>> listedFiles;
};

// One run of the recovery. The answer "always" to a name clash lasts for this run only: a later
// recovery asks again. Every file the job is given gets one line in the report: recovered, failed
// with the reason, or skipped (by the user's answer, or with the reason when the job ended before
// it: target full, stop asked for).
class RecoveryJob {
 public:
  RecoveryJob(CKorvaneApp& app, RecoveryPrompter& prompter);

  // Recovers the checked part of the tree below (and including the files of) `folder`.
  void RecoverFolderTree(ItemId folder, const TargetFolder& target);
  // Recovers the given files (search hits) into the target folder itself.
  void RecoverListedFiles(const std::vector<FoundItem>& files, const TargetFolder& target);

  // The bytes the job would write: the checked files below `folder`; the largest of them through
  // `largest` when given.
  std::uint64_t CheckedBytes(ItemId folder, std::uint64_t* largest = nullptr) const;

  std::uint64_t RecoveredFiles() const { return m_files.load(); }
  std::uint64_t RecoveredBytes() const { return m_bytes.load(); }
  const std::vector<RecoveredFile>& Report() const { return m_report; }
  // The job ended before its last file; EndReason says why (kNoSpace, kStopped).
  bool Stopped() const { return m_stopped; }
  FileDataError EndReason() const { return m_endReason; }
  // 1: overwrite existing files without asking; 0: ask. Set by "Always select this answer".
  int RenameAnswer() const { return m_nRenameAnswer; }
  void SetRenameAnswer(int answer) { m_nRenameAnswer = answer; }

 private:
  // Where a file goes and where it was found: the folder receiving it (null when it has none), that
  // folder's path below the target, and the path of the item's folder in the result tree.
  struct FilePlace {
    const TargetFolder* folder = nullptr;
    std::string relative;
    std::string tree;
  };
  // Writes one file into its folder under a name of its own; ends the job when the target is full
  // or a stop was asked for.
  void RecoverOne(const FoundItem& item, const TargetFolder& folder, const FilePlace& place);
  // Writes the file, or only gives it its line: failed with `unwritable` when that is set, skipped
  // once the job has ended (or without a folder).
  void RecoverOrRecord(const FoundItem& item, const FilePlace& place, FileDataError unwritable);
  void RecordUnwritten(const FoundItem& item, const FilePlace& place, RecoveredStatus status, FileDataError reason);
  // The path in the result tree of the folder an item lies in, below the top item.
  std::string TreeFolderOf(const FoundItem& item) const;
  // No file is written after this one; the first reason stands.
  void EndJob(FileDataError reason);
  FileWriter WriterFor(const FoundItem& item) const;
  void Record(RecoveredFile file);

  CKorvaneApp& m_app;
  RecoveryPrompter& m_prompter;
  std::atomic<std::uint64_t> m_files{0};
  std::atomic<std::uint64_t> m_bytes{0};
  std::vector<RecoveredFile> m_report;
  bool m_stopped = false;
  FileDataError m_endReason = FileDataError::kNone;
  int m_nRenameAnswer = 0;
};

}  // namespace korvane
