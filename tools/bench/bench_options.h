// Command line of korvane-bench.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::bench {

struct BenchOptions {
  std::string mode;                 // "", undelete, unformat, advance, partition
  std::optional<int> row;
  std::string fs = "same";          // same, fat32, ntfs, exfat
  std::uint32_t clusterBytes = 0;
  std::optional<std::uint64_t> startSector;
  std::optional<std::uint64_t> endSector;
  bool list = false;
  std::string recoverDir;
  std::vector<std::string> images;
};

// Parses argv; on error returns nullopt and fills `error`.
std::optional<BenchOptions> ParseBenchOptions(int argc, char** argv, std::string& error);

}  // namespace korvane::bench
