// How a finished file gets its name on file systems with and without hard links, and how the
// temporary files of a killed run are cleared.
#include "engine/recover/target_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/fixture.h"
#include "tests/common/recovery_test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Plays a file system through the naming seam: each call fails with its errno (0: the system's own
// call runs), and `takeName` creates the final name with `intruder` content right before the call
// that names the file, as another writer would.
struct PlayedFileSystem {
  int linkErrno = 0;
  int noReplaceErrno = 0;
  int renameErrno = 0;
  std::vector<std::string> calls;

  std::shared_ptr<const NamingCalls> Calls() {
    const auto system = NamingCalls::System();
    auto play = [this](const char* what, int error, const NamingCalls::Call& real) {
      return [this, what, error, real](int dirFd, const char* from, const char* to) {
        calls.emplace_back(what);
        if (error == 0) return real(dirFd, from, to);
        errno = error;
        return -1;
      };
    };
    return std::make_shared<const NamingCalls>(NamingCalls{play("link", linkErrno, system->link),
                                                           play("noreplace", noReplaceErrno, system->renameNoReplace),
                                                           play("rename", renameErrno, system->rename), {}});
  }
};

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TargetFolder, AFinishedFileIsNamedWithoutEverReplacingAnother) {
  struct Case {
    const char* what;
    int linkErrno;
    int noReplaceErrno;
    bool nameTakenBefore;  // the name exists before the file is written (the job would have asked)
    bool nameTakenWhileWriting;
    bool named;
    FileDataError error;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> linkOnly{"link"};
  const std::vector<std::string> noReplace{"link", "noreplace"};
  const std::vector<std::string> lookAndRename{"link", "noreplace", "rename"};
  const Case cases[] = {
      {"links work (ext4, btrfs, xfs, tmpfs, NTFS)", 0, 0, false, false, true, FileDataError::kNone, linkOnly},
      {"no links: EPERM (exFAT, FAT32)", EPERM, 0, false, false, true, FileDataError::kNone, noReplace},
      {"no links: ENOTSUP", ENOTSUP, 0, false, false, true, FileDataError::kNone, noReplace},
      {"no links: EOPNOTSUPP", EOPNOTSUPP, 0, false, false, true, FileDataError::kNone, noReplace},
      {"no links: EXDEV", EXDEV, 0, false, false, true, FileDataError::kNone, noReplace},
      {"no links: ENOSYS", ENOSYS, 0, false, false, true, FileDataError::kNone, noReplace},
      {"no links, no rename without replace: EINVAL (FUSE)", EPERM, EINVAL, false, false, true, FileDataError::kNone,
       lookAndRename},
      {"no links, no rename without replace: ENOSYS", EPERM, ENOSYS, false, false, true, FileDataError::kNone,
       lookAndRename},
      {"no links, no rename without replace: ENOTSUP", EPERM, ENOTSUP, false, false, true, FileDataError::kNone,
       lookAndRename},
      {"links work, name taken", 0, 0, true, false, false, FileDataError::kNameTaken, linkOnly},
      {"no links, name taken", EPERM, 0, true, false, false, FileDataError::kNameTaken, noReplace},
      {"neither, name taken", EPERM, EINVAL, true, false, false, FileDataError::kNameTaken, noReplace},
      {"links work, name taken while writing", 0, 0, false, true, false, FileDataError::kNameTaken, linkOnly},
      {"no links, name taken while writing", EPERM, 0, false, true, false, FileDataError::kNameTaken, noReplace},
      {"neither, name taken while writing", EPERM, EINVAL, false, true, false, FileDataError::kNameTaken, noReplace},
      {"rename without replace fails for another reason", EPERM, ENOSPC, false, false, false, FileDataError::kNoSpace,
       noReplace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchFolder scratch("naming");
    auto folder = TargetFolder::Open(scratch.Path().string());
    ASSERT_TRUE(folder);
    PlayedFileSystem played;
    played.linkErrno = c.linkErrno;
    played.noReplaceErrno = c.noReplaceErrno;
    folder->SetNamingCalls(played.Calls());
    if (c.nameTakenBefore) std::ofstream(scratch.Path() / "photo.jpg") << "theirs";
    auto output = folder->CreateOutput("photo.jpg", false);
    ASSERT_TRUE(output);
    ASSERT_EQ(::write(output->Fd(), "ours", 4), 4);
    // The name of the file being written is never its real one.
    EXPECT_EQ(Names(scratch.Path()).size(), c.nameTakenBefore ? 2u : 1u);
    if (c.nameTakenWhileWriting) std::ofstream(scratch.Path() / "photo.jpg") << "theirs";
    EXPECT_EQ(output->Commit(), c.named);
    EXPECT_EQ(output->Error(), c.error);
    EXPECT_EQ(played.calls, c.calls);
    // Nothing but the one file under its name: no temporary file, no file replaced.
    const bool taken = c.nameTakenBefore || c.nameTakenWhileWriting;
    EXPECT_EQ(Names(scratch.Path()), c.named || taken ? std::vector<std::string>{"photo.jpg"} : std::vector<std::string>{});
    if (c.named || taken) {
      EXPECT_EQ(test::ReadTextFile((scratch.Path() / "photo.jpg").string()), c.named ? "ours" : "theirs");
    }
    if (!c.named) continue;
    // What was found missing is not tried again for the next file, and a taken name still fails.
    played.calls.clear();
    auto second = folder->CreateOutput("second.jpg", false);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->Commit());
    EXPECT_EQ(played.calls, std::vector<std::string>{c.calls.back()});
    auto clash = folder->CreateOutput("photo.jpg", false);
    ASSERT_TRUE(clash);
    EXPECT_FALSE(clash->Commit());
    EXPECT_EQ(clash->Error(), FileDataError::kNameTaken);
    EXPECT_EQ(test::ReadTextFile((scratch.Path() / "photo.jpg").string()), "ours");
    EXPECT_EQ(Names(scratch.Path()), (std::vector<std::string>{"photo.jpg", "second.jpg"}));
  }
}

TEST(TargetFolder, ACoverReplacesOnlyByRenameAndANameRefusedIsSaidSo) {
  test::ScratchFolder scratch("cover");
  auto folder = TargetFolder::Open(scratch.Path().string());
  ASSERT_TRUE(folder);
  PlayedFileSystem played;
  played.linkErrno = EPERM;
  folder->SetNamingCalls(played.Calls());
  std::ofstream(scratch.Path() / "photo.jpg") << "old";
  auto cover = folder->CreateOutput("photo.jpg", true);
  ASSERT_EQ(::write(cover->Fd(), "new", 3), 3);
  EXPECT_TRUE(cover->Commit());
  EXPECT_EQ(played.calls, std::vector<std::string>{"rename"});
  EXPECT_EQ(test::ReadTextFile((scratch.Path() / "photo.jpg").string()), "new");

  // A file system that refuses the name (exFAT and FAT32 refuse ':' and '?'): EINVAL from the
  // rename, or ENOENT while the temporary file is still there, as exFAT through FUSE answers.
  for (const int refusal : {EINVAL, ENOENT}) {
    PlayedFileSystem refusing;
    refusing.linkErrno = EPERM;
    refusing.noReplaceErrno = EINVAL;
    refusing.renameErrno = refusal;
    folder->SetNamingCalls(refusing.Calls());
    auto output = folder->CreateOutput("a:b.txt", false);
    ASSERT_TRUE(output);
    EXPECT_FALSE(output->Commit());
    EXPECT_EQ(output->Error(), FileDataError::kNameRefused) << refusal;
    EXPECT_EQ(Names(scratch.Path()), std::vector<std::string>{"photo.jpg"});
  }
}

TEST(TargetFolder, NamesWithASuffixKeepTheSuffix) {
  EXPECT_EQ(NameWithSuffix("xy", "-folder"), "xy-folder");
  const std::string longName(255, 'n');
  EXPECT_EQ(NameWithSuffix(longName, "-folder-2"), std::string(246, 'n') + "-folder-2");
  // Cut on a character boundary: a two-byte character that does not fit goes whole.
  const std::string accented = std::string(245, 'n') + "\xC3\xA9";
  EXPECT_EQ(NameWithSuffix(accented, "-folder-2"), std::string(245, 'n') + "-folder-2");
}

TEST(TargetFolder, ClashNamesKeepTheExtensionAndFitTheLimit) {
  const std::string stem(300, 'n');
  struct Case {
    std::string name;
    std::size_t attempt;
    std::size_t maxBytes;
    std::string expected;
  };
  const Case cases[] = {
      {"photo.jpg", 0, 255, "Rename-photo.jpg"},
      {"photo.jpg", 1, 255, "Rename(2)-photo.jpg"},
      {"photo.jpg", 41, 255, "Rename(42)-photo.jpg"},
      {"README", 0, 255, "Rename-README"},
      {std::string(250, 'n') + ".jpeg", 0, 255, "Rename-" + std::string(243, 'n') + ".jpeg"},
      {std::string(250, 'n') + ".jpeg", 1, 255, "Rename(2)-" + std::string(240, 'n') + ".jpeg"},
      // A target that takes fewer bytes than Linux does.
      {"holiday-photo.jpeg", 0, 20, "Rename-holiday-.jpeg"},
      // A long "extension" is no extension: the name is cut at its end.
      {"a." + std::string(40, 'x'), 0, 30, "Rename-a." + std::string(21, 'x')},
      // Cut on a character boundary: a two-byte character that does not fit goes whole.
      {std::string(243, 'n') + "\xC3\xA9\xC3\xA9.txt", 0, 255, "Rename-" + std::string(243, 'n') + ".txt"},
  };
  for (const Case& c : cases) {
    const std::string clash = ClashName(c.name, c.attempt, c.maxBytes);
    EXPECT_EQ(clash, c.expected) << c.name;
    EXPECT_LE(clash.size(), c.maxBytes) << c.name;
  }
  // Two names that shorten alike get clash names of their own.
  EXPECT_EQ(CleanNameComponent(stem + "1.jpeg"), CleanNameComponent(stem + "2.jpeg"));
  EXPECT_NE(ClashName(CleanNameComponent(stem + "1.jpeg"), 0), CleanNameComponent(stem + "2.jpeg"));
  EXPECT_EQ(CleanNameComponent("holiday-photo.jpeg", 12), "holiday.jpeg");
  // No limit below a dozen bytes is believed.
  EXPECT_EQ(CleanNameComponent("holiday-photo.jpeg", 3), "holiday.jpeg");
}

TEST(TargetFolder, ATakenNameGivesWayToTheNextWithoutCase) {
  test::ScratchFolder scratch("caseless");
  auto folder = TargetFolder::Open(scratch.Path().string());
  ASSERT_TRUE(folder);
  folder->SetNamingCalls(test::CaselessNamingCalls());
  EXPECT_LE(folder->MaxNameBytes(), kMaxNameBytes);
  std::ofstream(scratch.Path() / "Photo.JPG") << "theirs";
  std::ofstream(scratch.Path() / "RENAME-PHOTO.JPG") << "theirs";
  EXPECT_EQ(folder->Lookup("photo.jpg"), EntryKind::kFile);
  EXPECT_EQ(folder->Lookup("rename-photo.jpg"), EntryKind::kFile);
  EXPECT_EQ(folder->Lookup("other.jpg"), EntryKind::kNone);

  // The name taken when the file is named (by a name in another case): the next one is given.
  std::vector<std::string> offered{"Rename-photo.jpg", "Rename(2)-photo.jpg"};
  std::size_t asked = 0;
  const OutputFile::NextName next = [&]() -> std::optional<std::string> {
    if (asked >= offered.size()) return std::nullopt;
    return offered[asked++];
  };
  auto output = folder->CreateOutput("photo.jpg", false);
  ASSERT_TRUE(output);
  ASSERT_EQ(::write(output->Fd(), "ours", 4), 4);
  EXPECT_TRUE(output->Commit(next));
  EXPECT_EQ(output->FinalName(), "Rename(2)-photo.jpg");
  EXPECT_EQ(asked, 2u);
  EXPECT_EQ(test::ReadTextFile((scratch.Path() / "Rename(2)-photo.jpg").string()), "ours");

  // None left: the name is taken, nothing is left behind and nothing was replaced.
  asked = 0;
  offered = {"photo.jpg"};
  auto none = folder->CreateOutput("PHOTO.jpg", false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Commit(next));
  EXPECT_EQ(none->Error(), FileDataError::kNameTaken);
  EXPECT_EQ(Names(scratch.Path()), (std::vector<std::string>{"Photo.JPG", "RENAME-PHOTO.JPG", "Rename(2)-photo.jpg"}));
  EXPECT_EQ(test::ReadTextFile((scratch.Path() / "Photo.JPG").string()), "theirs");
}

// A process id that was in use and is no longer: a child that has ended and been waited for.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(TargetFolder, TheTemporaryFilesOfAKilledRunAreClearedAndNothingElse) {
  test::ScratchFolder scratch("leftovers");
  test::ScratchFolder outside("leftovers-outside");
  const fs::path dir = scratch.Path();
  auto folder = TargetFolder::Open(dir.string());
  ASSERT_TRUE(folder);

  // A run killed while it wrote: its file is left under the temporary name it was given.
  const pid_t killed = ::fork();
  if (killed == 0) {
    auto output = folder->CreateOutput("photo.jpg", false);
    if (output && ::write(output->Fd(), "cut", 3) == 3) ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(Names(dir).size(), 1u);
  const std::string left = Names(dir).front();
  ASSERT_EQ(left.rfind(".korvane-" + std::to_string(killed) + "-", 0), 0u) << left;

  const std::string gone = std::to_string(EndedProcess());
  const std::string own = std::to_string(::getpid());
  std::ofstream(dir / (".korvane-" + gone + "-7.part")) << "x";
  std::ofstream(outside.Path() / "precious") << "keep";
  const std::vector<std::string> kept = {
      ".korvane-" + own + "-3.part",  // this process's own, maybe being written
      ".korvane-1-3.part",            // a process that runs
      ".korvane-" + gone + "-8.part.jpg",
      "korvane-" + gone + "-8.part",
      ".korvane-0" + gone + "-8.part",
      ".korvane-" + gone + "-08.part",
      ".korvane-" + gone + "-.part",
      ".korvane--8.part",
      ".korvane-0-8.part",
      ".korvane--1-8.part",
      ".korvane-" + gone + "-8-9.part",
      ".korvane-99999999999999999999-8.part",
  };
  for (const std::string& name : kept) std::ofstream(dir / name) << "x";
  // Never a symbolic link (nor what it points to), never a folder.
  fs::create_symlink(outside.Path() / "precious", dir / (".korvane-" + gone + "-9.part"));
  fs::create_directory(dir / (".korvane-" + gone + "-10.part"));

  EXPECT_EQ(folder->RemoveLeftovers(), 2u);
  std::vector<std::string> expected = kept;
  expected.push_back(".korvane-" + gone + "-9.part");
  expected.push_back(".korvane-" + gone + "-10.part");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir), expected);
  EXPECT_EQ(test::ReadTextFile((outside.Path() / "precious").string()), "keep");
}

}  // namespace
}  // namespace korvane
