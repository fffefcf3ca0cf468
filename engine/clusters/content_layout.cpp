// Placing an old volume's clusters by the content of its files (see content_layout.h).
#include "engine/clusters/content_layout.h"

#include <algorithm>

#include "engine/core/byte_reader.h"
#include "filetype/file_type_code.h"
#include "filetype/identify.h"

namespace korvane {

namespace {

// Files are told by their first two sectors; ranges are read in windows of this many bytes.
constexpr std::uint32_t kProbeSectors = 2;
constexpr std::uint64_t kWindowBytes = 1u << 20;
constexpr std::uint64_t kFirstCluster = 2;

// Where the layout puts a file's first sector, if it can be counted.
std::optional<std::uint64_t> FileSector(const ClusterLayout& layout, const ContentProbe& probe) {
  std::uint64_t offset = 0;
  std::uint64_t sector = 0;
  if (probe.cluster < kFirstCluster || !CheckedMul(probe.cluster - kFirstCluster, layout.sectorsPerCluster, offset) ||
      !CheckedAdd(layout.dataStart, offset, sector)) {
    return std::nullopt;
  }
  return sector;
}

// ContentFits for the file at its place under the layout; 0 when it lies past the volume or cannot
// be read.
int FitsUnder(const ClusterLayout& layout, const ContentProbe& probe, const ContentLayoutSearch& search,
              const VolumeSectorReader& read, std::vector<std::uint8_t>& buffer) {
  const std::optional<std::uint64_t> sector = FileSector(layout, probe);
  if (!sector || *sector >= search.volumeSectors || search.volumeSectors - *sector < kProbeSectors) return 0;
  if (!read(*sector, kProbeSectors, buffer) || buffer.size() < std::size_t{kProbeSectors} * search.bytesPerSector) return 0;
  return ContentFits(probe, buffer);
}

}  // namespace

bool IsContentCheckable(std::string_view name) {
  const filetype::FileTypeCode code = filetype::GetExtensionCode(name);
  return code != filetype::NoTypeCode && code != filetype::NoExtensionCode && filetype::IsUncheckedType(code) == 0;
}

int ContentFits(const ContentProbe& probe, ByteSpan bytes) {
  if (filetype::VerifyCandidateContent(probe.name, probe.size, bytes) != 1) return -1;
  return filetype::NamedByAWeakSignature(bytes, filetype::GetExtensionCode(probe.name)) ? 0 : 1;
}

std::optional<ClusterLayout> LayoutFromFileContent(const std::vector<ContentProbe>& probes, const ContentLayoutSearch& search,
                                                   const VolumeSectorReader& read, const std::function<bool()>& keepGoing) {
  const std::uint32_t bps = search.bytesPerSector;
  if (probes.size() < 2 || bps == 0 || search.volumeSectors == 0) return std::nullopt;
  std::vector<ClusterLayout> layouts;
  auto add = [&](const ClusterLayout& layout) {
    if (layouts.size() >= kMaxContentLayouts || layout.sectorsPerCluster == 0 || (search.allowed && !search.allowed(layout))) {
      return;
    }
    const bool seen = std::any_of(layouts.begin(), layouts.end(), [&](const ClusterLayout& l) {
      return l.sectorsPerCluster == layout.sectorsPerCluster && l.dataStart == layout.dataStart;
    });
    if (!seen) layouts.push_back(layout);
  };
  for (const ClusterLayout& layout : search.given) add(layout);

  // The ranges: where the first file's content lies in them, the second file's must fit as well
  // (every file of the first one's type would fit the first alone).
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> window;
  std::uint64_t budget = kMaxContentSearchSectors;
  const ContentProbe& first = probes[0];
  const ContentProbe& second = probes[1];
  for (const ContentLayoutSearch::Range& range : search.ranges) {
    if (range.sectorsPerCluster == 0 || range.high <= range.low || range.high - range.low > budget) continue;
    budget -= range.high - range.low;
    std::uint64_t shift = 0;
    if (first.cluster < kFirstCluster || !CheckedMul(first.cluster - kFirstCluster, range.sectorsPerCluster, shift)) continue;
    for (std::uint64_t d = range.low; d < range.high && layouts.size() < kMaxContentLayouts;) {
      if (!keepGoing()) return std::nullopt;
      std::uint64_t from = 0;
      if (!CheckedAdd(d, shift, from) || from >= search.volumeSectors) break;
      const std::uint64_t count = std::min<std::uint64_t>({kWindowBytes / bps, range.high - d, search.volumeSectors - from});
      if (count < kProbeSectors) break;
      if (read(from, static_cast<std::uint32_t>(count), window) && window.size() >= count * bps) {
        for (std::uint64_t i = 0; i + kProbeSectors <= count; ++i) {
          if (ContentFits(first, ByteSpan(window).subspan(i * bps, std::size_t{kProbeSectors} * bps)) <= 0) continue;
          const ClusterLayout layout{range.sectorsPerCluster, d + i};
          if (FitsUnder(layout, second, search, read, buffer) < 0) continue;
          add(layout);
        }
      }
      d += count - kProbeSectors + 1;
    }
  }

  // Every file weighs every layout.
  std::optional<ClusterLayout> best;
  std::size_t bestFits = 0;
  bool tie = false;
  for (const ClusterLayout& layout : layouts) {
    if (!keepGoing()) return std::nullopt;
    std::size_t fits = 0;
    std::size_t misfits = 0;
    for (const ContentProbe& probe : probes) {
      const int fit = FitsUnder(layout, probe, search, read, buffer);
      fits += fit > 0 ? 1 : 0;
      misfits += fit < 0 ? 1 : 0;
    }
    if (fits < 2 || 3 * misfits > fits) continue;
    if (fits > bestFits) {
      best = layout;
      bestFits = fits;
      tie = false;
    } else if (fits == bestFits) {
      tie = true;
    }
  }
  if (tie) return std::nullopt;
  return best;
}

}  // namespace korvane
