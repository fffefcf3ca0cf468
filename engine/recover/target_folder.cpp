// Safe creation of recovered files and folders.
#include "engine/recover/target_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>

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

constexpr std::string_view kTempPrefix = ".korvane-";
constexpr std::string_view kTempSuffix = ".part";

// The name a file has while it is written: ".korvane-<pid>-<n>.part".
std::string TempName(pid_t pid, std::uint64_t counter) {
  return std::string(kTempPrefix) + std::to_string(pid) + "-" + std::to_string(counter) + std::string(kTempSuffix);
}

// A decimal number as std::to_string writes it (no sign, no leading zero), whole of `text`.
template <typename Number>
std::optional<Number> CanonicalNumber(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The process id in a name that TempName made, else nothing.
std::optional<pid_t> TempNameOwner(std::string_view name) {
  if (name.size() <= kTempPrefix.size() + kTempSuffix.size() || !name.starts_with(kTempPrefix) ||
      !name.ends_with(kTempSuffix)) {
    return std::nullopt;
  }
  name = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = CanonicalNumber<pid_t>(name.substr(0, dash));
  if (!pid || *pid <= 0 || !CanonicalNumber<std::uint64_t>(name.substr(dash + 1))) return std::nullopt;
  return pid;
}

// True unless the process is known to be gone: this process, a live one, or one that exists but
// may not be signalled.
bool ProcessMayRun(pid_t pid) {
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

int SystemLink(int dirFd, const char* from, const char* to) { return ::linkat(dirFd, from, dirFd, to, 0); }
int SystemRenameNoReplace(int dirFd, const char* from, const char* to) {
  return ::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE);
}
int SystemRename(int dirFd, const char* from, const char* to) { return ::renameat(dirFd, from, dirFd, to); }

// Errors of a rename without replace that say the file system cannot do it, not that it failed.
bool NoReplaceUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

std::shared_ptr<const NamingCalls> NamingCalls::System() {
  static const auto calls =
      std::make_shared<const NamingCalls>(NamingCalls{SystemLink, SystemRenameNoReplace, SystemRename, {}});
  return calls;
}

int NamingCalls::Look(int dirFd, const char* name, struct stat* out) const {
  return look ? look(dirFd, name, out) : ::fstatat(dirFd, name, out, AT_SYMLINK_NOFOLLOW);
}

namespace {

// Extensions longer than this are no extension worth keeping when a name is shortened.
constexpr std::size_t kMaxKeptExtensionBytes = 16;

// `name` cut to `limit` bytes on a UTF-8 boundary, its stem shortened so that a short extension
// stays.
std::string ShortenKeepingExtension(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  const std::size_t dot = name.rfind('.');
  std::string_view extension;
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes &&
      name.size() - dot < limit) {
    extension = name.substr(dot);
  }
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  return std::string(stem.substr(0, Utf8Prefix(stem, limit - extension.size()))) + std::string(extension);
}

// A limit no file system goes below for a whole name; a smaller one reported is not believed.
constexpr std::size_t kMinNameBytes = 12;

std::size_t NameLimit(std::size_t maxBytes) { return std::clamp(maxBytes, kMinNameBytes, kMaxNameBytes); }

}  // namespace

std::string CleanNameComponent(std::string_view name, std::size_t maxBytes) {
  std::string clean;
  clean.reserve(name.size());
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    clean.push_back(u < 0x20 || u == 0x7F || c == '/' ? '_' : c);
  }
  if (clean.empty() || clean == ".") return "_";
  if (clean == "..") return "__";
  // Keep a short extension so the file still opens with the right program.
  return ShortenKeepingExtension(clean, NameLimit(maxBytes));
}

std::string NameWithSuffix(std::string_view cleanName, std::string_view suffix, std::size_t maxBytes) {
  const std::size_t limit = NameLimit(maxBytes);
  if (suffix.size() >= limit) return std::string(suffix.substr(0, Utf8Prefix(suffix, limit)));
  return std::string(cleanName.substr(0, Utf8Prefix(cleanName, limit - suffix.size()))) + std::string(suffix);
}

std::string NameWithPrefix(std::string_view prefix, std::string_view cleanName, std::size_t maxBytes) {
  const std::size_t limit = NameLimit(maxBytes);
  if (prefix.size() >= limit) return std::string(prefix.substr(0, Utf8Prefix(prefix, limit)));
  return std::string(prefix) + ShortenKeepingExtension(cleanName, limit - prefix.size());
}

std::string ClashName(std::string_view cleanName, std::size_t attempt, std::size_t maxBytes) {
  const std::string prefix = attempt == 0 ? "Rename-" : "Rename(" + std::to_string(attempt + 1) + ")-";
  return NameWithPrefix(prefix, cleanName, maxBytes);
}

OutputFile::OutputFile(int dirFd, int fd, std::string tempName, std::string finalName, bool replace,
                       std::shared_ptr<NamingState> naming)
    : m_dirFd(dirFd),
      m_fd(fd),
      m_tempName(std::move(tempName)),
      m_finalName(std::move(finalName)),
      m_replace(replace),
      m_naming(std::move(naming)) {}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Commit() { return Commit(NextName()); }

bool OutputFile::Commit(const NextName& next) {
  if (m_done) return false;
  m_done = true;
  // No fsync per file: with thousands of small files it dominates the job. The job flushes the
  // target's file system once at its end (TargetFolder::Flush). A file system that reports a late
  // write error (a full disk behind FUSE) does so here.
  m_error = ::close(m_fd) == 0 ? FileDataError::kNone : WriteErrorOf(errno);
  m_fd = -1;
  if (m_error == FileDataError::kNone) {
    if (m_replace) {
      m_error = m_naming->calls->rename(m_dirFd, m_tempName.c_str(), m_finalName.c_str()) == 0 ? FileDataError::kNone
                                                                                        : NamingError(errno);
    } else {
      m_error = NameWithoutReplacing();
      // A taken name leaves the temporary file as it was: it can take another.
      for (std::size_t tries = 0; m_error == FileDataError::kNameTaken && next && tries < kClashNameTries; ++tries) {
        std::optional<std::string> other = next();
        if (!other) break;
        m_finalName = std::move(*other);
        m_error = NameWithoutReplacing();
      }
    }
    if (m_error == FileDataError::kNone) return true;
  }
  ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
  return false;
}

FileDataError OutputFile::NameWithoutReplacing() {
  const char* temp = m_tempName.c_str();
  const char* name = m_finalName.c_str();
  NamingState& naming = *m_naming;
  const NamingCalls& calls = *naming.calls;
  // A link fails when the name exists, so a file the user did not choose to replace is kept.
  bool linkFailed = false;
  if (!naming.noLinks.load(std::memory_order_relaxed)) {
    if (calls.link(m_dirFd, temp, name) == 0) {
      ::unlinkat(m_dirFd, temp, 0);
      return FileDataError::kNone;
    }
    if (errno == EEXIST) return FileDataError::kNameTaken;
    linkFailed = true;
  }
  // No links here (exFAT, FAT32, some FUSE file systems): a rename that refuses a taken name. Any
  // other failure of the link is left for the rename to confirm or to explain.
  bool noReplaceFailed = false;
  if (!naming.noRenameNoReplace.load(std::memory_order_relaxed)) {
    if (calls.renameNoReplace(m_dirFd, temp, name) == 0) {
      if (linkFailed) naming.noLinks.store(true, std::memory_order_relaxed);
      return FileDataError::kNone;
    }
    if (errno == EEXIST) return FileDataError::kNameTaken;
    if (!NoReplaceUnsupported(errno)) return NamingError(errno);
    noReplaceFailed = true;
  }
  // Neither: the job is the only writer of its target folder, so a look at the name just before the
  // rename stands. The look goes through the file system, so a name that differs only in case
  // counts as taken where the file system ignores case.
  struct stat st {};
  if (calls.Look(m_dirFd, name, &st) == 0) return FileDataError::kNameTaken;
  if (errno != ENOENT) return NamingError(errno);
  if (calls.rename(m_dirFd, temp, name) != 0) return NamingError(errno);
  // The same name was fine for the rename: the calls before it are missing here, not refusing it.
  if (linkFailed) naming.noLinks.store(true, std::memory_order_relaxed);
  if (noReplaceFailed) naming.noRenameNoReplace.store(true, std::memory_order_relaxed);
  return FileDataError::kNone;
}

FileDataError OutputFile::NamingError(int error) const {
  switch (error) {
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
      return FileDataError::kNameTaken;
    case EINVAL:
    case EILSEQ:
    case ENAMETOOLONG:
      return FileDataError::kNameRefused;
    case ENOENT: {
      // The temporary file is still there: it is the new name that the file system cannot make
      // (exFAT through FUSE answers so for a name holding ':' or '?').
      struct stat st {};
      return ::fstatat(m_dirFd, m_tempName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? FileDataError::kNameRefused
                                                                                  : FileDataError::kWriteFailed;
    }
    default:
      return WriteErrorOf(error);
  }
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
  return std::unique_ptr<TargetFolder>(new TargetFolder(fd, path, std::make_shared<NamingState>(NamingCalls::System())));
}

TargetFolder::TargetFolder(int fd, std::string path, std::shared_ptr<NamingState> naming)
    : m_fd(fd), m_path(std::move(path)), m_naming(std::move(naming)) {
  struct statvfs st {};
  if (::fstatvfs(m_fd, &st) == 0 && st.f_namemax != 0) m_maxNameBytes = NameLimit(st.f_namemax);
}

TargetFolder::~TargetFolder() {
  if (m_fd >= 0) ::close(m_fd);
}

EntryKind TargetFolder::Lookup(const std::string& name) const {
  struct stat st {};
  if (m_naming->calls->Look(m_fd, name.c_str(), &st) != 0) return EntryKind::kNone;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

std::unique_ptr<TargetFolder> TargetFolder::OpenSubfolder(const std::string& name, FileDataError* error) const {
  const auto fail = [error](int number) -> std::unique_ptr<TargetFolder> {
    if (error != nullptr) {
      const FileDataError why = CreateErrorOf(number);
      *error = why == FileDataError::kNoSpace || why == FileDataError::kNotWritable ? why : FileDataError::kNoFolder;
    }
    return nullptr;
  };
  if (::mkdirat(m_fd, name.c_str(), 0755) != 0 && errno != EEXIST) return fail(errno);
  const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  return std::unique_ptr<TargetFolder>(new TargetFolder(fd, m_path + "/" + name, m_naming));
}

std::unique_ptr<OutputFile> TargetFolder::CreateOutput(const std::string& name, bool replaceExisting,
                                                       FileDataError* error) const {
  int number = EEXIST;
  for (int attempt = 0; attempt < 100 && number == EEXIST; ++attempt) {
    const std::string temp = TempName(::getpid(), g_tempCounter.fetch_add(1));
    const int fd = ::openat(m_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return std::unique_ptr<OutputFile>(new OutputFile(m_fd, fd, temp, name, replaceExisting, m_naming));
    number = errno;
  }
  if (error != nullptr) *error = CreateErrorOf(number);
  return nullptr;
}

std::size_t TargetFolder::RemoveLeftovers() const {
  const int listFd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return 0;
  DIR* list = ::fdopendir(listFd);
  if (list == nullptr) {
    ::close(listFd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(list)) {
    const std::string_view name(entry->d_name);
    const auto owner = TempNameOwner(name);
    if (!owner || ProcessMayRun(*owner)) continue;
    struct stat st {};
    if (::fstatat(m_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(m_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(list);
  return removed;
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
