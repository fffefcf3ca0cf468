// Whether one sector is the boot sector of a FAT32, NTFS or exFAT volume on the disk it was read
// from. The lost-partition search and the deep scan of a lost region run these on sectors they read;
// a sector that passes yields the volume's sector count and its 80-byte BPB copy.
//
// Beyond recognising the kind, a test refuses every value that a reader of the volume would later
// divide by, shift by or multiply into an overflow. A volume must start on the device and the
// metadata it is read through (FAT32's first FAT, exFAT's FAT and root folder, NTFS's first MFT
// record) must lie on it; the rest may run past the device's end, as on an image of a failing or
// smaller disk, and is then read as far as the device goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "engine/core/boot_copy.h"
#include "engine/core/byte_reader.h"
#include "engine/core/records.h"

namespace korvane {

class CKorvaneApp;

// Each test answers 1 when `sector` passes, else 0. `bytesPerSector` is the sector size the caller
// works with; it must equal the device's, and `sector` must hold at least that many bytes. The entry's
// first sector is where the volume would start (normally the sector that was read). On 1 the entry's
// sector count is set from the boot sector and `bpb` is filled (FAT32 and NTFS: bytes 0x0B..0x5A,
// exFAT: bytes 0x40..0x8F); on 0 neither is touched. The entry's type byte is the caller's business.
int CheckFat32BootSector(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                         std::uint16_t bytesPerSector, ByteSpan sector);
int CheckNtfsBootSector(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                        std::uint16_t bytesPerSector, ByteSpan sector);
int CheckExfatBootSector(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                         std::uint16_t bytesPerSector, ByteSpan sector);

// The three tests in the order every caller runs them (FAT32, NTFS, exFAT), the entry's type byte set
// to 0x0B, 0x07 and 0xFD before each; stops at the first pass. 1 when one passed, and the type left in
// the entry is then the kind found.
int CheckBootSectorKinds(const DeviceRecord& device, PartitionEntry& entry, BpbCopy& bpb,
                         std::uint16_t bytesPerSector, ByteSpan sector);

// The volume a boot sector names.
struct BootSectorMatch {
  // type = the kind found, first sector = where the volume starts, sector count; in sectors of
  // `sectorBytes`.
  PartitionEntry entry;
  BpbCopy bpb{};
  bool backup = false;   // the sector is the copy the volume keeps of its boot sector
  // Which copy the BPB and the sector count were taken from (the main one unless only the backup is
  // sound, ChooseBootCopy).
  BootCopy bpbFrom = BootCopy::kMain;
  // The volume's own sector size: the device's, or a larger one its boot sector names (1024, 2048 or
  // 4096) on a device read in smaller sectors.
  std::uint32_t sectorBytes = 0;
};

// Tests the sector read at `sectorNumber` with the three tests in the callers' order and, for the kind
// that passes, tells the volume's own first sector from the backup copy that every kind keeps at a
// fixed distance from it (FAT32: the sector its BPB names, normally 6; exFAT: 12; NTFS: just past its
// counted sectors, at its partition's last sector). Both copies record where the volume starts
// (hidden sectors; exFAT's partition offset), but a volume made in a file and copied in records 0;
// then the volume's own layout decides: where its FAT begins (FAT32, exFAT) or its MFT (NTFS), read
// through `read`. A backup yields the volume that starts `distance` sectors earlier. The BPB comes
// from the copy the volume is read by (ChooseBootCopy: the backup where only it is sound). A boot
// sector that names larger sectors than the device's (up to 4096 bytes) and starts one of them is
// tested in that size, as a volume of such sectors. Nothing when no kind passes or its volume does
// not fit the device as the tests above require.
std::optional<BootSectorMatch> MatchBootSector(const DeviceRecord& device, std::uint64_t sectorNumber, ByteSpan sector,
                                               const SectorReader& read);

// Where a volume's own structures end on the device, counted from its first sector: its sector count,
// plus the backup boot sector that NTFS keeps just past it. 0 for an unknown kind.
std::uint64_t VolumeFullExtent(std::uint8_t kind, std::uint64_t sectorCount);

}  // namespace korvane
