// Where a disk's bytes come from: a file or block device read with pread, or a buffer in memory for
// tests. A source may hand back fewer bytes than asked for, as pread does; the platform's ReadAt
// loops until the request is served whole or fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvane::platform {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Length in bytes.
  [[nodiscard]] virtual std::uint64_t Size() const = 0;
  // Reads up to out.size() bytes at an absolute position. On success `got` holds the count read,
  // which may be smaller than asked and is 0 at or past the end. False on a read error.
  // Safe to call from several threads at once.
  [[nodiscard]] virtual bool ReadSome(std::uint64_t position, std::span<std::uint8_t> out,
                                      std::size_t& got) = 0;
};

// A regular file or a block device opened read-only. The descriptor is closed with the object.
class FileByteSource final : public ByteSource {
 public:
  // Opens with O_RDONLY | O_CLOEXEC. Regular files and block devices only; anything else (a
  // directory, a pipe, a character device) is refused. On failure returns null and, when `error`
  // is given, says why.
  static std::unique_ptr<FileByteSource> Open(const std::string& path, std::string* error = nullptr);
  ~FileByteSource() override;

  [[nodiscard]] std::uint64_t Size() const override { return m_size; }
  [[nodiscard]] bool ReadSome(std::uint64_t position, std::span<std::uint8_t> out,
                              std::size_t& got) override;

  [[nodiscard]] bool IsBlockDevice() const { return m_isBlockDevice; }
  // The logical sector size a block device reports; 0 for a regular file.
  [[nodiscard]] std::uint32_t DeviceSectorSize() const { return m_deviceSectorSize; }
  [[nodiscard]] const std::string& Path() const { return m_path; }
  // What was opened, as it was when it was opened (a later rename of the path changes nothing): a
  // block device's number (st_rdev), or a file's file system (st_dev) and inode.
  [[nodiscard]] std::uint64_t DeviceNumber() const { return m_deviceNumber; }
  [[nodiscard]] std::uint64_t FileSystem() const { return m_fileSystem; }
  [[nodiscard]] std::uint64_t Inode() const { return m_inode; }

 private:
  struct Identity {
    std::uint64_t deviceNumber = 0;
    std::uint64_t fileSystem = 0;
    std::uint64_t inode = 0;
  };
  FileByteSource(int fd, std::string path, std::uint64_t size, bool isBlockDevice,
                 std::uint32_t deviceSectorSize, Identity identity);

  int m_fd;
  std::string m_path;
  std::uint64_t m_size;
  bool m_isBlockDevice;
  std::uint32_t m_deviceSectorSize;
  std::uint64_t m_deviceNumber;
  std::uint64_t m_fileSystem;
  std::uint64_t m_inode;
};

// A half-open byte range [begin, end).
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Bytes in memory, for tests. It can imitate a device that returns short reads (at most
// `maxBytesPerCall` per call, 0 = no limit) and one with unreadable areas: a read that starts inside
// a failing range fails; a read that runs into one stops short at its start, the way a device
// returns what it had before the bad sector.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<std::uint8_t> bytes, std::size_t maxBytesPerCall = 0,
                            std::vector<ByteRange> failingRanges = {});

  [[nodiscard]] std::uint64_t Size() const override { return m_bytes.size(); }
  [[nodiscard]] bool ReadSome(std::uint64_t position, std::span<std::uint8_t> out,
                              std::size_t& got) override;

  // The bytes themselves, for tests that build a disk after making the source. Not to be changed
  // in size while a platform reads from it.
  [[nodiscard]] std::vector<std::uint8_t>& Bytes() { return m_bytes; }
  // How many ReadSome calls were made (shows that short reads were continued).
  [[nodiscard]] std::uint64_t ReadCalls() const { return m_readCalls.load(); }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::size_t m_maxBytesPerCall;
  std::vector<ByteRange> m_failingRanges;
  std::atomic<std::uint64_t> m_readCalls{0};
};

// Reads exactly out.size() bytes at `position`, continuing after short reads. Fails on a read error,
// on a read that makes no progress, and when the range runs past the source's end.
[[nodiscard]] bool ReadFully(ByteSource& source, std::uint64_t position, std::span<std::uint8_t> out);

}  // namespace korvane::platform
