// Safe creation of recovered files and folders.
#include "engine/recover/target_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace korvane {

namespace {

// Length of the UTF-8 prefix of `text` that fits in `limit` bytes without cutting a character.
std::size_t Utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::atomic<std::uint64_t> g_tempCounter{0};

}  // namespace

std::string CleanNameComponent(std::string_view name) {
  std::string clean;
  clean.reserve(name.size());
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    clean.push_back(u < 0x20 || u == 0x7F || c == '/' ? '_' : c);
  }
  if (clean.empty() || clean == ".") return "_";
  if (clean == "..") return "__";
  if (clean.size() > kMaxNameBytes) {
    // Keep a short extension so the file still opens with the right program.
    const std::size_t dot = clean.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && clean.size() - dot <= 16) extension = clean.substr(dot);
    const std::string_view stem(clean.data(), clean.size() - extension.size());
    clean = std::string(stem.substr(0, Utf8Prefix(stem, kMaxNameBytes - extension.size()))) + extension;
  }
  return clean;
}

OutputFile::OutputFile(int dirFd, int fd, std::string tempName, std::string finalName, bool replace)
    : m_dirFd(dirFd), m_fd(fd), m_tempName(std::move(tempName)), m_finalName(std::move(finalName)), m_replace(replace) {}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Commit() {
  if (m_done) return false;
  // No fsync per file: with thousands of small files it dominates the job. The job flushes the
  // target's file system once at its end (TargetFolder::Flush).
  bool ok = ::close(m_fd) == 0;
  m_fd = -1;
  if (ok) {
    if (m_replace) {
      ok = ::renameat(m_dirFd, m_tempName.c_str(), m_dirFd, m_finalName.c_str()) == 0;
    } else {
      // link fails when the name exists, so a file the user did not choose to replace is kept.
      ok = ::linkat(m_dirFd, m_tempName.c_str(), m_dirFd, m_finalName.c_str(), 0) == 0;
    }
  }
  ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
  m_done = true;
  return ok;
}

void OutputFile::Abandon() {
  if (m_done) return;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
  m_done = true;
}

std::unique_ptr<TargetFolder> TargetFolder::Open(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot open the folder " + path;
    return nullptr;
  }
  return std::unique_ptr<TargetFolder>(new TargetFolder(fd, path));
}

TargetFolder::~TargetFolder() {
  if (m_fd >= 0) ::close(m_fd);
}

EntryKind TargetFolder::Lookup(const std::string& name) const {
  struct stat st {};
  if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kNone;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

std::unique_ptr<TargetFolder> TargetFolder::OpenSubfolder(const std::string& name) const {
  if (::mkdirat(m_fd, name.c_str(), 0755) != 0 && errno != EEXIST) return nullptr;
  const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TargetFolder>(new TargetFolder(fd, m_path + "/" + name));
}

std::unique_ptr<OutputFile> TargetFolder::CreateOutput(const std::string& name, bool replaceExisting) const {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = ".korvane-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_tempCounter.fetch_add(1)) + ".part";
    const int fd = ::openat(m_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return std::unique_ptr<OutputFile>(new OutputFile(m_fd, fd, temp, name, replaceExisting));
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

std::uint64_t TargetFolder::FreeBytes() const {
  struct statvfs st {};
  if (::fstatvfs(m_fd, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool TargetFolder::Flush() const { return ::syncfs(m_fd) == 0; }

dev_t TargetFolder::DeviceId() const {
  struct stat st {};
  return ::fstat(m_fd, &st) == 0 ? st.st_dev : 0;
}

}  // namespace korvane
