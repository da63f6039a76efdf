// The process's peak resident size, for tests that bound what a call touches.
#pragma once

#include <fstream>
#include <string>

namespace lumetta_test {

// The peak resident size in kB since the last ResetPeakResident (VmHWM), or -1.
inline long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Starts a new peak at the present resident size.
inline bool ResetPeakResident() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

}  // namespace lumetta_test
