// What went wrong as the program started: images named on the command line that could not be
// opened, which are told at once, and disks of this machine that could not be read, which the drive
// page tells.
#pragma once

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace korvane::ui {

struct StartProblems {
  QStringList images;
  QStringList disks;
};

// Splits the platform's start-up problems: those it says came from the machine's devices
// (`deviceProblems`, each taken once for each time it is listed) are the disks', the rest the images'.
StartProblems SplitStartProblems(const std::vector<std::string>& problems,
                                 const std::optional<std::vector<std::string>>& deviceProblems);

}  // namespace korvane::ui
