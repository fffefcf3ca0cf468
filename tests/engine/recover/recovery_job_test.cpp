/*
 * Tests for RecoveryJob, which walks the checked part of a found-item tree (or a list of search
 * hits), recreates folders and files in a TargetFolder, asks a RecoveryPrompter when a name is
 * taken, and keeps one report line per file with status, error, bytes and where partial bytes were
 * kept. Each fixture test builds its tree in a FakeRecoveryEngine whose writers can be swapped or
 * made to fail, and writes into a scratch folder named after the test. Run and RunJob construct a
 * fresh job per call, so a standing "always" answer lasts one job only. The worker tests follow a
 * fixed order: StartRecovery, wait for WorkerFinished, JoinWorker, and only then read Recovery().
 * The last tests cover name cleaning, refusing targets whose writes would land on the scanned
 * volume, and how the scan mode and file system choose a file-data family.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/app.h"
#include "engine/recover/file_data_family.h"
#include "engine/recover/recovery_job.h"
#include "platform/byte_source.h"
#include "platform/storage_stack.h"
#include "tests/common/fixture.h"
#include "tests/common/recovery_test_support.h"
#include "tests/common/scratch_mount.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A machine's block devices and mounts given as tables.
class PlayedStorage : public platform::StorageFacts {
 public:
  // Looks the device number up in `blocks`; a device missing from the table reads as no such block
  // device.
  std::optional<Block> DescribeBlock(std::uint64_t device) override {
    const auto it = blocks.find(device);
    return it == blocks.end() ? std::nullopt : std::optional<Block>(it->second);
  }
  // A file system with no entry in `mounts` has no mount sources, so the chain from a target to a
  // disk stops there.
  std::vector<std::string> MountSources(std::uint64_t fileSystem) override {
    const auto it = mounts.find(fileSystem);
    return it == mounts.end() ? std::vector<std::string>{} : it->second;
  }
  // An unlisted path has no storage place, which ends any lookup through it.
  std::optional<platform::StoragePlace> PlaceOfPath(const std::string& path) override {
    const auto it = paths.find(path);
    return it == paths.end() ? std::nullopt : std::optional<platform::StoragePlace>(it->second);
  }
  // Keyed by device number, built with makedev; the target test fills only `backingFile`, so a
  // loop device is traced to its image file.
  std::map<std::uint64_t, Block> blocks;
  // Keyed by a file system's st_dev, listing the sources it was mounted from.
  std::map<std::uint64_t, std::vector<std::string>> mounts;
  std::map<std::string, platform::StoragePlace> paths;
};

// Answers the rename question from a script and records what it was asked.
class ScriptedPrompter : public RecoveryPrompter {
 public:
  // Records each question in order, then returns the scripted answer. The second argument is
  // ignored. With `takeProposal` set, the proposed name replaces any scripted new name.
  RenameDecision AskRename(const std::string& name, const std::string&, const std::string& proposal) override {
    asked.push_back(name);
    proposals.push_back(proposal);
    RenameDecision decision = answer;
    if (takeProposal) decision.newName = proposal;
    return decision;
  }
  // Rename to the name proposed, as the dialog's OK does when the user changes nothing.
  bool takeProposal = false;
  // Warnings are kept so the no-space tests can check that exactly one was given per job.
  void Warn(const std::string& message) override { warnings.push_back(message); }
  // Default-constructed, this is the decision that, as NameClashes shows, leaves every clashing
  // file skipped.
  RenameDecision answer;
  std::vector<std::string> asked;
  std::vector<std::string> proposals;
  std::vector<std::string> warnings;
};

// Each test gets a fresh fake engine and scratch folder. Its tree starts at `top`, whose own files
// go straight into the target.
class RecoveryJobTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: engine, scratch, app, dir, then top. `app` and `top`
  // are taken from `engine`, and `dir` from `scratch`, so both of those must stay declared before
  // the members that read them. The scratch name carries the test name, so no two tests share a
  // folder.
  RecoveryJobTest()
      : scratch(std::string("job-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
        app(engine.App()),
        dir(scratch.Path()),
        top(engine.Top()) {}

  // Returns the new folder's id so files and subfolders can be put under it. An unchecked folder
  // is skipped together with everything below it.
  ItemId AddFolder(ItemId parent, const std::string& name, bool checked = true) {
    return engine.AddFolder(parent, name, checked);
  }
  void AddFile(ItemId folder, const std::string& name, std::uint64_t size, bool checked = true) {
    engine.AddFile(folder, name, size, checked);
  }
  // One job over the tree; `renameAnswer` 1 starts it as if "always cover" had been chosen.
  std::vector<RecoveredFile> Run(ScriptedPrompter& prompter, int renameAnswer = 0) {
    // The target is opened anew for every run. Its check is EXPECT_TRUE because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    auto target = TargetFolder::Open(dir.string());
    EXPECT_TRUE(target);
    RecoveryJob job(app, prompter);
    // 0 means ask on every clash. 1 covers without asking, as the "always cover" choice does.
    job.SetRenameAnswer(renameAnswer);
    job.RecoverFolderTree(top, *target);
    // Kept so a test can see whether a one-off answer left the standing answer at 0 or an "always"
    // answer turned it into 1.
    lastRenameAnswer = job.RenameAnswer();
    return job.Report();
  }
  // Returns the job itself, on the heap, so a test can read per-file lines and counters after the
  // run.
  std::unique_ptr<RecoveryJob> RunJob(ScriptedPrompter& prompter) {
    auto target = TargetFolder::Open(dir.string());
    EXPECT_TRUE(target);
    auto job = std::make_unique<RecoveryJob>(app, prompter);
    job->RecoverFolderTree(top, *target);
    return job;
  }
  std::string Read(const fs::path& path) { return test::ReadTextFile(path.string()); }

  // Provides the tree, the app and the default writers. Its `failWriter`, `noSpaceAfter` and
  // `beforeWrite` knobs make writes fail in chosen ways.
  test::FakeRecoveryEngine engine;
  test::ScratchFolder scratch;
  CKorvaneApp& app;
  fs::path dir;
  // Replaced in the constructor by the engine's top item.
  ItemId top = kNoItem;
  // Stays -1 until Run has finished a job.
  int lastRenameAnswer = -1;
};

// Only checked items are written, and an unchecked folder hides its checked file c.txt too. The
// report lists just the three files written, in tree order: a.txt, empty.txt, docs/b.txt. A
// folder's own files come before its subfolders.
TEST_F(RecoveryJobTest, RecreatesCheckedFoldersAndFiles) {
  const ItemId root = AddFolder(top, "ROOT");
  AddFile(root, "a.txt", 10);
  AddFile(root, "unchecked.txt", 10, false);
  AddFile(root, "empty.txt", 0);
  const ItemId docs = AddFolder(root, "docs");
  AddFile(docs, "b.txt", 5);
  const ItemId skipped = AddFolder(root, "skipped", false);
  AddFile(skipped, "c.txt", 5);
  ScriptedPrompter prompter;
  const auto report = Run(prompter);
  // The fake content is the name repeated up to the size: 10 bytes of "a.txt" give "a.txta.txt".
  EXPECT_EQ(Read(dir / "ROOT/a.txt"), "a.txta.txt");
  EXPECT_EQ(Read(dir / "ROOT/docs/b.txt"), "b.txt");
  EXPECT_TRUE(fs::exists(dir / "ROOT/empty.txt"));
  EXPECT_EQ(fs::file_size(dir / "ROOT/empty.txt"), 0u);
  EXPECT_FALSE(fs::exists(dir / "ROOT/unchecked.txt"));
  EXPECT_FALSE(fs::exists(dir / "ROOT/skipped"));
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0].path, "ROOT/a.txt");
  EXPECT_EQ(report[2].path, "ROOT/docs/b.txt");
  // No temporary file is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Temporaries carry ".korvane-" in their name, so a hit here would mean an output was left
    // uncommitted.
    EXPECT_EQ(entry.path().filename().string().find(".korvane-"), std::string::npos) << entry.path();
  }
}

// Each hostile name is cleaned into a single harmless component, as the CleanNameComponent table
// below spells out.
TEST_F(RecoveryJobTest, HostileNamesNeverLeaveTheTarget) {
  const ItemId root = AddFolder(top, "..");
  // Slashes become '_', so the whole string is one folder, "a_.._.._b", and never a path that
  // climbs out.
  const ItemId slash = AddFolder(root, "a/../../b");
  AddFile(slash, "..", 3);
  // The empty name becomes "_". It is not checked by path here, but it is counted among the five
  // files.
  AddFile(slash, "", 3);
  AddFile(slash, "x\x01y\nz", 3);
  // 300 'n' plus ".jpeg" is cut to 250 'n' plus ".jpeg", 255 bytes, keeping the extension.
  AddFile(slash, std::string(300, 'n') + ".jpeg", 3);
  AddFile(root, "/etc/passwd", 3);
  ScriptedPrompter prompter;
  const auto report = Run(prompter);
  ASSERT_EQ(report.size(), 5u);
  for (const RecoveredFile& file : report) EXPECT_EQ(file.status, RecoveredStatus::kRecovered) << file.path;
  // Everything landed strictly inside the target folder.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).string();
    // rfind with position 0 tests for a prefix, so any path relative to the target that starts
    // with ".." fails.
    EXPECT_NE(relative.rfind("..", 0), 0u) << relative;
    // 255 bytes is the longest component the checks allow.
    EXPECT_LE(entry.path().filename().string().size(), 255u);
    if (entry.is_regular_file()) ++files;
  }
  EXPECT_EQ(files, 5u);
  EXPECT_TRUE(fs::exists(dir / "__/a_.._.._b/__"));
  EXPECT_TRUE(fs::exists(dir / "__/a_.._.._b/x_y_z"));
  EXPECT_TRUE(fs::exists(dir / "__/a_.._.._b" / (std::string(250, 'n') + ".jpeg")));
  EXPECT_TRUE(fs::exists(dir / "__/_etc_passwd"));
}

TEST_F(RecoveryJobTest, SymbolicLinksInTheTargetAreNeverFollowed) {
  // Lies beside the scratch folder, not inside it, so writes there would mean the job escaped the
  // target.
  const fs::path outside = dir.parent_path() / (dir.filename().string() + "-outside");
  fs::create_directories(outside);
  // The tree's "ROOT" already exists as a link to outside, so writing into it would plant files
  // outside the target.
  fs::create_symlink(outside, dir / "ROOT");
  std::ofstream(outside / "victim.txt") << "keep";
  fs::create_directories(dir / "real");
  // A link at the file's own path. Even with the standing answer set to cover, it must not be
  // written through.
  fs::create_symlink(outside / "victim.txt", dir / "real" / "victim.txt");

  const ItemId root = AddFolder(top, "ROOT");
  AddFile(root, "planted.txt", 4);
  const ItemId real = AddFolder(top, "real");
  AddFile(real, "victim.txt", 4);
  ScriptedPrompter prompter;
  const auto report = Run(prompter, 1);  // even "always overwrite" does not write through a link
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  EXPECT_EQ(Read(outside / "victim.txt"), "keep");
  // The folder goes beside the link as "ROOT-folder"; the clashing file is skipped.
  EXPECT_TRUE(fs::exists(dir / "ROOT-folder/planted.txt"));
  // The skipped line for real/victim.txt comes first. The recovered line is planted.txt under
  // ROOT-folder.
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].path, "real/victim.txt");
  EXPECT_EQ(report[0].status, RecoveredStatus::kSkipped);
  EXPECT_EQ(report[1].status, RecoveredStatus::kRecovered);
  // Removed by hand because it lies outside the scratch folder.
  fs::remove_all(outside);
}

TEST_F(RecoveryJobTest, NameClashes) {
  std::ofstream(dir / "photo.jpg") << "old";
  fs::create_directories(dir / "ROOT");
  // A file named "sub" sits where the folder would go, so the folder becomes "sub-folder".
  std::ofstream(dir / "ROOT" / "sub") << "a file named like a folder";
  const ItemId root = AddFolder(top, "ROOT");
  const ItemId sub = AddFolder(root, "sub");
  AddFile(sub, "inside.txt", 3);
  AddFile(root, "photo.jpg", 9);
  // Naming the top item shows the name is not turned into a folder: its photo.jpg still lands in
  // the target itself.
  app.Results().Node(top)->item.name = "top";

  // The top item's files go straight into the target; the clash asks the user.
  AddFile(top, "photo.jpg", 9);
  ScriptedPrompter prompter;
  prompter.answer.action = RecoveryPrompter::RenameDecision::Action::kRename;
  prompter.answer.newName = "Rename-photo.jpg";
  auto report = Run(prompter);
  // In the first run only the top-level photo.jpg clashes. ROOT holds no photo.jpg yet.
  EXPECT_EQ(prompter.asked, std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(Read(dir / "photo.jpg"), "old");
  EXPECT_EQ(Read(dir / "Rename-photo.jpg"), "photo.jpg");
  // Three bytes of "inside.txt" give "ins".
  EXPECT_EQ(Read(dir / "ROOT/sub-folder/inside.txt"), "ins");
  // A one-off rename leaves the standing answer at "ask".
  EXPECT_EQ(lastRenameAnswer, 0);

  // Cover with "always": the file holds exactly the recovered bytes, later clashes of the same job
  // do not ask.
  prompter.asked.clear();
  prompter.answer.action = RecoveryPrompter::RenameDecision::Action::kCover;
  prompter.answer.always = true;
  // This second run clashes on every file written by the first run, yet only the first clash asks.
  report = Run(prompter);
  EXPECT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(lastRenameAnswer, 1);
  EXPECT_EQ(Read(dir / "photo.jpg"), "photo.jpg");
  EXPECT_EQ(Read(dir / "ROOT/photo.jpg"), "photo.jpg");

  // "Always" lasted for that job only: the next one asks again, and Skip leaves the old files.
  prompter.asked.clear();
  // Back to the default decision. Every file now exists from earlier runs, so each line is
  // skipped.
  prompter.answer = {};
  report = Run(prompter);
  EXPECT_FALSE(prompter.asked.empty());
  for (const RecoveredFile& file : report) EXPECT_EQ(file.status, RecoveredStatus::kSkipped) << file.path;
}

TEST_F(RecoveryJobTest, FailingWriterKeepsTheOldFileAndCountsNothing) {
  std::ofstream(dir / "photo.jpg") << "precious";
  AddFile(top, "photo.jpg", 100);
  AddFile(top, "new.jpg", 100);
  // Every write by the fake engine fails.
  engine.failWriter = true;
  ScriptedPrompter prompter;
  auto target = TargetFolder::Open(dir.string());
  RecoveryJob job(app, prompter);
  // With "cover" standing, photo.jpg would be replaced if its write succeeded. The old bytes
  // surviving shows a failed write never takes the old file's place.
  job.SetRenameAnswer(1);
  job.RecoverFolderTree(top, *target);
  EXPECT_EQ(Read(dir / "photo.jpg"), "precious");
  EXPECT_FALSE(fs::exists(dir / "new.jpg"));
  // The counters include only files written in full.
  EXPECT_EQ(job.RecoveredFiles(), 0u);
  EXPECT_EQ(job.RecoveredBytes(), 0u);
  ASSERT_EQ(job.Report().size(), 2u);
  EXPECT_EQ(job.Report()[0].status, RecoveredStatus::kFailed);
}

TEST_F(RecoveryJobTest, AFileCutShortByTheDeviceEndKeepsWhatTheDeviceHolds) {
  // The writer meets the end of the device after half of a file, and before any byte of another.
  AddFile(top, "half.jpg", 100);
  AddFile(top, "none.jpg", 100);
  // Replaces the writer the job calls for these fake items. It rewinds the sink and writes as many
  // bytes as it claims before reporting the device end.
  app.Writers().fat32 = [](ByteSink& out, const TargetFolder&, const FoundItem& item) {
    FileDataResult result;
    // 50 bytes for half.jpg, none for none.jpg.
    result.bytes = item.name == "half.jpg" ? 50 : 0;
    (void)out.Rewind();
    (void)out.Write(std::vector<std::uint8_t>(result.bytes, 'h'));
    result.error = FileDataError::kPastDeviceEnd;
    return result;
  };
  ScriptedPrompter prompter;
  const auto job = RunJob(prompter);
  // A cut file is kept under its own name when at least one byte was written; with zero bytes no
  // file is made at all.
  EXPECT_EQ(Read(dir / "half.jpg"), std::string(50, 'h'));
  EXPECT_FALSE(fs::exists(dir / "none.jpg"));
  ASSERT_EQ(job->Report().size(), 2u);
  for (const RecoveredFile& file : job->Report()) {
    EXPECT_EQ(file.status, RecoveredStatus::kFailed) << file.path;
    EXPECT_EQ(file.error, FileDataError::kPastDeviceEnd) << file.path;
  }
  // Each line carries the byte count the writer reported, even though its status is failed.
  EXPECT_EQ(job->Report()[0].bytes, 50u);
  EXPECT_EQ(job->Report()[1].bytes, 0u);
  EXPECT_EQ(job->RecoveredFiles(), 0u);
}

TEST_F(RecoveryJobTest, FilesAWriterPutsBesideItsFileAreListedAsFilesTheJobWrote) {
  // As the FAT32 writer does with further start-cluster candidates of a deleted file.
  const ItemId root = AddFolder(top, "ROOT");
  AddFile(root, "photo.jpg", 4);
  // Mimics a writer that puts extra files beside the one asked for. It creates and commits each
  // side file, then reports it through `app.m_sideFileWritten`, which the job sets only while a
  // writer runs.
  app.Writers().fat32 = [this](ByteSink& out, const TargetFolder& folder, const FoundItem& item) {
    for (int k = 1; k <= 2; ++k) {
      const std::string name = "Candidate(" + std::to_string(k) + ")" + item.name;
      auto side = folder.CreateOutput(name, false);
      EXPECT_EQ(::write(side->Fd(), "cand", 4), 4);
      EXPECT_TRUE(side->Commit());
      EXPECT_TRUE(app.m_sideFileWritten);
      app.m_sideFileWritten(name, FileDataResult{FileDataError::kNone, 4});
    }
    FileDataResult result;
    result.error = out.Write(std::vector<std::uint8_t>(item.size, 'p'));
    result.bytes = item.size;
    return result;
  };
  ScriptedPrompter prompter;
  const auto job = RunJob(prompter);
  std::vector<std::string> paths;
  for (const RecoveredFile& file : job->Report()) {
    paths.push_back(file.path);
    EXPECT_EQ(file.status, RecoveredStatus::kRecovered) << file.path;
    EXPECT_EQ(file.bytes, 4u) << file.path;
  }
  // Side files are listed in the order they were reported, before the file the writer was called
  // for.
  EXPECT_EQ(paths, (std::vector<std::string>{"ROOT/Candidate(1)photo.jpg", "ROOT/Candidate(2)photo.jpg", "ROOT/photo.jpg"}));
  EXPECT_EQ(job->RecoveredFiles(), 3u);
  // Three files of 4 bytes each give 12.
  EXPECT_EQ(job->RecoveredBytes(), 12u);
  EXPECT_EQ(Read(dir / "ROOT/Candidate(2)photo.jpg"), "cand");
  // Nobody listens once the writer has returned.
  EXPECT_FALSE(app.m_sideFileWritten);
}

TEST_F(RecoveryJobTest, OutOfSpaceStopsTheJobWithOneWarning) {
  for (int i = 0; i < 5; ++i) AddFile(top, "f" + std::to_string(i), 10);
  // The first two writes succeed and the third meets a full disk.
  engine.noSpaceAfter = 2;
  ScriptedPrompter prompter;
  auto target = TargetFolder::Open(dir.string());
  RecoveryJob job(app, prompter);
  job.RecoverFolderTree(top, *target);
  // A single warning, though two files were still waiting.
  EXPECT_EQ(prompter.warnings, std::vector<std::string>{kNoSpaceWarning});
  EXPECT_EQ(job.RecoveredFiles(), 2u);
  EXPECT_TRUE(job.Stopped());
  EXPECT_EQ(job.EndReason(), FileDataError::kNoSpace);
  // Every file has its line: the one that met the full disk failed, the rest were skipped for it.
  ASSERT_EQ(job.Report().size(), 5u);
  // The file that met the full disk fails; the files after it get skipped lines with the same
  // reason.
  EXPECT_EQ(job.Report()[2].status, RecoveredStatus::kFailed);
  EXPECT_EQ(job.Report()[2].error, FileDataError::kNoSpace);
  for (std::size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(job.Report()[i].path, "f" + std::to_string(i));
    EXPECT_EQ(job.Report()[i].status, RecoveredStatus::kSkipped);
    EXPECT_EQ(job.Report()[i].error, FileDataError::kNoSpace);
  }
  // Three writes means nothing was attempted after the full disk.
  EXPECT_EQ(engine.writes, 3);
}

TEST_F(RecoveryJobTest, StopRequestEndsBetweenFiles) {
  for (int i = 0; i < 5; ++i) AddFile(top, "f" + std::to_string(i), 10);
  app.Writers().fat32 = [this](ByteSink& out, const TargetFolder&, const FoundItem& item) {
    app.RequestJobStop();  // asked while the first file is written
    FileDataResult result;
    result.error = out.Write(std::vector<std::uint8_t>(item.size, 'x'));
    result.bytes = item.size;
    return result;
  };
  ScriptedPrompter prompter;
  auto target = TargetFolder::Open(dir.string());
  RecoveryJob job(app, prompter);
  job.RecoverFolderTree(top, *target);
  // The stop is checked only between files, so the file being written when it came is finished and
  // counted.
  EXPECT_EQ(job.RecoveredFiles(), 1u);
  EXPECT_TRUE(job.Stopped());
  ASSERT_EQ(job.Report().size(), 5u);
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(job.Report()[i].status, RecoveredStatus::kSkipped);
    EXPECT_EQ(job.Report()[i].error, FileDataError::kStopped);
  }
  // Clears the stop request so no pending stop is left on the app.
  app.RequestJobStop(false);
}

// Waits (bounded) until `done` holds; the final value.
template <typename Predicate>
bool WaitUntil(Predicate done) {
  // Polls every millisecond, at most 5000 times. The final call to `done()` lets a condition that
  // became true during the last sleep still count.
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST_F(RecoveryJobTest, TheWorkerRecoversTheTreeOrTheListedFiles) {
  const ItemId root = AddFolder(top, "ROOT");
  AddFile(root, "a.txt", 10);
  AddFile(root, "b.txt", 4);
  ScriptedPrompter prompter;
  // A request needs a target and a prompter. `folder` picks the tree walk; `listedFiles` picks a
  // list of hits.
  RecoveryRequest request;
  request.target = TargetFolder::Open(dir.string());
  request.prompter = &prompter;
  request.folder = top;
  ASSERT_TRUE(app.StartRecovery(std::move(request)));
  // The worker is joined before its results are read, so the job is no longer being written to.
  ASSERT_TRUE(WaitUntil([&] { return app.WorkerFinished(); }));
  app.JoinWorker();
  EXPECT_EQ(app.WorkerExitCode(), 0);
  EXPECT_EQ(app.m_nWorkerState.load(), worker_state::kStopped);
  ASSERT_NE(app.Recovery(), nullptr);
  EXPECT_EQ(app.Recovery()->RecoveredFiles(), 2u);
  // a.txt and b.txt give 10 + 4 = 14 bytes.
  EXPECT_EQ(app.Recovery()->RecoveredBytes(), 14u);
  EXPECT_EQ(Read(dir / "ROOT/b.txt"), "b.tx");

  // Search hits go straight into the target folder, checked or not in the tree.
  RecoveryRequest listed;
  listed.target = TargetFolder::Open(dir.string());
  listed.prompter = &prompter;
  // The second file under ROOT, b.txt. As a listed hit it lands in the target itself, not under
  // ROOT.
  listed.listedFiles = std::vector<FoundItem>{(*app.Results().Node(root)->files)[1]};
  ASSERT_TRUE(app.StartRecovery(std::move(listed)));
  ASSERT_TRUE(WaitUntil([&] { return app.WorkerFinished(); }));
  app.JoinWorker();
  // Recovery() now shows the second job, with one line.
  ASSERT_EQ(app.Recovery()->Report().size(), 1u);
  EXPECT_EQ(Read(dir / "b.txt"), "b.tx");

  // Without a target folder or a prompter nothing starts; called directly without a target, the
  // procedure fails.
  RecoveryRequest incomplete;
  incomplete.prompter = &prompter;
  EXPECT_FALSE(app.StartRecovery(std::move(incomplete)));
  RecoveryJob job(app, prompter);
  // Called straight, with an empty request and so no target, the procedure returns -1.
  EXPECT_EQ(app.RecoverThreadProc(job, RecoveryRequest{}), -1);
}

TEST_F(RecoveryJobTest, AStopRequestEndsTheWorkerInsideAFileAndTheNextJobRunsAgain) {
  for (int i = 0; i < 5; ++i) AddFile(top, "f" + std::to_string(i), 10);
  std::atomic<int> entered{0};
  // The first file is a long one: its writer goes on until the stop is asked for.
  app.Writers().fat32 = [&](ByteSink& out, const TargetFolder&, const FoundItem& item) {
    FileDataResult result;
    // fetch_add returns the old count, so only the first call blocks. Any later call writes at
    // once, and there must be none.
    if (entered.fetch_add(1) == 0) {
      // Blocks until a stop is asked, then reports kStopped without writing anything.
      WaitUntil([&] { return !app.KeepGoingForJob(); });
      result.error = FileDataError::kStopped;
      return result;
    }
    result.error = out.Write(std::vector<std::uint8_t>(item.size, 'x'));
    result.bytes = item.size;
    return result;
  };
  ScriptedPrompter prompter;
  auto start = [&] {
    RecoveryRequest request;
    request.target = TargetFolder::Open(dir.string());
    request.prompter = &prompter;
    request.folder = top;
    return app.StartRecovery(std::move(request));
  };
  ASSERT_TRUE(start());
  // Waits until the writer has started, so the second start is tried while the worker surely runs.
  ASSERT_TRUE(WaitUntil([&] { return entered.load() == 1; }));
  // One worker at a time: a second recovery is refused while the first runs.
  EXPECT_FALSE(start());
  EXPECT_FALSE(app.WorkerFinished());
  app.RequestJobStop();
  ASSERT_TRUE(WaitUntil([&] { return app.WorkerFinished(); }));
  app.JoinWorker();
  const RecoveryJob& stopped = *app.Recovery();
  EXPECT_TRUE(stopped.Stopped());
  ASSERT_EQ(stopped.Report().size(), 5u);
  // The file cut by the stop fails with kStopped. Its partial output is not kept under its name.
  EXPECT_EQ(stopped.Report()[0].status, RecoveredStatus::kFailed);
  EXPECT_EQ(stopped.Report()[0].error, FileDataError::kStopped);
  // The files the stop came before are skipped, each with its line.
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(stopped.Report()[i].status, RecoveredStatus::kSkipped);
    EXPECT_EQ(stopped.Report()[i].error, FileDataError::kStopped);
  }
  // No later file reached the writer.
  EXPECT_EQ(entered.load(), 1);
  EXPECT_FALSE(fs::exists(dir / "f0"));  // the cut file is not left under its name

  // The next recovery starts with the stop flag cleared and writes everything.
  ASSERT_TRUE(start());
  ASSERT_TRUE(WaitUntil([&] { return app.WorkerFinished(); }));
  app.JoinWorker();
  EXPECT_FALSE(app.Recovery()->Stopped());
  // All five files are written, so the previous job's stop did not carry over.
  EXPECT_EQ(app.Recovery()->RecoveredFiles(), 5u);
}

TEST_F(RecoveryJobTest, ItemsOfAnotherVolumeAndUncheckedTopRecoverNothing) {
  FoundItem stranger;
  stranger.kind = item_kind::kFile;
  // A slot other than the fake engine's items, standing for a file found on another volume.
  stranger.slot = 9;
  stranger.size = 10;
  stranger.name = "stranger";
  app.AddFoundItem(top, stranger);
  // Checks index 0, which is `stranger`, since top held no files before.
  app.Results().Node(top)->SetChecked(0, true);
  ScriptedPrompter prompter;
  auto report = Run(prompter);
  ASSERT_EQ(report.size(), 1u);
  // The stranger's line fails instead of being read from the current volume.
  EXPECT_EQ(report[0].status, RecoveredStatus::kFailed);
  // With the top item unchecked, even its checked file gives no line.
  app.Results().Node(top)->itemChecked = false;
  EXPECT_TRUE(Run(prompter).empty());
}

TEST_F(RecoveryJobTest, ATargetOffTheScannedDisksIsAccepted) {
  // Disks held in memory (and image files) hold no file system of this machine.
  auto target = TargetFolder::Open(dir.string());
  ASSERT_TRUE(target);
  // The target's device id is filled in. It matches none of the in-memory disks, so it is
  // accepted.
  EXPECT_NE(target->DeviceId(), 0u);
  EXPECT_FALSE(app.TargetOnScannedDevice(*target));
}

// Every line of a report by path, and that no path has two.
std::map<std::string, RecoveredFile> ByPath(const std::vector<RecoveredFile>& report) {
  std::map<std::string, RecoveredFile> lines;
  // emplace returns false for a path seen before, so duplicate lines fail the test.
  for (const RecoveredFile& file : report) EXPECT_TRUE(lines.emplace(file.path, file).second) << file.path;
  return lines;
}

// True when no temporary file is left anywhere below `dir`.
bool NoTemporaryFiles(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Matches names that begin with ".korvane-", as temporaries do.
    if (entry.path().filename().string().rfind(".korvane-", 0) == 0) return false;
  }
  return true;
}

TEST_F(RecoveryJobTest, AFolderThatCannotBeMadeFailsEachOfItsFiles) {
  // A file holds the folder's name, and "-folder" too: the next free "-folder-N" is taken.
  std::ofstream(dir / "xy") << "a file";
  // Both "xy" and "xy-folder" are taken by files, so the folder becomes "xy-folder-2".
  std::ofstream(dir / "xy-folder") << "another file";
  const ItemId xy = AddFolder(top, "xy");
  AddFile(xy, "in.txt", 6);
  // Every "-folder" name taken: the folder cannot be made, and every file below it, in checked
  // subfolders too, fails with the reason.
  std::ofstream(dir / "full") << "a file";
  std::ofstream(dir / "full-folder") << "a file";
  // With -folder-2 through -folder-1000 also taken, the job finds no name to make the folder
  // under.
  for (int n = 2; n <= 1000; ++n) std::ofstream(dir / ("full-folder-" + std::to_string(n))) << "";
  const ItemId full = AddFolder(top, "full");
  AddFile(full, "a.txt", 5);
  const ItemId deeper = AddFolder(full, "deeper");
  AddFile(deeper, "b.txt", 5);
  AddFile(deeper, "unchecked.txt", 5, false);
  // An unchecked folder under the failed one adds no line.
  AddFolder(full, "unchecked", false);
  AddFile(top, "after.txt", 9);
  ScriptedPrompter prompter;
  const auto lines = ByPath(Run(prompter));
  EXPECT_EQ(Read(dir / "xy-folder-2/in.txt"), "in.txt");
  // Four lines: xy-folder-2/in.txt, after.txt, and the two files under "full". Each failed line is
  // named by its tree path, since no folder was made.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.at("xy-folder-2/in.txt").status, RecoveredStatus::kRecovered);
  EXPECT_EQ(lines.at("after.txt").status, RecoveredStatus::kRecovered);
  for (const char* path : {"full/a.txt", "full/deeper/b.txt"}) {
    EXPECT_EQ(lines.at(path).status, RecoveredStatus::kFailed) << path;
    EXPECT_EQ(lines.at(path).error, FileDataError::kNoFolder) << path;
  }
  // The file that took the "-folder" name is untouched.
  EXPECT_EQ(Read(dir / "xy-folder"), "another file");
}

TEST_F(RecoveryJobTest, ARemovedTargetFailsEveryFileWithItsLine) {
  const ItemId root = AddFolder(top, "ROOT");
  AddFile(root, "a.txt", 5);
  AddFolder(root, "sub");
  AddFile(top, "top.txt", 5);
  auto target = TargetFolder::Open(dir.string());
  ASSERT_TRUE(target);
  // The folder is removed after it was opened, so every write has nowhere to go.
  fs::remove_all(dir);
  ScriptedPrompter prompter;
  RecoveryJob job(app, prompter);
  job.RecoverFolderTree(top, *target);
  const auto lines = ByPath(job.Report());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.at("top.txt").status, RecoveredStatus::kFailed);
  // A file directly in the target fails at its write. A file under a folder that could not be made
  // fails with kNoFolder.
  EXPECT_EQ(lines.at("top.txt").error, FileDataError::kWriteFailed);
  EXPECT_EQ(lines.at("ROOT/a.txt").error, FileDataError::kNoFolder);
  // Restores the folder the fixture made.
  fs::create_directories(dir);
}

TEST_F(RecoveryJobTest, AReadOnlyTargetFailsEveryFileWithItsLine) {
  std::string whyNot;
  // A read-only tmpfs. The test is skipped where it cannot be mounted.
  const auto mount = test::ScratchMount::Tmpfs(dir / "ro", "ro", &whyNot);
  if (!mount) GTEST_SKIP() << whyNot;
  const ItemId root = AddFolder(top, "ROOT");
  AddFile(root, "a.txt", 5);
  AddFile(top, "top.txt", 5);
  auto target = TargetFolder::Open(mount->Path().string());
  ASSERT_TRUE(target);
  ScriptedPrompter prompter;
  RecoveryJob job(app, prompter);
  job.RecoverFolderTree(top, *target);
  const auto lines = ByPath(job.Report());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.at("top.txt").status, RecoveredStatus::kFailed);
  EXPECT_EQ(lines.at("ROOT/a.txt").status, RecoveredStatus::kFailed);
  // The folder is there but may not be written: that is the reason, for its files and for the
  // files of the folders that could not be made in it.
  EXPECT_EQ(lines.at("top.txt").error, FileDataError::kNotWritable);
  // The reason for the file under the folder that could not be made is also kNotWritable, not
  // kNoFolder.
  EXPECT_EQ(lines.at("ROOT/a.txt").error, FileDataError::kNotWritable);
}

TEST_F(RecoveryJobTest, ATargetTooSmallEndsTheJobAndEveryFileHasItsLine) {
  std::string whyNot;
  // 96 KiB cannot hold ten 32 KiB files, so the job meets a full disk partway through.
  const auto mount = test::ScratchMount::Tmpfs(dir / "small", "size=96k", &whyNot);
  if (!mount) GTEST_SKIP() << whyNot;
  const ItemId root = AddFolder(top, "ROOT");
  for (int i = 0; i < 10; ++i) AddFile(root, "f" + std::to_string(i) + ".bin", 32 * 1024);
  const ItemId later = AddFolder(root, "later");
  AddFile(later, "g.bin", 10);
  auto target = TargetFolder::Open(mount->Path().string());
  ASSERT_TRUE(target);
  ScriptedPrompter prompter;
  RecoveryJob job(app, prompter);
  job.RecoverFolderTree(top, *target);
  EXPECT_TRUE(job.Stopped());
  EXPECT_EQ(job.EndReason(), FileDataError::kNoSpace);
  EXPECT_EQ(prompter.warnings, std::vector<std::string>{kNoSpaceWarning});
  const auto lines = ByPath(job.Report());
  // Ten files plus later/g.bin.
  ASSERT_EQ(lines.size(), 11u);
  std::size_t recovered = 0;
  std::size_t failed = 0;
  for (const auto& [path, line] : lines) {
    if (line.status == RecoveredStatus::kRecovered) {
      ++recovered;
      // Every file counted as recovered is whole.
      EXPECT_EQ(Read(mount->Path() / path).size(), 32u * 1024) << path;
    } else {
      failed += line.status == RecoveredStatus::kFailed;
      EXPECT_EQ(line.error, FileDataError::kNoSpace) << path;
      // A file that failed or was skipped leaves nothing under its name.
      EXPECT_FALSE(fs::exists(mount->Path() / path)) << path;
    }
  }
  EXPECT_GT(recovered, 0u);
  // Exactly one file, the one that met the full disk, failed; every later file is skipped.
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(job.RecoveredFiles(), recovered);
  EXPECT_EQ(lines.at("ROOT/later/g.bin").status, RecoveredStatus::kSkipped);
  EXPECT_TRUE(NoTemporaryFiles(mount->Path()));
}

TEST_F(RecoveryJobTest, TheJobClearsLeftoversOfAKilledRunInTheFoldersItWritesInto) {
  fs::create_directories(dir / "ROOT");
  fs::create_directories(dir / "other");
  // The child exits at once and is reaped, so its pid belongs to no running process. That makes
  // the leftover look like one from a killed run.
  const pid_t gone = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  // Leftovers are named ".korvane-" + pid + "-" + number + ".part".
  const std::string leftover = ".korvane-" + std::to_string(gone) + "-4.part";
  for (const char* folder : {".", "ROOT", "other"}) std::ofstream(dir / folder / leftover) << "cut";
  const ItemId root = AddFolder(top, "ROOT");
  AddFile(root, "a.txt", 5);
  AddFile(top, "top.txt", 5);
  ScriptedPrompter prompter;
  Run(prompter);
  // The job writes top.txt into the target itself and a.txt into ROOT, so both of those folders
  // are cleared.
  EXPECT_FALSE(fs::exists(dir / leftover));
  EXPECT_FALSE(fs::exists(dir / "ROOT" / leftover));
  // A folder the job does not write into is left alone.
  EXPECT_TRUE(fs::exists(dir / "other" / leftover));
}

TEST_F(RecoveryJobTest, AnExfatTargetGetsEveryFileWithItsOwnBytes) {
  std::string whyNot;
  const auto mount = test::ScratchMount::Exfat(dir / "exfat", 16, &whyNot);
  if (!mount) GTEST_SKIP() << whyNot;
  const fs::path target = mount->Path();
  // exFAT ignores case: "PHOTO.JPG" takes the name "photo.jpg", and "XY-FOLDER" takes "xy-folder".
  std::ofstream(target / "PHOTO.JPG") << "theirs";
  std::ofstream(target / "xy") << "a file";
  // "xy" is taken, and "XY-FOLDER" takes "xy-folder" too, so the folder goes to "xy-folder-2".
  std::ofstream(target / "XY-FOLDER") << "a file";
  AddFile(top, "photo.jpg", 9);
  // Just over 3 MiB, enough for a multi-part write.
  AddFile(top, "big.bin", 3 * 1024 * 1024 + 17);
  AddFile(top, "a:b.txt", 7);  // ':' is no character of an exFAT name
  const ItemId xy = AddFolder(top, "xy");
  AddFile(xy, "in.txt", 6);
  // '?' is refused in exFAT names, so this folder cannot be made and its file fails with
  // kNoFolder.
  const ItemId bad = AddFolder(top, "what?");
  AddFile(bad, "lost.txt", 8);
  ScriptedPrompter prompter;
  prompter.answer.action = RecoveryPrompter::RenameDecision::Action::kRename;
  prompter.answer.newName = "Rename-photo.jpg";
  auto targetFolder = TargetFolder::Open(target.string());
  ASSERT_TRUE(targetFolder);
  RecoveryJob job(app, prompter);
  job.RecoverFolderTree(top, *targetFolder);
  const auto lines = ByPath(job.Report());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(prompter.asked, std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(Read(target / "PHOTO.JPG"), "theirs");
  for (const char* path : {"Rename-photo.jpg", "big.bin", "xy-folder-2/in.txt"}) {
    EXPECT_EQ(lines.at(path).status, RecoveredStatus::kRecovered) << path;
    FoundItem item;
    // The renamed file holds the content of photo.jpg, so its expected bytes are built from the
    // original name.
    item.name = fs::path(path).filename().string() == "Rename-photo.jpg" ? "photo.jpg" : fs::path(path).filename().string();
    item.size = lines.at(path).bytes;
    EXPECT_EQ(Read(target / path), test::FakeRecoveryEngine::ContentOf(item)) << path;
  }
  EXPECT_EQ(lines.at("a:b.txt").status, RecoveredStatus::kFailed);
  EXPECT_EQ(lines.at("a:b.txt").error, FileDataError::kNameRefused);
  EXPECT_EQ(lines.at("what?/lost.txt").status, RecoveredStatus::kFailed);
  EXPECT_EQ(lines.at("what?/lost.txt").error, FileDataError::kNoFolder);
  EXPECT_TRUE(NoTemporaryFiles(target));
}

// Runs each case in a fresh engine and folder. Files are renamed to the proposed name when their
// name is taken, and the last run's report is compared with where each file should land.
TEST(RecoveryJobNames, EveryFileGetsANameOfItsOwn) {
  const std::string stem(300, 'n');
  struct Case {
    const char* what;
    bool caseless;                      // the target plays exFAT or FAT32: no case in names
    std::vector<std::string> existing;  // files in the target before the job
    std::vector<std::string> found;     // the top item's files, in order
    int runs;                           // jobs run one after the other into the same folder
    std::vector<std::string> written;   // where the last run put each file
  };
  // Without case, "report.txt" meets "Report.txt" and becomes Rename-report.txt; "REPORT.TXT" then
  // meets both and becomes Rename(2)-REPORT.TXT. For a.txt and A.TXT without case, run 1 gives
  // a.txt and Rename-A.TXT, run 2 gives Rename(2) and Rename(3), and run 3 gives Rename(4) and
  // Rename(5).
  const Case cases[] = {
      {"names that differ only in case, without case", true, {}, {"Report.txt", "report.txt", "REPORT.TXT"}, 1,
       {"Report.txt", "Rename-report.txt", "Rename(2)-REPORT.TXT"}},
      {"the same names where case counts", false, {}, {"Report.txt", "report.txt", "REPORT.TXT"}, 1,
       {"Report.txt", "report.txt", "REPORT.TXT"}},
      {"Rename- names taken already", false, {"x.txt", "Rename-x.txt", "Rename(2)-x.txt"}, {"x.txt"}, 1,
       {"Rename(3)-x.txt"}},
      {"Rename- names taken in another case", true, {"X.TXT", "RENAME-X.TXT"}, {"x.txt"}, 1, {"Rename(2)-x.txt"}},
      {"a third run into the same folder", false, {}, {"a.txt", "b.txt"}, 3, {"Rename(2)-a.txt", "Rename(2)-b.txt"}},
      {"a third run without case", true, {}, {"a.txt", "A.TXT"}, 3, {"Rename(4)-a.txt", "Rename(5)-A.TXT"}},
      {"two long names that shorten alike", false, {}, {stem + "1.jpeg", stem + "2.jpeg"}, 1,
       {std::string(250, 'n') + ".jpeg", "Rename-" + std::string(243, 'n') + ".jpeg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeRecoveryEngine engine;
    test::ScratchFolder scratch("names");
    for (const std::string& name : c.existing) std::ofstream(scratch.Path() / name) << "theirs";
    std::vector<FoundItem> items;
    for (std::size_t i = 0; i < c.found.size(); ++i) {
      // Sizes 10, 11, 12 give each file its own content.
      engine.AddFile(engine.Top(), c.found[i], 10 + i);
      items.push_back(engine.App().Results().Node(engine.Top())->files->back());
    }
    ScriptedPrompter prompter;
    prompter.answer.action = RecoveryPrompter::RenameDecision::Action::kRename;
    prompter.takeProposal = true;
    std::vector<RecoveredFile> report;
    for (int run = 0; run < c.runs; ++run) {
      auto target = TargetFolder::Open(scratch.Path().string());
      ASSERT_TRUE(target);
      // Makes the scratch folder behave as a caseless file system for naming.
      if (c.caseless) target->SetNamingCalls(test::CaselessNamingCalls());
      RecoveryJob job(engine.App(), prompter);
      job.RecoverFolderTree(engine.Top(), *target);
      report = job.Report();
    }
    ASSERT_EQ(report.size(), c.written.size());
    for (std::size_t i = 0; i < report.size(); ++i) {
      EXPECT_EQ(report[i].status, RecoveredStatus::kRecovered) << report[i].path;
      EXPECT_EQ(report[i].path, c.written[i]);
      // The path is a single name here, so it must fit kMaxNameBytes.
      EXPECT_LE(report[i].path.size(), kMaxNameBytes);
      EXPECT_EQ(test::ReadTextFile((scratch.Path() / c.written[i]).string()), test::FakeRecoveryEngine::ContentOf(items[i]));
    }
    // Nothing was covered: every file of every run is there beside what was there before.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(scratch.Path())) files += entry.is_regular_file() ? 1 : 0;
    // Nothing was covered: the folder holds what was there before plus every file of every run.
    EXPECT_EQ(files, c.existing.size() + c.found.size() * static_cast<std::size_t>(c.runs));
    for (const std::string& name : c.existing) EXPECT_EQ(test::ReadTextFile((scratch.Path() / name).string()), "theirs");
  }
}

TEST_F(RecoveryJobTest, TheRenameQuestionProposesAFreeNameAndATakenChoiceGivesWay) {
  std::ofstream(dir / "photo.jpg") << "theirs";
  std::ofstream(dir / "Rename-photo.jpg") << "theirs too";
  std::ofstream(dir / "mine.jpg") << "taken";
  AddFile(top, "photo.jpg", 9);
  AddFile(top, "photo.jpg", 5);
  ScriptedPrompter prompter;
  prompter.answer.action = RecoveryPrompter::RenameDecision::Action::kRename;
  // "mine.jpg" is taken, so the file falls back to the first free Rename- form instead of covering
  // it.
  prompter.answer.newName = "mine.jpg";  // taken: the file takes the first free Rename- form instead
  const auto report = Run(prompter);
  // "Rename-photo.jpg" is taken, so the first proposal is Rename(2). The second photo.jpg then
  // meets that one and is offered Rename(3).
  EXPECT_EQ(prompter.proposals, (std::vector<std::string>{"Rename(2)-photo.jpg", "Rename(3)-photo.jpg"}));
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].path, "Rename(2)-photo.jpg");
  EXPECT_EQ(report[1].path, "Rename(3)-photo.jpg");
  // The second file, 5 bytes of "photo.jpg".
  EXPECT_EQ(Read(dir / "Rename(3)-photo.jpg"), "photo");
  EXPECT_EQ(Read(dir / "mine.jpg"), "taken");
}

TEST_F(RecoveryJobTest, ALineNotOkNamesTheItemsOwnPathAndWhereItsBytesWereKept) {
  // A file holds the folder's name, so the folder goes to "ROOT-folder"; "clash.txt" and every one of
  // its Rename- forms are taken.
  std::ofstream(dir / "ROOT") << "a file";
  std::ofstream(dir / "clash.txt") << "theirs";
  std::ofstream(dir / "Rename-clash.txt") << "theirs";
  // Fills every Rename form the job tries for clash.txt, so it ends skipped with kNameTaken.
  for (std::size_t n = 2; n <= kClashNameTries; ++n) std::ofstream(dir / ClashName("clash.txt", n - 1)) << "";
  const ItemId root = AddFolder(top, "ROOT");
  AddFile(root, "unreadable.txt", 700);  // some sectors could not be read: the rest is kept
  AddFile(root, "unread.txt", 700);      // nothing could be read
  AddFile(root, "fine.txt", 10);
  AddFile(top, "clash.txt", 10);
  app.Writers().fat32 = [](ByteSink& out, const TargetFolder&, const FoundItem& item) {
    const std::string content = test::FakeRecoveryEngine::ContentOf(item);
    FileDataResult result;
    (void)out.Rewind();
    result.error = out.Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    result.bytes = item.size;
    // The error is set after the full content was written, so both failing files have their 700
    // bytes in the sink.
    if (item.name != "fine.txt" && item.name != "clash.txt") result.error = FileDataError::kReadFailed;
    // Only this file reports unreadable bytes. Per the checks below, that is what keeps its output
    // despite the failure.
    if (item.name == "unreadable.txt") result.unreadable = 512;
    return result;
  };
  ScriptedPrompter prompter;
  prompter.answer.action = RecoveryPrompter::RenameDecision::Action::kRename;
  prompter.takeProposal = true;
  const auto lines = ByPath(Run(prompter));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.at("clash.txt").status, RecoveredStatus::kSkipped);
  EXPECT_EQ(lines.at("clash.txt").error, FileDataError::kNameTaken);
  EXPECT_EQ(lines.at("ROOT-folder/fine.txt").status, RecoveredStatus::kRecovered);
  // A failed line is named by the item's tree path. `keptAs` tells where its bytes were actually
  // put.
  const RecoveredFile& kept = lines.at("ROOT/unreadable.txt");
  EXPECT_EQ(kept.status, RecoveredStatus::kFailed);
  EXPECT_EQ(kept.error, FileDataError::kReadFailed);
  EXPECT_EQ(kept.bytes, 700u);
  EXPECT_EQ(kept.keptAs, "ROOT-folder/unreadable.txt");
  EXPECT_EQ(Read(dir / "ROOT-folder/unreadable.txt").size(), 700u);
  const RecoveredFile& lost = lines.at("ROOT/unread.txt");
  EXPECT_EQ(lost.status, RecoveredStatus::kFailed);
  // A read failure with no unreadable count keeps nothing.
  EXPECT_TRUE(lost.keptAs.empty());
  EXPECT_FALSE(fs::exists(dir / "ROOT-folder/unread.txt"));
  EXPECT_TRUE(NoTemporaryFiles(dir));
}

TEST_F(RecoveryJobTest, SearchHitsNotRecoveredAreNamedByTheirPathInTheTree) {
  const ItemId docs = AddFolder(AddFolder(top, "ROOT"), "docs");
  AddFile(docs, "a.txt", 5);
  AddFile(docs, "b.txt", 5);
  const std::vector<FoundItem> hits = *app.Results().Node(docs)->files;
  // Fails reading b.txt before anything is written.
  engine.beforeWrite = [](const FoundItem& item) {
    return item.name == "b.txt" ? FileDataError::kReadFailed : FileDataError::kNone;
  };
  auto target = TargetFolder::Open(dir.string());
  ASSERT_TRUE(target);
  ScriptedPrompter prompter;
  RecoveryJob job(app, prompter);
  job.RecoverListedFiles(hits, *target);
  ASSERT_EQ(job.Report().size(), 2u);
  // Hits are written side by side into the target; one that failed is named where it was found.
  EXPECT_EQ(job.Report()[0].path, "a.txt");
  EXPECT_EQ(job.Report()[0].status, RecoveredStatus::kRecovered);
  // The recovered hit is named by its place in the target, and the failed one by its path in the
  // tree.
  EXPECT_EQ(job.Report()[1].path, "ROOT/docs/b.txt");
  EXPECT_EQ(job.Report()[1].status, RecoveredStatus::kFailed);
  EXPECT_FALSE(fs::exists(dir / "b.txt"));
}

TEST(RecoveryJobTarget, ATargetIsRefusedOnlyWhereItsWritesWouldLandOnTheScannedVolume) {
  test::ScratchFolder scratch("scanned");
  const fs::path images = scratch.Path() / "images";
  fs::create_directories(images);
  // 64 KiB image files stand for the scanned disks.
  std::ofstream(images / "card.img") << std::string(64 * 1024, '\0');
  std::ofstream(images / "other.img") << std::string(64 * 1024, '\0');
  std::vector<platform::VirtualDisk> disks(2);
  disks[0].source = platform::FileByteSource::Open((images / "card.img").string());
  disks[1].source = platform::FileByteSource::Open((images / "other.img").string());
  for (std::size_t i = 0; i < disks.size(); ++i) {
    disks[i].identity.path = (images / (i == 0 ? "card.img" : "other.img")).string();
    disks[i].identity.image = true;
  }
  platform::VirtualPlatform machine(disks);
  // The target folder's file system is one mounted from a loop device that shows card.img.
  const fs::path out = scratch.Path() / "out";
  fs::create_directories(out);
  struct stat target {};
  struct stat card {};
  ASSERT_EQ(::stat(out.c_str(), &target), 0);
  ASSERT_EQ(::stat((images / "card.img").c_str(), &card), 0);
  auto played = std::make_shared<PlayedStorage>();
  // The target's file system is said to be mounted from /dev/loop7.
  played->mounts[target.st_dev] = {"/dev/loop7"};
  played->paths["/dev/loop7"] = platform::StoragePlace::Block(makedev(7, 7));
  played->blocks[makedev(7, 7)].backingFile = "/card.img";
  // The loop device's backing file resolves to the real card.img's device and inode. That
  // completes the chain from target to scanned image.
  played->paths["/card.img"] = platform::StoragePlace::File(card.st_dev, card.st_ino);
  machine.SetStorageFacts(played);
  CKorvaneApp app(machine);
  // With this mode, volumes with no known file system are listed too, so each image gives a volume
  // row.
  app.m_nScanMode = scan_mode::kAdvanceScan;  // volumes of no known file system are listed too
  std::vector<DriveRow> rows;
  ASSERT_EQ(app.EnumerateDrives(rows), 0);
  auto folder = TargetFolder::Open(out.string());
  ASSERT_TRUE(folder);
  // Before a volume is chosen every disk read counts; then only the scanned volume's.
  EXPECT_TRUE(app.TargetOnScannedDevice(*folder));
  int volumes = 0;
  for (const DriveRow& row : rows) {
    if (row.wholeDisk) continue;
    ++volumes;
    app.m_nCurrentVolume = row.slot;
    const bool onCard = row.description.find("card.img") != std::string::npos;
    // Once a volume is chosen, only the card's volume makes the target refused.
    EXPECT_EQ(app.TargetOnScannedDevice(*folder), onCard) << row.description;
  }
  // One volume per image.
  EXPECT_EQ(volumes, 2);
}

TEST_F(RecoveryJobTest, NamesThatDifferOnlyInCaseAllComeBackOntoExfat) {
  std::string whyNot;
  const auto mount = test::ScratchMount::Exfat(dir / "exfat-case", 16, &whyNot);
  if (!mount) GTEST_SKIP() << whyNot;
  // A found "Rename-report.txt" takes one of the names that renaming would propose, so proposals
  // must step past it.
  for (const char* name : {"Report.txt", "report.txt", "REPORT.TXT", "Rename-report.txt"}) AddFile(top, name, 20);
  ScriptedPrompter prompter;
  prompter.answer.action = RecoveryPrompter::RenameDecision::Action::kRename;
  prompter.takeProposal = true;
  // Twice into the same folder: the second run keeps the first one's files and adds its own.
  for (int run = 0; run < 2; ++run) {
    auto target = TargetFolder::Open(mount->Path().string());
    ASSERT_TRUE(target);
    RecoveryJob job(app, prompter);
    job.RecoverFolderTree(top, *target);
    ASSERT_EQ(job.Report().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const RecoveredFile& line = job.Report()[i];
      EXPECT_EQ(line.status, RecoveredStatus::kRecovered) << line.path;
      FoundItem item;
      item.name = (*app.Results().Node(top)->files)[i].name;
      item.size = 20;
      EXPECT_EQ(Read(mount->Path() / line.path), test::FakeRecoveryEngine::ContentOf(item)) << line.path;
    }
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(mount->Path())) files += entry.is_regular_file() ? 1 : 0;
  // Four files in each of two runs.
  EXPECT_EQ(files, 8u);
  EXPECT_TRUE(NoTemporaryFiles(mount->Path()));
}

TEST(CleanNameComponent, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // "." and ".." are replaced but "..." is kept; NUL, tab and DEL become '_'; UTF-8 letters pass
  // unchanged.
  const Case cases[] = {
      {"photo.jpg", "photo.jpg"}, {"", "_"}, {".", "_"}, {"..", "__"}, {"...", "..."},
      {"a/b", "a_b"}, {std::string("a\0b", 3), "a_b"}, {"tab\there", "tab_here"}, {"del\x7F", "del_"},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanNameComponent(c.in), c.out);
  // Long names keep their extension and are cut on a character boundary.
  std::string longName;
  // 200 two-byte characters, 400 bytes.
  for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";
  const std::string cut = CleanNameComponent(longName + ".jpeg");
  EXPECT_LE(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
  // An even count of é bytes plus the 5 of ".jpeg" gives an odd size, so no character was split.
  EXPECT_EQ(cut.size() % 2, 1u);  // whole two-byte characters plus ".jpeg"
}

TEST(FileDataFamily, ByScanModeAndFileSystem) {
  platform::VirtualPlatform machine{{}};
  CKorvaneApp app(machine);
  // Volume 3 reads partition entry 2, as the check with volume 4, which has no entry, shows.
  app.m_nCurrentVolume = 3;
  app.m_partitions[2] = std::make_unique<PartitionEntry>();
  struct Case {
    std::uint8_t mode;
    FsKind partitionKind;
    FsKind unformatKind;
    FileDataFamily family;
  };
  // Undelete follows the partition's kind, and FAT16 has no family. Unformat follows the kind
  // being unformatted, not the partition's, and raw gives none. Advance scan reads carved files,
  // and partition recovery reads found volumes.
  const Case cases[] = {
      {scan_mode::kUndelete, fs_kind::kFat32, 0, FileDataFamily::kFat32},
      {scan_mode::kUndelete, fs_kind::kFat32Lba, 0, FileDataFamily::kFat32},
      {scan_mode::kUndelete, fs_kind::kExfat, 0, FileDataFamily::kExfat},
      {scan_mode::kUndelete, fs_kind::kNtfs, 0, FileDataFamily::kNtfs},
      {scan_mode::kUndelete, fs_kind::kFat16, 0, FileDataFamily::kNone},
      {scan_mode::kUnformat, fs_kind::kNtfs, fs_kind::kFat32, FileDataFamily::kFat32Unformatted},
      {scan_mode::kUnformat, fs_kind::kNtfs, fs_kind::kExfat, FileDataFamily::kExfatUnformatted},
      {scan_mode::kUnformat, fs_kind::kFat32, fs_kind::kNtfs, FileDataFamily::kNtfsUnformatted},
      {scan_mode::kUnformat, fs_kind::kFat32, fs_kind::kRaw, FileDataFamily::kNone},
      {scan_mode::kAdvanceScan, fs_kind::kRaw, 0, FileDataFamily::kCarved},
      {scan_mode::kRecoverPartition, fs_kind::kWholeDisk, 0, FileDataFamily::kFoundVolume},
      {scan_mode::kNone, fs_kind::kFat32, 0, FileDataFamily::kNone},
  };
  for (const Case& c : cases) {
    app.m_nScanMode = c.mode;
    app.m_partitions[2]->type = c.partitionKind;
    app.m_nUnformatKind = c.unformatKind;
    EXPECT_EQ(FileDataFamilyOf(app), c.family) << int(c.mode) << " " << int(c.partitionKind);
  }
  // Undelete and Unformat need the current volume's partition entry.
  app.m_nScanMode = scan_mode::kUndelete;
  app.m_partitions[2]->type = fs_kind::kFat32;
  app.m_nCurrentVolume = 4;
  // With no partition entry for the current volume, there is no family.
  EXPECT_EQ(FileDataFamilyOf(app), FileDataFamily::kNone);
  FileDataTarget target;
  std::vector<std::uint8_t> bytes(10);
  target.bytes = bytes;
  FoundItem item;
  item.kind = item_kind::kFile;
  item.size = 10;
  // With no family, reading a found file is refused before any byte is read.
  EXPECT_EQ(app.ReadFoundFile(target, item).error, FileDataError::kRefused);
}

}  // namespace
}  // namespace korvane
