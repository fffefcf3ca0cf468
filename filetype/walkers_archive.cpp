// Length walkers of the archive formats: RAR (version 1.5 to 4 block format) and ZIP.
#include <array>
#include <cstdint>
#include <span>

#include "filetype/byte_view.h"
#include "filetype/checked_size.h"
#include "filetype/length_walkers.h"

namespace korvane::filetype {
namespace {

ByteView Window(std::span<const std::uint8_t> walk) { return ByteView::Limited(walk, kWalkerReadLimit); }

// --- RAR ------------------------------------------------------------------------------------------
constexpr std::array<std::uint8_t, 7> kRarMarker = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::uint64_t kRarBlockCrc = 0;       // u16
constexpr std::uint64_t kRarBlockType = 2;      // u8
constexpr std::uint64_t kRarBlockFlags = 3;     // u16
constexpr std::uint64_t kRarHeaderSize = 5;     // u16, the block header including these fields
constexpr std::uint64_t kRarAddedSize = 7;      // u32 data size behind the header (flag 0x8000)
constexpr std::uint64_t kRarHighPackSize = 0x20;  // u32 upper half of a large file's packed size
constexpr std::uint16_t kRarFlagAddedSize = 0x8000;
constexpr std::uint16_t kRarFlagLargeFile = 0x0100;
constexpr std::uint64_t kRarMinHeader = 7;
constexpr std::uint8_t kRarArchiveHeader = 0x73;
constexpr std::uint8_t kRarFileHeader = 0x74;
constexpr std::uint8_t kRarCommentHeader = 0x75;
constexpr std::uint8_t kRarAuthHeader = 0x76;
constexpr std::uint8_t kRarSubHeader = 0x77;
constexpr std::uint8_t kRarEndHeader = 0x7B;
constexpr std::uint16_t kRarEndCrc = 0x3DC4;
constexpr std::uint16_t kRarEndFlags = 0x4000;

// --- ZIP ------------------------------------------------------------------------------------------
constexpr std::array<std::uint8_t, 4> kZipLocalHeader = {'P', 'K', 0x03, 0x04};
constexpr std::array<std::uint8_t, 4> kZipCentralHeader = {'P', 'K', 0x01, 0x02};
constexpr std::array<std::uint8_t, 4> kZipEndRecord = {'P', 'K', 0x05, 0x06};
constexpr std::uint64_t kZipLocalFixed = 30;
constexpr std::uint64_t kZipLocalCompressedSize = 0x12;  // u32
constexpr std::uint64_t kZipLocalNameLength = 0x1A;      // u16
constexpr std::uint64_t kZipLocalExtraLength = 0x1C;     // u16
constexpr std::uint64_t kZipCentralFixed = 46;
constexpr std::uint64_t kZipCentralNameLength = 0x1C;    // u16
constexpr std::uint64_t kZipCentralExtraLength = 0x1E;   // u16
constexpr std::uint64_t kZipCentralCommentLength = 0x20; // u16
constexpr std::uint64_t kZipEndFixed = 22;
constexpr std::uint64_t kZipEndCommentLength = 0x14;     // u16

}  // namespace

WalkerResult RarBlockLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  std::uint64_t p = 0;
  if (view.U8(2) == std::uint8_t{'r'}) {
    if (!view.Equals(0, kRarMarker)) return kWalkerNotParsed;
    p = kRarMarker.size();  // the marker block is counted into the first block's length
  }
  const auto crc = view.U16Le(p + kRarBlockCrc);
  const auto type = view.U8(p + kRarBlockType);
  const auto flags = view.U16Le(p + kRarBlockFlags);
  const auto headerSize = view.U16Le(p + kRarHeaderSize);
  if (!crc || !type || !flags || !headerSize) return kWalkerNotParsed;

  switch (*type) {
    case kRarArchiveHeader:
    case kRarFileHeader:
    case kRarCommentHeader:
    case kRarAuthHeader:
    case kRarSubHeader: {
      // A block header holds at least the seven bytes read above; a smaller size would make the
      // walk stand still.
      if (*headerSize < kRarMinHeader) return kWalkerNotParsed;
      std::uint64_t length = p + *headerSize;
      if ((*flags & kRarFlagAddedSize) != 0) {
        const auto added = view.U32Le(p + kRarAddedSize);
        if (!added) return kWalkerNotParsed;
        length += *added;
      }
      if (*type == kRarFileHeader && (*flags & kRarFlagLargeFile) != 0) {
        const auto high = view.U32Le(p + kRarHighPackSize);
        if (!high) return kWalkerNotParsed;
        const auto large = CheckedAdd(length, std::uint64_t{*high} << 32);
        if (!large) return kWalkerNotParsed;
        length = *large;
      }
      return Continue(length);  // not parsed when the length reaches 2^63
    }
    case kRarEndHeader:
      if (*crc != kRarEndCrc || *flags != kRarEndFlags || *headerSize != kRarMinHeader) return kWalkerNotParsed;
      return Final(p + kRarMinHeader);
    default:
      // An unknown block ends the walk; after the marker the walk first steps over the marker.
      return p != 0 ? Continue(p) : kWalkerStop;
  }
}

WalkerResult ZipRecordLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  if (view.Equals(0, kZipLocalHeader)) {
    const auto compressed = view.U32Le(kZipLocalCompressedSize);
    const auto nameLength = view.U16Le(kZipLocalNameLength);
    const auto extraLength = view.U16Le(kZipLocalExtraLength);
    if (!compressed || !nameLength || !extraLength) return kWalkerNotParsed;
    return Continue(kZipLocalFixed + *nameLength + *extraLength + *compressed);
  }
  if (view.Equals(0, kZipCentralHeader)) {
    const auto nameLength = view.U16Le(kZipCentralNameLength);
    const auto extraLength = view.U16Le(kZipCentralExtraLength);
    const auto commentLength = view.U16Le(kZipCentralCommentLength);
    if (!nameLength || !extraLength || !commentLength) return kWalkerNotParsed;
    return Continue(kZipCentralFixed + *nameLength + *extraLength + *commentLength);
  }
  if (view.Equals(0, kZipEndRecord)) {
    const auto commentLength = view.U16Le(kZipEndCommentLength);
    if (!commentLength) return kWalkerNotParsed;
    return Final(kZipEndFixed + *commentLength);
  }
  return Final(0);
}

}  // namespace korvane::filetype
