// A small disk in memory with one unreadable sector, an engine over it and the device record of the
// disk: for tests of what reads files off a device (the file-data output, the hex view's pages).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"

namespace korvane::test {

class MemoryDisk {
 public:
  static constexpr std::uint64_t kSectors = 64;
  static constexpr std::uint64_t kBadSector = 60;

  // Every byte differs from its neighbours and from the same byte of other sectors.
  MemoryDisk();
  ~MemoryDisk();
  MemoryDisk(const MemoryDisk&) = delete;
  MemoryDisk& operator=(const MemoryDisk&) = delete;

  CKorvaneApp& App() { return *m_app; }
  const DeviceRecord& Device() const { return m_device; }
  platform::VirtualPlatform& Machine() { return *m_machine; }
  // The disk's bytes as written (the bad sector's too).
  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
  std::vector<std::uint8_t> Slice(std::size_t offset, std::size_t length) const {
    return {m_bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            m_bytes.begin() + static_cast<std::ptrdiff_t>(offset + length)};
  }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::unique_ptr<platform::VirtualPlatform> m_machine;
  std::unique_ptr<CKorvaneApp> m_app;
  DeviceRecord m_device;
};

}  // namespace korvane::test
