// Checked 64-bit arithmetic for sizes derived from untrusted fields: a result that would wrap is
// reported as absent instead of silently becoming a small number.
#pragma once

#include <cstdint>
#include <optional>

namespace korvane::filetype {

[[nodiscard]] constexpr std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
  if (b > UINT64_MAX - a) return std::nullopt;
  return a + b;
}

[[nodiscard]] constexpr std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return std::nullopt;
  return a * b;
}

// value rounded up to a multiple of alignment; absent for alignment 0 or on overflow.
[[nodiscard]] constexpr std::optional<std::uint64_t> CheckedRoundUp(std::uint64_t value, std::uint64_t alignment) {
  if (alignment == 0) return std::nullopt;
  const std::uint64_t rest = value % alignment;
  if (rest == 0) return value;
  return CheckedAdd(value, alignment - rest);
}

}  // namespace korvane::filetype
