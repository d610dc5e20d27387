// Mapping the program's code in advance: every page of its executable segment is in the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/kernel/ProgramText.h"

namespace {

struct Mapping {
  bool found = false;
  unsigned long long sizeKiB = 0, residentKiB = 0;
};

// The /proc/self/smaps entry of the mapping that holds address.
Mapping mappingHolding(uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  Mapping result;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long start = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      if (result.found) break;
      inside = start <= address && address < end;
      result.found = inside;
      continue;
    }
    if (!inside) continue;
    std::sscanf(line.c_str(), "Size: %llu kB", &result.sizeKiB);
    std::sscanf(line.c_str(), "Rss: %llu kB", &result.residentKiB);
  }
  return result;
}

}  // namespace

TEST(ProgramText, MapsEveryPageOfTheProgramsCode) {
  ASSERT_TRUE(ProgramTextMapInAdvance()) << "the kernel maps no range in advance";
  Mapping code = mappingHolding(reinterpret_cast<uintptr_t>(&ProgramTextMapInAdvance));
  ASSERT_TRUE(code.found);
  EXPECT_GT(code.sizeKiB, 0u);
  EXPECT_EQ(code.residentKiB, code.sizeKiB);
}
