// A disk of any size that is zero except where bytes were put, so that volumes of gigabytes cost
// only the bytes placed in them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>

#include "platform/byte_source.h"
#include "tests/common/boot_sector_builder.h"

namespace korvane::test {

// Reads return zeros except where a Put chunk lies. Chunks are keyed by their start offset, so a
// second Put at the same offset replaces the first.
class SparseSource final : public platform::ByteSource {
 public:
  explicit SparseSource(std::uint64_t size) : m_size(size) {}

  void Put(std::uint64_t offset, const Bytes& bytes) {
    m_chunks[offset] = bytes;
    // m_longest only grows, even after Erase, so it always bounds how far before a read a chunk
    // overlapping it can begin.
    m_longest = std::max<std::uint64_t>(m_longest, bytes.size());
  }
  void Erase(std::uint64_t offset) { m_chunks.erase(offset); }

  std::uint64_t Size() const override { return m_size; }
  bool ReadSome(std::uint64_t position, std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    // A read at or past the end succeeds with got = 0. Otherwise the count is clipped to the bytes
    // left before m_size.
    if (position >= m_size) return true;
    const std::uint64_t count = std::min<std::uint64_t>(out.size(), m_size - position);
    std::fill_n(out.begin(), count, 0);
    // Skips chunks that begin too early to reach the read. With m_longest 100, a read at 1000
    // looks at keys from 900 on.
    const std::uint64_t from = position > m_longest ? position - m_longest : 0;
    for (auto it = m_chunks.lower_bound(from); it != m_chunks.end() && it->first < position + count; ++it) {
      const std::uint64_t begin = std::max(it->first, position);
      const std::uint64_t end = std::min(it->first + it->second.size(), position + count);
      // Where chunks overlap, the one with the higher start offset is copied last and wins.
      for (std::uint64_t at = begin; at < end; ++at) out[at - position] = it->second[at - it->first];
    }
    got = static_cast<std::size_t>(count);
    return true;
  }

 private:
  std::uint64_t m_size;
  std::uint64_t m_longest = 0;
  std::map<std::uint64_t, Bytes> m_chunks;
};

}  // namespace korvane::test
