// The crashed flag and initialisation without a report folder.
#include <gtest/gtest.h>

#include "CrashTestSupport.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZProcess.h"

// The capture functions work on the one global rdzContext, so both context tests save it first and
// put it back at the end. The first points it at local blocks, the second runs the real
// initialisation with empty data, and the last masks a table of texts.
TEST(RDZContext, CrashedFlagIsSetOnceAndSeenAfterwards) {
  RDZContext saved = rdzContext;
  RDZReadOnlyContext readonly{};
  RDZWritableContext writable{};
  rdzContext = {&readonly, &writable, nullptr};
  EXPECT_FALSE(RDZContextMarkAndCheckIfCrashed());  // not initialised yet: nothing is marked
  EXPECT_FALSE(writable.crashOccurred);
  readonly.initialized = true;
  EXPECT_TRUE(RDZContextIsInitialized());
  // The first call marks the crash but reports the state before it; later calls see the mark.
  EXPECT_FALSE(RDZContextMarkAndCheckIfCrashed());
  EXPECT_TRUE(RDZContextMarkAndCheckIfCrashed());
  EXPECT_TRUE(RDZContextMarkAndCheckIfCrashed());
  rdzContext = saved;
}

TEST(RDZContext, InitialisationWithoutARootPathDoesNothing) {
  RDZContext saved = rdzContext;
  RDZContextInitData data;
  EXPECT_FALSE(RDZContextInitialize(data));
  // Fatal, because the lines below read through this pointer.
  ASSERT_NE(rdzContext.readonly, nullptr);
  EXPECT_FALSE(RDZContextIsInitialized());
  EXPECT_EQ(rdzContext.readonly->logPath, nullptr);
  EXPECT_EQ(rdzContext.readonly->signal.path, nullptr);
  EXPECT_EQ(rdzContext.writable->internalLogging.logFd, -1);
  EXPECT_EQ(rdzContext.writable->internalLogging.logLevel, 1u);
  rdzContext = saved;
}

TEST(RDZProcess, MasksTheFirstParenthesisedUUID) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"lib (01234567-89AB-CDEF-0123-456789ABCDEF) (01234567-89AB-CDEF-0123-456789ABCDEF)",
       "lib (********-****-****-****-************) (01234567-89AB-CDEF-0123-456789ABCDEF)"},
      {"no uuid here (short)", "no uuid here (short)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    // Masks in place, so it needs a writable copy of the literal; the text's length stays the
    // same.
    RDZProcessMaskUUIDs(text.data());
    EXPECT_EQ(text, c.expected);
  }
}
