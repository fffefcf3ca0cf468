// Builders for whole disks in memory: MBR and EBR entries at any sector, GPT headers with their
// arrays, and the sources and platforms over them. Used by the platform suites.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/crc32.h"
#include "platform/virtual_platform.h"

namespace korvane::test::disk {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint64_t at, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put32(Bytes& b, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put64(Bytes& b, std::uint64_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

inline Bytes Blank(std::uint64_t sectors, std::uint32_t sectorSize = 512) {
  return Bytes(static_cast<std::size_t>(sectors * sectorSize), 0);
}

// Writes slot 0..3 of the table in the sector at `lba` and its 55 AA signature.
inline void SetEntry(Bytes& disk, std::uint64_t lba, int slot, std::uint8_t status, std::uint8_t type,
                     std::uint32_t first, std::uint32_t count, std::uint32_t sectorSize = 512) {
  const std::uint64_t base = lba * sectorSize;
  const std::uint64_t e = base + 0x1BE + 16 * static_cast<std::uint64_t>(slot);
  disk.at(e) = status;
  disk.at(e + 4) = type;
  Put32(disk, e + 8, first);
  Put32(disk, e + 12, count);
  disk.at(base + 510) = 0x55;
  disk.at(base + 511) = 0xAA;
}

inline void Place(Bytes& disk, std::uint64_t offset, const Bytes& bytes) {
  if (disk.size() < offset + bytes.size()) disk.resize(offset + bytes.size());
  std::memcpy(disk.data() + offset, bytes.data(), bytes.size());
}

struct GptPart {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint32_t index = 0;  // slot in the entry array
  std::uint8_t typeByte = 0xA2;  // first byte of the type GUID; 0 leaves the slot unused
};

struct GptLayout {
  std::uint32_t sectorSize = 512;
  std::uint32_t entryCount = 128;
  std::uint32_t entrySize = 128;
  bool writePrimary = true;
  bool writeBackup = true;
  std::vector<GptPart> parts;
};

// Writes one GPT header at `headerLba` with its array at `arrayLba`. The header's entry count and
// size are written as given; only min(count, what fits the disk) entries are laid down.
inline void WriteGptHeader(Bytes& disk, const GptLayout& desc, std::uint64_t headerLba, std::uint64_t alternateLba,
                           std::uint64_t arrayLba) {
  const std::uint32_t ss = desc.sectorSize;
  const std::uint64_t sectors = disk.size() / ss;
  const std::uint64_t wanted = static_cast<std::uint64_t>(desc.entryCount) * desc.entrySize;
  Bytes array(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, 1u << 20)), 0);
  for (const GptPart& p : desc.parts) {
    const std::uint64_t at = static_cast<std::uint64_t>(p.index) * desc.entrySize;
    if (at + desc.entrySize > array.size()) continue;
    array[at] = p.typeByte;
    for (int i = 1; i < 16; ++i) array[at + i] = p.typeByte ? static_cast<std::uint8_t>(i) : 0;
    array[at + 16] = static_cast<std::uint8_t>(p.index + 1);  // unique GUID
    Put64(array, at + 32, p.first);
    Put64(array, at + 40, p.last);
  }
  if (arrayLba * ss + array.size() <= disk.size()) std::memcpy(disk.data() + arrayLba * ss, array.data(), array.size());

  const std::uint64_t h = headerLba * ss;
  std::memset(disk.data() + h, 0, ss);
  std::memcpy(disk.data() + h, "EFI PART", 8);
  Put32(disk, h + 8, 0x00010000);
  Put32(disk, h + 12, 92);
  Put64(disk, h + 24, headerLba);
  Put64(disk, h + 32, alternateLba);
  Put64(disk, h + 40, 34);
  Put64(disk, h + 48, sectors > 34 ? sectors - 34 : 0);
  Put64(disk, h + 72, arrayLba);
  Put32(disk, h + 80, desc.entryCount);
  Put32(disk, h + 84, desc.entrySize);
  Put32(disk, h + 88, wanted == array.size() ? platform::Crc32(array) : 0);
  Put32(disk, h + 16, platform::Crc32(std::span<const std::uint8_t>(disk.data() + h, 92)));
}

// A protective MBR plus the headers the desc asks for.
inline void WriteGpt(Bytes& disk, const GptLayout& desc) {
  const std::uint32_t ss = desc.sectorSize;
  const std::uint64_t sectors = disk.size() / ss;
  SetEntry(disk, 0, 0, 0, 0xEE, 1, static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors - 1, 0xFFFFFFFFu)), ss);
  const std::uint64_t arraySectors = (static_cast<std::uint64_t>(desc.entryCount) * desc.entrySize + ss - 1) / ss;
  if (desc.writePrimary) WriteGptHeader(disk, desc, 1, sectors - 1, 2);
  if (desc.writeBackup) WriteGptHeader(disk, desc, sectors - 1, 1, sectors - 1 - arraySectors);
}

inline std::shared_ptr<platform::MemoryByteSource> Source(Bytes bytes, std::size_t maxPerCall = 0,
                                                          std::vector<platform::ByteRange> failing = {}) {
  return std::make_shared<platform::MemoryByteSource>(std::move(bytes), maxPerCall, std::move(failing));
}

inline platform::VirtualDisk Disk(Bytes bytes, std::uint32_t sectorSize = 512,
                                  platform::DriveType type = platform::kDriveFixed, std::string name = "disk") {
  platform::VirtualDisk d;
  d.source = Source(std::move(bytes));
  d.sectorSize = sectorSize;
  d.driveType = type;
  d.name = std::move(name);
  return d;
}

}  // namespace korvane::test::disk
