#include "tools/bench/bench_recover.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/recover/recovery_job.h"
#include "engine/recover/target_folder.h"

namespace korvane::bench {

namespace {

// The bench never overwrites: a clash is written beside the old file, as the rename dialog proposes.
class RenamingPrompter : public RecoveryPrompter {
 public:
  RenameDecision AskRename(const std::string& name, const std::string&) override {
    RenameDecision decision;
    decision.action = RenameDecision::Action::kRename;
    decision.newName = "Rename-" + name;
    return decision;
  }
  // The job's warnings go into the one line on stderr that a job ended early gets.
  void Warn(const std::string& message) override { warnings.push_back(message); }
  void FileDone(const RecoveredFile& file) override {
    const char* status = file.status == RecoveredStatus::kRecovered ? "ok"
                         : file.status == RecoveredStatus::kFailed  ? "failed"
                                                                    : "skipped";
    // Data kept compressed or encrypted was copied as it is stored, not as the file's own bytes; a
    // file not written says why.
    const char* note = file.status == RecoveredStatus::kRecovered ? (file.storedTransformed ? "stored" : "")
                                                                  : FileDataErrorKey(file.error);
    std::printf("%s\t%llu\t%s%s%s\n", file.path.c_str(), static_cast<unsigned long long>(file.bytes), status,
                *note != '\0' ? "\t" : "", note);
  }
  std::vector<std::string> warnings;
};

}  // namespace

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
  job.RecoverFolderTree(top, *target);
  summary.files = job.RecoveredFiles();
  summary.bytes = job.RecoveredBytes();
  std::uint64_t unwritten = 0;
  for (const RecoveredFile& file : job.Report()) {
    if (file.status == RecoveredStatus::kFailed) ++summary.failed;
    if (file.status == RecoveredStatus::kSkipped) ++summary.skipped;
    if (file.status == RecoveredStatus::kSkipped && file.error == job.EndReason()) ++unwritten;
  }
  if (job.Stopped()) {
    summary.unfinished = true;
    std::string why = FileDataErrorKey(job.EndReason());
    for (const std::string& warning : prompter.warnings) why += ": " + warning;
    std::fflush(stdout);
    std::fprintf(stderr, "korvane-bench: %s: the recovery ended before its last file (%s): %llu files skipped\n",
                 options.recoverDir.c_str(), why.c_str(), static_cast<unsigned long long>(unwritten));
  }
  return 0;
}

}  // namespace korvane::bench
