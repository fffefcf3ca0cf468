// The file the hex view shows, read on demand: only the bytes of the page on screen are read. A small
// file is read whole into memory; a larger one is kept as the runs of device sectors that hold it,
// and each page reads the sectors under it. Bytes that could not be read (a failed read, a sector no
// reader could place) are marked, so the view shows them as unread instead of as the bytes of some
// other sector.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/records.h"
#include "ui/models/sector_run_list.h"

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class HexDocument {
 public:
  virtual ~HexDocument() = default;
  std::uint64_t Size() const { return m_size; }
  // Fills `bytes` from file offset `offset` (cut at the file's end) and sets `readable[i]` to 1 for
  // every byte that was read, 0 for the others (which are left 0). Both spans have the same length.
  virtual void Read(std::uint64_t offset, std::span<std::uint8_t> bytes, std::span<std::uint8_t> readable) = 0;
  // Memory held for the file (the bytes of a small file, the runs of a large one).
  virtual std::size_t MemoryBytes() const = 0;

 protected:
  explicit HexDocument(std::uint64_t size) : m_size(size) {}

 private:
  std::uint64_t m_size;
};

// A file read whole: its first `readBytes` bytes are what the reader delivered; the rest is unread.
class MemoryHexDocument final : public HexDocument {
 public:
  MemoryHexDocument(std::vector<std::uint8_t> bytes, std::uint64_t readBytes);
  void Read(std::uint64_t offset, std::span<std::uint8_t> bytes, std::span<std::uint8_t> readable) override;
  std::size_t MemoryBytes() const override { return m_bytes.capacity(); }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::uint64_t m_readBytes;
};

// A file kept as sector runs on a device; each page is read from the device when it is shown.
class SectorHexDocument final : public HexDocument {
 public:
  SectorHexDocument(CKorvaneApp& app, const DeviceRecord& device, std::uint64_t size, SectorRunList runs);
  void Read(std::uint64_t offset, std::span<std::uint8_t> bytes, std::span<std::uint8_t> readable) override;
  std::size_t MemoryBytes() const override { return m_runs.MemoryBytes(); }
  const SectorRunList& Runs() const { return m_runs; }

 private:
  // Reads `count` device sectors from `deviceSector` into `out`; where the whole request fails, each
  // sector is tried alone so one bad sector costs only itself.
  void ReadDeviceSectors(std::uint64_t deviceSector, std::uint64_t count, std::span<std::uint8_t> out,
                         std::span<std::uint8_t> readable);

  CKorvaneApp& m_app;
  DeviceRecord m_device;
  std::uint32_t m_sectorBytes;
  SectorRunList m_runs;
  std::vector<std::uint8_t> m_scratch;
};

// Files up to this size are read whole; larger ones are kept as sector runs.
inline constexpr std::uint64_t kHexWholeFileLimit = 0x20000;
// Larger files are not shown ("File size too large").
inline constexpr std::uint64_t kHexViewLimit = 0x800000000;

enum class HexLoadStatus {
  kLoaded,
  kTooLarge,  // above kHexViewLimit
  kRefused,   // no volume, another volume's file, no reader for the scan's mode and file system
};

struct HexLoad {
  HexLoadStatus status = HexLoadStatus::kRefused;
  std::unique_ptr<HexDocument> document;
};

// Whether a found file can be read through the current scan's readers: the current volume has its
// partition entry and boot-sector copy, the file is of that volume, and a reader serves the scan's
// mode and file system.
bool IsReadableFileOfScan(const CKorvaneApp& app, const FoundItem& item);

// Makes a found file of the current scan the hex view's document, through the reader that the
// scan's mode and file system call for. In Recover Partition the caller makes the item's partition
// current first.
HexLoad LoadHexDocument(CKorvaneApp& app, const FoundItem& item);

}  // namespace korvane::ui
