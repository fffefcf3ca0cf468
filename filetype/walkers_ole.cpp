// Length walkers of OLE compound documents (Word, Excel, PowerPoint). The length is an estimate from
// the 512-byte header and the first sector after it: the directory or the mini-FAT of such files
// sits a fixed number of sectors before the end in the layouts these programs write.
#include <array>
#include <cstdint>
#include <span>

#include "filetype/byte_view.h"
#include "filetype/length_walkers.h"

namespace korvane::filetype {
namespace {

constexpr std::array<std::uint8_t, 8> kOleSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint64_t kFirstDirectorySector = 0x30;  // u32
constexpr std::uint64_t kFirstMiniFatSector = 0x3C;    // u32
constexpr std::uint64_t kFirstDifatEntry = 0x4C;       // u32
constexpr std::uint64_t kSecondDifatEntry = 0x50;      // u32
constexpr std::uint64_t kSubtypeMarker = 0x200;        // start of the first sector after the header
constexpr std::uint64_t kSubtypeDetail = 0x204;
constexpr std::uint64_t kSectorSize = 512;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;

enum class OleKind { kDoc, kXls, kPpt };

struct OleVariant {
  std::uint64_t directoryExtra;  // sectors after the first directory sector (single FAT sector)
  std::uint64_t miniFatExtra;    // sectors after the first mini-FAT sector (otherwise)
  std::uint64_t maxLength;
  WalkerResult withoutMarker;    // what a compound file of another kind gives
};

constexpr OleVariant VariantOf(OleKind kind) {
  switch (kind) {
    case OleKind::kDoc: return {5, 0x14, 0xF0000000, 0};
    case OleKind::kXls: return {1, 3, 0x40000000, kWalkerNotParsed};
    case OleKind::kPpt: return {3, 6, 0xF0000000, 0};
  }
  return {0, 0, 0, kWalkerNotParsed};
}

bool HasMarker(const ByteView& view, OleKind kind) {
  const auto marker = view.U32Le(kSubtypeMarker);
  if (!marker) return false;
  switch (kind) {
    case OleKind::kDoc:
      return *marker == 0x00C1A5EC;
    case OleKind::kPpt:
      return *marker == 0xF01E6E00 || *marker == 0x03E8000F || *marker == 0xF01D46A0;
    case OleKind::kXls: {
      const auto detail = view.U32Le(kSubtypeDetail);
      if (!detail) return false;
      if (*marker == 0x00100809) return *detail == 0x00050600;  // BIFF8 workbook BOF
      if (*marker != 0xFFFFFFFD) return false;
      if (*detail == 0x00000020) return true;
      const std::uint8_t low = *detail & 0xFF;
      const std::uint8_t next = (*detail >> 8) & 0xFF;
      const bool knownLow = low == 0x10 || low == 0x1F || low == 0x22 || low == 0x23 || low == 0x28 || low == 0x29;
      return knownLow && (next == 0x00 || next == 0x02);
    }
  }
  return false;
}

WalkerResult OleLength(std::span<const std::uint8_t> walk, OleKind kind) {
  const ByteView view = ByteView::Limited(walk, kWalkerReadLimit);
  const OleVariant variant = VariantOf(kind);
  if (!view.Equals(0, kOleSignature)) return kWalkerNotParsed;
  if (!HasMarker(view, kind)) return variant.withoutMarker;

  const auto secondDifat = view.U32Le(kSecondDifatEntry);
  if (!secondDifat) return kWalkerNotParsed;
  std::uint64_t sectors = 0;
  if (*secondDifat == kFreeSector) {
    const auto directory = view.U32Le(kFirstDirectorySector);
    const auto firstDifat = view.U32Le(kFirstDifatEntry);
    if (!directory || !firstDifat) return kWalkerNotParsed;
    // Compared in 64 bits: a first FAT sector of 0xFFFFFFFF does not make directory sector 0 fit.
    if (std::uint64_t{*directory} != std::uint64_t{*firstDifat} + 1) return kWalkerNotParsed;
    sectors = std::uint64_t{*directory} + variant.directoryExtra;
  } else {
    const auto miniFat = view.U32Le(kFirstMiniFatSector);
    if (!miniFat) return kWalkerNotParsed;
    const std::uint64_t m = (*miniFat == kFreeSector || *miniFat == kEndOfChain) ? 0 : *miniFat;
    sectors = m + variant.miniFatExtra;
  }
  const std::uint64_t length = sectors * kSectorSize;  // below 2^33 sectors: cannot wrap
  if (length > variant.maxLength) return 0;
  return Final(length);
}

}  // namespace

WalkerResult OleDocLength(std::span<const std::uint8_t> walk) { return OleLength(walk, OleKind::kDoc); }
WalkerResult OleXlsLength(std::span<const std::uint8_t> walk) { return OleLength(walk, OleKind::kXls); }
WalkerResult OlePptLength(std::span<const std::uint8_t> walk) { return OleLength(walk, OleKind::kPpt); }

}  // namespace korvane::filetype
