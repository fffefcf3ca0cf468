// The pure parts of what the Unformat rebuilds share.
#include "engine/core/rebuild_support.h"

namespace korvane {

std::vector<std::pair<std::uint64_t, std::uint64_t>> AsOverwritten(const std::vector<SectorRange>& ranges) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted;
  sorted.reserve(ranges.size());
  for (const SectorRange& range : ranges) {
    if (!range.Empty()) sorted.emplace_back(range.first, range.end);
  }
  std::sort(sorted.begin(), sorted.end());
  // Ranges that overlap or touch become one.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& range : sorted) {
    if (!out.empty() && range.first <= out.back().second) {
      out.back().second = std::max(out.back().second, range.second);
    } else {
      out.push_back(range);
    }
  }
  return out;
}

}  // namespace korvane
