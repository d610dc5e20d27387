// What the kernel says of this process's memory, for the tests that hold a piece of work to a bound
// on it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// Kilobytes of a field of /proc/self/status ("VmHWM", "VmRSS"); -1 when it cannot be read.
inline long statusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}
