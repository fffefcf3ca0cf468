// The signature matcher: names a file type from the bytes at a candidate start and, for the formats
// whose structure can be walked, starts measuring the file.
//
// Buffers: `ident` holds the bytes at the candidate start (callers give at least 1024; an empty span
// means there is none). `second`, when given, is where lengths are walked from: the deep scan's
// position inside its look-ahead window. The walk buffer is `second` when given, else `ident`.
// Everything is read through bounds checks; a test that would need bytes beyond a buffer fails.
//
// `type` holds the caller's preset on entry (the code it expects, or NoTypeCode) and the recognised
// code on return; a row that keeps the preset leaves it in place. `size` is written as the row's
// length rule says. Pure: no allocation, no state, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "filetype/file_type_code.h"
#include "filetype/walker_result.h"

namespace korvane::filetype {

// Returns all ones when `ident` is empty (type and size untouched); the size for rows whose length
// is walked across calls (so the caller sees a continuation); 0 otherwise.
[[nodiscard]] std::uint64_t MatchFileSignature(std::span<const std::uint8_t> ident,
                                               std::optional<std::span<const std::uint8_t>> second,
                                               FileTypeCode& type, WalkerResult& size);

// How many bytes at fixed offsets the signature that names the content at `ident` tests (with
// `type` preset as MatchFileSignature takes it): the fixed OLE and office headers count their own
// length, a table row the bytes of its test. None when no signature names it (what is left to the
// secondary checks, or nothing at all).
[[nodiscard]] std::optional<std::size_t> SignatureBytesTested(std::span<const std::uint8_t> ident, FileTypeCode type);

// Tells the kinds of OLE compound file apart by the first sector after the header. An unknown kind
// leaves type and size as they were, so an expected doc stays doc. Returns 0.
std::uint64_t MatchOleSubtype(std::span<const std::uint8_t> ident, FileTypeCode& type, WalkerResult& size);

}  // namespace korvane::filetype
