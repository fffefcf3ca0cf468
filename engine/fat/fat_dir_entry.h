// FAT directory data: decoding one directory record (long-name entries and their short entry) into a
// FoundItem, and telling whether a cluster is the first cluster of a folder. Pure functions over the
// bytes the folder walker has already read; they never read past the span they are given.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/byte_reader.h"
#include "engine/core/records.h"

namespace korvane {

inline constexpr std::size_t kFatDirEntryBytes = 32;

// Short directory entry fields.
namespace fat_dir {
inline constexpr std::size_t kName = 0x00;        // 8 bytes, blank padded; byte 0: 0x00 end, 0xE5 deleted
inline constexpr std::size_t kExtension = 0x08;   // 3 bytes, blank padded
inline constexpr std::size_t kAttributes = 0x0B;
inline constexpr std::size_t kCaseFlags = 0x0C;   // bit 3: base name in lower case, bit 4: extension
inline constexpr std::size_t kCreateTenths = 0x0D;  // 10-millisecond units of the creation time, 0..199
inline constexpr std::size_t kCreateTime = 0x0E;
inline constexpr std::size_t kCreateDate = 0x10;
inline constexpr std::size_t kClusterHigh = 0x14;
inline constexpr std::size_t kWriteTime = 0x16;
inline constexpr std::size_t kWriteDate = 0x18;
inline constexpr std::size_t kClusterLow = 0x1A;
inline constexpr std::size_t kSize = 0x1C;
// Long-name entry fields.
inline constexpr std::size_t kLfnSequence = 0x00;
inline constexpr std::size_t kLfnChecksum = 0x0D;

inline constexpr std::uint8_t kEndMark = 0x00;
inline constexpr std::uint8_t kDeletedMark = 0xE5;
inline constexpr std::uint8_t kKanjiE5 = 0x05;  // a first name byte 0x05 stands for 0xE5
inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrLongName = 0x0F;
inline constexpr std::uint8_t kLfnLastFlag = 0x40;
// A long name holds at most 255 UTF-16 units, which take 20 long-name entries.
inline constexpr std::size_t kMaxLongNameUnits = 255;
inline constexpr std::size_t kMaxLongNameEntries = 20;
inline constexpr std::size_t kUnitsPerLfnEntry = 13;
}  // namespace fat_dir

// The decoded result of no record: the end of the directory.
inline constexpr std::int64_t kFatDirEnd = -1;

// Decodes the record that begins at the start of `entries` (the folder's remaining bytes; only whole
// 32-byte entries inside it are read) into `item`: attributes, kind, status (0xE5 short entries make
// the status the kind; otherwise the caller's status stays), write time, the later of the creation
// and write times as `written`, first cluster, size and name.
// Returns the number of 32-byte entries the record takes (long-name entries + 1), or kFatDirEnd when
// the record begins with a 0x00 byte (the end of the directory) or the data ends inside a long-name
// run. A long-name run that is malformed (over 255 units or 20 entries, checksums that disagree with
// each other or with a live short entry, live and deleted parts mixed) is consumed with its short
// entry, and the item takes the short name instead.
// Names are UTF-8: long names from UTF-16 (unpaired surrogates become U+FFFD), short names from code
// page 437, trailing blanks of the base name and of the extension dropped, the lower-case flags
// applied, and a deleted entry's first character shown as '#'.
std::int64_t DecodeFatDirEntry(ByteSpan entries, FoundItem* item);

// Classes of ClassifyFatDirCluster.
namespace fat_dir_class {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kFolderStart = 1;      // "." then "..": the parent has a cluster of its own
inline constexpr std::uint8_t kFolderInRoot = 2;     // the same, with ".." naming cluster 0 (the root)
inline constexpr std::uint8_t kRootLike = 4;         // cluster 2 whose data looks like directory entries
inline constexpr std::uint8_t kLooksLikeEntries = 8; // no "." entry, but looks like directory entries
}  // namespace fat_dir_class

// Says what `data` (at least the first sector of cluster `cluster`) holds. With `strict` set only the
// "."/".." classes are given. The plausibility test needs the volume's sector count and sectors per
// cluster (0 makes it fail).
std::uint8_t ClassifyFatDirCluster(ByteSpan data, std::uint64_t cluster, bool strict,
                                   std::uint64_t partitionSectors, std::uint64_t sectorsPerCluster);

// True when `data` (a cluster that does not begin with "." and "..") holds nothing but well-formed
// directory entries up to its end or to a 0x00 entry, at least one of them a short entry: the later
// cluster of a lost folder. Short entries must have upper-case short names without forbidden
// characters, attributes within 0x3F, a first cluster below `clusterLimit` and a valid time and date;
// long-name entries a zero type and cluster. File contents practically never pass all of it.
bool LooksLikeFatDirEntries(ByteSpan data, std::uint64_t clusterLimit);

// The first cluster a short entry records (high word x 65536 + low word).
inline std::uint64_t FatEntryCluster(ByteSpan entry) {
  return (static_cast<std::uint64_t>(Le16(entry, fat_dir::kClusterHigh)) << 16) | Le16(entry, fat_dir::kClusterLow);
}

// The checksum of an 11-byte short name, as long-name entries record it.
std::uint8_t FatShortNameChecksum(ByteSpan shortEntry);

// Text helpers, exposed for tests.
std::string Cp437ToUtf8(ByteSpan bytes);

}  // namespace korvane
