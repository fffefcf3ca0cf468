// The folder recovered files go into. Names found on a disk are untrusted: every path component is
// cleaned, everything is created relative to an opened directory without following symbolic links,
// and a file reaches its final name only when it has been written completely.
//
// The target may be any file system a user writes to: ext4, btrfs, xfs, tmpfs, NTFS, and exFAT or
// FAT32 on a USB stick, which have no hard links, are case-insensitive, and refuse some characters
// in names. A finished file is named by a hard link; where the file system has none, by a rename
// that refuses an existing name; where that is refused too, by a look at the name and a rename
// (the job is the only writer of its target folder). None of them ever replaces a file the user did
// not choose to replace, and whether a name is taken is what the file system itself says.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/file_data.h"

namespace korvane {

// A name usable as one path component: no '/', NUL or control characters; "", "." and ".." replaced;
// at most 255 bytes, cut on a UTF-8 boundary and keeping a short extension.
std::string CleanNameComponent(std::string_view name);

inline constexpr std::size_t kMaxNameBytes = 255;

// `cleanName` followed by `suffix`, the name cut on a UTF-8 boundary so that the whole fits in
// kMaxNameBytes: the suffix always survives.
std::string NameWithSuffix(std::string_view cleanName, std::string_view suffix);

// The calls that give a finished file its name, all within one directory; each returns 0, or -1
// with errno set, as the system calls do. Tests replace them to play file systems that lack links
// or renames without replace.
struct NamingCalls {
  using Call = std::function<int(int dirFd, const char* from, const char* to)>;
  Call link;             // a hard link
  Call renameNoReplace;  // a rename that refuses a taken name
  Call rename;           // a rename that replaces a taken name
  // The system's own calls.
  static std::shared_ptr<const NamingCalls> System();
};

// The naming calls of a folder tree and what it has learnt of them: a call that turned out to be
// missing (a later call of the next kind named the file) is not tried again for later files.
struct NamingState {
  explicit NamingState(std::shared_ptr<const NamingCalls> namingCalls) : calls(std::move(namingCalls)) {}
  std::shared_ptr<const NamingCalls> calls;
  std::atomic<bool> noLinks{false};
  std::atomic<bool> noRenameNoReplace{false};
};

class TargetFolder;

// A file being written under a temporary name. Commit gives it its final name; anything else
// (failure, destruction without commit) removes it, so no partial file is left under a real name.
class OutputFile {
 public:
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  int Fd() const { return m_fd; }
  // Gives the temporary file its final name. With `replace`, an existing file of that name is
  // replaced; without, an existing name makes the commit fail. On failure the temporary file is
  // removed and Error() says why.
  [[nodiscard]] bool Commit();
  void Abandon();
  const std::string& FinalName() const { return m_finalName; }
  // Why the commit failed: kNameTaken, kNameRefused, kNoSpace or kWriteFailed; kNone after success.
  FileDataError Error() const { return m_error; }

 private:
  friend class TargetFolder;
  OutputFile(int dirFd, int fd, std::string tempName, std::string finalName, bool replace,
             std::shared_ptr<NamingState> naming);
  // The temporary file gets its final name without replacing anything.
  FileDataError NameWithoutReplacing();
  // Why naming failed, from the errno of the last call.
  FileDataError NamingError(int error) const;

  int m_dirFd;
  int m_fd;
  std::string m_tempName;
  std::string m_finalName;
  bool m_replace;
  bool m_done = false;
  FileDataError m_error = FileDataError::kNone;
  std::shared_ptr<NamingState> m_naming;
};

enum class EntryKind { kNone, kFile, kDirectory, kOther };

class TargetFolder {
 public:
  // Opens an existing directory chosen by the user; null (with the reason) when it is not one.
  static std::unique_ptr<TargetFolder> Open(const std::string& path, std::string* error = nullptr);
  ~TargetFolder();
  TargetFolder(const TargetFolder&) = delete;
  TargetFolder& operator=(const TargetFolder&) = delete;

  // What a (clean) name is in this folder; symbolic links are kOther and never followed.
  EntryKind Lookup(const std::string& name) const;
  // Opens a subfolder, creating it when missing; null when it cannot be created or is not a real
  // directory, with kNoSpace or kNoFolder through `error`.
  std::unique_ptr<TargetFolder> OpenSubfolder(const std::string& name, FileDataError* error = nullptr) const;
  // Starts a new file that will get `name` on commit; null when no file can be created here, with
  // kNoSpace or kWriteFailed through `error`.
  std::unique_ptr<OutputFile> CreateOutput(const std::string& name, bool replaceExisting,
                                           FileDataError* error = nullptr) const;
  // Removes the temporary files that a run of this program killed while it wrote left here: regular
  // files named exactly as CreateOutput names them, of a process that no longer runs. Never follows
  // a symbolic link, never touches a temporary file of this process or of a live one. The count
  // removed.
  std::size_t RemoveLeftovers() const;
  // The calls that name finished files, for this folder and the subfolders opened from it.
  void SetNamingCalls(std::shared_ptr<const NamingCalls> calls) {
    m_naming = std::make_shared<NamingState>(std::move(calls));
  }
  // Bytes available to an unprivileged writer; 0 when unknown.
  std::uint64_t FreeBytes() const;
  // Writes everything written to this folder's file system out to the disk.
  bool Flush() const;
  // The file system's device number, to tell a target on the scanned device.
  dev_t DeviceId() const;
  // The path this folder was opened under, for messages.
  const std::string& Path() const { return m_path; }

 private:
  TargetFolder(int fd, std::string path, std::shared_ptr<NamingState> naming)
      : m_fd(fd), m_path(std::move(path)), m_naming(std::move(naming)) {}
  int m_fd;
  std::string m_path;
  std::shared_ptr<NamingState> m_naming;
};

}  // namespace korvane
