// What the user interface hands to the scan worker: the mode and the options of the chosen mode.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

namespace korvane {

// Unformat: how to rebuild the volume.
struct FormatOptions {
  std::uint16_t sectorsPerCluster = 0;  // 0: let the rebuild find it; else 1..128, a power of two
  std::uint8_t metadataCopy = 0;        // 0 not chosen, 1 the first copy (MFT, FAT1), 2 the second
  std::uint8_t fsKind = 0;              // 0: the volume's own kind; 0x0B FAT32, 0x07 NTFS, 0xFD exFAT
};

// Advance Scan: the sectors to scan, relative to the start of the volume; clamped by the deep scan.
struct RawRange {
  std::uint64_t startSector = 0;
  std::uint64_t endSector = 0;
};

struct ScanParams {
  std::uint8_t mode = 0;
  std::uint8_t fsOverride = 0;
  std::variant<std::monostate, FormatOptions, RawRange> options;
};

}  // namespace korvane
