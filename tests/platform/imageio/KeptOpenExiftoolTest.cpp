// The tests' kept-open exiftool: every query answers what a command line of its own prints, with its
// status and errors, and the binary starts exiftool once for them all.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ImageTestSupport.h"
#include "tests/support/Exiftool.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// The words quoted for the shell, one by one.
std::string shellQuoted(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    line += " '";
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += "'";
  }
  return line;
}

TEST(KeptOpenExiftool, SplitsACommandLineAsTheShellDoes) {
  const struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"-j  -n\t-G1 '/a b/c.jpg'", {"-j", "-n", "-G1", "/a b/c.jpg"}},
      {"-Title='Kept Title' -Label=Blue", {"-Title=Kept Title", "-Label=Blue"}},
      {"'-ICC_Profile<=/p.icc' -x", {"-ICC_Profile<=/p.icc", "-x"}},
      {R"(-A="say \"hi\" \\ \q" a\ b '' "")", {R"(-A=say "hi" \ \q)", "a b", "", ""}},
      {"'-SubjectDistance#=4294967295'", {"-SubjectDistance#=4294967295"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(exiftoolWords(c.line), c.words) << c.line;
  for (const char* refused : {"-a $HOME", "-a *.jpg", "-a > out", "-a | sed", "'open", "-a `x`", "\"$x\"", "~/a"})
    EXPECT_THROW(exiftoolWords(refused), std::invalid_argument) << refused;
}

void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads, writes, binary output, failures and arguments that an argument file would change unless
// written as C strings (leading blanks, blanks after "=", a leading "#", an empty word): each
// answers as a process of its own does, and one process answers them.
TEST(KeptOpenExiftool, AnswersEveryQueryAsACommandLineOfItsOwn) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  TemporarySandbox sandbox;
  const std::string a = sandbox.path() + "/a b.jpg", b = sandbox.path() + "/b.jpg";
  const Data plain = encode(plainImage(16, 8), kUTTypeJPEG, {});
  put(a, std::string(plain.begin(), plain.end()));
  put(b, std::string(plain.begin(), plain.end()));
  const std::vector<std::vector<std::string>> commands = {
      {"-q", "-overwrite_original", "-Artist= Lead", "-XMP-dc:Title=  two  spaces ", "-Copyright=#hash", a},
      {"-q", "-overwrite_original", "-ImageDescription=line\\one", "-Make=", "-ThumbnailImage<=" + b, a},
      {"-echo", "#echoed", "-echo", "  indented", "-echo", "", "-ver"},
      {"-j", "-G1", "-a", "-n", "-all", "--System:all", "-validate", a, b},
      {"-b", "-ThumbnailImage", a},
      {"-s3", "-Artist", "-Title", "-Copyright", "-ImageDescription", a},
      {"-validate", "-warning", "-a", "-s3", a},
      {"-if", "$Artist eq 'nobody'", "-Artist", a},
      {"-Artist", sandbox.path() + "/missing.jpg"},
  };
  const ExiftoolCounts before = exiftoolCounts();
  for (const auto& words : commands) {
    SCOPED_TRACE(shellQuoted(words));
    const std::string errors = sandbox.path() + "/errors", was = contents(a);
    CommandResult alone = commandResult("exiftool" + shellQuoted(words) + " 2>'" + errors + "'");
    // A write is made again by the kept-open exiftool, on the file as it was (a read leaves the file
    // and its times alone: exiftool's file dates are not compared).
    const std::string aloneWrote = contents(a);
    if (words[1] == "-overwrite_original") put(a, was);
    ExiftoolResult kept = exiftoolRun(words);
    ASSERT_TRUE(kept.started);
    EXPECT_EQ(kept.status, WEXITSTATUS(alone.status));
    // A process that has answered before may list a file's tags in another order (as exiftool loads
    // its tables when first asked for them): JSON is compared as objects, text as it stands.
    if (words[0] == "-j")
      EXPECT_EQ(nlohmann::json::parse(kept.output, nullptr, false),
                nlohmann::json::parse(alone.output, nullptr, false));
    else EXPECT_EQ(kept.output, alone.output);
    EXPECT_EQ(kept.errors, contents(errors));
    EXPECT_TRUE(contents(a) == aloneWrote) << "the file as written differs";
  }
  EXPECT_EQ(exiftoolOutput("-s3 -Artist -Title -Copyright '" + a + "'"), " Lead\n  two  spaces\n#hash\n");
  const ExiftoolCounts after = exiftoolCounts();
  EXPECT_EQ(after.queries - before.queries, int(commands.size()) + 1);
  // The argument with "$" goes to a process of its own, every other query to the one kept open.
  EXPECT_LE(after.processes - before.processes, 2);
}

}  // namespace
