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

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/file_data.h"

namespace korvane {

inline constexpr std::size_t kMaxNameBytes = 255;

// A name usable as one path component: no '/', NUL or control characters; "", "." and ".." replaced;
// at most `maxBytes` bytes (255 on Linux; a target's own limit may be lower), cut on a UTF-8
// boundary and keeping a short extension.
std::string CleanNameComponent(std::string_view name, std::size_t maxBytes = kMaxNameBytes);

// `cleanName` followed by `suffix`, the name cut on a UTF-8 boundary so that the whole fits in
// `maxBytes`: the suffix always survives.
std::string NameWithSuffix(std::string_view cleanName, std::string_view suffix, std::size_t maxBytes = kMaxNameBytes);

// `prefix` followed by `cleanName`, the name's stem cut on a UTF-8 boundary so that the whole fits in
// `maxBytes`: the prefix and a short extension always survive.
std::string NameWithPrefix(std::string_view prefix, std::string_view cleanName, std::size_t maxBytes = kMaxNameBytes);

// The names a file takes when its own is taken in its folder, in the order they are tried:
// "Rename-<name>", then "Rename(2)-<name>", "Rename(3)-<name>", ... (`attempt` 0, 1, 2, ...), each
// fitting `maxBytes` with the name's extension kept.
std::string ClashName(std::string_view cleanName, std::size_t attempt, std::size_t maxBytes = kMaxNameBytes);
// Clash names tried at most for one file; a folder with more of them taken gives up on the file.
inline constexpr std::size_t kClashNameTries = 1000;

// The calls that give a finished file its name, all within one directory; each returns 0, or -1
// with errno set, as the system calls do. Tests replace them to play file systems that lack links
// or renames without replace.
struct NamingCalls {
  using Call = std::function<int(int dirFd, const char* from, const char* to)>;
  // What a name in the folder is, without following a symbolic link (fstatat). The file system
  // answers, so a name that differs only in case is found where case does not count.
  using StatCall = std::function<int(int dirFd, const char* name, struct stat* out)>;
  Call link;             // a hard link
  Call renameNoReplace;  // a rename that refuses a taken name
  Call rename;           // a rename that replaces a taken name
  StatCall look;         // empty: the system's own
  // The system's own calls.
  static std::shared_ptr<const NamingCalls> System();
  // The answer of `look`, or of the system's fstatat without it.
  int Look(int dirFd, const char* name, struct stat* out) const;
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
  // Another name to try when the one before was taken; nothing when there is none left.
  using NextName = std::function<std::optional<std::string>()>;
  // As Commit, but without `replace` a taken name (one that differs only in case on a file system
  // without case, one another program took meanwhile) is not the end: the file takes the next name
  // `next` gives, until one is free or there is none left (kNameTaken). FinalName() is the one given.
  [[nodiscard]] bool Commit(const NextName& next);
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
  // directory, with kNoSpace, kNotWritable (this folder may not be written) or kNoFolder through
  // `error`.
  std::unique_ptr<TargetFolder> OpenSubfolder(const std::string& name, FileDataError* error = nullptr) const;
  // Starts a new file that will get `name` on commit; null when no file can be created here, with
  // kNoSpace, kNotWritable or kWriteFailed through `error`.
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
  // The longest name in bytes this folder's file system takes: 255, or less where the file system
  // says so.
  std::size_t MaxNameBytes() const { return m_maxNameBytes; }
  // Bytes available to an unprivileged writer; 0 when unknown.
  std::uint64_t FreeBytes() const;
  // Writes everything written to this folder's file system out to the disk.
  bool Flush() const;
  // The file system's device number, to tell a target on the scanned device.
  dev_t DeviceId() const;
  // The path this folder was opened under, for messages.
  const std::string& Path() const { return m_path; }

 private:
  TargetFolder(int fd, std::string path, std::shared_ptr<NamingState> naming);
  int m_fd;
  std::string m_path;
  std::shared_ptr<NamingState> m_naming;
  std::size_t m_maxNameBytes = kMaxNameBytes;
};

}  // namespace korvane
