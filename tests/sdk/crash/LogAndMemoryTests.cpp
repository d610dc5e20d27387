// The internal log's formatter and level, the fault-free reads, hex and digest helpers, and the allocator.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <csignal>
#include <unistd.h>

#include "CrashTestSupport.h"
#include "sdk/crash/capture/RDZAllocator.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

// Points the global context at test-owned blocks for the log, and restores it afterwards.
class LogContext {
 public:
  // The saved context is a whole copy, so restoring it also brings back the allocator pointer,
  // which this constructor leaves as it was. logPath points into path_, the object's own copy of
  // the string, so the path stays valid as long as the object does. A copied or moved LogContext
  // would leave the global context pointing at the first object's members.
  explicit LogContext(const std::string& logPath) : saved_(rdzContext), path_(logPath) {
    readonly_ = {};
    writable_ = {};
    readonly_.logPath = path_.c_str();
    writable_.internalLogging.logFd = -1;
    writable_.internalLogging.logLevel = 1;
    rdzContext.readonly = &readonly_;
    rdzContext.writable = &writable_;
    RDZSDKLogReset();
  }
  // The descriptor is kept in writable_, so it is closed here, before that block goes away with
  // the object; -1 means there is none to close. Tests declare this object after their
  // ScratchFolder, so it is destroyed while the folder object still exists.
  ~LogContext() {
    if (writable_.internalLogging.logFd >= 0) close(writable_.internalLogging.logFd);
    rdzContext = saved_;
    RDZSDKLogReset();
  }
  RDZWritableContext& writable() { return writable_; }

 private:
  RDZContext saved_;
  std::string path_;
  RDZReadOnlyContext readonly_;
  RDZWritableContext writable_;
};

}  // namespace

TEST(RDZSDKLog, FormatsItsOwnDirectivesAndKeepsOthersLiteral) {
  ScratchFolder folder;
  std::string path = folder.file("sdk.log");
  LogContext context(path);
  RDZSDKLog(RDZSDKLogLevelInfo, "s=%s n=%s d=%d u=%u x=%x p=%p z=%zu %%q\n", "text", static_cast<const char*>(nullptr),
            -42, 42u, 255u, reinterpret_cast<void*>(0xbeef), 7u);
  // This format has no newline, yet the expected text ends in one, unlike the direct call above
  // that brings its own. TestBody is the method that the TEST macro generates, so the prefix
  // carries the name of the calling function.
  RDZSDKLogWarn("Signal: %d", 6);
  std::string text = readWholeFile(path);
  EXPECT_NE(text.find("s=text n=(null) d=-42 u=42 x=ff p=0xbeef z=%zu %%q\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WARN  [TestBody:"), std::string::npos) << text;
  EXPECT_NE(text.find("] Signal: 6\n"), std::string::npos) << text;
}

TEST(RDZSDKLog, DropsMessagesBelowTheMinimumLevel) {
  ScratchFolder folder;
  std::string path = folder.file("sdk.log");
  LogContext context(path);
  RDZSDKLogDebug("first");
  // The level is changed after a message has already gone out, so this also checks that a new
  // minimum takes effect in the middle of a run. The fixture's starting level of 1 lets debug
  // messages through.
  context.writable().internalLogging.logLevel = RDZSDKLogLevelWarn;
  RDZSDKLogDebug("second");
  RDZSDKLogInfo("third");
  RDZSDKLogError("fourth");
  std::string text = readWholeFile(path);
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_EQ(text.find("second"), std::string::npos);
  EXPECT_EQ(text.find("third"), std::string::npos);
  EXPECT_NE(text.find("ERROR [TestBody:"), std::string::npos);
}

TEST(RDZSDKLog, GatheredMessagesAreWrittenTogetherInOrder) {
  ScratchFolder folder;
  std::string path = folder.file("sdk.log");
  LogContext context(path);
  RDZSDKLogInfo("before");
  RDZSDKLogGatherBegin();
  for (int i = 0; i < 3; ++i) RDZSDKLogWarn("step %d", i);
  // While gathering is open the messages must not have reached the file, although "before", logged
  // ahead of it, was written directly.
  EXPECT_EQ(readWholeFile(path).find("step"), std::string::npos);
  // More than the gathering holds: what was gathered goes first, nothing is lost or reordered.
  std::string longText(3000, 'l');
  RDZSDKLogInfo("%s", longText.c_str());
  RDZSDKLogWarn("step %d", 3);
  RDZSDKLogGatherEnd();
  RDZSDKLogInfo("after");
  std::string text = readWholeFile(path);
  // Each search starts at the previous match, so a part written out of order is not found. If
  // "before" itself is missing, the position is npos and the first search fails too.
  size_t at = text.find("before");
  for (const std::string& part : {std::string("step 0"), std::string("step 1"), std::string("step 2"), longText,
                                  std::string("step 3"), std::string("after")}) {
    size_t next = text.find(part, at);
    ASSERT_NE(next, std::string::npos) << part.substr(0, 10) << "\n" << text.substr(0, 300);
    at = next;
  }
}

TEST(RDZSDKLog, DoesNothingWithoutAContext) {
  ScratchFolder folder;
  std::string path = folder.file("sdk.log");
  LogContext context(path);
  // A message that does arrive shows the log works, so the absence of "nowhere" at the end cannot
  // come from a log that never wrote.
  RDZSDKLogError("before");
  RDZContext whole = rdzContext;
  RDZReadOnlyContext noPath = *whole.readonly;
  // Only the path is cleared in this copy; the other fields stay, so the last case below tests the
  // missing path alone.
  noPath.logPath = nullptr;
  // Each missing piece alone stops the message: no write, no fault.
  const RDZContext partial[] = {{nullptr, nullptr, nullptr},
                                {nullptr, whole.writable, whole.allocator},
                                {whole.readonly, nullptr, whole.allocator},
                                {&noPath, whole.writable, whole.allocator}};
  for (const RDZContext& missing : partial) {
    rdzContext = missing;
    RDZSDKLogError("nowhere to go %d", 1);
  }
  rdzContext = whole;
  RDZSDKLogError("after");
  std::string text = readWholeFile(path);
  EXPECT_NE(text.find("before"), std::string::npos) << text;
  EXPECT_NE(text.find("after"), std::string::npos) << text;
  EXPECT_EQ(text.find("nowhere"), std::string::npos) << text;
}

TEST(RDZUtilities, ReadsMemoryAndStringsWithoutFaulting) {
  uint64_t value = 0x1122334455667788ull, out = 0;
  EXPECT_TRUE(RDZReadMemory(reinterpret_cast<uintptr_t>(&value), &out, sizeof out));
  EXPECT_EQ(out, value);
  EXPECT_FALSE(RDZReadMemory(0, &out, sizeof out));
  // Eight bytes from 4095 run over the 4096 boundary, so this covers a low address that is neither
  // null nor aligned.
  EXPECT_FALSE(RDZReadMemory(4095, &out, sizeof out));

  // A page we unmap ourselves: readable address space that is gone.
  long page = sysconf(_SC_PAGESIZE);
  void* gone = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_ANON | MAP_PRIVATE, -1, 0);
  ASSERT_NE(gone, MAP_FAILED);
  // Once unmapped, the address can be handed out again by a later mapping, so code added between
  // here and the reads of it should not map memory.
  munmap(gone, static_cast<size_t>(page));
  EXPECT_FALSE(RDZReadMemory(reinterpret_cast<uintptr_t>(gone), &out, sizeof out));

  const char* text = "hello";
  const char* found = nullptr;
  EXPECT_TRUE(RDZReadString(reinterpret_cast<uintptr_t>(text), &found, 128));
  EXPECT_EQ(found, text);
  // With a maximum of zero there is nothing to check, so even a null address and a null result
  // pointer succeed.
  EXPECT_TRUE(RDZReadString(0, nullptr, 0));
  // The null result pointer is what fails here, not the missing terminator: four unterminated
  // bytes are accepted in the mapping test below when a result pointer is given.
  EXPECT_FALSE(RDZReadString(reinterpret_cast<uintptr_t>(text), nullptr, 4));
  found = nullptr;
  EXPECT_FALSE(RDZReadString(reinterpret_cast<uintptr_t>(gone), &found, 16));
  EXPECT_EQ(found, nullptr);
}

TEST(RDZUtilities, ReadsUpToTheEndOfAMappingAndNoFurther) {
  auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_ANON | MAP_PRIVATE, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  // Mapping two pages and dropping the second guarantees a hole right after the first, whatever
  // else the process has mapped.
  munmap(pages + page, page);  // the mapping now ends one page in
  auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(pages + offset); };
  const char* found = nullptr;
  memcpy(pages + page - 5, "tail", 5);  // its terminator is the mapping's last byte
  EXPECT_TRUE(RDZReadString(at(page - 5), &found, 128));
  EXPECT_EQ(found, pages + page - 5);
  memset(pages + page - 4, 'x', 4);  // runs off the end unterminated
  found = nullptr;
  EXPECT_FALSE(RDZReadString(at(page - 4), &found, 128));
  EXPECT_EQ(found, nullptr);
  memset(pages, 'a', 300);  // longer than one piece of the read
  pages[300] = '\0';
  EXPECT_TRUE(RDZReadString(at(0), &found, 1000));
  EXPECT_TRUE(RDZReadString(at(page - 4), &found, 4));  // only maxLength bytes are checked

  // Reads through the image window give what a direct read gives, up to the mapping's end.
  for (size_t i = 0; i < page; ++i) pages[i] = static_cast<char>(i * 7);
  RDZImageMemoryWindowBegin();
  // An eight-byte read at 511 covers 511 to 518, crossing a 512 boundary, and one at page - 8 ends
  // exactly on the last mapped byte.
  for (size_t offset : {size_t{0}, size_t{3}, size_t{500}, size_t{511}, page - 600, page - 9, page - 8}) {
    uint64_t windowed = 0, direct = 0;
    ASSERT_TRUE(RDZReadImageMemory(at(offset), &windowed, sizeof windowed)) << offset;
    ASSERT_TRUE(RDZReadMemory(at(offset), &direct, sizeof direct));
    EXPECT_EQ(windowed, direct) << offset;
  }
  uint64_t across = 0;
  // Only four bytes remain at this offset, so eight must fail while the four-byte read below
  // succeeds from the same address.
  EXPECT_FALSE(RDZReadImageMemory(at(page - 4), &across, sizeof across));
  uint32_t last = 0;
  EXPECT_TRUE(RDZReadImageMemory(at(page - 4), &last, sizeof last));
  RDZImageMemoryWindowEnd();
  // Just the first page is left to release; a length of two pages could remove something mapped
  // into the hole since.
  munmap(pages, page);
}

TEST(RDZUtilities, HexDigestsAndIdentifiers) {
  EXPECT_EQ(RDZHexCharToNibble('0'), 0);
  EXPECT_EQ(RDZHexCharToNibble('f'), 15);
  EXPECT_EQ(RDZHexCharToNibble('F'), 15);
  EXPECT_EQ(RDZHexCharToNibble('g'), 255);
  const uint8_t bytes[] = {0x00, 0xab, 0x7f};
  // Two digits for each of the three bytes, plus the terminator.
  char hex[7];
  RDZSafeHexToString(bytes, sizeof bytes, hex);
  EXPECT_STREQ(hex, "00ab7f");
  EXPECT_EQ(RDZNSDataToNSString(Data{0xde, 0xad}), "dead");
  EXPECT_EQ(RDZHashNSData(Data{'a', 'b', 'c'}), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(RDZ256HashNSData(Data{'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  uint8_t uuid[16];
  // Multiplying by 17 repeats the index in both hex digits, so byte 10 is 170, or aa, and a
  // swapped or skipped byte shows in the text.
  for (int i = 0; i < 16; ++i) uuid[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(RDZUUIDToNSString(uuid), "00112233445566778899aabbccddeeff");
  std::string generated = RDZGenerateUUID();
  EXPECT_EQ(generated.size(), 36u);
  EXPECT_EQ(generated[8], '-');
  EXPECT_NE(generated, RDZGenerateUUID());

  ScratchFolder folder;
  std::string path = folder.file("f");
  // Nothing has been created at this path yet: a file that is already absent counts as success.
  EXPECT_TRUE(RDZUnlinkIfExists(path.c_str()));
  FILE* f = fopen(path.c_str(), "w");
  fclose(f);
  EXPECT_TRUE(RDZUnlinkIfExists(path.c_str()));
  EXPECT_FALSE(fileExists(path));

  std::string symbol;
  RDZDladdr(reinterpret_cast<uintptr_t>(&RDZReadMemory), [&](const char* s, const char* p) {
    symbol = s != nullptr ? s : "";
    EXPECT_NE(p, nullptr);
  });
  // Starting from false also proves that the callback runs for an address that belongs to no
  // image, instead of being skipped.
  bool sawNulls = false;
  RDZDladdr(16, [&](const char* s, const char* p) { sawNulls = s == nullptr && p == nullptr; });
  EXPECT_TRUE(sawNulls);
}

TEST(RDZAllocator, RoundsEveryRegionUpByOnePage) {
  struct Case {
    size_t request, page, expected;
  };
  // The rule is (request / page + 1) * page, so an exact multiple still gains a page: 4096 becomes
  // 8192, while 4095 becomes 4096 and an empty request gets one page.
  for (const Case& c : {Case{16384, 16384, 32768}, Case{1, 4096, 4096}, Case{4095, 4096, 4096}, Case{4096, 4096, 8192},
                        Case{0, 4096, 4096}}) {
    EXPECT_EQ(RDZAllocatorRoundedSize(c.request, c.page), c.expected) << c.request << " at " << c.page;
  }
  // The system's page size is held between 4096 and 16384, so a system with 65536-byte pages would
  // report 16384.
  EXPECT_EQ(RDZHostGetPageSize(), static_cast<uint64_t>(std::max(4096L, std::min(16384L, sysconf(_SC_PAGESIZE)))));
}

TEST(RDZAllocator, CarvesRegionsThenFallsBackAndSeals) {
  RDZAllocator* allocator = RDZAllocatorCreate(100, 100);
  ASSERT_NE(allocator, nullptr);
  size_t page = RDZHostGetPageSize();
  EXPECT_EQ(allocator->writeableRegion.size, page);
  // With 4096-byte pages the layout is a guard at base, the writable page at base + 4096, a second
  // guard at base + 8192 and the readable region at base + 12288. The allocator's own record sits
  // at the start of the readable region, so sealing covers it too.
  EXPECT_EQ(allocator->writeableRegion.start, allocator->base + page);
  EXPECT_EQ(allocator->readableRegion.start, allocator->writeableRegion.start + page + page);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(allocator), allocator->readableRegion.start);

  auto* a = static_cast<char*>(RDZAllocatorSafeAllocate(allocator, 64, RDZAllocationTypeWritable));
  auto* b = static_cast<char*>(RDZAllocatorSafeAllocate(allocator, 64, RDZAllocationTypeWritable));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a), allocator->writeableRegion.start);
  EXPECT_EQ(b, a + 64);
  auto* r = static_cast<char*>(RDZAllocatorSafeAllocate(allocator, 8, RDZAllocationTypeReadOnly));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r), allocator->readableRegion.start + sizeof(RDZAllocator));
  // An unknown type gets null, not the heap fallback that a full region gives.
  EXPECT_EQ(RDZAllocatorSafeAllocate(allocator, 8, 7), nullptr);

  // An exhausted region hands out heap memory instead.
  void* big = RDZAllocatorSafeAllocate(allocator, page * 4, RDZAllocationTypeWritable);
  ASSERT_NE(big, nullptr);
  // The range compared runs from the leading guard through the trailing one, so the block lies
  // wholly outside the allocator's mapping and can go to free.
  EXPECT_TRUE(reinterpret_cast<uintptr_t>(big) < allocator->base ||
              reinterpret_cast<uintptr_t>(big) >=
                  allocator->readableRegion.start + allocator->readableRegion.size + page);
  free(big);

  EXPECT_TRUE(RDZAllocatorProtect(allocator));
  // Sealing a second time must succeed as well.
  EXPECT_TRUE(RDZAllocatorProtect(allocator));
  EXPECT_FALSE(RDZAllocatorProtect(nullptr));
  // A sealed region can take no more data, so this request is served from the heap although the
  // page still has room.
  void* after = RDZAllocatorSafeAllocate(allocator, 8, RDZAllocationTypeReadOnly);
  ASSERT_NE(after, nullptr);
  free(after);
  void* none = RDZAllocatorSafeAllocate(nullptr, 8, RDZAllocationTypeWritable);
  ASSERT_NE(none, nullptr);
  free(none);
}

TEST(RDZAllocator, GuardPagesAndSealedRegionFault) {
  RDZAllocator* allocator = RDZAllocatorCreate(100, 100);
  ASSERT_NE(allocator, nullptr);
  size_t page = RDZHostGetPageSize();
  auto* readonly = static_cast<char*>(RDZAllocatorSafeAllocate(allocator, 8, RDZAllocationTypeReadOnly));
  auto* writable = static_cast<char*>(RDZAllocatorSafeAllocate(allocator, 8, RDZAllocationTypeWritable));
  readonly[0] = 1;  // writable until sealed
  ASSERT_TRUE(RDZAllocatorProtect(allocator));
  writable[0] = 2;  // still writable

  // In order: the leading guard, the guard between the regions, sealed memory and the trailing
  // guard. The second address relies on the writable region being one page, which a request of 100
  // bytes gives.
  void* targets[] = {reinterpret_cast<void*>(allocator->base), reinterpret_cast<void*>(allocator->base + 2 * page),
                     readonly,
                     reinterpret_cast<void*>(allocator->readableRegion.start + allocator->readableRegion.size)};
  for (void* target : targets) {
    // Each store runs in a child process because it is meant to kill the one that makes it. Either
    // signal is accepted, since platforms differ in which one they raise for a protected page.
    ChildResult result = storeInAChild(target);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.signaled && (result.signal == SIGSEGV || result.signal == SIGBUS)) << target;
  }
}
