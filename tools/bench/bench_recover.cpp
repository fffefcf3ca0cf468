#include "tools/bench/bench_recover.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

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
  void Warn(const std::string& message) override { std::fprintf(stderr, "korvane-bench: %s\n", message.c_str()); }
  void FileDone(const RecoveredFile& file) override {
    const char* status = file.status == RecoveredStatus::kRecovered ? "ok"
                         : file.status == RecoveredStatus::kFailed  ? "failed"
                                                                    : "skipped";
    // Data kept compressed or encrypted was copied as it is stored, not as the file's own bytes.
    const bool stored = file.status == RecoveredStatus::kRecovered && file.storedTransformed;
    std::printf("%s\t%llu\t%s%s\n", file.path.c_str(), static_cast<unsigned long long>(file.bytes), status,
                stored ? "\tstored" : "");
  }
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
  for (const RecoveredFile& file : job.Report()) {
    if (file.status == RecoveredStatus::kFailed) ++summary.failed;
  }
  return 0;
}

}  // namespace korvane::bench
