// Content identification over buffers, and the decision whether a candidate start fits a file.
#include "filetype/identify.h"

#include <algorithm>
#include <array>

#include "filetype/byte_view.h"
#include "filetype/secondary_checks.h"
#include "filetype/signature_matcher.h"

namespace korvane::filetype {
namespace {

// All ones. The matcher and the secondary checks return this same value for an empty buffer, so
// the caller gets one answer whichever layer had nothing to read.
constexpr std::uint64_t kNoBuffer = ~0ULL;
// Masks a code to its low three bytes, which hold its first three characters. For example, "jpeg"
// and "jpe" both give the bytes of "jpe".
constexpr FileTypeCode kFirstThreeCharacters = 0xFFFFFF;

constexpr std::uint8_t kFsNtfs = 0x07;
constexpr std::uint8_t kFsFat32 = 0x0B;
constexpr std::uint8_t kFsFat32Lba = 0x0C;
constexpr std::uint8_t kFsExfat = 0xFD;
constexpr std::uint8_t kFsOther = 0xFE;
constexpr std::uint8_t kFsWholeDisk = 0xFF;
constexpr std::uint64_t kBpbSectorsPerClusterOffset = 0x0D;
constexpr std::uint64_t kExfatClusterShiftOffset = 0x6D;
// Matches kMaxCandidateSectorsPerCluster: a shift of 7 is 128 sectors, and a shift of 8 or more is
// refused.
constexpr std::uint8_t kMaxExfatCandidateShift = 7;  // 2^7 = 128 sectors

}  // namespace

std::uint64_t IdentifyContent(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                              FileTypeCode& type, WalkerResult& size) {
  if (ident.empty()) return kNoBuffer;
  // Two sectors of 256 bytes are not the 1024 bytes the fixed offsets assume: read zeros there
  // instead of past the buffer.
  std::array<std::uint8_t, kIdentificationBytes> padded{};
  // A buffer of 1024 bytes or more is used as it is. A shorter one is copied into the zeroed local
  // array, which lives until return.
  if (ident.size() < padded.size()) {
    std::copy(ident.begin(), ident.end(), padded.begin());
    ident = padded;
  }
  WalkerResult found = 0;
  std::uint64_t result = MatchFileSignature(ident, second, type, found);
  // The checks run only when the matcher named nothing. Each miss writes NoTypeCode, so the loop
  // stops after the first check that names a type.
  if (type == NoTypeCode) {
    result = 0;
    for (SecondaryCheck check : SecondaryCheckOrder) {
      if (type != NoTypeCode) break;
      result = check(ident, second, type, found);
    }
  }
  if (found != 0) size = found;
  return result;
}

bool CandidateFits(FileTypeCode nameCode, std::uint64_t itemSize, FileTypeCode foundType, WalkerResult foundSize) {
  return CandidateTypeFits(nameCode, foundType) && (nameCode == NoExtensionCode || foundSize == itemSize);
}

bool CandidateTypeFits(FileTypeCode nameCode, FileTypeCode foundType) {
  // A name without extension and a recognised type fail here unless the type is NoExtensionCode,
  // whose low three bytes equal the name's.
  if (nameCode == NoExtensionCode && foundType == NoTypeCode) return true;
  return (foundType & kFirstThreeCharacters) == (nameCode & kFirstThreeCharacters);
}

bool NamedByAWeakSignature(std::span<const std::uint8_t> startBytes, FileTypeCode nameCode) {
  const std::optional<std::size_t> tested = SignatureBytesTested(startBytes, nameCode);
  return tested && *tested < kMinStartEvidenceBytes;
}

int VerifyCandidateContent(std::string_view name, std::uint64_t itemSize, std::span<const std::uint8_t> startBytes) {
  const FileTypeCode code = GetExtensionCode(name);
  if (IsUncheckedType(code) == 1) return 1;
  FileTypeCode type = code;
  // The size is preset to the file's own, so CandidateFits still holds when recognition measures
  // nothing. Only a measured size that differs rejects the start.
  WalkerResult size = itemSize;
  if (IdentifyContent(startBytes, std::nullopt, type, size) == kNoBuffer) return 0;
  return CandidateFits(code, itemSize, type, size) ? 1 : 0;
}

bool BootSectorClusterSizeAccepted(std::uint8_t fsKind, std::span<const std::uint8_t> bootSector) {
  const ByteView view(bootSector);
  switch (fsKind) {
    case kFsNtfs:
    case kFsFat32:
    case kFsFat32Lba: {
      const auto sectorsPerCluster = view.U8(kBpbSectorsPerClusterOffset);
      return sectorsPerCluster && SectorsPerClusterAccepted(*sectorsPerCluster);
    }
    case kFsExfat: {
      const auto shift = view.U8(kExfatClusterShiftOffset);
      return shift && *shift <= kMaxExfatCandidateShift;
    }
    case kFsOther:
    case kFsWholeDisk:
      return true;
    default:
      return false;
  }
}

}  // namespace korvane::filetype
