// Sorting the start-up problems.
#include "ui/models/start_problems.h"

#include <algorithm>

namespace korvane::ui {

StartProblems SplitStartProblems(const std::vector<std::string>& problems,
                                 const std::optional<std::vector<std::string>>& deviceProblems) {
  StartProblems split;
  // A working copy that loses each entry as it matches, so a problem listed twice in problems but
  // once in devices sends its second copy to images.
  std::vector<std::string> devices = deviceProblems.value_or(std::vector<std::string>{});
  for (const std::string& problem : problems) {
    const auto device = std::find(devices.begin(), devices.end(), problem);
    if (device != devices.end()) {
      devices.erase(device);
      split.disks << QString::fromStdString(problem);
    } else {
      split.images << QString::fromStdString(problem);
    }
  }
  return split;
}

}  // namespace korvane::ui
