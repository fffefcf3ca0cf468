// The Linux platform factory: which /sys/block names are listed (on a made-up sysfs tree), the
// sector size and CHS shape read from images, and whole images built in a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/device_paths.h"
#include "platform/disk_image_probe.h"
#include "platform/linux_platform.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/platform/disk_builder.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using test::disk::Blank;
using test::disk::Bytes;
using test::disk::Place;
using test::disk::SetEntry;

// Tests check path().empty() first, because m_path stays empty when mkdtemp fails; the destructor
// removes the whole tree with an error_code so a failed cleanup does not throw.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the XXXXXX inside the buffer itself, which is why it gets the string's
    // writable data and the edited string becomes the path.
    std::string pattern = (fs::temp_directory_path() / "korvane-platform-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  [[nodiscard]] const fs::path& path() const { return m_path; }

  // Parent folders are created first, so names such as "block/sdb/removable" build a sysfs-like
  // tree; the write's success is not checked.
  fs::path Write(const std::string& name, const Bytes& bytes) const {
    const fs::path p = m_path / name;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  fs::path WriteText(const std::string& name, const std::string& text) const {
    return Write(name, Bytes(text.begin(), text.end()));
  }

 private:
  fs::path m_path;
};

Bytes Fat32Boot(std::uint16_t bytesPerSector, std::uint16_t heads = 255, std::uint16_t spt = 63) {
  test::FatParams p;
  p.bytesPerSector = bytesPerSector;
  p.totalSectors32 = 2048;
  p.sectorsPerFat = 16;
  p.heads = heads;
  p.sectorsPerTrack = spt;
  return test::MakeFat32BootSector(p);
}

Bytes NtfsBoot(std::uint16_t bytesPerSector, std::uint16_t heads = 255, std::uint16_t spt = 63) {
  test::NtfsParams p;
  p.bytesPerSector = bytesPerSector;
  p.totalSectors = 2047;
  p.heads = heads;
  p.sectorsPerTrack = spt;
  return test::MakeNtfsBootSector(p);
}

// `shift` is the log2 of bytes per sector: 9 gives 512 and 12 gives 4096.
Bytes ExfatBoot(std::uint8_t shift) {
  test::ExfatParams p;
  p.bytesPerSectorShift = shift;
  p.volumeLength = 256;
  p.clusterCount = 10;
  return test::MakeExfatBootSector(p);
}

// The boot sector sits at byte 0 of a zeroed 1 MiB image with no partition table, so the image is
// one bare volume.
Bytes BareImage(const Bytes& boot, std::size_t bytes = 1 << 20) {
  Bytes d(bytes, 0);
  Place(d, 0, boot);
  return d;
}

// An MBR with one partition at `firstLba` (in sectors of `sectorSize`) holding `boot`.
Bytes MbrImage(std::uint32_t sectorSize, std::uint32_t firstLba, const Bytes& boot, std::size_t bytes = 4 << 20) {
  // SetEntry runs with its default 512-byte size, so the table is always at byte 0 whatever
  // `sectorSize` is; the count covers the rest of the image, so 4 MiB at 512 with firstLba 2048
  // gives 8192 - 2048 = 6144 sectors, and 4096 with firstLba 256 puts the boot sector at 1 MiB
  // with 768 sectors.
  Bytes d(bytes, 0);
  SetEntry(d, 0, 0, 0x80, 0x0C, firstLba, static_cast<std::uint32_t>(bytes / sectorSize - firstLba));
  Place(d, static_cast<std::uint64_t>(firstLba) * sectorSize, boot);
  return d;
}

TEST(LinuxPlatform, DetectImageSectorSize) {
  struct Case {
    const char* name;
    Bytes image;
    std::uint32_t expected;
  };
  // The signature at byte 4096 is LBA 1 only under 4096-byte sectors; gptBoth also has it at byte
  // 512, and the case expects 512 to win.
  Bytes gpt4k(1 << 20, 0);
  std::memcpy(gpt4k.data() + 4096, "EFI PART", 8);
  Bytes gptBoth = gpt4k;
  std::memcpy(gptBoth.data() + 512, "EFI PART", 8);
  // The entry's LBA 256 is taken both ways: a 4096-byte FAT32 sector at 256 x 4096 = 1 MiB and a
  // 512-byte one at 256 x 512 = 128 KiB; the case expects 512.
  Bytes mbrBothPlaces = MbrImage(4096, 256, Fat32Boot(4096));
  Place(mbrBothPlaces, 256 * 512, Fat32Boot(512));
  Bytes farOff(1 << 20, 0);
  // A first LBA of 0xFFFFFF00 lies past a 1 MiB image under either size, so the case expects the
  // 512 fallback.
  SetEntry(farOff, 0, 0, 0, 0x07, 0xFFFFFF00u, 0xFF);
  // The primary header gone: the backup in the last sector tells the size.
  Bytes backup4k(1 << 20, 0);
  // backup4k has the signature at the start of the last 4096-byte sector; backup512's signature
  // lies 3584 bytes into that same sector, at the start of the last 512-byte one, and expects 512.
  std::memcpy(backup4k.data() + backup4k.size() - 4096, "EFI PART", 8);
  Bytes backup512(1 << 20, 0);
  std::memcpy(backup512.data() + backup512.size() - 512, "EFI PART", 8);

  const Case cases[] = {
      {"blank", Bytes(1 << 16, 0), 512},
      {"tiny", Bytes(100, 0), 512},
      {"GPT header at 4096 only", gpt4k, 4096},
      {"GPT header at 512 as well", gptBoth, 512},
      {"bare FAT32, 4096-byte sectors", BareImage(Fat32Boot(4096)), 4096},
      {"bare FAT32, 512-byte sectors", BareImage(Fat32Boot(512)), 512},
      {"bare NTFS, 4096-byte sectors", BareImage(NtfsBoot(4096)), 4096},
      {"bare exFAT, shift 12", BareImage(ExfatBoot(12)), 4096},
      {"bare exFAT, shift 9", BareImage(ExfatBoot(9)), 512},
      {"MBR, volume found at LBA x 4096 saying 4096", MbrImage(4096, 256, Fat32Boot(4096)), 4096},
      {"MBR, volume at LBA x 512", MbrImage(512, 2048, Fat32Boot(512)), 512},
      {"MBR, a volume at both places", mbrBothPlaces, 512},
      {"MBR, volume at LBA x 4096 saying 512", MbrImage(4096, 256, Fat32Boot(512)), 512},
      {"MBR, first LBA far off the image", farOff, 512},
      {"backup GPT header in the last 4096-byte sector only", backup4k, 4096},
      {"backup GPT header in the last 512-byte sector", backup512, 512},
  };
  for (const Case& c : cases) {
    MemoryByteSource source(c.image);
    EXPECT_EQ(DetectImageSectorSize(source), c.expected) << c.name;
  }
}

TEST(LinuxPlatform, DetectChsShape) {
  struct Case {
    const char* name;
    Bytes image;
    std::uint32_t sectorSize;
    std::uint32_t heads, spt;
  };
  // A shape is kept only when the test values check out: 255 heads and 63 sectors per track pass,
  // while heads 0 or 256, 64 sectors per track, exFAT and a blank image all give 0 and 0;
  // partitioned cases read the boot sector at firstLba x sectorSize.
  const Case cases[] = {
      {"bare FAT32 16/32", BareImage(Fat32Boot(512, 16, 32)), 512, 16, 32},
      {"bare NTFS 240/63", BareImage(NtfsBoot(512, 240, 63)), 512, 240, 63},
      {"partitioned FAT32 64/32", MbrImage(512, 2048, Fat32Boot(512, 64, 32)), 512, 64, 32},
      {"partitioned, 4096-byte sectors", MbrImage(4096, 256, Fat32Boot(4096, 128, 32)), 4096, 128, 32},
      {"heads 0", BareImage(Fat32Boot(512, 0, 63)), 512, 0, 0},
      {"heads 256", BareImage(Fat32Boot(512, 256, 63)), 512, 0, 0},
      {"sectors per track 64", BareImage(Fat32Boot(512, 255, 64)), 512, 0, 0},
      {"exFAT has no CHS", BareImage(ExfatBoot(9)), 512, 0, 0},
      {"blank", Bytes(1 << 16, 0), 512, 0, 0},
  };
  for (const Case& c : cases) {
    MemoryByteSource source(c.image);
    const ChsShape shape = DetectChsShape(source, c.sectorSize);
    EXPECT_EQ(shape.heads, c.heads) << c.name;
    EXPECT_EQ(shape.sectorsPerTrack, c.spt) << c.name;
  }
}

TEST(LinuxPlatform, ClassifyBlockDeviceName) {
  struct Case {
    const char* name;
    BlockDeviceFamily family;
  };
  // Whole-disk names are listed, while partitions, NVMe controller paths and the bare controller,
  // MMC boot and RPMB areas, device-mapper, RAM, zram and md devices, prefixes with no index,
  // upper case and the empty name are not.
  const Case cases[] = {
      {"sda", BlockDeviceFamily::kDisk},       {"sdaa", BlockDeviceFamily::kDisk},
      {"hdb", BlockDeviceFamily::kDisk},       {"vda", BlockDeviceFamily::kDisk},
      {"xvdc", BlockDeviceFamily::kDisk},      {"nvme0n1", BlockDeviceFamily::kDisk},
      {"nvme12n3", BlockDeviceFamily::kDisk},  {"mmcblk0", BlockDeviceFamily::kDisk},
      {"loop7", BlockDeviceFamily::kLoop},     {"sr0", BlockDeviceFamily::kOptical},
      {"sda1", BlockDeviceFamily::kNotListed}, {"nvme0n1p1", BlockDeviceFamily::kNotListed},
      {"nvme0c0n1", BlockDeviceFamily::kNotListed}, {"nvme0", BlockDeviceFamily::kNotListed},
      {"mmcblk0p1", BlockDeviceFamily::kNotListed}, {"mmcblk0boot0", BlockDeviceFamily::kNotListed},
      {"mmcblk0rpmb", BlockDeviceFamily::kNotListed}, {"dm-0", BlockDeviceFamily::kNotListed},
      {"ram0", BlockDeviceFamily::kNotListed}, {"zram0", BlockDeviceFamily::kNotListed},
      {"md0", BlockDeviceFamily::kNotListed},  {"sd", BlockDeviceFamily::kNotListed},
      {"loop", BlockDeviceFamily::kNotListed}, {"sr", BlockDeviceFamily::kNotListed},
      {"sdA", BlockDeviceFamily::kNotListed},  {"", BlockDeviceFamily::kNotListed},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyBlockDeviceName(c.name), c.family) << c.name;
}

TEST(LinuxPlatform, FindBlockDevicesOnAMadeUpSysfs) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  // Each device is a folder under block/ holding a `removable` file whose text is "1" or "0".
  const auto dev = [&](const std::string& name, const std::string& removable) {
    tmp.WriteText("block/" + name + "/removable", removable + "\n");
  };
  dev("sdb", "1");
  dev("sda", "0");
  dev("sdaa", "0");
  dev("nvme0n1", "0");
  dev("nvme0c0n1", "0");
  dev("loop10", "0");
  tmp.WriteText("block/loop10/loop/backing_file", "/images/a.img\n");
  dev("loop2", "0");
  tmp.WriteText("block/loop2/loop/backing_file", "/images/b.img\n");
  // loop2 and loop10 have backing files and are listed; loop3 has none and is not, like the other
  // unlisted names here.
  dev("loop3", "0");  // no backing file: nothing behind it
  dev("sr0", "1");
  dev("dm-0", "0");
  dev("mmcblk0", "1");
  dev("mmcblk0boot0", "0");

  const auto found = FindBlockDevices((tmp.path() / "block").string(), "/devx");
  std::vector<std::string> names;
  for (const auto& c : found) names.push_back(c.name);
  // The expected order groups NVMe, then sd, then mmcblk, loop and optical, with sda, sdb before
  // sdaa and loop2 before loop10.
  EXPECT_EQ(names, (std::vector<std::string>{"nvme0n1", "sda", "sdb", "sdaa", "mmcblk0", "loop2", "loop10", "sr0"}));
  for (const auto& c : found) {
    EXPECT_EQ(c.devicePath, "/devx/" + c.name);
    // sr0 is a CD-ROM though its removable flag is 1; the other devices with "1" are removable and
    // the rest fixed.
    const DriveType expected = c.name == "sr0"                           ? kDriveCdrom
                               : (c.name == "sdb" || c.name == "mmcblk0") ? kDriveRemovable
                                                                          : kDriveFixed;
    EXPECT_EQ(c.driveType, expected) << c.name;
  }
  // A sysfs folder that does not exist gives an empty list rather than a failure.
  EXPECT_TRUE(FindBlockDevices((tmp.path() / "missing").string()).empty());
}

TEST(LinuxPlatform, BlockDevicesKnowTheirPartitionNodesAndLoopFiles) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  tmp.WriteText("block/sdb/removable", "1\n");
  // A partition is a subfolder holding a `partition` file; its start counts 512-byte units, so
  // 2048 becomes byte 2048 x 512 = 1 MiB.
  tmp.WriteText("block/sdb/sdb1/partition", "1\n");
  tmp.WriteText("block/sdb/sdb1/start", "2048\n");
  tmp.WriteText("block/sdb/sdb1/size", "131072\n");
  tmp.WriteText("block/loop2/removable", "0\n");
  tmp.WriteText("block/loop2/loop/backing_file", "/images/card.img\n");

  const auto found = FindBlockDevices((tmp.path() / "block").string(), "/devx");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "sdb");
  EXPECT_EQ(found[0].identity.path, "/devx/sdb");
  EXPECT_FALSE(found[0].identity.image);
  ASSERT_EQ(found[0].identity.partitions.size(), 1u);
  EXPECT_EQ(found[0].identity.partitions[0].devicePath, "/devx/sdb1");
  EXPECT_EQ(found[0].identity.partitions[0].firstByte, 2048u * 512);
  EXPECT_EQ(found[1].identity.backingFile, "/images/card.img");
  // For a loop device the brief text is the device path with the backing file's base name in
  // parentheses.
  EXPECT_EQ(DescribeLocation(found[1].identity, 512, 0, 1 << 20, 0).brief, "/devx/loop2 (card.img)");
}

TEST(LinuxPlatform, ImagesBecomeDisksInArgumentOrder) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const fs::path mbr = tmp.Write("mbr.img", MbrImage(512, 2048, Fat32Boot(512, 16, 32)));
  const fs::path exfat = tmp.Write("exfat4k.img", BareImage(ExfatBoot(12)));
  Bytes gpt(4 << 20, 0);
  test::disk::GptLayout desc;
  desc.sectorSize = 4096;
  desc.parts = {test::disk::GptPart{256, 511, 0}};
  test::disk::WriteGpt(gpt, desc);
  const fs::path gpt4k = tmp.Write("gpt4k.img", gpt);
  const fs::path odd = tmp.Write("odd.img", Bytes(3 * 512 + 7, 0));

  std::vector<std::string> problems;
  // The missing file and the folder each give one problem, in argument order, and are left out;
  // the other four become disks 0 to 3 in the order given.
  auto p = CreateLinuxVirtualPlatform(
      {mbr.string(), (tmp.path() / "missing.img").string(), exfat.string(), tmp.path().string(), gpt4k.string(),
       odd.string()},
      false, &problems);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("missing.img"), std::string::npos);
  EXPECT_NE(problems[1].find(tmp.path().string()), std::string::npos);

  ASSERT_EQ(p->DiskListSize(), 4u);
  EXPECT_EQ(p->DiskCount(), 4u);
  EXPECT_EQ(p->DiskName(0), mbr.string());
  // Images are known by their whole path, as files.
  EXPECT_EQ(p->DiskAt(0).identity.path, mbr.string());
  EXPECT_TRUE(p->DiskAt(0).identity.image);
  EXPECT_EQ(p->DiskName(2), gpt4k.string());
  EXPECT_EQ(p->DiskAt(0).sectorSize, 512u);
  // The exFAT image's shift 12 and the 4096-byte GPT give 4096; the odd 3 x 512 + 7 byte image
  // falls back to 512.
  EXPECT_EQ(p->DiskAt(1).sectorSize, 4096u);
  EXPECT_EQ(p->DiskAt(2).sectorSize, 4096u);
  EXPECT_EQ(p->DiskAt(3).sectorSize, 512u);

  // C: the FAT32 partition, D: the bare exFAT image, E: the GPT volume; the odd blank image is a
  // bare volume of its whole sectors (F:).
  ASSERT_EQ(p->Letters().size(), 4u);
  EXPECT_EQ(p->Letters()[0].offset, 2048u * 512);
  EXPECT_EQ(p->Letters()[1].partitionNumber, 0u);
  EXPECT_EQ(p->Letters()[2].offset, 256u * 4096);
  EXPECT_EQ(p->Letters()[2].length, 256u * 4096);
  EXPECT_EQ(p->Letters()[3].length, 3u * 512);

  const Handle c = p->Open(VolumePath('C'));
  ASSERT_NE(c, kInvalidHandle);
  std::vector<std::uint8_t> boot(512);
  // Offset 0 on volume C: returns the boot sector written at the partition start, so volume reads
  // are relative to the volume.
  ASSERT_TRUE(p->ReadAt(c, 0, boot));
  EXPECT_EQ(boot, Fat32Boot(512, 16, 32));
  MediaTypes media;
  // The volume's geometry carries the 16 heads and 32 sectors per track from the FAT32 boot
  // sector.
  ASSERT_TRUE(p->GetMediaTypes(c, media));
  EXPECT_EQ(media.geometry.tracksPerCylinder, 16u);
  EXPECT_EQ(media.geometry.sectorsPerTrack, 32u);
  p->Close(c);

  // Where a range lies, through a disk handle and through a volume handle of a bare image.
  const Handle disk0 = p->Open(DiskPath(0));
  // The brief text names the image's base name and the partition number, the full text uses the
  // whole path, and a range starting past the 4 MiB image gives empty text.
  EXPECT_EQ(p->DescribeLocation(disk0, 2048u * 512, 1 << 20, 1).brief, "mbr.img, partition 1");
  EXPECT_EQ(p->DescribeLocation(disk0, 0, 4 << 20, 0).full, mbr.string() + ", whole image");
  EXPECT_TRUE(p->DescribeLocation(disk0, 5 << 20, 1, 1).brief.empty());  // past the disk's end
  p->Close(disk0);

  const Handle d = p->Open(VolumePath('D'));
  EXPECT_EQ(p->DescribeLocation(d, 0, 1 << 20, 0).brief, "exfat4k.img");
  ASSERT_TRUE(p->GetMediaTypes(d, media));
  EXPECT_EQ(media.geometry.bytesPerSector, 4096u);
  // The exFAT boot sector yields no CHS shape, yet the volume's geometry still reports 255 heads
  // and 63 sectors per track.
  EXPECT_EQ(media.geometry.tracksPerCylinder, 255u);
  EXPECT_EQ(media.geometry.sectorsPerTrack, 63u);
  p->Close(d);
  // Every Open above is matched by a Close, so the handle count is back to zero.
  EXPECT_EQ(p->OpenHandleCount(), 0u);
}

// A file name is bytes that need not be UTF-8: the image is opened by its bytes as given, its row
// names it with the bytes escaped, and a text about a missing one does the same.
TEST(LinuxPlatform, ImagesNamedWithBytesThatAreNotUtf8) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  // The 0xFF and 0xFE bytes make the file name invalid UTF-8.
  const std::string name = "card\xFF\xFE.img";
  const fs::path image = tmp.Write(name, MbrImage(512, 2048, Fat32Boot(512, 16, 32)));
  const std::string missing = (tmp.path() / "gone\xFF\xFE.img").string();
  std::vector<std::string> problems;
  auto p = CreateLinuxVirtualPlatform({image.string(), missing}, false, &problems);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->DiskListSize(), 1u);
  EXPECT_EQ(p->DiskName(0), image.string());
  const Handle disk = p->Open(DiskPath(0));
  ASSERT_NE(disk, kInvalidHandle);
  // In the description the two bytes appear escaped as the text \xFF\xFE, while DiskName keeps the
  // raw path.
  EXPECT_EQ(p->DescribeLocation(disk, 2048u * 512, 1 << 20, 1).brief, "card\\xFF\\xFE.img, partition 1");
  p->Close(disk);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("gone\\xFF\\xFE.img: No such file or directory"), std::string::npos) << problems[0];
  // The problem text carries only the escaped form; no raw 0xFF byte appears in it.
  EXPECT_EQ(problems[0].find('\xFF'), std::string::npos);
}

TEST(LinuxPlatform, ReadBlockDeviceIdentityFromAMadeUpSysfs) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const auto partition = [&](const std::string& disk, const std::string& part, const std::string& start,
                             const std::string& size) {
    tmp.WriteText(disk + "/" + part + "/partition", "1\n");
    tmp.WriteText(disk + "/" + part + "/start", start + "\n");
    tmp.WriteText(disk + "/" + part + "/size", size + "\n");
  };
  const auto dir = [&](const std::string& disk) { return (tmp.path() / disk).string(); };
  partition("sdb", "sdb2", "133120", "16384");
  partition("sdb", "sdb1", "2048", "131072");
  // The queue folder has no `partition` file, so it is not taken as a partition.
  tmp.WriteText("sdb/queue/logical_block_size", "512\n");  // folders that are no partitions are passed over
  tmp.WriteText("sdb/removable", "1\n");
  partition("sdb", "sdb3", "12x", "100");                    // not a number: left out
  // 36028797018963968 is 2^55, and times 512 it is 2^64, one past what 64 bits hold.
  partition("sdb", "sdb4", "36028797018963968", "1");        // start past 64 bits in bytes: left out
  partition("sdb", "sdb5", "99999999999999999999999", "1");  // more digits than 64 bits: left out
  partition("nvme0n1", "nvme0n1p2", "4096", "8192");
  tmp.WriteText("loop0/loop/backing_file", "/images/card.img\n");
  partition("loop0", "loop0p1", "2048", "8192");

  const DeviceIdentity sdb = ReadBlockDeviceIdentity(dir("sdb"), "/dev", "/dev/sdb");
  EXPECT_EQ(sdb.path, "/dev/sdb");
  EXPECT_FALSE(sdb.image);
  EXPECT_TRUE(sdb.backingFile.empty());
  // Only sdb1 and sdb2 survive, and they come back as sdb1 then sdb2 though sdb2 was written
  // first.
  ASSERT_EQ(sdb.partitions.size(), 2u);
  EXPECT_EQ(sdb.partitions[0].devicePath, "/dev/sdb1");
  EXPECT_EQ(sdb.partitions[0].firstByte, 2048u * 512);
  EXPECT_EQ(sdb.partitions[0].length, 131072u * 512);
  EXPECT_EQ(sdb.partitions[1].devicePath, "/dev/sdb2");
  EXPECT_EQ(DescribeLocation(sdb, 512, 133120ull * 512, 8 * (1ull << 20), 2).brief, "/dev/sdb2");

  // A disk of 4096-byte sectors: sysfs still counts 512-byte units.
  const DeviceIdentity nvme = ReadBlockDeviceIdentity(dir("nvme0n1"), "/dev", "/dev/nvme0n1");
  // sysfs gives the start as 4096 units of 512 bytes, which is 2 MiB or sector 512 of this
  // 4096-byte disk, so that offset names nvme0n1p2.
  EXPECT_EQ(DescribeLocation(nvme, 4096, 512 * 4096, 4 * (1ull << 20), 2).brief, "/dev/nvme0n1p2");

  const DeviceIdentity loop = ReadBlockDeviceIdentity(dir("loop0"), "/dev", "/dev/loop0");
  EXPECT_EQ(loop.backingFile, "/images/card.img");
  // The loop partition starts at 2048 x 512 = 1 MiB, and its brief text adds the backing file's
  // name as the whole-device text does.
  EXPECT_EQ(DescribeLocation(loop, 512, (1ull << 20), 4 * (1ull << 20), 1).brief, "/dev/loop0p1 (card.img)");
  EXPECT_EQ(DescribeLocation(loop, 512, 0, 8 * (1ull << 20), 0).brief, "/dev/loop0 (card.img)");

  // A device folder that does not exist still gives an identity with the given path, just no
  // partitions.
  const DeviceIdentity missing = ReadBlockDeviceIdentity(dir("sdz"), "/dev", "/dev/sdz");
  EXPECT_EQ(missing.path, "/dev/sdz");
  EXPECT_TRUE(missing.partitions.empty());
}

}  // namespace
}  // namespace korvane::platform
