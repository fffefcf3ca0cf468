// Shared by the FAT32 and exFAT file-data tests: cluster contents that tell clusters apart, and sinks
// that fail like a full disk or count what they are given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "engine/core/file_data.h"
#include "tests/common/boot_sector_builder.h"

namespace korvane::test {

// Content that tells clusters apart: every byte depends on the cluster and its place in it.
inline Bytes ClusterPattern(std::uint32_t cluster, std::uint64_t bytes) {
  Bytes out(bytes);
  for (std::uint64_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(cluster * 37 + i / 3 + (i % 3) * 101);
  return out;
}

// A sink that fails like a full disk once it holds `limit` bytes.
class FullDiskSink final : public ByteSink {
 public:
  explicit FullDiskSink(std::uint64_t limit) : m_limit(limit) {}
  FileDataError Rewind() override { return FileDataError::kNone; }
  FileDataError Write(std::span<const std::uint8_t> bytes) override {
    if (m_written + bytes.size() > m_limit) return FileDataError::kNoSpace;
    m_written += bytes.size();
    return FileDataError::kNone;
  }

 private:
  std::uint64_t m_limit;
  std::uint64_t m_written = 0;
};

// Counts what it is given and keeps only the beginning, for files too large to hold.
class CountingSink final : public ByteSink {
 public:
  FileDataError Rewind() override {
    ++rewinds;
    return FileDataError::kNone;
  }
  FileDataError Write(std::span<const std::uint8_t> bytes) override {
    const std::size_t keep = std::min<std::size_t>(bytes.size(), kHeadBytes - std::min(kHeadBytes, head.size()));
    head.insert(head.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    total += bytes.size();
    return FileDataError::kNone;
  }
  static constexpr std::size_t kHeadBytes = 64 * 1024;
  Bytes head;
  std::uint64_t total = 0;
  int rewinds = 0;
};

}  // namespace korvane::test
