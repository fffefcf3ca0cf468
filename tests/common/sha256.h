// SHA-256 of a byte buffer, to compare recovered bytes with the fixture manifests' checksums.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvane::test {

// Lower-case hexadecimal digest.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace korvane::test
