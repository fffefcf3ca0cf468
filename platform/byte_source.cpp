// File-backed and in-memory byte sources.
#include "platform/byte_source.h"

#include "platform/device_location.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace korvane::platform {

namespace {

// Leaves `error` untouched when the caller passed null, so callers that only want success or
// failure need no string.
void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Paths are bytes; the texts that name them are shown to the user, so they name them printably.
std::string ErrnoText(const std::string& what, const std::string& path, int code) {
  return what + " " + PrintablePath(path) + ": " + std::strerror(code);
}

// pread takes an off_t; positions beyond its range are treated as past the end.
constexpr std::uint64_t kMaxFileOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

// Each failure after a successful open closes the descriptor before returning null, so only a
// returned object ever owns it.
std::unique_ptr<FileByteSource> FileByteSource::Open(const std::string& path, std::string* error) {
  // Never anything but read-only: this program must not be able to write to what it scans.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, ErrnoText("cannot open", path, errno));
    return nullptr;
  }
  // fstat on the descriptor rather than the path, so the type, size and identity all describe the
  // very thing that was opened.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    SetError(error, ErrnoText("cannot stat", path, errno));
    ::close(fd);
    return nullptr;
  }

  std::uint64_t size = 0;
  std::uint32_t sectorSize = 0;
  const bool isBlock = S_ISBLK(info.st_mode);
  // A block device's st_size is no measure of its length, so BLKGETSIZE64 gives its byte count and
  // BLKSSZGET its logical sector size; a sector size of zero or less is refused.
  if (isBlock) {
    std::uint64_t bytes = 0;
    int logicalSector = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
      SetError(error, ErrnoText("cannot get the size of", path, errno));
      ::close(fd);
      return nullptr;
    }
    if (::ioctl(fd, BLKSSZGET, &logicalSector) != 0 || logicalSector <= 0) {
      SetError(error, "cannot get the sector size of " + PrintablePath(path));
      ::close(fd);
      return nullptr;
    }
    size = bytes;
    sectorSize = static_cast<std::uint32_t>(logicalSector);
  } else if (S_ISREG(info.st_mode)) {
    // A negative st_size counts as an empty file.
    size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  } else {
    SetError(error, PrintablePath(path) + " is neither a disk image file nor a block device");
    ::close(fd);
    return nullptr;
  }
  // Clamping here means every position ReadSome accepts, being below m_size, converts to off_t
  // without overflow.
  size = std::min(size, kMaxFileOffset);
  // A regular file gets device number 0; only its file system and inode identify it.
  const Identity identity{isBlock ? static_cast<std::uint64_t>(info.st_rdev) : 0, info.st_dev, info.st_ino};
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<FileByteSource>(new FileByteSource(fd, path, size, isBlock, sectorSize, identity));
}

FileByteSource::FileByteSource(int fd, std::string path, std::uint64_t size, bool isBlockDevice,
                               std::uint32_t deviceSectorSize, Identity identity)
    : m_fd(fd),
      m_path(std::move(path)),
      m_size(size),
      m_isBlockDevice(isBlockDevice),
      m_deviceSectorSize(deviceSectorSize),
      m_deviceNumber(identity.deviceNumber),
      m_fileSystem(identity.fileSystem),
      m_inode(identity.inode) {}

// The base class forbids copying, so exactly one object closes each descriptor.
FileByteSource::~FileByteSource() { ::close(m_fd); }

bool FileByteSource::ReadSome(std::uint64_t position, std::span<std::uint8_t> out, std::size_t& got) {
  got = 0;
  // Reading at or past the end, or into an empty buffer, succeeds with got 0 and issues no pread.
  if (position >= m_size || out.empty()) return true;
  // Never past the length measured at open time, even if a file has grown since.
  const std::uint64_t available = m_size - position;
  // Example: m_size 1000, position 900, a 4096-byte buffer gives want 100. SSIZE_MAX keeps the
  // request within what pread's ssize_t result can report.
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>({available, out.size(), static_cast<std::uint64_t>(SSIZE_MAX)}));
  // Only EINTR is retried; a pread returning 0 succeeds with got 0, which ReadFully treats as
  // failure.
  for (;;) {
    const ssize_t n = ::pread(m_fd, out.data(), want, static_cast<off_t>(position));
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool ReadFully(ByteSource& source, std::uint64_t position, std::span<std::uint8_t> out) {
  const std::uint64_t size = source.Size();
  // Written as a subtraction so position plus length cannot wrap. Example: size 100, position 90,
  // 20 bytes gives 20 > 10, refused before any read.
  if (position > size || out.size() > size - position) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t got = 0;
    const std::span<std::uint8_t> rest = out.subspan(done);
    if (!source.ReadSome(position + done, rest, got)) return false;
    // No progress means the bytes are not there, whatever the source claimed its size was.
    if (got == 0 || got > rest.size()) return false;
    done += got;
  }
  return true;
}

MemoryByteSource::MemoryByteSource(std::vector<std::uint8_t> bytes, std::size_t maxBytesPerCall,
                                   std::vector<ByteRange> failingRanges)
    : m_bytes(std::move(bytes)),
      m_maxBytesPerCall(maxBytesPerCall),
      m_failingRanges(std::move(failingRanges)) {}

bool MemoryByteSource::ReadSome(std::uint64_t position, std::span<std::uint8_t> out, std::size_t& got) {
  // Counted atomically because ReadSome may run on several threads at once.
  ++m_readCalls;
  got = 0;
  if (position >= m_bytes.size() || out.empty()) return true;
  std::uint64_t count = std::min<std::uint64_t>(out.size(), m_bytes.size() - position);
  if (m_maxBytesPerCall != 0) count = std::min<std::uint64_t>(count, m_maxBytesPerCall);
  for (const ByteRange& bad : m_failingRanges) {
    // Empty or reversed ranges are ignored.
    if (bad.begin >= bad.end) continue;
    if (position >= bad.begin && position < bad.end) return false;
    // Example: position 10, count 100, failing range [50, 60) cuts count to 40; a later read at 50
    // then fails.
    if (bad.begin > position && bad.begin - position < count) count = bad.begin - position;
  }
  std::memcpy(out.data(), m_bytes.data() + position, static_cast<std::size_t>(count));
  got = static_cast<std::size_t>(count);
  return true;
}

}  // namespace korvane::platform
