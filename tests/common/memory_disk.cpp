// The in-memory test disk.
#include "tests/common/memory_disk.h"

namespace korvane::test {

MemoryDisk::MemoryDisk() : m_bytes(kSectors * 512) {
  // Byte i is (i * 13 + i / 512) mod 256. Since 512 * 13 is a multiple of 256, the sector term
  // alone separates equal offsets of different sectors: byte 0 is 0x00 and byte 512 is 0x01.
  for (std::size_t i = 0; i < m_bytes.size(); ++i) m_bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 512);
  platform::VirtualDisk disk;
  disk.source = std::make_shared<platform::MemoryByteSource>(
      m_bytes, 0, std::vector<platform::ByteRange>{{kBadSector * 512, (kBadSector + 1) * 512}});
  m_machine = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
  m_app = std::make_unique<CKorvaneApp>(*m_machine);
  m_device.handle = m_machine->Open(platform::DiskPath(0));
  m_device.length = m_bytes.size();
  m_device.geometry.bytesPerSector = 512;
}

MemoryDisk::~MemoryDisk() {
  // The engine is destroyed before the disk's handle is closed. The machine outlives both, because
  // it is destroyed later with the members.
  m_app.reset();
  m_machine->Close(m_device.handle);
}

}  // namespace korvane::test
