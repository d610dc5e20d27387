// Mapping the process's code in advance: every page of each executable file mapping is in the process,
// and of the program only the start's range where the link ordered it.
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

TEST(ProgramText, StartRangeEndsAfterTheLastFunctionOnlyWhereTheLinkOrderedIt) {
  constexpr uintptr_t kPage = 4096;
  const ProgramTextRange segment{0x200000, 0xb00000};  // 9 MiB of code
  struct Case {
    const char* what;
    uintptr_t first, last;
    ProgramTextRange expected;
  } cases[] = {
      {"ordered: the first at the segment's start", 0x200000, 0x433210, {0x200000, 0x434000}},
      {"ordered: the first after the loader's sections", 0x20e3c0, 0x433210, {0x200000, 0x434000}},
      {"ordered: the last on a page's first byte", 0x200000, 0x434000, {0x200000, 0x435000}},
      {"ordered: the last on the final page", 0x200000, 0xaff800, segment},
      {"unordered: the first deep in the segment", 0x780000, 0x780040, segment},
      {"unordered: the last before the first", 0x200100, 0x200000, segment},
      {"unordered: the last past the segment", 0x200000, 0xb00000, segment},
      {"outside: the first before the segment", 0x1ff000, 0x433210, segment},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramTextStartRange(segment, c.first, c.last, kPage), c.expected) << c.what;
}

TEST(ProgramText, ProgramLinkedWithoutTheOrderMapsItsWholeSegment) {
  // The test program is linked without the start's order: its two functions lie among the rest.
  const ProgramTextRange segment = ProgramTextSegment();
  ASSERT_LT(segment.start, segment.end);
  const auto first = reinterpret_cast<uintptr_t>(&ProgramTextMapInAdvance);
  const auto last = reinterpret_cast<uintptr_t>(&ProgramTextStartEnd);
  EXPECT_EQ(ProgramTextStartRange(segment, first, last, 4096), segment);
}
