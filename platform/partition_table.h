// Our own reader of partition tables: MBR with its chain of extended boot records, and GPT behind a
// protective MBR. It works through a read callback, so it runs the same over a device, an image and
// a buffer in a test. Everything it reads is treated as hostile: every walk is capped, every entry
// is checked against the disk's size, and arithmetic on sector numbers is done in 64 bits with
// overflow checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace korvane::platform {

// Fills `out` from an absolute byte offset of the disk; false unless every byte was read.
using DiskReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

enum class TableKind {
  kUnreadable,  // sector 0 could not be read (or the sector size is not usable)
  kNone,        // no partition table: the disk is a bare volume (or blank)
  kMbr,
  kGpt,
};

struct PartitionTable {
  TableKind kind = TableKind::kUnreadable;
  // The volumes in table order: primary MBR entries numbered 1-4 by their slot, logical volumes
  // from 5 in chain order; GPT entries numbered by their index in the array plus one. Extended
  // containers are not volumes and are not listed. Offsets and lengths in bytes.
  std::vector<LayoutEntry> entries;
  // Entries that were present but could not be used (starting at sector 0, at or past the end of
  // the disk, inconsistent). An entry that only runs past the end is kept, cut at the end.
  std::uint32_t droppedEntries = 0;
  // The chain of extended boot records stopped early: a loop, a link off the disk, an unreadable
  // record or the cap on its length.
  bool extendedChainCut = false;
  // GPT: the primary header or its entry array failed its checks and the backup at the last
  // sector was used instead.
  bool usedBackupGpt = false;
  // A protective MBR, but neither GPT header could be trusted.
  bool gptUnreadable = false;
  // GPT: sector 0 held no protective MBR (no table at all, or four empty entries) and the GPT was
  // found behind it all the same.
  bool protectiveMbrMissing = false;
};

// At most this many volumes are listed for one disk (the engine's layout walk allows no more).
inline constexpr std::size_t kMaxLayoutEntries = 128;
// At most this many extended boot records are visited, with or without a volume in them.
inline constexpr std::size_t kMaxExtendedRecords = 256;
// A GPT entry array larger than this is not believed (128 entries of 128 bytes is the usual 16 KiB).
inline constexpr std::uint64_t kMaxGptArrayBytes = 1u << 20;
// Largest GPT entry size accepted; sizes are 128 times a power of two.
inline constexpr std::uint32_t kMaxGptEntrySize = 4096;

// Reads the partition table of a disk of `diskBytes` bytes with `sectorSize`-byte sectors (a power
// of two from 512 to 65536). Never fails as such: what could not be read shows in `kind`.
[[nodiscard]] PartitionTable ReadPartitionTable(const DiskReader& read, std::uint64_t diskBytes,
                                                std::uint32_t sectorSize);

// One sentence for the user when a disk's volumes come from a copy of its table other than the one
// at its start (the GPT's backup at the disk's end, or a GPT behind a missing protective MBR), naming
// the disk as `diskName`; empty when the table was read as it stands.
[[nodiscard]] std::string DescribeTableRepair(const PartitionTable& table, std::string_view diskName);

// True for the MBR type bytes of an extended container (CHS, LBA and the Linux variant).
[[nodiscard]] bool IsExtendedPartitionType(std::uint8_t type);

}  // namespace korvane::platform
