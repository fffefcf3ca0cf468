// An engine for tests of the recovery job and its dialogs: an empty machine whose current volume is
// a FAT32 volume in slot 3, a result tree built by hand, and a FAT32 writer that writes each file's
// name repeated to its size, so the bytes show which file they are. Hooks let a test fail the
// writer, run out of space after some files, or hold a file back while it watches the worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/app.h"
#include "engine/recover/target_folder.h"
#include "platform/virtual_platform.h"

namespace korvane::test {

// Naming calls that play a file system without case (exFAT, FAT32) over a folder of this machine:
// a name is found, and is taken, whatever the case of its ASCII letters; there are no hard links.
std::shared_ptr<const NamingCalls> CaselessNamingCalls();

// A folder of its own under the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

class FakeRecoveryEngine {
 public:
  FakeRecoveryEngine();

  CKorvaneApp& App() { return m_app; }
  // The checked top item of the tree.
  ItemId Top() const { return m_top; }
  ItemId AddFolder(ItemId parent, const std::string& name, bool checked = true);
  void AddFile(ItemId folder, const std::string& name, std::uint64_t size, bool checked = true);
  // The content the writer gives a file.
  static std::string ContentOf(const FoundItem& item);

  // The writer fails every file with a read error.
  bool failWriter = false;
  // After this many files the writer reports a full disk (-1: never).
  int noSpaceAfter = -1;
  // Files the writer has been asked for.
  int writes = 0;
  // Called on the worker before each file is written; its result, when not kNone, is the file's.
  std::function<FileDataError(const FoundItem&)> beforeWrite;

 private:
  platform::VirtualPlatform m_machine{{}};
  CKorvaneApp m_app;
  ItemId m_top = kNoItem;
};

}  // namespace korvane::test
