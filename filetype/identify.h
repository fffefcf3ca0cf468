// Content identification: the one recognition that the engine runs on a candidate start, whether the
// deep scan asks about a buffer it has read or the check of a deleted file's start cluster asks
// about two sectors on the volume. The engine's wrappers add only the slot check and the device
// read; everything here works on buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "filetype/file_type_code.h"
#include "filetype/walker_result.h"

namespace korvane::filetype {

// The matcher and the secondary checks read the identification buffer at fixed offsets up to this
// far; a shorter buffer (two sectors of a device with small sectors) is padded with zeros.
inline constexpr std::size_t kIdentificationBytes = 1024;

// Recognises the content at a candidate start: MatchFileSignature, then, when that left the type
// NoTypeCode, the secondary checks in their order while the type stays NoTypeCode.
//   ident:  the bytes at the candidate start; empty means there are none (returns all ones and
//           touches nothing).
//   second: the walk position (the deep scan's window), or none for a cluster check.
//   type:   the preset on entry (the expected code, or NoTypeCode); the recognised code on return.
//   size:   written only when the recognition produced a size other than 0.
// Returns the matcher's result, or that of the last secondary check run: the size for the formats
// walked across calls (so the caller sees a continuation), 0 where the size is final or unknown.
std::uint64_t IdentifyContent(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                              FileTypeCode& type, WalkerResult& size);

// Whether a deleted file's candidate start fits its name and size, given what IdentifyContent found
// there with the name's code as preset and the file's size as size:
//   - a name without extension fits content that nothing recognises;
//   - otherwise the first three characters of the found type must be the name's (jpeg fits jpe,
//     tiff fits tif) and the size must still be the file's (only formats measured in one call
//     without a window store a size here, so for the others the type alone decides).
[[nodiscard]] bool CandidateFits(FileTypeCode nameCode, std::uint64_t itemSize, FileTypeCode foundType,
                                 WalkerResult foundSize);
// The same without the size: whether the type found is the name's (jpeg fits jpe).
[[nodiscard]] bool CandidateTypeFits(FileTypeCode nameCode, FileTypeCode foundType);

// A signature must test at least this many bytes to tell a file's start from chance: a one-byte
// signature matches one cluster in 256 of any content.
inline constexpr std::size_t kMinStartEvidenceBytes = 2;

// Whether the signature that names the content at a candidate start (with the name's code as preset)
// tests fewer than kMinStartEvidenceBytes bytes. False when no signature names it.
[[nodiscard]] bool NamedByAWeakSignature(std::span<const std::uint8_t> startBytes, FileTypeCode nameCode);

// The whole check of a candidate start over bytes already read: 1 to accept, 0 to reject. A name of
// an unchecked type is accepted without looking at the bytes.
[[nodiscard]] int VerifyCandidateContent(std::string_view name, std::uint64_t itemSize,
                                         std::span<const std::uint8_t> startBytes);

// The largest cluster a candidate read accepts, in sectors.
inline constexpr std::uint64_t kMaxCandidateSectorsPerCluster = 128;

[[nodiscard]] constexpr bool SectorsPerClusterAccepted(std::uint64_t sectorsPerCluster) {
  return sectorsPerCluster >= 1 && sectorsPerCluster <= kMaxCandidateSectorsPerCluster;
}

// The geometry check of a cluster read in Undelete and Recover Partition, from the slot's boot-sector
// copy by the slot's file-system kind: NTFS and FAT32 give sectors per cluster at 0x0D, exFAT gives a
// power of two at 0x6D (checked as a shift, so that no out-of-range shift is ever computed); other
// volumes and lost regions (0xFE, 0xFF) are not checked; any other kind is refused.
[[nodiscard]] bool BootSectorClusterSizeAccepted(std::uint8_t fsKind, std::span<const std::uint8_t> bootSector);

}  // namespace korvane::filetype
