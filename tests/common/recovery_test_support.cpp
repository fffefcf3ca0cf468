/*
 * Supports recovery tests with three pieces. A NamingCalls set makes a case-sensitive folder
 * behave as if names ignored case. A scratch folder under the temp directory is removed both
 * before use and after. FakeRecoveryEngine sets up an undelete scan of one FAT32 volume whose
 * writer produces predictable content and can be told to fail. The naming calls all go through
 * CaselessMatch, which lists the folder again on every call.
 */
#include "tests/common/recovery_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace korvane::test {

namespace {

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    // Only ASCII letters are folded.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The entry of the folder whose name is `name` but for case, as the folder spells it.
std::optional<std::string> CaselessMatch(int dirFd, const char* name) {
  // Opening "." again gives the DIR stream its own descriptor, so closedir does not close the
  // caller's dirFd.
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return std::nullopt;
  DIR* list = ::fdopendir(listFd);
  if (list == nullptr) {
    ::close(listFd);
    return std::nullopt;
  }
  std::optional<std::string> found;
  const std::string wanted = Folded(name);
  // Returns the first match in readdir order. "." and ".." are listed too.
  while (const dirent* entry = ::readdir(list)) {
    if (Folded(entry->d_name) == wanted) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(list);
  return found;
}

}  // namespace

std::shared_ptr<const NamingCalls> CaselessNamingCalls() {
  NamingCalls calls;
  calls.link = [](int, const char*, const char*) {
    // Every link attempt fails with EPERM.
    errno = EPERM;
    return -1;
  };
  calls.renameNoReplace = [](int dirFd, const char* from, const char* to) {
    // Any case variant of the target counts as existing. If "Report.txt" is there, renaming to
    // "REPORT.TXT" fails with EEXIST.
    if (CaselessMatch(dirFd, to)) {
      errno = EEXIST;
      return -1;
    }
    return ::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE);
  };
  calls.rename = [](int dirFd, const char* from, const char* to) {
    // The name that is there already, whatever its case, is the one replaced.
    const std::optional<std::string> there = CaselessMatch(dirFd, to);
    // Renaming onto the existing spelling replaces that entry instead of adding a second name that
    // differs only in case.
    return ::renameat(dirFd, from, dirFd, there ? there->c_str() : to);
  };
  calls.look = [](int dirFd, const char* name, struct stat* out) {
    const std::optional<std::string> there = CaselessMatch(dirFd, name);
    if (!there) {
      errno = ENOENT;
      return -1;
    }
    // Stats the entry as the folder spells it, without following a symlink.
    return ::fstatat(dirFd, there->c_str(), out, AT_SYMLINK_NOFOLLOW);
  };
  return std::make_shared<const NamingCalls>(std::move(calls));
}

ScratchFolder::ScratchFolder(const std::string& name)
    : m_path(std::filesystem::temp_directory_path() / ("korvane-" + std::to_string(::getpid()) + "-" + name)) {
  // Leftovers from an earlier run with the same path are removed first.
  std::filesystem::remove_all(m_path);
  std::filesystem::create_directories(m_path);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing.
  std::filesystem::remove_all(m_path, ignored);
}

FakeRecoveryEngine::FakeRecoveryEngine() : m_app(m_machine) {
  m_app.m_nScanMode = scan_mode::kUndelete;
  m_app.m_nCurrentVolume = 3;
  m_app.m_partitions[2] = std::make_unique<PartitionEntry>();
  m_app.m_partitions[2]->type = fs_kind::kFat32;
  // Every call counts in writes, and the first failure to apply wins: beforeWrite's error, then
  // kReadFailed when failWriter is set, then kNoSpace once writes passes noSpaceAfter. With
  // noSpaceAfter 2, the third call fails.
  m_app.Writers().fat32 = [this](ByteSink& out, const TargetFolder&, const FoundItem& item) {
    FileDataResult result;
    ++writes;
    if (beforeWrite) result.error = beforeWrite(item);
    if (result.Ok() && failWriter) result.error = FileDataError::kReadFailed;
    if (result.Ok() && noSpaceAfter >= 0 && writes > noSpaceAfter) result.error = FileDataError::kNoSpace;
    if (!result.Ok()) return result;
    const std::string content = ContentOf(item);
    (void)out.Rewind();
    result.error = out.Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    // On success the reported byte count is the item's size.
    result.bytes = result.Ok() ? item.size : 0;
    return result;
  };
  m_top = m_app.MakeTopItem("top");
  m_app.Results().Node(m_top)->itemChecked = true;
}

std::string FakeRecoveryEngine::ContentOf(const FoundItem& item) {
  std::string content;
  const std::string pattern = item.name.empty() ? "?" : item.name;
  while (content.size() < item.size) content += pattern;
  content.resize(item.size);
  return content;
}

ItemId FakeRecoveryEngine::AddFolder(ItemId parent, const std::string& name, bool checked) {
  FoundItem item;
  item.kind = item_kind::kFolder;
  item.slot = 3;
  item.name = name;
  const ItemId id = m_app.AddFoundItem(parent, item);
  m_app.Results().Node(id)->itemChecked = checked;
  return id;
}

void FakeRecoveryEngine::AddFile(ItemId folder, const std::string& name, std::uint64_t size, bool checked) {
  FoundItem item;
  item.kind = item_kind::kFile;
  item.slot = 3;
  item.size = size;
  item.name = name;
  m_app.AddFoundItem(folder, item);
  FolderNode* node = m_app.Results().Node(folder);
  // The file just added is checked through index FileCount() - 1, the folder's last file.
  node->SetChecked(node->FileCount() - 1, checked);
}

}  // namespace korvane::test
