// Length walkers of executable images (MZ stub with a PE header). One procedure in five variants
// that differ in the characteristics flags they demand and in the size they accept.
#include <cstdint>
#include <span>
#include <string_view>

#include "filetype/byte_view.h"
#include "filetype/checked_size.h"
#include "filetype/length_walkers.h"

namespace korvane::filetype {
namespace {

constexpr std::uint64_t kNewHeaderOffset = 0x3C;   // u32 in the MZ header: where 'PE' 00 00 stands
constexpr std::uint32_t kMaxNewHeaderOffset = 0x3E8;
// Offsets from the 'PE' signature.
constexpr std::uint64_t kSectionCount = 0x06;       // u16
constexpr std::uint64_t kOptionalHeaderSize = 0x14; // u16
constexpr std::uint64_t kCharacteristics = 0x16;    // u16
constexpr std::uint64_t kOptionalHeader = 0x18;
constexpr std::uint64_t kFileAlignment = 0x3C;      // u32 (optional header + 0x24)
constexpr std::uint64_t kHeadersSize = 0x54;        // u32 (optional header + 0x3C)
// The two optional-header layouts taken, with the furthest place each may start so that the
// section table begins inside the first 1024 bytes.
constexpr std::uint16_t kFlag32BitMachine = 0x0100;
constexpr std::uint16_t kOptionalHeader32 = 0xE0;
constexpr std::uint64_t kOptionalHeader32MaxStart = 0x320;
constexpr std::uint16_t kOptionalHeader64 = 0xF0;
constexpr std::uint64_t kOptionalHeader64MaxStart = 0x310;
constexpr std::uint32_t kMaxHeadersSize = 0x400;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kSectionRawSize = 0x10;     // u32 inside a section header
constexpr std::uint64_t kMaxImageLength = 0x40000000;

constexpr std::uint16_t kFlagExecutable = 0x0002;
constexpr std::uint16_t kFlagSystem = 0x1000;
constexpr std::uint16_t kFlagDll = 0x2000;

WalkerResult PeImageLengthWith(std::span<const std::uint8_t> walk, std::uint16_t requiredFlags, bool capped) {
  const ByteView view = ByteView::Limited(walk, kWalkerReadLimit);
  const auto e = view.U32Le(kNewHeaderOffset);
  if (!view.EqualsText(0, "MZ") || !e || *e > kMaxNewHeaderOffset) return Final(0);  // no image starts here
  const std::uint64_t pe = *e;
  if (!view.EqualsText(pe, std::string_view("PE\0\0", 4))) return kWalkerNotParsed;

  const auto sectionCount = view.U16Le(pe + kSectionCount);
  const auto optionalSize = view.U16Le(pe + kOptionalHeaderSize);
  const auto characteristics = view.U16Le(pe + kCharacteristics);
  if (!sectionCount || !optionalSize || !characteristics) return kWalkerNotParsed;
  if ((*characteristics & requiredFlags) != requiredFlags) return kWalkerNotParsed;

  const std::uint64_t optionalStart = pe + kOptionalHeader;
  if ((*characteristics & kFlag32BitMachine) != 0) {
    if (*optionalSize != kOptionalHeader32 || optionalStart > kOptionalHeader32MaxStart) return kWalkerNotParsed;
  } else {
    if (*optionalSize != kOptionalHeader64 || optionalStart > kOptionalHeader64MaxStart) return kWalkerNotParsed;
  }

  const auto headersSize = view.U32Le(pe + kHeadersSize);
  const auto alignment = view.U32Le(pe + kFileAlignment);
  if (!headersSize || !alignment || *headersSize > kMaxHeadersSize || *alignment == 0) return kWalkerNotParsed;
  const auto roundedHeaders = CheckedRoundUp(*headersSize, *alignment);
  if (!roundedHeaders) return kWalkerNotParsed;
  std::uint64_t total = *roundedHeaders;

  // The section table lies inside the headers. A header that would end past the headers is the end
  // of the table; one that is inside the headers but past the readable window (possible only when
  // the alignment rounds the headers beyond 1024 bytes) cannot be measured.
  std::uint64_t header = optionalStart + *optionalSize;
  for (std::uint32_t i = 0; i < *sectionCount; ++i, header += kSectionHeaderSize) {
    if (header + kSectionHeaderSize > *roundedHeaders) break;
    const auto rawSize = view.U32Le(header + kSectionRawSize);
    if (!rawSize || !view.Has(header, kSectionHeaderSize)) return kWalkerNotParsed;
    const auto rounded = CheckedRoundUp(*rawSize, *alignment);
    if (!rounded) return kWalkerNotParsed;
    const auto sum = CheckedAdd(total, *rounded);
    if (!sum) return kWalkerNotParsed;
    total = *sum;
  }
  if (capped && total > kMaxImageLength) return kWalkerNotParsed;
  return Final(total);
}

}  // namespace

WalkerResult PeImageLength(std::span<const std::uint8_t> walk) { return PeImageLengthWith(walk, 0, true); }

WalkerResult PeImageLengthDll(std::span<const std::uint8_t> walk) {
  return PeImageLengthWith(walk, kFlagDll | kFlagExecutable, true);
}

WalkerResult PeImageLengthSystem(std::span<const std::uint8_t> walk) {
  return PeImageLengthWith(walk, kFlagSystem | kFlagExecutable, true);
}

WalkerResult PeImageLengthExec(std::span<const std::uint8_t> walk) {
  return PeImageLengthWith(walk, kFlagExecutable, true);
}

WalkerResult PeImageLengthUnbounded(std::span<const std::uint8_t> walk) {
  return PeImageLengthWith(walk, kFlagExecutable, false);
}

}  // namespace korvane::filetype
