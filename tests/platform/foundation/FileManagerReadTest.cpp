// The file manager's bounded whole-file read: a file at most the bound comes back whole, a larger
// one is refused as too large without being read past the bound, also when it grows after a look
// at its size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "tests/support/TemporarySandbox.h"

namespace {

constexpr uint64_t kBound = 4096;

Data pattern(size_t size) {
  Data out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i % 251);
  return out;
}

bool isTooLarge(const Error& error) {
  return error.domain() == kCocoaErrorDomain && error.code() == kFileReadTooLargeError &&
         error.localizedDescription().find("file too large") != std::string::npos;
}

}  // namespace

TEST(FileManagerBoundedRead, AFileUpToTheBoundIsReadWholeALargerOneIsRefusedUnread) {
  TemporarySandbox sandbox;
  const struct {
    const char* name;
    uint64_t size;
    bool sparse;  // made with truncate: a hole the size of the file
  } cases[] = {{"empty", 0, false},
               {"one byte", 1, false},
               {"a byte under", kBound - 1, false},
               {"at the bound", kBound, false},
               {"a byte over", kBound + 1, false},
               {"1 GiB hole", 1ull << 30, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathUtil::appendingPathComponent(Sandbox::documentsPath(), c.name);
    const Data contents = c.sparse ? Data() : pattern(static_cast<size_t>(c.size));
    ASSERT_TRUE(FileManager::writeData(contents, path, DataWritingAtomic));
    if (c.sparse) { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0); }
    const bool fits = c.size <= kBound;

    Error error;
    auto read = FileManager::readData(path, kBound, &error);
    EXPECT_EQ(read.has_value(), fits);
    if (fits) {
      EXPECT_EQ(*read, contents);
    } else {
      EXPECT_TRUE(isTooLarge(error)) << error.description();
    }

    // A file larger by its size is refused before any read: the descriptor is where it was.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto fromDescriptor = FileManager::readDataFromDescriptor(fd, path, kBound, &error);
    EXPECT_EQ(fromDescriptor.has_value(), fits);
    if (!fits) { EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0); }
    ::close(fd);
  }
}

// A pipe names no size, as a file that grows after the look at its size has more than it said:
// the read goes to the end, but never more than one byte past the bound.
TEST(FileManagerBoundedRead, WhatGrowsPastTheLookAtItsSizeIsReadToOneBytePastTheBound) {
  for (uint64_t written : {kBound, kBound + 1, 3 * kBound}) {
    SCOPED_TRACE(written);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const Data contents = pattern(static_cast<size_t>(written));
    ASSERT_EQ(::write(ends[1], contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ::close(ends[1]);
    Error error;
    auto read = FileManager::readDataFromDescriptor(ends[0], "pipe", kBound, &error);
    if (written <= kBound) {
      ASSERT_TRUE(read) << error.description();
      EXPECT_EQ(*read, contents);
    } else {
      EXPECT_FALSE(read);
      EXPECT_TRUE(isTooLarge(error)) << error.description();
      // What is left in the pipe: all but the bound and one byte.
      char rest[3 * kBound];
      EXPECT_EQ(::read(ends[0], rest, sizeof rest), static_cast<ssize_t>(written - kBound - 1));
    }
    ::close(ends[0]);
  }
  // A file with no end is refused, not read for ever.
  Error error;
  EXPECT_FALSE(FileManager::readData("/dev/zero", kBound, &error));
  EXPECT_TRUE(isTooLarge(error)) << error.description();
}

TEST(FileManagerBoundedRead, AMissingFileOrAFolderFailsAsTheReadOfAnySizeDoes) {
  TemporarySandbox sandbox;
  Error error;
  EXPECT_FALSE(FileManager::readData(Sandbox::documentsPath() + "/nope", kBound, &error));
  EXPECT_EQ(error.code(), kFileReadNoSuchFileError);
  EXPECT_FALSE(FileManager::readData(Sandbox::documentsPath(), kBound, &error));
  EXPECT_EQ(error.domain(), kCocoaErrorDomain);
  EXPECT_NE(error.code(), kFileReadTooLargeError);
}
