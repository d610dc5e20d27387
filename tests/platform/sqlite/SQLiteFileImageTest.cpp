// A new file written from an image: another open that looks at the path meanwhile finds no file or
// the whole image, never an empty or part-written one, and a file already there is left alone.
#include "platform/sqlite/SQLiteFileImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A large image, so that writing it takes long enough for a look at the path to fall inside it.
constexpr size_t kImageSize = 256 * 1024;
constexpr SQLiteFileImageRun kRuns[] = {{0, "SQLite format 3"}, {kImageSize - 4, "tail"}};
constexpr SQLiteFileImage kImage{kImageSize, kRuns};

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SQLiteFileImage, OtherOpensFindNoFileOrTheWholeImage) {
  const std::filesystem::path folder = ::testing::TempDir() + "file-image-" + std::to_string(::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = folder / "store.sqlite";

  std::atomic<bool> done{false};
  std::atomic<size_t> partSeen{0};
  std::thread watcher([&] {
    while (!done.load()) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) != kImageSize) ++partSeen;
    }
  });
  for (int round = 0; round < 100; ++round) {
    ::unlink(path.c_str());
    ASSERT_TRUE(kImage.writeNewFile(path)) << "round " << round;
  }
  done = true;
  watcher.join();
  EXPECT_EQ(partSeen.load(), 0u);

  const Data expected = kImage.bytes();
  EXPECT_EQ(contentsOf(path), std::string(expected.begin(), expected.end()));
  // A file made meanwhile by another open stays as it is.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "theirs";
  EXPECT_FALSE(kImage.writeNewFile(path));
  EXPECT_EQ(contentsOf(path), "theirs");
  // Nothing but the file is left in the folder, and a folder that is missing gets nothing.
  EXPECT_FALSE(kImage.writeNewFile((folder / "missing" / "store.sqlite").string()));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
  std::filesystem::remove_all(folder);
}

// A file is the image (written before any commit into it), the image with blocks that never reached
// the disk (zeros in their place), or another file: a byte of its own anywhere, even in a gap of
// zeros or past a lost block, or another size makes it another file.
TEST(SQLiteFileImage, FileMatchesTheImageItsLostBlocksOrNothing) {
  const std::filesystem::path folder = ::testing::TempDir() + "file-image-match-" + std::to_string(::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = folder / "store.sqlite";
  using Match = SQLiteFileImage::Match;
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    Match expected;
  };
  const Case cases[] = {
      {"the image", [](std::string&) {}, Match::Same},
      {"every block lost", [](std::string& b) { b.assign(b.size(), '\0'); }, Match::LostBlocks},
      {"blocks lost after the first", [](std::string& b) { std::fill(b.begin() + 4096, b.end(), '\0'); },
       Match::LostBlocks},
      {"a byte in a gap of zeros", [](std::string& b) { b[kImageSize / 2] = 'x'; }, Match::Other},
      {"a byte at the end of the last gap", [](std::string& b) { b[kImageSize - 5] = 'x'; }, Match::Other},
      {"a block lost and a byte changed",
       [](std::string& b) {
         std::fill(b.begin() + 4096, b.end(), '\0');
         b[2] = 'x';
       },
       Match::Other},
      {"a byte more", [](std::string& b) { b += 'x'; }, Match::Other},
      {"a byte fewer", [](std::string& b) { b.pop_back(); }, Match::Other},
      {"another change counter", [](std::string& b) { b[24] = 1; }, Match::Other},
  };
  const Data image = kImage.bytes();
  for (const Case& c : cases) {
    std::string bytes(image.begin(), image.end());
    c.change(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << c.name;
    EXPECT_EQ(kImage.matchFile(db), c.expected) << c.name;
    EXPECT_EQ(kImage.lostBeforeFirstCommit(db), c.expected == Match::LostBlocks) << c.name;
    sqlite3_close(db);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
