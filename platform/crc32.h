// CRC-32 as GPT headers and partition arrays use it (the reflected 0xEDB88320 polynomial).
#pragma once

#include <cstdint>
#include <span>

namespace korvane::platform {

// Continues a running CRC: pass the previous result as `crc` (0 to start).
[[nodiscard]] std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace korvane::platform
