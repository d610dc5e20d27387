// Where a library loaded on first use is looked for: beside the program, up to the top of its build.
#include "platform/foundation/SharedLibrary.h"

#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "tests/support/TemporarySandbox.h"

namespace {

class SharedLibraryTest : public ::testing::Test {
 protected:
  TemporarySandbox sandbox;
  std::string root = sandbox.path();
  const std::string name = "libexample.so";

  void put(const std::string& relative) {
    std::string path = PathUtil::appendingPathComponent(root, relative);
    FileManager().createDirectoryAtPath(PathUtil::deletingLastPathComponent(path), true);
    ASSERT_TRUE(FileManager::writeData(Data{'x'}, path, true));
  }
  std::string at(const std::string& relative) { return PathUtil::appendingPathComponent(root, relative); }
};

TEST_F(SharedLibraryTest, LooksFromTheProgramUpToTheTopOfItsBuildAndNoFurther) {
  put("build/CMakeCache.txt");
  put("build/tests/area/program");
  // Nothing in the build: a library above the build's top (a shared folder anyone may write to) is
  // not taken; the bare name goes to the system's library search.
  put(name);
  EXPECT_EQ(SharedLibrary::besideProgramAt(at("build/tests/area/program"), name), name);
  // The build's top and the folders between it and the program are searched, nearest first.
  put("build/" + name);
  EXPECT_EQ(SharedLibrary::besideProgramAt(at("build/tests/area/program"), name), at("build/" + name));
  put("build/tests/" + name);
  EXPECT_EQ(SharedLibrary::besideProgramAt(at("build/tests/area/program"), name), at("build/tests/" + name));
}

TEST_F(SharedLibraryTest, AProgramOutsideABuildLooksOnlyInItsOwnFolder) {
  put("bin/program");
  put(name);
  EXPECT_EQ(SharedLibrary::besideProgramAt(at("bin/program"), name), name);
  put("bin/" + name);
  EXPECT_EQ(SharedLibrary::besideProgramAt(at("bin/program"), name), at("bin/" + name));
}

}  // namespace
