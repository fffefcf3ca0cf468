// Placing an old FAT32 or exFAT volume's clusters by the content of its files. When too few of its
// folders are left to fix the cluster size and where cluster 2 lay, the files its folders list
// whose type their first bytes tell (photos, movies, archives ...) must begin where a layout puts
// their first clusters: the layout that puts the most of them there, and few elsewhere, is the old
// volume's. The Unformat rebuilds of both file systems use it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/byte_reader.h"

namespace korvane {

// A file an old folder lists: its first cluster in the old volume's numbers, its size and its name
// (which gives the type its content must have).
struct ContentProbe {
  std::uint64_t cluster = 0;
  std::uint64_t size = 0;
  std::string name;
};

// Files collected for the weighing, at most.
inline constexpr std::size_t kMaxContentProbes = 16;

// True when a file of this name has a type whose first bytes can confirm it (not text, not a name
// without an extension, not a type taken unseen).
bool IsContentCheckable(std::string_view name);

// Whether a file's content fits the bytes at its place: 1 fits, -1 does not, 0 says nothing (a
// signature of a single byte fits one place in 256 of anything).
int ContentFits(const ContentProbe& probe, ByteSpan bytes);

// Clusters of `sectorsPerCluster` sectors, cluster 2 at `dataStart` (sectors from the volume's start).
struct ClusterLayout {
  std::uint64_t sectorsPerCluster = 0;
  std::uint64_t dataStart = 0;
};

// Reads `count` sectors from a sector counted from the volume's start; false when they cannot be read.
using VolumeSectorReader = std::function<bool(std::uint64_t sector, std::uint32_t count, std::vector<std::uint8_t>& out)>;

// Where to look. `given`: layouts to weigh as they are (a folder head fixes one per cluster size).
// `ranges`: per cluster size, the data starts [low, high) at which the first file's content is
// looked for (the second file must fit too), in order, while the read budget lasts. `allowed` says
// whether a layout holds together for the file system (room for its tables, clusters it can number).
struct ContentLayoutSearch {
  struct Range {
    std::uint64_t sectorsPerCluster = 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
  };
  std::uint64_t volumeSectors = 0;
  std::uint32_t bytesPerSector = 0;
  std::vector<ClusterLayout> given;
  std::vector<Range> ranges;
  std::function<bool(const ClusterLayout&)> allowed;
};

// Sectors the search of ranges may read in all, and layouts it weighs at most.
inline constexpr std::uint64_t kMaxContentSearchSectors = 1u << 18;
inline constexpr std::size_t kMaxContentLayouts = 256;

// The layout that puts the most files on content of their own type, when at least two of them and
// no more than one in four of those that can be told against; nullopt when none does, two layouts
// do equally well, fewer than two files are given, or `keepGoing` says stop.
std::optional<ClusterLayout> LayoutFromFileContent(const std::vector<ContentProbe>& probes, const ContentLayoutSearch& search,
                                                   const VolumeSectorReader& read, const std::function<bool()>& keepGoing);

}  // namespace korvane
