/*
 * Tests for the engine's bounded device reads and seeks, run against an in-memory disk served by
 * VirtualPlatform. CountingDisk fills the disk with a pattern that differs from sector to sector.
 * OpenDisk wraps that disk in a platform and an engine, opens it as disk 0 and fills a
 * DeviceRecord. Each ReadBounded test compares what it reads with the source's own Bytes() and
 * closes the handle at the end, while SeekBounded is checked with no device behind its handle.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"

namespace korvane {
namespace {

using platform::MemoryByteSource;
using platform::VirtualDisk;
using platform::VirtualPlatform;

// A disk of `sectors` sectors whose bytes count up, so any misplaced read shows.
std::shared_ptr<MemoryByteSource> CountingDisk(std::size_t bytes, std::size_t maxPerCall = 0,
                                               std::vector<platform::ByteRange> failing = {}) {
  std::vector<std::uint8_t> data(bytes);
  // Byte i is (i*7 + i/512) mod 256. Because 7 is odd, i*7 alone repeats every 256 bytes, so the
  // i/512 term shifts each sector: byte 0 is 0 but byte 512 is (3584 + 1) mod 256 = 1, and a read
  // from the wrong sector does not match.
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
  return std::make_shared<MemoryByteSource>(std::move(data), maxPerCall, std::move(failing));
}

// The platform and the engine sit behind unique_ptr so their addresses survive the return from
// OpenDisk, since the engine holds a reference to the platform. Declaring machine first means the
// engine is destroyed before it.
struct Opened {
  std::unique_ptr<VirtualPlatform> machine;
  std::unique_ptr<CKorvaneApp> app;
  DeviceRecord device;
};

Opened OpenDisk(std::shared_ptr<MemoryByteSource> source, std::uint32_t sectorSize) {
  Opened o;
  VirtualDisk disk;
  disk.source = source;
  disk.sectorSize = sectorSize;
  o.machine = std::make_unique<VirtualPlatform>(std::vector<VirtualDisk>{disk});
  o.app = std::make_unique<CKorvaneApp>(*o.machine);
  o.device.handle = o.machine->Open(platform::DiskPath(0));
  EXPECT_NE(o.device.handle, platform::kInvalidHandle);
  EXPECT_TRUE(o.machine->GetLength(o.device.handle, o.device.length));
  // This is set by hand because ReadBounded refuses a device whose sector size is zero, as the
  // refusals test shows.
  o.device.geometry.bytesPerSector = sectorSize;
  return o;
}

TEST(ReadBounded, ServesWholeAndPartialSectorReads) {
  auto source = CountingDisk(64 * 512);
  Opened o = OpenDisk(source, 512);
  std::vector<std::uint8_t> buffer(512, 0xEE);
  std::uint32_t got = 0;
  ASSERT_TRUE(o.app->ReadBounded(0, o.device, buffer.data(), 512, &got));
  EXPECT_EQ(got, 512u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), source->Bytes().begin()));

  // 100 bytes: a whole sector is read underneath, 100 are handed back and nothing past them changes.
  std::vector<std::uint8_t> small(200, 0xEE);
  // Offset 1024 is the start of sector 2. The 200-byte buffer leaves room to see that byte 100,
  // just past the request, keeps its 0xEE fill.
  ASSERT_TRUE(o.app->ReadBounded(1024, o.device, small.data(), 100, &got));
  EXPECT_EQ(got, 100u);
  EXPECT_TRUE(std::equal(small.begin(), small.begin() + 100, source->Bytes().begin() + 1024));
  EXPECT_EQ(small[100], 0xEE);

  // The device's last sector is readable.
  ASSERT_TRUE(o.app->ReadBounded(63 * 512, o.device, buffer.data(), 512, &got));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), source->Bytes().begin() + 63 * 512));
  o.machine->Close(o.device.handle);
}

TEST(ReadBounded, RefusesWhatDoesNotLieInsideTheDevice) {
  // The disk has eight 4096-byte sectors, 32,768 bytes in all. The refused cases end at 33,280,
  // start at 32,768, or lie near the top of the 64-bit range, where position plus length
  // overflows.
  auto source = CountingDisk(8 * 4096);
  Opened o = OpenDisk(source, 4096);
  std::vector<std::uint8_t> buffer(8192);
  std::uint32_t got = 0;
  struct Case {
    const char* what;
    std::uint64_t position;
    std::uint32_t length;
  };
  const Case refused[] = {
      {"ends past the device", 7 * 4096 + 512, 4096},
      {"starts at the end", 8 * 4096, 512},
      {"starts past the end", UINT64_MAX - 10, 512},
      {"wraps around", UINT64_MAX - 100, 4096},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(o.app->ReadBounded(c.position, o.device, buffer.data(), c.length, &got)) << c.what;
  }
  // A null buffer or a null count pointer is refused even when the range itself is good.
  EXPECT_FALSE(o.app->ReadBounded(0, o.device, nullptr, 512, &got));
  EXPECT_FALSE(o.app->ReadBounded(0, o.device, buffer.data(), 512, nullptr));

  // Each copy breaks one field, so the open handle in o.device stays valid and is closed at the
  // end.
  DeviceRecord closed = o.device;
  closed.handle = platform::kInvalidHandle;
  EXPECT_FALSE(o.app->ReadBounded(0, closed, buffer.data(), 512, &got));
  DeviceRecord noSectorSize = o.device;
  noSectorSize.geometry.bytesPerSector = 0;
  EXPECT_FALSE(o.app->ReadBounded(0, noSectorSize, buffer.data(), 512, &got));
  o.machine->Close(o.device.handle);
}

TEST(ReadBounded, ShortReadsAreServedWholeAndBadSectorsFail) {
  // Each read call to the source returns at most 100 bytes, and sector 10 (bytes 5120 to 5631)
  // fails.
  auto source = CountingDisk(32 * 512, /*maxPerCall=*/100, {{10 * 512, 11 * 512}});
  Opened o = OpenDisk(source, 512);
  std::vector<std::uint8_t> buffer(4096);
  std::uint32_t got = 0;
  // Reading 4096 bytes in pieces of at most 100 takes at least 41 calls.
  ASSERT_TRUE(o.app->ReadBounded(0, o.device, buffer.data(), 4096, &got));
  EXPECT_EQ(got, 4096u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), source->Bytes().begin()));
  EXPECT_GT(source->ReadCalls(), 40u);  // it really came in pieces

  // A read that runs into the unreadable sector fails as a whole instead of returning a part.
  EXPECT_FALSE(o.app->ReadBounded(8 * 512, o.device, buffer.data(), 4096, &got));
  EXPECT_FALSE(o.app->ReadBounded(10 * 512, o.device, buffer.data(), 100, &got));
  o.machine->Close(o.device.handle);
}

TEST(SeekBounded, ChecksHandleAndLimit) {
  // 0x1FFFFFFFF needs 33 bits, so a result cut to 32 bits would not match.
  const std::uint64_t inside = 0x1FFFFFFFFULL;
  const std::uint64_t atLimit = 4096;
  // Handle 3 was never opened, yet it is accepted: the handle is compared only with
  // kInvalidHandle.
  EXPECT_EQ(SeekBounded(3, 1ULL << 40, &inside), static_cast<std::int64_t>(inside));
  // A position equal to the limit is refused, so the limit is exclusive.
  EXPECT_EQ(SeekBounded(3, 4096, &atLimit), -1);
  EXPECT_EQ(SeekBounded(platform::kInvalidHandle, 1ULL << 40, &inside), -1);
  EXPECT_EQ(SeekBounded(3, 1ULL << 40, nullptr), -1);
}

}  // namespace
}  // namespace korvane
