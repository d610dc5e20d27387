// Mapping the process's code in advance: every page of each executable file mapping is in the process.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/ProgramText.h"

namespace {

struct Mapping {
  std::string header;
  unsigned long long sizeKiB = 0, residentKiB = 0;
};

// The /proc/self/smaps entries of the executable mappings of files (the program and its libraries).
std::vector<Mapping> codeMappings() {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<Mapping> code;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    // An entry's first line: "start-end perms offset device inode path"; its fields: "Name: value".
    if (line.find(':') > line.find(' ')) {
      char permissions[8] = {};
      unsigned long long inode = 0;
      inside = std::sscanf(line.c_str(), "%*x-%*x %7s %*x %*x:%*x %llu", permissions, &inode) == 2 &&
               permissions[2] == 'x' && inode != 0;
      if (inside) code.push_back({line});
      continue;
    }
    if (!inside) continue;
    std::sscanf(line.c_str(), "Size: %llu kB", &code.back().sizeKiB);
    std::sscanf(line.c_str(), "Rss: %llu kB", &code.back().residentKiB);
  }
  return code;
}

// Whether the kernel maps a range in advance on request (Linux 5.14 and later): an older one refuses
// the request as unknown, and the program then maps its code a fault at a time, as before.
bool kernelMapsInAdvance() {
#ifdef MADV_POPULATE_READ
  static const char page[4096] __attribute__((aligned(4096))) = {1};
  return madvise(const_cast<char*>(page), sizeof page, MADV_POPULATE_READ) == 0 || errno != EINVAL;
#else
  return false;
#endif
}

}  // namespace

TEST(ProgramText, MapsEveryPageOfTheProgramsAndLibrariesCode) {
  if (!kernelMapsInAdvance()) GTEST_SKIP() << "this kernel maps no range in advance";
  ASSERT_TRUE(ProgramTextMapInAdvance()) << "the kernel maps no range in advance";
  auto code = codeMappings();
  ASSERT_GE(code.size(), 2u) << "the program and the C library at least";
  for (const auto& mapping : code) {
    EXPECT_GT(mapping.sizeKiB, 0u) << mapping.header;
    EXPECT_EQ(mapping.residentKiB, mapping.sizeKiB) << mapping.header;
  }
}
