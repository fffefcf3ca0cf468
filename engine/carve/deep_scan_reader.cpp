// The read-ahead of the deep scan: threads that read the free units of the scanned range in large
// requests, and test every unit start they read, while the scan thread walks the candidates.
#include "engine/carve/deep_scan_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/core/app.h"

namespace korvane {

namespace {

// Largest single device request.
constexpr std::uint64_t kMaxRequestBytes = 4u << 20;
// Runs one chunk may gather; a map cut into single clusters makes many short runs.
constexpr std::size_t kMaxRunsPerChunk = 4096;

}  // namespace

// Finds the run holding `offset` by binary search on the runs' stream offsets, then counts whole
// units from that run's first unit. For example, with a run at stream offset 8192 whose first byte
// is at unit 40, offset 0 in that unit, and a unit size of 4096, offset 13000 gives 40 + 4808 /
// 4096 = 41. An offset before the first run gives the first run's unit, and a chunk with no runs
// gives 0.
std::uint64_t ScanChunk::UnitAt(std::uint64_t offset) const {
  auto it = std::upper_bound(runs.begin(), runs.end(), offset,
                             [](std::uint64_t value, const ScanChunkRun& run) { return value < run.streamOffset; });
  if (it == runs.begin()) return runs.empty() ? 0 : runs.front().unit;
  --it;
  return it->unit + (it->unitOffset + (offset - it->streamOffset)) / unitBytes;
}

// Flags are indexed from FirstUnitStart(). An offset before it, or past the last flag, counts as
// not quiet, so the scan looks there itself.
bool ScanChunk::IsQuiet(std::uint64_t offset) const {
  const std::uint64_t first = FirstUnitStart();
  if (offset < first) return false;
  const std::uint64_t index = (offset - first) / unitBytes;
  return index < quiet.size() && quiet[static_cast<std::size_t>(index)] != 0;
}

std::uint64_t ScanChunk::NextLoud(std::uint64_t offset) const {
  const std::uint64_t first = FirstUnitStart();
  if (offset < first) return offset;
  const std::uint64_t index = (offset - first) / unitBytes;
  if (index >= quiet.size()) return offset;
  // memchr finds the first 0 flag at or after `index`. With none, `at` becomes quiet.size(), which
  // puts the result at or past End(). For example, with first 4096, unit size 4096 and flags
  // {1,1,0}, offset 4096 gives 4096 + 2 * 4096 = 12288.
  const void* loud = std::memchr(quiet.data() + index, 0, quiet.size() - static_cast<std::size_t>(index));
  const std::uint64_t at = loud == nullptr ? quiet.size()
                                           : static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(loud) - quiet.data());
  return first + at * unitBytes;
}

FreeUnitReader::FreeUnitReader(CKorvaneApp& app, const DeviceRecord& device, const UnitMap& units,
                               std::uint64_t endUnit, std::size_t chunkBytes, std::size_t workers, std::size_t held,
                               std::size_t testBytes, QuietTest test)
    : m_app(app), m_device(device), m_units(units), m_endUnit(endUnit), m_testBytes(testBytes), m_test(std::move(test)) {
  // Chunks end on sector boundaries, so that every request starts on one.
  const std::size_t sector = std::max<std::size_t>(units.bytesPerSector, 1);
  // Rounds down to whole sectors, and is never below one sector: 1,000,000 bytes with 4096-byte
  // sectors gives 244 * 4096 = 999,424.
  m_chunkBytes = std::max(sector, chunkBytes / sector * sector);
  workers = std::max<std::size_t>(workers, 1);
  // Every reading thread keeps a chunk in hand even while the scan holds all it may, and one more is
  // read ahead.
  const std::size_t count = held + workers + 1;
  for (std::size_t i = 0; i < count; ++i) {
    auto chunk = std::make_unique<ScanChunk>();
    // Buffers are allocated once and only recycled through m_free afterwards. m_chunks owns every
    // chunk; the other lists only point to them.
    chunk->bytes.reset(new std::uint8_t[m_chunkBytes]);
    chunk->runs.reserve(kMaxRunsPerChunk);
    chunk->quiet.reserve(m_chunkBytes / std::max<std::uint64_t>(units.unitBytes, 1) + 1);
    chunk->unitBytes = std::max<std::uint64_t>(units.unitBytes, 1);
    m_free.push_back(chunk.get());
    m_chunks.push_back(std::move(chunk));
  }
  // Threads start after every chunk exists. They stay idle until Restart() sets m_started.
  for (std::size_t i = 0; i < workers; ++i) m_threads.emplace_back([this] { Work(); });
}

FreeUnitReader::~FreeUnitReader() {
  {
    std::lock_guard lock(m_mutex);
    // m_quit is set under the lock, so a worker cannot miss it between checking its wait condition
    // and sleeping. The join ends every thread before the members they use are destroyed.
    m_quit = true;
  }
  m_changed.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

void FreeUnitReader::Restart(std::uint64_t unit, std::uint64_t streamOffset) {
  {
    std::lock_guard lock(m_mutex);
    // The new generation marks every chunk still being read as stale: Load() stops early on it and
    // Work() returns the chunk to m_free. Sequences count from 0 again.
    m_generation.fetch_add(1);
    m_started = true;
    m_planned = 0;
    m_handed = 0;
    m_planEnded = false;
    for (const auto& [sequence, chunk] : m_done) m_free.push_back(chunk);
    m_done.clear();
    m_runs = std::make_unique<UnitRunIterator>(m_units, unit, m_endUnit, false);
    m_runUnit = m_runUnits = m_runDone = 0;
    m_streamAt = streamOffset;
    m_runsEnded = false;
  }
  m_changed.notify_all();
}

ScanChunk* FreeUnitReader::Next() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] {
    // Hands out only the chunk whose sequence equals m_handed, so order is kept even when a later
    // chunk finishes first. Before any Restart(), this returns null at once.
    return !m_started || m_done.count(m_handed) != 0 || (m_planEnded && m_handed >= m_planned);
  });
  const auto it = m_done.find(m_handed);
  if (it == m_done.end()) return nullptr;
  ScanChunk* chunk = it->second;
  m_done.erase(it);
  ++m_handed;
  return chunk;
}

void FreeUnitReader::Release(ScanChunk* chunk) {
  if (chunk == nullptr) return;
  {
    std::lock_guard lock(m_mutex);
    m_free.push_back(chunk);
  }
  m_changed.notify_all();
}

void FreeUnitReader::Work() {
  std::unique_lock lock(m_mutex);
  while (true) {
    m_changed.wait(lock, [this] { return m_quit || (m_started && !m_planEnded && !m_free.empty()); });
    if (m_quit) return;
    ScanChunk* chunk = m_free.back();
    m_free.pop_back();
    // Planning under the lock gives each chunk a unique sequence and stream range. The slow reads
    // then happen outside the lock.
    Plan(*chunk);
    lock.unlock();
    Load(*chunk);
    lock.lock();
    if (m_quit) {
      m_free.push_back(chunk);
      return;
    }
    // Read for a position the scan has left: dropped.
    if (chunk->generation != m_generation.load()) {
      m_free.push_back(chunk);
    } else {
      m_done.emplace(chunk->sequence, chunk);
    }
    lock.unlock();
    m_changed.notify_all();
    lock.lock();
  }
}

void FreeUnitReader::Plan(ScanChunk& chunk) {
  const std::uint64_t unitBytes = m_units.unitBytes;
  // Runs are taken at most a chunk's worth of units at a time, so their byte counts stay small.
  const std::uint64_t maxUnits = std::max<std::uint64_t>(1, m_chunkBytes / unitBytes);
  // m_runDone tracks how far into the pending run planning has got, so a run longer than the room
  // left in a chunk continues in the next one.
  auto pendingDone = [&] { return m_runDone == m_runUnits * unitBytes; };
  chunk.generation = m_generation.load();
  chunk.sequence = m_planned++;
  chunk.streamOffset = m_streamAt;
  chunk.size = 0;
  chunk.runs.clear();
  chunk.quiet.clear();
  while (chunk.size < m_chunkBytes && chunk.runs.size() < kMaxRunsPerChunk && !m_runsEnded) {
    if (pendingDone()) {
      if (!m_runs->Next(maxUnits, m_runUnit, m_runUnits)) {
        m_runsEnded = true;
        break;
      }
      m_runDone = 0;
    }
    const std::uint64_t take = std::min<std::uint64_t>(m_runUnits * unitBytes - m_runDone, m_chunkBytes - chunk.size);
    // The entry's unit and offset come from m_runDone: with 10000 bytes done and a unit size of
    // 4096, the entry starts at m_runUnit + 2, offset 1808.
    chunk.runs.push_back({m_streamAt, m_runUnit + m_runDone / unitBytes, m_runDone % unitBytes, take});
    chunk.size += static_cast<std::size_t>(take);
    m_streamAt += take;
    m_runDone += take;
  }
  // Look one run ahead, so that the chunk that ends the stream says so.
  if (!m_runsEnded && pendingDone()) {
    if (m_runs->Next(maxUnits, m_runUnit, m_runUnits)) {
      m_runDone = 0;
    } else {
      m_runsEnded = true;
    }
  }
  chunk.last = m_runsEnded && pendingDone();
  // m_planEnded stops the workers from planning further chunks in this generation.
  if (chunk.last) m_planEnded = true;
}

void FreeUnitReader::Load(ScanChunk& chunk) {
  auto abandoned = [&] { return m_quit.load() || m_generation.load() != chunk.generation; };
  for (const ScanChunkRun& run : chunk.runs) {
    if (abandoned()) return;
    // Each run lies on consecutive device bytes, so one position, the unit's sector plus the
    // offset inside the unit, locates the whole run.
    const std::uint64_t position = m_units.UnitSector(run.unit) * m_units.bytesPerSector + run.unitOffset;
    ReadRobust(position, chunk.bytes.get() + (run.streamOffset - chunk.streamOffset), run.length);
  }
  const std::uint64_t first = chunk.FirstUnitStart();
  if (!m_test || first >= chunk.End()) return;
  // Unit starts are counted rounding up. For example, with stream offset 0, size 10000 and a unit
  // size of 4096, that is 3 units; the third, at 8192, is not tested when 8192 + testBytes exceeds
  // 10000, so its flag stays 0.
  const std::uint64_t units = (chunk.End() - first + chunk.unitBytes - 1) / chunk.unitBytes;
  chunk.quiet.assign(static_cast<std::size_t>(units), 0);
  for (std::uint64_t i = 0; i < units; ++i) {
    const std::uint64_t within = first + i * chunk.unitBytes - chunk.streamOffset;
    if (within + m_testBytes > chunk.size) break;
    // Checks for abandonment once every 4096 units, keeping atomic loads out of most iterations.
    if ((i & 0xFFF) == 0 && abandoned()) return;
    chunk.quiet[static_cast<std::size_t>(i)] = m_test({chunk.bytes.get() + within, m_testBytes}) ? 1 : 0;
  }
}

void FreeUnitReader::ReadRobust(std::uint64_t position, std::uint8_t* out, std::uint64_t length) {
  for (std::uint64_t done = 0; done < length;) {
    // Requests are split at 4 MiB. Each report from the callback adds one to m_unreadable.
    const std::uint64_t piece = std::min(length - done, kMaxRequestBytes);
    // One bad sector costs the scan only that sector.
    m_app.ReadBytesOrZeros(m_device, position + done, std::span<std::uint8_t>(out + done, piece),
                           [this](std::uint64_t, std::uint64_t) { m_unreadable.fetch_add(1); });
    done += piece;
  }
}

}  // namespace korvane
