// The main heap's growth on huge pages, checked in a child process so that this one's heap stays as it was.
#include "platform/kernel/HeapPages.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/foundation/Sanitizers.h"
#include "tests/support/ChildProcess.h"

namespace {

constexpr bool kSanitized = CORV_ADDRESS_SANITIZER;

// Whether the kernel gives huge pages to a range that asks for them.
bool hugePagesOnRequest() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(file, modes);
  return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// The value of `field` (in kB) in the smaps entry of the mapping that holds `address`; -1 if none.
long smapsField(uintptr_t address, const char* field) {
  std::ifstream file("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(file, line)) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
      inside = address >= from && address < to;
      continue;
    }
    if (inside && line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

// A count of /proc/vmstat.
long vmstat(const char* name) {
  std::ifstream file("/proc/vmstat");
  std::string key;
  long value = 0;
  while (file >> key >> value)
    if (key == name) return value;
  return -1;
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Runs `check` in a child process and returns its exit status (0: every check held). Called in the
// test's fresh start, which has one thread, so that the child may call anything.
int inChild(const std::function<int()>& check) {
  pid_t child = forkWithOneThread();
  if (child < 0) return 101;
  if (child == 0) _exit(check());
  ChildEnding ending = waitForChildWithin(child, "the heap check");
  return ending.exited ? ending.status : 100;
}

// The application's allocator settings (the heap keeps blocks up to 32 MiB, and 64 MiB free).
void configureAsTheApplication() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace

TEST(HeapPages, MainHeapGrowsInHugePages) {
  if (kSanitized) {
    EXPECT_FALSE(heapUseHugePagesForMainHeap(size_t(16) << 20));
    return;
  }
  if (testRanInAFreshProcess()) return;
  const bool huge = hugePagesOnRequest();
  EXPECT_EQ(inChild([huge] {
              configureAsTheApplication();
              if (!heapUseHugePagesForMainHeap(size_t(16) << 20)) return 1;
              // 4 MiB of small blocks, as a burst of copies makes them, each written whole: they come
              // from the heap's new top, in a mapping that asks for huge pages.
              const long before = minorFaults(), fallbacks = vmstat("thp_fault_fallback");
              std::vector<char*> blocks;
              for (int i = 0; i < 8192; ++i) {
                blocks.push_back(static_cast<char*>(std::malloc(500)));
                std::memset(blocks.back(), i & 0xFF, 500);
              }
              const long faults = minorFaults() - before;
              const auto middle = reinterpret_cast<uintptr_t>(blocks[4096]);
              if (huge && smapsField(middle, "THPeligible") != 1) return 2;
              // A 4 KiB page at a time would be a thousand faults; huge pages make a few, unless the
              // kernel had no free huge page at the moment and fell back to small ones.
              const bool given = vmstat("thp_fault_fallback") == fallbacks;
              if (huge && given && (faults > 64 || smapsField(middle, "AnonHugePages") < 2048)) return 3;
              for (int i = 0; i < 8192; ++i)
                if (blocks[size_t(i)][499] != char(i & 0xFF)) return 4;
              for (char* block : blocks) std::free(block);
              // The heap goes on serving blocks of every size.
              void* large = std::malloc(size_t(20) << 20);
              if (large == nullptr) return 5;
              std::memset(large, 1, size_t(20) << 20);
              std::free(large);
              return 0;
            }),
            0);
}

TEST(HeapPages, HeapLeftAsItWasWhereTheBlockIsMapped) {
  if (testRanInAFreshProcess()) return;
  // With the C library's own mapping threshold, a 16 MiB block is a mapping of its own, not the top.
  EXPECT_EQ(inChild([] {
              mallopt(M_MMAP_THRESHOLD, 128 << 10);
              if (heapUseHugePagesForMainHeap(size_t(16) << 20)) return 1;
              // Too small a size to hold a huge page past the boundary is refused as well.
              configureAsTheApplication();
              if (heapUseHugePagesForMainHeap(size_t(2) << 20)) return 2;
              void* block = std::malloc(1000);
              if (block == nullptr) return 3;
              std::free(block);
              return 0;
            }),
            0);
}
