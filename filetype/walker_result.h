// The 64-bit result that every length walker gives, and the helpers that build and read it.
//
// One value carries four outcomes so that a walker needs no out-parameters:
//   - all ones:             not parsed (not this format, or a field out of bounds);
//   - bit 63 clear:         final; the length of the whole file from the walker's starting place;
//   - bit 63 set, low bits: continuation; the low 63 bits are the length of the block just parsed,
//                           and the caller moves forward by that much and calls the walker again;
//   - exactly bit 63 only:  stop; the file ended before this place.
// A continuation of length 0 would be the stop value, and one of 2^63 or more would collide with
// not-parsed, so Continue() refuses both and answers not-parsed instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::filetype {

using WalkerResult = std::uint64_t;

inline constexpr WalkerResult kWalkerNotParsed = ~0ULL;
inline constexpr WalkerResult kWalkerStop = 0x8000000000000000ULL;
inline constexpr WalkerResult kWalkerContinueBit = 0x8000000000000000ULL;

// A walker reads at most this many bytes from its walk position; the deep scan's window holds
// exactly that much beyond the position.
inline constexpr std::size_t kWalkerReadLimit = 1024;

[[nodiscard]] constexpr bool IsContinuation(WalkerResult r) {
  return (r & kWalkerContinueBit) != 0 && r != kWalkerStop && r != kWalkerNotParsed;
}

[[nodiscard]] constexpr bool IsFinal(WalkerResult r) { return (r & kWalkerContinueBit) == 0; }

[[nodiscard]] constexpr std::uint64_t ContinuationLength(WalkerResult r) {
  return r & ~kWalkerContinueBit;
}

// A continuation over blockLength bytes; not-parsed when the length cannot be expressed.
[[nodiscard]] constexpr WalkerResult Continue(std::uint64_t blockLength) {
  if (blockLength == 0 || (blockLength & kWalkerContinueBit) != 0) return kWalkerNotParsed;
  return kWalkerContinueBit | blockLength;
}

// A final length; not-parsed when it would not fit below bit 63.
[[nodiscard]] constexpr WalkerResult Final(std::uint64_t length) {
  if ((length & kWalkerContinueBit) != 0) return kWalkerNotParsed;
  return length;
}

}  // namespace korvane::filetype
