// Whether one sector is the boot sector of a FAT32, NTFS or exFAT volume that fits the disk it was read
// from. The lost-partition search and the deep scan of a lost region run these on sectors they read;
// a sector that passes yields the volume's sector count and its 80-byte BPB copy.
//
// Beyond recognising the kind, a test refuses every value that a reader of the volume would later
// divide by, shift by or multiply into an overflow, and every volume that would reach past the end of
// the device, so that the geometry a reader derives from a passing sector is safe to compute with.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/core/byte_reader.h"
#include "engine/core/records.h"

namespace korvane {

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

// NTFS keeps a copy of its boot sector in the sector just past its counted sectors, and both copies
// record where the volume starts (hidden sectors). When the NTFS-looking sector read at `sectorNumber`
// says that the volume starts exactly its total sectors earlier, it is that copy: the answer is the
// volume's first sector. Nothing for a primary boot sector or anything else.
std::optional<std::uint64_t> NtfsBackupOrigin(ByteSpan sector, std::uint64_t sectorNumber);

// Where a volume's own structures end on the device, counted from its first sector: its sector count,
// plus the backup boot sector that NTFS keeps just past it. 0 for an unknown kind.
std::uint64_t VolumeFullExtent(std::uint8_t kind, std::uint64_t sectorCount);

}  // namespace korvane
