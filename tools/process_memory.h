// The memory this process holds, for the benchmark tools: resident now and at its peak, in KiB.
#pragma once

#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace korvane::tools {

inline long ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace korvane::tools
