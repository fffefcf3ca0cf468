// Secondary checks: formats whose mark lies further into the first sector than the signature rows
// look. Callers run them in SecondaryCheckOrder after MatchFileSignature left the type NoTypeCode,
// each only while the type is still NoTypeCode.
//
// Each reads `ident` at fixed offsets and, on a match, writes its code and size (0 unless it walks a
// length) and returns the size; otherwise it writes NoTypeCode to the type, leaves the size alone and
// returns 0. An empty `ident` (no buffer) returns all ones and touches nothing. The three checks that
// walk a length (the two ZIP self-extractors and QuickTime) walk `second`, the caller's walk
// position, so that later steps of the walk measure the block under that position; without a second
// buffer their size is 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "filetype/file_type_code.h"
#include "filetype/walker_result.h"

namespace korvane::filetype {

using SecondaryCheck = std::uint64_t (*)(std::span<const std::uint8_t> ident,
                                         std::optional<std::span<const std::uint8_t>> second, FileTypeCode& type,
                                         WalkerResult& size);

std::uint64_t IsWplPlaylist(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                            FileTypeCode& type, WalkerResult& size);
std::uint64_t IsEnlLibrary(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                           FileTypeCode& type, WalkerResult& size);
std::uint64_t IsWb3Notebook(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                            FileTypeCode& type, WalkerResult& size);
std::uint64_t IsPrcDatabase(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                            FileTypeCode& type, WalkerResult& size);
std::uint64_t IsTarArchive(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                           FileTypeCode& type, WalkerResult& size);
std::uint64_t IsZipSfxSpx(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                          FileTypeCode& type, WalkerResult& size);
std::uint64_t IsZipSfxPklite(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                             FileTypeCode& type, WalkerResult& size);
std::uint64_t IsQuickTimeMovie(std::span<const std::uint8_t> ident,
                               std::optional<std::span<const std::uint8_t>> second, FileTypeCode& type,
                               WalkerResult& size);
// Reads the type too: an expected lzh or lha stays as it is.
std::uint64_t IsLhaOrCif(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                         FileTypeCode& type, WalkerResult& size);
std::uint64_t IsQelLibrary(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                           FileTypeCode& type, WalkerResult& size);
std::uint64_t IsHlpFile(std::span<const std::uint8_t> ident, std::optional<std::span<const std::uint8_t>> second,
                        FileTypeCode& type, WalkerResult& size);

inline constexpr std::array<SecondaryCheck, 11> SecondaryCheckOrder = {
    &IsWplPlaylist,  &IsEnlLibrary,     &IsWb3Notebook, &IsPrcDatabase, &IsTarArchive, &IsZipSfxSpx,
    &IsZipSfxPklite, &IsQuickTimeMovie, &IsLhaOrCif,    &IsQelLibrary,  &IsHlpFile,
};

}  // namespace korvane::filetype
