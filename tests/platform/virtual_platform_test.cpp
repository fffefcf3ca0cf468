// The virtual platform: letters and disk numbers from the partition tables, handles that read
// relative to a partition, whole reads over short-reading and failing sources, failure switches,
// and the accounting that lets engine tests check every handle is closed exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/device_paths.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/platform/disk_builder.h"

namespace korvane::platform {
namespace {

using test::disk::Blank;
using test::disk::Bytes;
using test::disk::Disk;
using test::disk::SetEntry;

// Every byte tells where it lies: its offset modulo 251 (a prime, so sectors differ).
Bytes Patterned(std::uint64_t sectors, std::uint32_t sectorSize = 512) {
  Bytes d = Blank(sectors, sectorSize);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i % 251);
  return d;
}

std::uint8_t PatternAt(std::uint64_t offset) { return static_cast<std::uint8_t>(offset % 251); }

// Two primaries (C:, D:) and a logical volume (E:).
Bytes TwoPrimariesAndALogical() {
  Bytes d = Patterned(4096);
  std::fill(d.begin(), d.begin() + 512, 0);
  SetEntry(d, 0, 0, 0x80, 0x07, 64, 100);
  SetEntry(d, 0, 1, 0, 0x0C, 200, 300);
  SetEntry(d, 0, 2, 0, 0x05, 1000, 1000);
  std::fill(d.begin() + 1000 * 512, d.begin() + 1001 * 512, 0);
  SetEntry(d, 1000, 0, 0, 0x0B, 8, 50);
  return d;
}

Bytes BareFat32() {
  test::FatParams p;
  p.totalSectors32 = 2048;
  p.sectorsPerFat = 16;
  Bytes d = Patterned(2048);
  test::disk::Place(d, 0, test::MakeFat32BootSector(p));
  return d;
}

Bytes EmptyTable() {
  Bytes d = Blank(256);
  d[510] = 0x55;
  d[511] = 0xAA;
  return d;
}

class Handles {
 public:
  explicit Handles(Platform& p) : m_p(p) {}
  ~Handles() {
    for (Handle h : m_open) m_p.Close(h);
  }
  Handle Open(const std::string& path) {
    const Handle h = m_p.Open(path);
    if (h != kInvalidHandle) m_open.push_back(h);
    return h;
  }

 private:
  Platform& m_p;
  std::vector<Handle> m_open;
};

TEST(VirtualPlatform, LettersDisksAndDriveTypes) {
  std::vector<VirtualDisk> disks;
  disks.push_back(Disk(TwoPrimariesAndALogical()));                              // disk 0: C: D: E:
  disks.push_back(Disk(BareFat32(), 512, kDriveRemovable));                      // disk 1: F: standalone
  disks.push_back(Disk(EmptyTable()));                                           // disk 2: no letter
  disks.push_back(Disk(Patterned(64, 2048), 2048, kDriveCdrom));                 // CDROM0: G:
  disks.push_back(Disk(Blank(64)));                                              // disk 3: blank = bare, H:
  VirtualPlatform p(std::move(disks));

  EXPECT_EQ(p.LogicalDrives(), 0b11111100u);  // C..H
  EXPECT_EQ(p.DiskCount(), 4u);
  EXPECT_EQ(p.GetDriveType('C'), kDriveFixed);
  EXPECT_EQ(p.GetDriveType('f'), kDriveRemovable);
  EXPECT_EQ(p.GetDriveType('G'), kDriveCdrom);
  EXPECT_EQ(p.GetDriveType('I'), kDriveNoRootDir);
  EXPECT_EQ(p.GetDriveType('A'), kDriveNoRootDir);

  const auto& letters = p.Letters();
  ASSERT_EQ(letters.size(), 6u);
  EXPECT_EQ(letters[0].partitionNumber, 1u);
  EXPECT_EQ(letters[1].partitionNumber, 2u);
  EXPECT_EQ(letters[2].partitionNumber, 5u);
  EXPECT_EQ(letters[2].offset, 1008u * 512);
  EXPECT_EQ(letters[3].diskIndex, 1u);
  EXPECT_EQ(letters[3].partitionNumber, 0u);
  EXPECT_EQ(letters[4].diskIndex, 3u);
  EXPECT_EQ(letters[5].diskIndex, 4u);

  Handles h(p);
  // A partition's volume lies on its disk.
  const Handle c = h.Open(VolumePath('C'));
  const Handle e = h.Open(VolumePath('e'));
  std::uint32_t number = 99;
  ASSERT_NE(c, kInvalidHandle);
  ASSERT_TRUE(p.GetVolumeDiskNumber(e, number));
  EXPECT_EQ(number, 0u);
  // A bare volume has no disk extents; its length is the disk's.
  const Handle f = h.Open(VolumePath('F'));
  std::uint64_t length = 0;
  EXPECT_FALSE(p.GetVolumeDiskNumber(f, number));
  ASSERT_TRUE(p.GetLength(f, length));
  EXPECT_EQ(length, 2048u * 512);
  // The optical disc answers to its own path, and its letter names it.
  EXPECT_EQ(h.Open(DiskPath(4)), kInvalidHandle);
  const Handle cd = h.Open(OpticalPath(0));
  ASSERT_NE(cd, kInvalidHandle);
  ASSERT_TRUE(p.GetVolumeDiskNumber(h.Open(VolumePath('G')), number));
  EXPECT_EQ(number, 0u);
  MediaTypes media;
  ASSERT_TRUE(p.GetMediaTypes(cd, media));
  EXPECT_EQ(media.geometry.bytesPerSector, 2048u);
  EXPECT_NE(media.deviceType, kDeviceTypeDisk);
  // The disk without volumes still opens as a disk and has an empty layout.
  const Handle d2 = h.Open(DiskPath(2));
  std::vector<LayoutEntry> layout(3);
  ASSERT_TRUE(p.GetDriveLayout(d2, layout));
  EXPECT_TRUE(layout.empty());
  EXPECT_EQ(h.Open(DiskPath(4)), kInvalidHandle);
  EXPECT_EQ(p.DiskName(1), "disk");
  EXPECT_EQ(p.DiskName(4), "");
}

TEST(VirtualPlatform, VolumeHandlesReadRelativeToThePartition) {
  std::vector<VirtualDisk> disks;
  disks.push_back(Disk(TwoPrimariesAndALogical()));
  VirtualPlatform p(std::move(disks));
  Handles h(p);

  const Handle disk = h.Open(DiskPath(0));
  const Handle d = h.Open(VolumePath('D'));
  ASSERT_NE(disk, kInvalidHandle);
  ASSERT_NE(d, kInvalidHandle);

  std::vector<std::uint8_t> fromVolume(512);
  std::vector<std::uint8_t> fromDisk(512);
  ASSERT_TRUE(p.ReadAt(d, 512, fromVolume));
  ASSERT_TRUE(p.ReadAt(disk, 201u * 512, fromDisk));
  EXPECT_EQ(fromVolume, fromDisk);
  EXPECT_EQ(fromVolume[0], PatternAt(201u * 512));

  std::uint64_t length = 0;
  ASSERT_TRUE(p.GetLength(d, length));
  EXPECT_EQ(length, 300u * 512);
  ASSERT_TRUE(p.GetLength(disk, length));
  EXPECT_EQ(length, 4096u * 512);

  // The last sector of a volume can be read; one byte more cannot.
  EXPECT_TRUE(p.ReadAt(d, 299u * 512, fromVolume));
  EXPECT_EQ(fromVolume[0], PatternAt(499u * 512));
  EXPECT_FALSE(p.ReadAt(d, 299u * 512 + 1, fromVolume));
  EXPECT_FALSE(p.ReadAt(d, UINT64_MAX - 10, fromVolume));

  // A layout comes only from the disk; a volume handle is not a disk.
  std::vector<LayoutEntry> layout;
  EXPECT_FALSE(p.GetDriveLayout(d, layout));
  ASSERT_TRUE(p.GetDriveLayout(disk, layout));
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_EQ(layout[2].partitionNumber, 5u);
  EXPECT_EQ(layout[0].mbrType, 0x07);
  EXPECT_TRUE(layout[0].bootIndicator);
  // Disk handles have no extents.
  std::uint32_t number = 0;
  EXPECT_FALSE(p.GetVolumeDiskNumber(disk, number));
}

TEST(VirtualPlatform, ShortReadsAreServedWholeAndBadAreasFail) {
  Bytes bytes = Patterned(64);
  VirtualDisk disk;
  disk.source = test::disk::Source(bytes, 7, {{10 * 512, 11 * 512}});
  auto* source = static_cast<MemoryByteSource*>(disk.source.get());
  std::vector<VirtualDisk> disks;
  disks.push_back(disk);
  VirtualPlatform p(std::move(disks));  // blank sector 0 without a signature: one bare volume
  Handles h(p);
  const Handle c = h.Open(VolumePath('C'));
  ASSERT_NE(c, kInvalidHandle);

  std::vector<std::uint8_t> out(4 * 512);
  const std::uint64_t before = source->ReadCalls();
  ASSERT_TRUE(p.ReadAt(c, 512, out));
  EXPECT_GT(source->ReadCalls() - before, 200u);  // 7 bytes at a time
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 512));

  // A read that covers the bad sector fails, whether it starts before it or in it.
  EXPECT_FALSE(p.ReadAt(c, 8 * 512, out));
  EXPECT_FALSE(p.ReadAt(c, 10 * 512 + 100, std::span(out).first(16)));
  EXPECT_TRUE(p.ReadAt(c, 11 * 512, out));
  EXPECT_TRUE(p.ReadAt(c, 6 * 512, std::span(out).first(4 * 512)));
}

TEST(VirtualPlatform, ReadFullyRefusesSourcesThatStopShort) {
  // A source that claims a size it cannot deliver must not send ReadFully round forever.
  class Stubborn final : public ByteSource {
   public:
    std::uint64_t Size() const override { return 4096; }
    bool ReadSome(std::uint64_t, std::span<std::uint8_t>, std::size_t& got) override {
      got = 0;
      return true;
    }
  } stubborn;
  std::vector<std::uint8_t> out(512);
  EXPECT_FALSE(ReadFully(stubborn, 0, out));
  EXPECT_FALSE(ReadFully(stubborn, 4000, out));  // past the end
}

TEST(VirtualPlatform, HandlesAreFreshAndClosedOnceCounted) {
  std::vector<VirtualDisk> disks;
  disks.push_back(Disk(TwoPrimariesAndALogical()));
  VirtualPlatform p(std::move(disks));

  const Handle a = p.Open(VolumePath('C'));
  const Handle b = p.Open(VolumePath('C'));
  const Handle d = p.Open(DiskPath(0));
  EXPECT_NE(a, b);
  EXPECT_EQ(p.OpenHandleCount(), 3u);
  EXPECT_EQ(p.OpenCount(), 3u);

  p.Close(a);
  p.Close(b);
  EXPECT_EQ(p.OpenHandleCount(), 1u);
  EXPECT_EQ(p.CloseCount(), 2u);
  EXPECT_EQ(p.DoubleCloseCount(), 0u);

  p.Close(a);  // again
  std::vector<std::uint8_t> out(512);
  EXPECT_FALSE(p.ReadAt(a, 0, out));
  EXPECT_EQ(p.DoubleCloseCount(), 1u);
  p.Close(kInvalidHandle);
  p.Close(1000);
  EXPECT_EQ(p.StrayCloseCount(), 2u);
  EXPECT_EQ(p.CloseCount(), 2u);

  // A new handle never reuses a closed number.
  const Handle e = p.Open(VolumePath('D'));
  EXPECT_NE(e, a);
  EXPECT_NE(e, b);
  p.Close(d);
  p.Close(e);
  EXPECT_EQ(p.OpenHandleCount(), 0u);

  // Paths that name nothing.
  for (const char* path : {"\\\\.\\B:", "\\\\.\\Z:", "\\\\.\\PhysicalDrive1", "\\\\.\\PhysicalDrive:",
                           "\\\\.\\CDROM0", "C:", "/dev/sda", ""}) {
    EXPECT_EQ(p.Open(path), kInvalidHandle) << path;
  }
  EXPECT_EQ(p.OpenHandleCount(), 0u);
}

TEST(VirtualPlatform, FailureSwitches) {
  struct Case {
    const char* name;
    void (*set)(VirtualDisk&);
    bool openVolume, openDisk, media, geometry, length, layout, extents;
  };
  const Case cases[] = {
      {"none", [](VirtualDisk&) {}, true, true, true, true, true, true, true},
      {"open", [](VirtualDisk& d) { d.failOpen = true; }, false, false, false, false, false, false, false},
      {"open disk path", [](VirtualDisk& d) { d.failOpenDiskPath = true; }, true, false, true, true, true, false, true},
      {"media types", [](VirtualDisk& d) { d.failMediaTypes = true; }, true, true, false, true, true, true, true},
      {"geometry", [](VirtualDisk& d) { d.failGeometry = true; }, true, true, true, false, true, true, true},
      {"length", [](VirtualDisk& d) { d.failLength = true; }, true, true, true, true, false, true, true},
      {"layout", [](VirtualDisk& d) { d.failLayout = true; }, true, true, true, true, true, false, true},
      {"extents", [](VirtualDisk& d) { d.failExtents = true; }, true, true, true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDisk disk = Disk(TwoPrimariesAndALogical());
    c.set(disk);
    std::vector<VirtualDisk> disks;
    disks.push_back(disk);
    VirtualPlatform p(std::move(disks));
    const Handle vol = p.Open(VolumePath('C'));
    const Handle whole = p.Open(DiskPath(0));
    EXPECT_EQ(vol != kInvalidHandle, c.openVolume);
    EXPECT_EQ(whole != kInvalidHandle, c.openDisk);
    const Handle any = vol != kInvalidHandle ? vol : whole;
    MediaTypes media;
    DiskGeometry geometry;
    std::uint64_t length = 0;
    std::uint32_t number = 0;
    std::vector<LayoutEntry> layout;
    EXPECT_EQ(p.GetMediaTypes(any, media), c.media);
    EXPECT_EQ(p.GetDriveGeometry(any, geometry), c.geometry);
    EXPECT_EQ(p.GetLength(any, length), c.length);
    EXPECT_EQ(p.GetDriveLayout(whole, layout), c.layout);
    EXPECT_EQ(p.GetVolumeDiskNumber(vol, number), c.extents);
    p.Close(vol);
    p.Close(whole);
    EXPECT_EQ(p.OpenHandleCount(), 0u);
  }
}

// Zeros of any length without holding them, for geometry of large disks.
class ZeroSource final : public ByteSource {
 public:
  explicit ZeroSource(std::uint64_t size) : m_size(size) {}
  std::uint64_t Size() const override { return m_size; }
  bool ReadSome(std::uint64_t position, std::span<std::uint8_t> out, std::size_t& got) override {
    got = position >= m_size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - position));
    std::fill_n(out.begin(), got, std::uint8_t{0});
    return true;
  }

 private:
  std::uint64_t m_size;
};

TEST(VirtualPlatform, GeometryIsNeverZero) {
  struct Case {
    std::uint64_t sectors;
    std::uint32_t sectorSize;
    std::uint32_t heads, spt;
    std::uint64_t cylinders;
  };
  const Case cases[] = {
      {64, 512, 0, 0, 1},  // smaller than a cylinder
      {255 * 63 * 3 + 5, 512, 0, 0, 3},
      {255 * 63 * 2, 4096, 0, 0, 2},
      {16 * 32 * 10, 512, 16, 32, 10},
      {8ull << 40 >> 9, 512, 0, 0, (8ull << 40) / (255 * 63 * 512)},  // 8 TiB
      {100, 512, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},  // absurd geometry from a caller
  };
  for (const Case& c : cases) {
    VirtualDisk disk;
    disk.source = std::make_shared<ZeroSource>(c.sectors * c.sectorSize);
    disk.sectorSize = c.sectorSize;
    disk.heads = c.heads;
    disk.sectorsPerTrack = c.spt;
    std::vector<VirtualDisk> disks;
    disks.push_back(disk);
    VirtualPlatform p(std::move(disks));
    const Handle h = p.Open(DiskPath(0));
    MediaTypes media;
    ASSERT_TRUE(p.GetMediaTypes(h, media));
    const DiskGeometry& g = media.geometry;
    EXPECT_EQ(g.bytesPerSector, c.sectorSize);
    EXPECT_EQ(g.tracksPerCylinder, c.heads ? c.heads : 255u);
    EXPECT_EQ(g.sectorsPerTrack, c.spt ? c.spt : 63u);
    EXPECT_EQ(g.cylinders, c.cylinders);
    EXPECT_NE(g.mediaType, 0u);
    EXPECT_NE(g.mediaSides, 0u);
    EXPECT_NE(g.mediaCharacteristics, 0u);
    DiskGeometry plain;
    ASSERT_TRUE(p.GetDriveGeometry(h, plain));
    EXPECT_EQ(plain.cylinders, g.cylinders);
    p.Close(h);
  }
}

TEST(VirtualPlatform, LengthIsWholeSectorsAndLettersStopAtZ) {
  // An image whose size is not a whole number of sectors: the partial sector is not part of it.
  {
    std::vector<VirtualDisk> disks;
    disks.push_back(Disk(Bytes(10 * 512 + 100, 0)));
    VirtualPlatform p(std::move(disks));
    const Handle h = p.Open(DiskPath(0));
    std::uint64_t length = 0;
    ASSERT_TRUE(p.GetLength(h, length));
    EXPECT_EQ(length, 10u * 512);
    p.Close(h);
  }
  // Thirty volumes on two disks: C..Z are handed out, the rest have no letter; both disks count.
  std::vector<VirtualDisk> disks;
  for (int k = 0; k < 2; ++k) {
    Bytes d = Blank(4096);
    SetEntry(d, 0, 0, 0, 0x05, 100, 3000);
    for (int i = 0; i < 15; ++i) {
      const std::uint32_t lba = 100 + 100 * i;
      SetEntry(d, lba, 0, 0, 0x07, 10, 20);
      if (i < 14) SetEntry(d, lba, 1, 0, 0x05, 100 * (i + 1), 100);
    }
    disks.push_back(Disk(d));
  }
  VirtualPlatform p(std::move(disks));
  EXPECT_EQ(p.Letters().size(), 24u);
  EXPECT_EQ(p.Letters().back().letter, 'Z');
  EXPECT_EQ(p.Letters().back().diskIndex, 1u);
  EXPECT_EQ(p.LogicalDrives(), 0x03FFFFFCu);
  EXPECT_EQ(p.DiskCount(), 2u);
}

TEST(VirtualPlatform, UnreadableFirstSectorGivesADiskWithoutLetters) {
  VirtualDisk disk;
  disk.source = test::disk::Source(Blank(128), 0, {{0, 512}});
  std::vector<VirtualDisk> disks;
  disks.push_back(disk);
  VirtualPlatform p(std::move(disks));
  EXPECT_EQ(p.LogicalDrives(), 0u);
  EXPECT_EQ(p.DiskCount(), 1u);
  const Handle h = p.Open(DiskPath(0));
  ASSERT_NE(h, kInvalidHandle);
  std::vector<LayoutEntry> layout;
  EXPECT_FALSE(p.GetDriveLayout(h, layout));
  std::vector<std::uint8_t> out(512);
  EXPECT_TRUE(p.ReadAt(h, 512, out));
  p.Close(h);
}

TEST(VirtualPlatform, BareDiskLayoutIsOneRawEntry) {
  std::vector<VirtualDisk> disks;
  disks.push_back(Disk(BareFat32()));
  VirtualPlatform p(std::move(disks));
  const Handle h = p.Open(DiskPath(0));
  std::vector<LayoutEntry> layout;
  ASSERT_TRUE(p.GetDriveLayout(h, layout));
  ASSERT_EQ(layout.size(), 1u);
  EXPECT_EQ(layout[0].style, PartitionStyle::kRaw);
  EXPECT_EQ(layout[0].startingOffset, 0u);
  EXPECT_EQ(layout[0].length, 2048u * 512);
  p.Close(h);
}

}  // namespace
}  // namespace korvane::platform
