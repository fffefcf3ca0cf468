// exFAT directory entries: decoding one entry set (a file entry, its stream extension and its name
// entries) into a FoundItem, and checking whether a run of 16 entries follows the grammar of entry
// sets. Both are pure functions over bytes already read from the disk; they never read past the
// span they are given.
#pragma once

#include <cstdint>

#include "engine/core/byte_reader.h"
#include "engine/core/records.h"

namespace korvane {

inline constexpr std::size_t kExfatEntryBytes = 32;
// Where a stream extension, an allocation bitmap and an up-case table entry keep their first
// cluster (u32) and their data's length in bytes (u64).
inline constexpr std::size_t kExfatFirstClusterOffset = 0x14;
inline constexpr std::size_t kExfatDataLengthOffset = 0x18;
// The grammar check looks at one 512-byte sector's worth of entries.
inline constexpr std::size_t kExfatGrammarEntries = 16;

// Entry types. Bit 7 is the in-use bit: a deleted entry keeps its type with that bit cleared.
namespace exfat_entry {
inline constexpr std::uint8_t kInUse = 0x80;
inline constexpr std::uint8_t kEndOfDirectory = 0x00;
inline constexpr std::uint8_t kBitmap = 0x81;
inline constexpr std::uint8_t kUpcase = 0x82;
inline constexpr std::uint8_t kLabel = 0x83;
inline constexpr std::uint8_t kFile = 0x85;
inline constexpr std::uint8_t kVolumeGuid = 0xA0;
inline constexpr std::uint8_t kPadding = 0xA1;
inline constexpr std::uint8_t kStream = 0xC0;
inline constexpr std::uint8_t kName = 0xC1;
inline constexpr std::uint8_t kVendorExtension = 0xE0;
inline constexpr std::uint8_t kVendorAllocation = 0xE1;
}  // namespace exfat_entry

// Stream extension flags (GeneralSecondaryFlags), kept in FoundItem::attributes of files and folders.
namespace exfat_flag {
inline constexpr std::uint8_t kAllocationPossible = 0x01;
// The data is contiguous from the first cluster; the table holds no chain for it.
inline constexpr std::uint8_t kNoFatChain = 0x02;
}  // namespace exfat_flag

// The type with the in-use bit forced on, so live and deleted forms compare alike.
constexpr std::uint8_t ExfatLiveType(std::uint8_t type) { return type == 0 ? 0 : type | exfat_entry::kInUse; }

// Benign entries (type importance bit set) are those a reader may skip without understanding them:
// primary ones 0xA0-0xBF (volume GUID, padding, ...) with the secondary entries they count, secondary
// ones 0xE0-0xFF (vendor extension, vendor allocation, ...) inside a set. Both take a live type.
constexpr bool IsExfatBenignPrimary(std::uint8_t liveType) { return liveType >= 0xA0 && liveType <= 0xBF; }
constexpr bool IsExfatBenignSecondary(std::uint8_t liveType) { return liveType >= 0xE0; }

// Decodes the entry set that begins at the first entry of `entries` (which runs to the end of the
// folder's buffer) into `item`, whose name must be empty.
//
// Result: the number of 32-byte entries taken, or -1 at the end of the directory (type 0x00), for a
// critical entry of a type this program does not know, or when fewer than 32 bytes are left.
//
// When the entries taken describe nothing to list, the item's kind stays 0 and the caller steps over
// them: a benign primary entry (0xA0-0xBF, known or not) with the secondary entries it counts, a
// benign secondary entry (0xE0-0xFF) on its own, and stream or name entries that do not follow a
// file entry.
//
// A file or folder gets: attributes = the stream's flags (exfat_flag), kind 1 or 3, status = kind when
// deleted, the time stamp, start = first cluster, size = DataLength, validLength = ValidDataLength
// (at most the size) and the name, converted from UTF-16 to UTF-8 with units that are not valid
// UTF-16 replaced by U+FFFD. The name holds NameLength UTF-16 units at most.
std::int64_t DecodeExfatEntrySet(ByteSpan entries, FoundItem* item);

// Where a stream extension entry says its file's data lies: the first cluster, DataLength, and
// whether the clusters are contiguous (NoFatChain).
struct ExfatStreamData {
  std::uint64_t firstCluster = 0;
  std::uint64_t dataLength = 0;
  std::uint8_t flags = 0;  // exfat_flag
  bool Contiguous() const { return (flags & exfat_flag::kNoFatChain) != 0; }
};
// `entry` is one 32-byte stream extension entry (the caller has checked its type).
ExfatStreamData DecodeExfatStream(ByteSpan entry);

// True (1) when the 16 entries at the start of `entries` follow the grammar of entry sets, given the
// type of the entry that precedes them on the disk (0 when there is none or it is not known); 0 when
// they do not or when fewer than 16 entries are given.
std::uint8_t ValidateExfatEntrySet(ByteSpan entries, std::uint8_t precedingType);

}  // namespace korvane
