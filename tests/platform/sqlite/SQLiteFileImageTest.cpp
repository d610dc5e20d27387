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

namespace {

// The bytes SQLite itself writes for the statements, executed in turn in one transaction in a new
// file.
std::string madeBySQL(const std::string& path, const std::vector<std::pair<std::string, std::string>>& tables,
                      uint32_t userVersion) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const auto& table : tables)
    EXPECT_EQ(sqlite3_exec(db, table.second.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << table.first;
  const std::string version = "PRAGMA user_version = " + std::to_string(static_cast<int32_t>(userVersion));
  if (userVersion != 0) { EXPECT_EQ(sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr), SQLITE_OK); }
  EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return contentsOf(path);
}

std::string integrityOf(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] ? values[0] : "";
          return 0;
        },
        &result, nullptr);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace

// The tables' image is byte for byte what SQLite writes for the same statements: short ones, ones
// whose schema rows spill into one or several overflow pages, a root page past 127 (an overflow
// chain of some 150 pages before it), with a user version or none; and tables whose rows do not
// fit in the first page get no image.
TEST(SQLiteTablesImage, IsWhatSQLiteWritesForTheSameStatements) {
  const std::string dir = std::filesystem::temp_directory_path() / ("tables-image-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto wide = [](const std::string& name, int columns) {
    std::string sql = "CREATE TABLE \"" + name + "\" (Z_PK INTEGER PRIMARY KEY";
    for (int i = 0; i < columns; ++i) sql += ", \"ZCOLUMN_NUMBER_" + std::to_string(i) + "\" VARCHAR";
    return std::pair<std::string, std::string>(name, sql + ")");
  };
  const std::string longDefault(600 * 1024, 'x');
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"T", "CREATE TABLE T (a)"}},
      {wide("ZONE", 7)},
      {wide("ZWIDE", 150)},
      {wide("ZWIDER", 600)},
      {{"A", "CREATE TABLE A (x INTEGER, y TEXT)"}, wide("ZB", 150), {"C", "CREATE TABLE C (z)"}},
      {{"BIG", "CREATE TABLE BIG (a TEXT DEFAULT '" + longDefault + "')"}, wide("AFTER", 3)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // A user version with its top bit set for every other case (SQLite keeps it signed).
    const uint32_t userVersion = i % 2 ? 0x80000001u + uint32_t(i) : 0;
    const SQLiteTablesImage image(cases[i], userVersion);
    ASSERT_FALSE(image.empty());
    const std::string path = dir + "/case" + std::to_string(i) + ".sqlite";
    std::filesystem::remove(path);
    ASSERT_TRUE(image.file().writeNewFile(path));
    const std::string ours = contentsOf(path);
    EXPECT_EQ(integrityOf(path), "ok");
    const std::string theirs = madeBySQL(dir + "/sql.sqlite", cases[i], userVersion);
    ASSERT_EQ(ours.size(), theirs.size());
    size_t first = 0;
    while (first < ours.size() && ours[first] == theirs[first]) ++first;
    EXPECT_EQ(first, ours.size()) << "the first byte that differs";
  }
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 12; ++i) many.push_back(wide("ZMANY" + std::to_string(i), 150));
  EXPECT_TRUE(SQLiteTablesImage(many).empty());
  EXPECT_TRUE(SQLiteTablesImage({}).empty());
  std::filesystem::remove_all(dir);
}
