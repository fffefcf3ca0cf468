#include "tools/bench/bench_recover.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/recover/recovery_job.h"
#include "engine/recover/target_folder.h"

namespace korvane::bench {

namespace {

// The bench never overwrites: a clash is written beside the old file under the name the rename
// dialog proposes, the first free one of its Rename- forms.
class RenamingPrompter : public RecoveryPrompter {
 public:
  RenameDecision AskRename(const std::string&, const std::string&, const std::string& proposal) override {
    RenameDecision decision;
    decision.action = RenameDecision::Action::kRename;
    decision.newName = proposal;
    return decision;
  }
  // The job's warnings go into the one line on stderr that a job ended early gets.
  void Warn(const std::string& message) override { warnings.push_back(message); }
  void FileDone(const RecoveredFile& file) override {
    const char* status = file.status == RecoveredStatus::kRecovered ? "ok"
                         : file.status == RecoveredStatus::kFailed  ? "failed"
                                                                    : "skipped";
    // Data kept compressed or encrypted was copied as it is stored, not as the file's own bytes; a
    // file not written says why, and one whose readable bytes were kept says where they went.
    const char* note = file.status == RecoveredStatus::kRecovered ? (file.storedTransformed ? "stored" : "")
                                                                  : FileDataErrorKey(file.error);
    std::printf("%s\t%llu\t%s%s%s%s%s\n", file.path.c_str(), static_cast<unsigned long long>(file.bytes), status,
                *note != '\0' ? "\t" : "", note, file.keptAs.empty() ? "" : "\t", file.keptAs.c_str());
  }
  std::vector<std::string> warnings;
};

// The folder a target path names, or when it does not exist yet the folder it would be made in.
std::unique_ptr<TargetFolder> OpenTargetOrParent(const std::string& path) {
  if (auto target = TargetFolder::Open(path)) return target;
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
  return TargetFolder::Open(parent);
}

}  // namespace

int CheckTargetIsElsewhere(CKorvaneApp& app, const BenchOptions& options) {
  const auto folder = OpenTargetOrParent(options.recoverDir);
  // A folder that cannot be opened at all is reported when the job starts.
  if (!folder || !app.TargetOnScannedDevice(*folder)) return 0;
  std::fprintf(stderr,
               "korvane-bench: %s: the folder lies on an image or disk being recovered from; writing there could "
               "overwrite the files to recover\n",
               options.recoverDir.c_str());
  return 1;
}

int RunRecover(CKorvaneApp& app, const BenchOptions& options, Summary& summary) {
  ::mkdir(options.recoverDir.c_str(), 0755);
  std::string error;
  auto target = TargetFolder::Open(options.recoverDir, &error);
  if (!target) {
    std::fprintf(stderr, "korvane-bench: %s\n", error.c_str());
    return 1;
  }
  const ItemId top = app.TopItem();
  SetSubtreeChecked(app.Results(), top, true);
  RenamingPrompter prompter;
  RecoveryJob job(app, prompter);
  const std::uint64_t unreadableBefore = app.m_nUnreadableSectors.load();
  job.RecoverFolderTree(top, *target);
  // Sectors of the files' data the job could not read, those the scan met already not again.
  summary.unreadable += app.m_nUnreadableSectors.load() - unreadableBefore;
  summary.files = job.RecoveredFiles();
  summary.bytes = job.RecoveredBytes();
  std::uint64_t unwritten = 0;
  FileDataError firstReason = FileDataError::kNone;
  for (const RecoveredFile& file : job.Report()) {
    if (file.status == RecoveredStatus::kFailed) ++summary.failed;
    if (file.status == RecoveredStatus::kSkipped) ++summary.skipped;
    if (file.status == RecoveredStatus::kSkipped && file.error == job.EndReason()) ++unwritten;
    if (file.status != RecoveredStatus::kRecovered && firstReason == FileDataError::kNone) firstReason = file.error;
  }
  if (job.Stopped()) {
    summary.unfinished = true;
    std::string why = FileDataErrorKey(job.EndReason());
    for (const std::string& warning : prompter.warnings) why += ": " + warning;
    std::fflush(stdout);
    std::fprintf(stderr, "korvane-bench: %s: the recovery ended before its last file (%s): %llu files skipped\n",
                 options.recoverDir.c_str(), why.c_str(), static_cast<unsigned long long>(unwritten));
  } else if (!job.Report().empty() && job.RecoveredFiles() == 0) {
    // Files were given and not one of them could be written: the job has failed.
    summary.unfinished = true;
    std::fflush(stdout);
    std::fprintf(stderr, "korvane-bench: %s: no file was recovered: %llu failed, %llu skipped (%s)\n",
                 options.recoverDir.c_str(), static_cast<unsigned long long>(summary.failed),
                 static_cast<unsigned long long>(summary.skipped),
                 firstReason == FileDataError::kNone ? "skipped" : FileDataErrorKey(firstReason));
  }
  return 0;
}

}  // namespace korvane::bench
