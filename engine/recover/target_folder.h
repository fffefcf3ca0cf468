// The folder recovered files go into. Names found on a disk are untrusted: every path component is
// cleaned, everything is created relative to an opened directory without following symbolic links,
// and a file reaches its final name only when it has been written completely.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

// A name usable as one path component: no '/', NUL or control characters; "", "." and ".." replaced;
// at most 255 bytes, cut on a UTF-8 boundary and keeping a short extension.
std::string CleanNameComponent(std::string_view name);

inline constexpr std::size_t kMaxNameBytes = 255;

class TargetFolder;

// A file being written under a temporary name. Commit gives it its final name; anything else
// (failure, destruction without commit) removes it, so no partial file is left under a real name.
class OutputFile {
 public:
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  int Fd() const { return m_fd; }
  // Renames the temporary file to its final name. With `replace`, an existing file of that name is
  // replaced; without, an existing name makes the commit fail and the temporary file is removed.
  [[nodiscard]] bool Commit();
  void Abandon();
  const std::string& FinalName() const { return m_finalName; }

 private:
  friend class TargetFolder;
  OutputFile(int dirFd, int fd, std::string tempName, std::string finalName, bool replace);
  int m_dirFd;
  int m_fd;
  std::string m_tempName;
  std::string m_finalName;
  bool m_replace;
  bool m_done = false;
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
  // directory.
  std::unique_ptr<TargetFolder> OpenSubfolder(const std::string& name) const;
  // Starts a new file that will get `name` on commit.
  std::unique_ptr<OutputFile> CreateOutput(const std::string& name, bool replaceExisting) const;
  // Bytes available to an unprivileged writer; 0 when unknown.
  std::uint64_t FreeBytes() const;
  // Writes everything written to this folder's file system out to the disk.
  bool Flush() const;
  // The file system's device number, to tell a target on the scanned device.
  dev_t DeviceId() const;
  // The path this folder was opened under, for messages.
  const std::string& Path() const { return m_path; }

 private:
  TargetFolder(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
  int m_fd;
  std::string m_path;
};

}  // namespace korvane
