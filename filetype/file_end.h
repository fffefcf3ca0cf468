// How files of some types end, and what a text file cannot hold. A file read along clusters that were partly guessed (its chain lost
// with the table) is its own to the end only if its last bytes are where its size puts them: a
// JPEG's end-of-image marker, a PNG's IEND chunk, a ZIP's end record, a PDF's end line, a QuickTime
// or MP4 movie's atoms, whose sizes lead from its first byte to exactly its last. Such an end lands
// at the file's size only where the clusters before it were the file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "filetype/file_type_code.h"

namespace korvane::filetype {

// Reads the file's bytes at an offset into `out` (all of them); false when they cannot be read.
using FileBytesReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The most of a file's last bytes the end checks read in one piece.
inline constexpr std::size_t kFileEndBytes = 128;
// Atoms a movie's check walks at most, at the top level and inside its last atom.
inline constexpr std::size_t kMaxEndAtoms = 4096;

// True when every file of the type is plain text: its bytes never hold another file's first bytes.
[[nodiscard]] bool IsPlainTextType(FileTypeCode type);

// True when a file of the type does not hold another file's first bytes at the start of one of its
// clusters: plain text, and a camera's raw photos (their previews lie where their own tables say,
// and seldom on a cluster's first byte).
[[nodiscard]] bool HoldsNoOtherFileStart(FileTypeCode type);

// True when `bytes` (a cluster's first bytes) begin a file that is not text, by a signature of more
// than one byte: where a text file's clusters were guessed, such a cluster is another file's.
[[nodiscard]] bool BeginsANonTextFile(std::span<const std::uint8_t> bytes);

// True when the type is one whose end the check knows.
[[nodiscard]] bool HasKnownEnd(FileTypeCode type);

// True when a file of `type` and `size` bytes, read through `read`, ends the way every file of its
// type ends. False for a type whose end is unknown, and when what it needs cannot be read.
[[nodiscard]] bool EndShowsType(FileTypeCode type, std::uint64_t size, const FileBytesReader& read);

}  // namespace korvane::filetype
