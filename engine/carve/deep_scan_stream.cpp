// The scan thread's view of the free-unit stream.
#include "engine/carve/deep_scan_stream.h"

#include <algorithm>
#include <cstring>

namespace korvane {

// At least two chunks are always held. The jump distance is two reader chunks: with 1 MiB chunks,
// a target more than 2 MiB past the reader's next offset restarts the reads, and a nearer one
// reads on.
ScanStream::ScanStream(FreeUnitReader& reader, const UnitMap& units, std::uint64_t endUnit, std::size_t maxHeld)
    : m_reader(reader), m_units(units), m_endUnit(endUnit), m_maxHeld(std::max<std::size_t>(maxHeld, 2)) {
  // Reading on costs less than a restart for a short way; further on, a restart saves the reads.
  m_jumpBytes = 2 * static_cast<std::uint64_t>(reader.ChunkBytes());
}

ScanStream::~ScanStream() { ReleaseAll(); }

void ScanStream::ReleaseAll() {
  for (ScanChunk* chunk : m_held) m_reader.Release(chunk);
  m_held.clear();
}

// Every held chunk is given back first. The origin anchor pairs offset 0 with the first free unit
// at or after `unit`. When that unit already lies at or past the end, the stream end becomes 0, so
// every later Reach fails at once.
void ScanStream::Start(std::uint64_t unit) {
  ReleaseAll();
  m_origin = {m_units.NextFree(unit, m_endUnit), 0};
  m_lastValid = false;
  m_readerAt = 0;
  m_streamEnd = m_origin.unit >= std::min(m_endUnit, m_units.limit) ? 0 : UINT64_MAX;
  m_reader.Restart(unit, 0);
}

const ScanChunk* ScanStream::Holding(std::uint64_t p) const {
  for (const ScanChunk* chunk : m_held) {
    if (p >= chunk->streamOffset && p < chunk->End()) return chunk;
  }
  return nullptr;
}

// When the stream end is already known, this returns false without asking the reader. The oldest
// chunk is given back before a new one is taken, so no more than m_maxHeld chunks are ever held.
bool ScanStream::Pull() {
  if (m_readerAt >= m_streamEnd) return false;
  if (m_held.size() >= m_maxHeld) {
    m_reader.Release(m_held.front());
    m_held.pop_front();
  }
  ScanChunk* chunk = m_reader.Next();
  // A reader with nothing more to hand out fixes the stream end at the offset it had reached.
  if (chunk == nullptr) {
    m_streamEnd = m_readerAt;
    return false;
  }
  m_readerAt = chunk->End();
  if (chunk->last) m_streamEnd = chunk->End();
  // An empty chunk is given back and ends this pull.
  if (chunk->size == 0) {
    m_reader.Release(chunk);
    return false;
  }
  m_held.push_back(chunk);
  // Every unit starts at a multiple of the unit size in the stream.
  const std::uint64_t lastByte = chunk->End() - 1;
  // The offset is rounded down to a unit start. With 4096-byte units and a chunk ending at 10000,
  // the last byte is 9999 and the anchor is offset 8192. JumpTo then counts forward from the
  // newest chunk instead of from offset 0.
  m_last = {chunk->UnitAt(lastByte), lastByte - lastByte % m_units.unitBytes};
  m_lastValid = true;
  return true;
}

bool ScanStream::JumpTo(std::uint64_t p, const StreamAnchor* anchor) {
  const std::uint64_t unitBytes = m_units.unitBytes;
  const std::uint64_t target = p - p % unitBytes;
  // The nearest place at or before the target whose unit is known.
  StreamAnchor from = m_origin;
  // The latest of the origin, the newest chunk's last unit and the caller's anchor that does not
  // pass the target is chosen. From offset 8192 to target 20480 with 4096-byte units, that is 3
  // free units on.
  if (m_lastValid && m_last.offset <= target && m_last.offset > from.offset) from = m_last;
  if (anchor != nullptr && anchor->offset <= target && anchor->offset > from.offset) from = *anchor;
  const auto unit = m_units.AdvanceFree(from.unit, (target - from.offset) / unitBytes, m_endUnit);
  ReleaseAll();
  // When too few free units follow, the end is clamped to the target, so later moves at or past it
  // fail without walking the map again.
  if (!unit) {
    m_streamEnd = std::min(m_streamEnd, target);
    return false;
  }
  m_reader.Restart(*unit, target);
  m_readerAt = target;
  return true;
}

bool ScanStream::Reach(std::uint64_t p, const StreamAnchor* anchor) {
  if (p >= m_streamEnd) return false;
  if (Holding(p) != nullptr) return true;
  // With chunks held, "behind" means before the oldest of them. With none held, it means before
  // the reader's next offset.
  const bool behind = !m_held.empty() ? p < m_held.front()->streamOffset : p < m_readerAt;
  if (behind || p - m_readerAt > m_jumpBytes) {
    if (!JumpTo(p, anchor)) return false;
  }
  while (true) {
    if (!Pull()) return false;
    // Pulls stop at the first chunk ending past p. The result is true only if p lies inside that
    // chunk.
    if (p < m_held.back()->End()) return p >= m_held.back()->streamOffset;
  }
}

std::span<const std::uint8_t> ScanStream::View(std::uint64_t p, std::size_t count, std::span<std::uint8_t> staging,
                                               const StreamAnchor* anchor) {
  if (!Reach(p, anchor)) return {};
  const ScanChunk* chunk = Holding(p);
  const std::size_t within = static_cast<std::size_t>(p - chunk->streamOffset);
  const std::size_t available = chunk->size - within;
  // A span returned from inside a chunk stays valid only until that chunk is given back by a later
  // pull or release.
  if (available >= count) return {chunk->bytes.get() + within, count};
  // The copy is cut to what `staging` can hold. Each later Reach may give back earlier chunks, but
  // their bytes are already copied.
  count = std::min(count, staging.size());
  std::memcpy(staging.data(), chunk->bytes.get() + within, available);
  std::size_t copied = available;
  std::uint64_t next = chunk->End();
  while (copied < count && Reach(next)) {
    const ScanChunk* following = Holding(next);
    const std::size_t at = static_cast<std::size_t>(next - following->streamOffset);
    const std::size_t take = std::min(count - copied, following->size - at);
    std::memcpy(staging.data() + copied, following->bytes.get() + at, take);
    copied += take;
    next += take;
  }
  return staging.first(copied);
}

std::uint64_t ScanStream::UnitAt(std::uint64_t p) const {
  const ScanChunk* chunk = Holding(p);
  // When p is not held, this falls back to the origin's unit.
  return chunk != nullptr ? chunk->UnitAt(p) : m_origin.unit;
}

void ScanStream::ReleaseBefore(std::uint64_t p) {
  // Held chunks are in stream order, so the loop stops at the first one that ends past p.
  while (!m_held.empty() && m_held.front()->End() <= p) {
    m_reader.Release(m_held.front());
    m_held.pop_front();
  }
}

}  // namespace korvane
