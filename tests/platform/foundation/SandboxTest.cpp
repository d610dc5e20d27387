// The sandbox folders, path helpers and the file manager on real files.
#include "platform/foundation/Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Uses stat, so a link is followed to its target. The mask 07777 drops the file-type bits and
// keeps the permission, set-id and sticky bits. A failed stat is recorded without ending the test,
// and the zeroed struct then makes the result 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }

// Members are initialised in the order they are declared, so sandbox has to stay above docs: the
// documents path is worked out once, and must be asked for after the temporary home is in place.
// GoogleTest builds a new fixture for each test, so files do not carry over from one to the next.
class FileManagerTest : public ::testing::Test {
 protected:
  TemporarySandbox sandbox;
  FileManager& fm = *FileManager::defaultManager();
  std::string docs = Sandbox::documentsPath();
  std::string at(const std::string& relative) { return PathUtil::appendingPathComponent(docs, relative); }
  // The parent folder must exist already, as writeData does not make it. A failed ASSERT here
  // leaves this helper but not the test that called it, which runs on with the failure recorded.
  void write(const std::string& relative, const std::string& text) {
    ASSERT_TRUE(FileManager::writeData(bytes(text), at(relative), DataWritingAtomic)) << relative;
  }
};

}  // namespace

TEST(Sandbox, FoldersAreMadePrivateUnderTheChosenHome) {
  TemporarySandbox sandbox;
  EXPECT_EQ(Sandbox::home(), sandbox.path());
  for (const std::string& folder :
       {Sandbox::home(), Sandbox::documentsPath(), Sandbox::libraryPath(), Sandbox::cachesPath(),
        Sandbox::applicationSupportPath(), Sandbox::preferencesPath(), Sandbox::temporaryPath()}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  EXPECT_EQ(Sandbox::cachesPath(), sandbox.path() + "/Library/Caches");
  EXPECT_EQ(Sandbox::applicationSupportPath(), sandbox.path() + "/Library/Application Support");
  // The temporary directory ends in a slash, unlike the folder paths compared above, so the
  // comparison is on the exact text.
  EXPECT_EQ(TemporaryDirectory(), sandbox.path() + "/tmp/");
  EXPECT_EQ(SearchPathForDirectoriesInDomains(SearchPathDirectory::DocumentDirectory, UserDomainMask),
            std::vector<std::string>{Sandbox::documentsPath()});
  // Asking for the caches folder in the system domain gives an empty list, not the user's folder,
  // so a caller must not take back() of such a result unchecked.
  EXPECT_TRUE(SearchPathForDirectoriesInDomains(SearchPathDirectory::CachesDirectory, SystemDomainMask).empty());
  EXPECT_EQ(FileManager::defaultManager()
                ->URLsForDirectory(SearchPathDirectory::ApplicationSupportDirectory, UserDomainMask)
                .back(),
            Sandbox::applicationSupportPath());
}

TEST(Sandbox, EnvironmentChoosesTheHomeWhenNoneIsSet) {
  TemporarySandbox outer;
  std::string chosen = outer.path() + "/from-env/home";
  const char* old = std::getenv("CORV_HOME");
  // The text is copied before setenv runs, because changing the variable may invalidate the
  // pointer getenv returned. Afterwards old is tested for null only, which tells a variable that
  // was unset from one that was set but empty.
  std::string saved = old ? old : "";
  setenv("CORV_HOME", chosen.c_str(), 1);
  // An empty home clears the one the sandbox object chose. Without this call the environment
  // variable would not be consulted.
  Sandbox::setHome("");
  EXPECT_EQ(Sandbox::home(), chosen);
  // No createFolders call comes first, so asking for the home or for this path has to make the
  // folders, including the missing from-env parent.
  EXPECT_EQ(modeOf(Sandbox::preferencesPath()), 0700u);
  if (old) setenv("CORV_HOME", saved.c_str(), 1);
  else unsetenv("CORV_HOME");
  // Puts the explicit home back, so that code running after this does not go on using the folder
  // taken from the environment.
  Sandbox::setHome(outer.path());
}

// A child that ends at once removes the sandbox it made, whatever its status, and leaves the one it
// shares with its parent; a sandbox gone out of scope is not removed twice.
TEST(Sandbox, AChildEndingAtOnceRemovesOnlyTheSandboxItMade) {
  if (testRanInAFreshProcess()) return;
  TemporarySandbox parent;
  { TemporarySandbox gone; }
  // The child's sandbox path is known to the child alone, so it comes back through this pipe,
  // ended by a newline.
  int pathPipe[2];
  ASSERT_EQ(pipe(pathPipe), 0);
  // fork copies the calling thread alone, so a lock held by another thread at that moment would
  // stay locked in the child for good. That is why the fork goes through a helper and a negative
  // result fails the test.
  pid_t child = forkWithOneThread();
  ASSERT_GE(child, 0) << "a fork in a process with threads";
  if (child == 0) {
    TemporarySandbox own;
    std::string path = own.path() + "\n";
    if (write(pathPipe[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) _exit(1);
    // Ends the child while own is still in scope, so its destructor does not run and the removal
    // has to come from exitProcess. Status 7 differs from the 1 used for a failed pipe write, so
    // the parent can tell the two endings apart.
    TemporarySandbox::exitProcess(7);
  }
  // The parent must close its copy of the write end before reading. Otherwise a child that died
  // before sending the newline would leave the read loop waiting for an end of file that never
  // comes.
  close(pathPipe[1]);
  std::string childPath;
  char c;
  while (read(pathPipe[0], &c, 1) == 1 && c != '\n') childPath += c;
  close(pathPipe[0]);
  ChildEnding ending = waitForChildWithin(child, "the child that makes its own sandbox");
  EXPECT_TRUE(ending.exitedWith(7)) << ending.describe();
  // With an empty path the check that the child's folder is gone would pass without proving
  // anything.
  ASSERT_FALSE(childPath.empty());
  EXPECT_FALSE(FileManager::defaultManager()->fileExistsAtPath(childPath)) << childPath;
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(Sandbox::documentsPath()));
  EXPECT_EQ(Sandbox::home(), parent.path());
}

// Folders are made from the leaf up: a missing chain of parents is made, and a file anywhere in the
// way (as the home's parent or in place of one of its folders) fails with an error, not a half-made home.
TEST(Sandbox, CreateFoldersMakesMissingParentsAndRefusesAFileInTheWay) {
  TemporarySandbox outer;
  ASSERT_TRUE(FileManager::writeData(bytes("x"), outer.path() + "/plain", DataWritingAtomic));
  struct Case {
    std::string home, file;  // the home to make, a file put in its way first (relative to the home)
    bool made;
  } cases[] = {{outer.path() + "/a/b/c/home", "", true},
               {outer.path() + "/plain/home", "", false},
               {outer.path() + "/d/home", "Library", false},
               {outer.path() + "/e/home", "Library/Caches", false},
               {outer.path() + "/f/home", "tmp", false}};
  for (const auto& c : cases) {
    // An empty file name means nothing is put inside the home: either the way is clear, or the
    // file "plain" already stands as its parent. Otherwise the folders above the obstacle are made
    // first. For "Library/Caches" that leaves a real Library folder with a plain file where Caches
    // should go.
    if (!c.file.empty()) {
      std::string at = c.home + "/" + c.file;
      ASSERT_TRUE(FileManager::defaultManager()->createDirectoryAtPath(PathUtil::deletingLastPathComponent(at), true));
      ASSERT_TRUE(FileManager::writeData(bytes("x"), at, DataWritingAtomic));
    }
    Sandbox::setHome(c.home);
    // A new Error for each case, so a domain left by an earlier failure cannot satisfy the check
    // below.
    Error error;
    EXPECT_EQ(Sandbox::createFolders(&error), c.made) << c.home;
    if (c.made) EXPECT_EQ(modeOf(Sandbox::cachesPath()), 0700u);
    else EXPECT_FALSE(error.domain().empty()) << c.home;
  }
  Sandbox::setHome(outer.path());
}

TEST(PathUtil, ComponentsAndExtensions) {
  struct Case {
    const char* path;
    const char* last;
    const char* parent;
    const char* ext;
    const char* noExt;
  };
  // The rows fix the edge cases: a trailing slash is ignored, "/" is its own name and its own
  // parent, a bare name has an empty parent, the last dot alone starts the extension ("b.tar.gz"
  // gives "gz" and leaves "b.tar"), and a leading dot starts no extension.
  const Case cases[] = {
      {"/a/b.jpg", "b.jpg", "/a", "jpg", "/a/b"},
      {"/a/b.tar.gz", "b.tar.gz", "/a", "gz", "/a/b.tar"},
      {"/a/dir/", "dir", "/a", "", "/a/dir"},
      {"/a", "a", "/", "", "/a"},
      {"/", "/", "/", "", "/"},
      {"name", "name", "", "", "name"},
      {"/x/.profile", ".profile", "/x", "", "/x/.profile"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathUtil::lastPathComponent(c.path), c.last) << c.path;
    EXPECT_EQ(PathUtil::deletingLastPathComponent(c.path), c.parent) << c.path;
    EXPECT_EQ(PathUtil::pathExtension(c.path), c.ext) << c.path;
    EXPECT_EQ(PathUtil::deletingPathExtension(c.path), c.noExt) << c.path;
  }
  EXPECT_EQ(PathUtil::appendingPathComponent("/a/", "/b"), "/a/b");
  EXPECT_EQ(PathUtil::appendingPathComponent("", "b"), "b");
  EXPECT_EQ(PathUtil::appendingPathExtension("/a/b", "plist"), "/a/b.plist");
  // Traced: "a" is kept, "." is dropped, "b" is cancelled by the ".." after it, "c" is kept, the
  // empty part between the two slashes is dropped, "d" is kept and the trailing slash goes, which
  // gives "/a/c/d".
  EXPECT_EQ(PathUtil::standardizingPath("/a/./b/../c//d/"), "/a/c/d");
  // A ".." at the root has nothing to cancel and is dropped, so an absolute path cannot climb
  // above "/".
  EXPECT_EQ(PathUtil::standardizingPath("/../../x"), "/x");
}

// Every path of up to four components of each kind (empty, ".", "..", a name), absolute or not,
// stands as the components it resolves to: a path already standard is handed back as it is.
TEST(PathUtil, StandardizingResolvesEveryKindOfComponent) {
  // A plain split-and-stack version of the rules, kept apart from the code under test so that the
  // two can be compared over many inputs.
  auto reference = [](const std::string& path) {
    bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    // The bound is <= so that the part after a trailing slash, or the single part of an empty
    // path, is also visited. The last part sets i to size + 1, which ends the loop.
    while (i <= path.size()) {
      size_t j = path.find('/', i);
      if (j == std::string::npos) j = path.size();
      std::string part = path.substr(i, j - i);
      if (part == "..") {
        // A ".." removes the name before it but not an earlier "..": "a/.." cancels out, while
        // "../.." keeps both parts. With nothing to remove, it is dropped from an absolute path
        // and kept in a relative one.
        if (!parts.empty() && parts.back() != "..") parts.pop_back();
        else if (!absolute) parts.push_back(part);
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
    // A relative path whose parts all cancel, such as "a/..", or an empty path stands as ".". An
    // absolute one already holds "/" and so is not empty here.
    return out.empty() ? std::string(".") : out;
  };
  // "bc." is a name that ends in a dot, which catches code that takes a trailing "." for the
  // current-folder component.
  const char* kinds[] = {"", ".", "..", "a", "bc."};
  for (int count = 0; count <= 4; ++count) {
    int combinations = 1;
    for (int k = 0; k < count; ++k) combinations *= 5;
    // n is read as a number in base 5 with count digits, one digit for each component. With count
    // 2 and n = 7 the digits are 2 and then 1, giving "../.". Counts 0 to 4 make 1 + 5 + 25 + 125
    // + 625 = 781 paths, each tried with and without a leading slash.
    for (int n = 0; n < combinations; ++n) {
      std::string path;
      for (int k = 0, rest = n; k < count; ++k, rest /= 5) path += (k ? "/" : "") + std::string(kinds[rest % 5]);
      for (const std::string& p : {path, "/" + path}) {
        EXPECT_EQ(PathUtil::standardizingPath(p), reference(p)) << p;
        // Standardizing a result a second time must change nothing.
        EXPECT_EQ(PathUtil::standardizingPath(reference(p)), reference(p)) << p;
      }
    }
  }
}

// One slash between a folder and a name, whatever slashes either brings.
TEST(PathUtil, AppendingPathComponentPutsOneSlashBetween) {
  struct Case {
    const char* base;
    const char* component;
    const char* joined;
  };
  // Slashes are trimmed where the two parts meet, not at the far end: "c/" keeps its own slash. A
  // base of "/" or "//" still gives an absolute path, an empty base gives a relative one even for
  // "/c", and an empty component leaves the base without its trailing slash.
  const Case cases[] = {
      {"/a/b", "c", "/a/b/c"}, {"/a/b//", "/c", "/a/b/c"},
      {"/", "c", "/c"},        {"//", "c", "/c"},
      {"a", "c/d", "a/c/d"},   {"", "/c", "c"},
      {"/a/b/", "", "/a/b"},   {"/", "", "/"},
      {"/a", "c/", "/a/c/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathUtil::appendingPathComponent(c.base, c.component), c.joined)
        << "\"" << c.base << "\" + \"" << c.component << "\"";
}

TEST(PathUtil, NamesFromOutsideNeverLeaveTheirFolder) {
  // A component with a slash is refused even when it would stay inside the folder, as "a/b" would.
  // The good names further down show that dots count only when they are the whole name: "..a" and
  // "a.." are accepted.
  for (const char* bad : {"", ".", "..", "../etc", "a/b", "/abs", "a/../.."}) {
    EXPECT_FALSE(PathUtil::isSafePathComponent(bad)) << bad;
    EXPECT_FALSE(PathUtil::safeAppendingPathComponent("/home/x", bad).has_value()) << bad;
  }
  // The explicit length of 3 keeps the NUL in the string. Built from the literal alone it would
  // stop at "a", which is an accepted name.
  EXPECT_FALSE(PathUtil::isSafePathComponent(std::string("a\0b", 3)));
  for (const char* good : {"a", "..a", "a..", ".hidden", "name with spaces.plist"})
    EXPECT_EQ(PathUtil::safeAppendingPathComponent("/home/x", good), std::string("/home/x/") + good) << good;
  EXPECT_TRUE(PathUtil::isPathInside("/s", "/s/a/../b"));
  EXPECT_TRUE(PathUtil::isPathInside("/s", "/s"));
  // This path begins with "/s/" as text but resolves to "/t", so the ".." has to be resolved
  // before the comparison.
  EXPECT_FALSE(PathUtil::isPathInside("/s", "/s/../t"));
  // "/sibling" begins with "/s" as text, so the match must end at a component boundary. The folder
  // itself, checked above, counts as inside.
  EXPECT_FALSE(PathUtil::isPathInside("/s", "/sibling"));
}

TEST(FileManager, ErrnoMapsToThePlatformCodes) {
  struct Case {
    int errnum;
    bool writing;
    int64_t code;
  };
  // The same errno gives different codes for reading and writing, as the ENOENT and EIO pairs
  // show. Several errnos may share one code, as ENOSPC and EDQUOT do, and EIO gives the unknown
  // error of its side.
  const Case cases[] = {
      {ENOENT, true, kFileNoSuchFileError},
      {ENOENT, false, kFileReadNoSuchFileError},
      {EACCES, true, kFileWriteNoPermissionError},
      {EPERM, false, kFileReadNoPermissionError},
      {EEXIST, true, kFileWriteFileExistsError},
      {ENOSPC, true, kFileWriteOutOfSpaceError},
      {EDQUOT, true, kFileWriteOutOfSpaceError},
      {EROFS, true, kFileWriteVolumeReadOnlyError},
      {ENAMETOOLONG, true, kFileWriteInvalidFileNameError},
      {EIO, true, kFileWriteUnknownError},
      {EIO, false, kFileReadUnknownError},
  };
  for (const auto& c : cases) {
    Error e = FileManager::errorForErrno(c.errnum, "/x/y", c.writing);
    EXPECT_EQ(e.domain(), kCocoaErrorDomain);
    EXPECT_EQ(e.code(), c.code) << c.errnum;
    EXPECT_EQ(e.userInfo()[kFilePathErrorKey].asString(), "/x/y");
    // This has to be an ASSERT, because the next lines dereference the underlying error. That
    // error carries the raw errno, which the shared codes above can no longer tell apart.
    ASSERT_TRUE(e.underlyingError());
    EXPECT_EQ(e.underlyingError()->domain(), kPOSIXErrorDomain);
    EXPECT_EQ(e.underlyingError()->code(), c.errnum);
  }
}

TEST_F(FileManagerTest, CreateDirectoryWithAndWithoutIntermediates) {
  Error error;
  // Without intermediates a missing parent is an error, reported with the writing code for a
  // missing file and not the reading one.
  EXPECT_FALSE(fm.createDirectoryAtPath(at("a/b/c"), false, {}, &error));
  EXPECT_EQ(error.code(), kFileNoSuchFileError);
  ASSERT_TRUE(fm.createDirectoryAtPath(at("a/b/c"), true, {}, &error));
  bool isDir = false;
  EXPECT_TRUE(fm.fileExistsAtPath(at("a/b/c"), &isDir));
  EXPECT_TRUE(isDir);
  // Parents made along the way are private too, not just the last folder.
  EXPECT_EQ(modeOf(at("a")), 0700u);
  EXPECT_TRUE(fm.createDirectoryAtPath(at("a/b/c"), true, {}, &error)) << "existing folder is fine with intermediates";
  EXPECT_FALSE(fm.createDirectoryAtPath(at("a/b/c"), false, {}, &error));
  EXPECT_EQ(error.code(), kFileWriteFileExistsError);
  write("file", "x");
  // Intermediates excuse a folder that is already there, but not a plain file in its place.
  EXPECT_FALSE(fm.createDirectoryAtPath(at("file"), true, {}, &error));
  EXPECT_EQ(error.code(), kFileWriteFileExistsError);
  EXPECT_FALSE(fm.createDirectoryAtPath(at("file/sub"), true, {}, &error));
  // A mode given by the caller takes the place of the private 0700 that folders get otherwise.
  ASSERT_TRUE(fm.createDirectoryAtPath(at("open"), false, {{kFilePosixPermissions, 0755}}, &error));
  EXPECT_EQ(modeOf(at("open")), 0755u);
}

TEST_F(FileManagerTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
  write("f.bin", "old contents");
  ::chmod(at("f.bin").c_str(), 0600);
  write("f.bin", "new");
  EXPECT_EQ(FileManager::readData(at("f.bin")), bytes("new"));
  EXPECT_EQ(modeOf(at("f.bin")), 0600u) << "replacing keeps the file's mode";
  // The listing is of the whole folder, so a temporary file left beside the target would show up
  // here as an extra name.
  EXPECT_EQ(fm.contentsOfDirectoryAtPath(docs), std::vector<std::string>{"f.bin"});

  // A write that cannot be renamed into place (a folder is there) fails and leaves nothing behind.
  ASSERT_TRUE(fm.createDirectoryAtPath(at("dir"), false));
  Error error;
  EXPECT_FALSE(FileManager::writeData(bytes("x"), at("dir"), DataWritingAtomic, &error));
  EXPECT_EQ(error.domain(), kCocoaErrorDomain);
  EXPECT_EQ(fm.contentsOfDirectoryAtPath(docs), (std::vector<std::string>{"dir", "f.bin"}));
  EXPECT_FALSE(FileManager::writeData(bytes("x"), at("missing/f"), DataWritingAtomic, &error));
  EXPECT_EQ(error.code(), kFileNoSuchFileError);
  // DataWritingWithoutOverwriting turns an existing file into an error, so the contents written
  // earlier are not replaced.
  EXPECT_FALSE(FileManager::writeData(bytes("x"), at("f.bin"), DataWritingWithoutOverwriting, &error));
  EXPECT_EQ(error.code(), kFileWriteFileExistsError);
}

// An atomic write of the bytes a file holds leaves the file as it is; any other difference (bytes,
// length, a mode the write must set, a link in the place of the file) replaces it.
TEST_F(FileManagerTest, AtomicRewriteOfTheSameBytesLeavesTheFile) {
  // Uses lstat so that a link reports its own inode and not its target's. A file renamed into
  // place brings a new inode with it, so a changed number means the file was replaced and an equal
  // one means it was left alone.
  auto inodeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  };
  write("same", "contents");
  write("link-target", "contents");
  ASSERT_EQ(::symlink(at("link-target").c_str(), at("link").c_str()), 0);
  struct Case {
    const char* name;
    const char* text;
    unsigned options;
    bool replaced;
  };
  // The order matters, as each row starts from what the row before left in the file. "contentz"
  // has the same length as "contents", so comparing lengths is not enough. The first protected row
  // replaces an empty file by an equal one because its mode must change; the second finds both
  // bytes and mode right and leaves it.
  const Case cases[] = {
      {"same", "contents", DataWritingAtomic, false},
      {"same", "contents", DataWritingAtomic | DataWritingSyncAtExit, false},
      {"same", "contentz", DataWritingAtomic, true},
      {"same", "contents!", DataWritingAtomic, true},
      {"same", "", DataWritingAtomic, true},
      {"same", "", DataWritingAtomic, false},
      {"same", "", DataWritingAtomic | DataWritingFileProtectionComplete, true},
      {"same", "", DataWritingAtomic | DataWritingFileProtectionComplete, false},
      {"link", "contents", DataWritingAtomic, true},
  };
  for (const Case& c : cases) {
    auto before = inodeOf(at(c.name));
    ASSERT_TRUE(FileManager::writeData(bytes(c.text), at(c.name), c.options)) << c.name << " " << c.text;
    EXPECT_EQ(inodeOf(at(c.name)) != before, c.replaced) << c.name << " '" << c.text << "' " << c.options;
    EXPECT_EQ(FileManager::readData(at(c.name)), bytes(c.text));
  }
  EXPECT_EQ(modeOf(at("same")), 0600u);
  // The attributes describe the item itself and do not follow a link, so a regular type here shows
  // that the link was replaced by a real file.
  EXPECT_EQ((*fm.attributesOfItemAtPath(at("link")))[kFileType].asString(), kFileTypeRegular);
  EXPECT_EQ(FileManager::readData(at("link-target")), bytes("contents")) << "the link's target is left alone";
}

TEST_F(FileManagerTest, ProtectedWritesAreReadableByTheOwnerAloneNewOrReplacing) {
  // Covers both ways of writing: through a temporary file and, with 0, straight to the path. The
  // option value goes into the file names, which keeps the two rounds apart.
  for (unsigned options : {unsigned{DataWritingAtomic}, 0u}) {
    std::string fresh = at("fresh-" + std::to_string(options)), shared = at("shared-" + std::to_string(options));
    // Cuts the documents path and its slash off again, since write takes a relative path. The file
    // is then opened up to 0644, so a write that merely kept the old mode would fail the check for
    // 0600.
    write(shared.substr(docs.size() + 1), "old");
    ::chmod(shared.c_str(), 0644);
    ASSERT_TRUE(FileManager::writeData(bytes("secret"), fresh, options | DataWritingFileProtectionComplete));
    ASSERT_TRUE(FileManager::writeData(bytes("secret"), shared, options | DataWritingFileProtectionComplete));
    EXPECT_EQ(modeOf(fresh), 0600u) << options;
    EXPECT_EQ(modeOf(shared), 0600u) << options;
    EXPECT_EQ(FileManager::readData(shared), bytes("secret"));
  }
}

TEST_F(FileManagerTest, ReadersNeverSeeAPartialAtomicWrite) {
  if (testRanInAFreshProcess()) return;
  // Each text is 1 MiB of one letter, so a read that is short or mixes two writes equals neither
  // of them.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  write("big", a);
  pid_t child = forkWithOneThread();
  ASSERT_GE(child, 0) << "a fork in a process with threads";
  // The child writes b first and then alternates, ending with a. Consecutive writes must differ,
  // because an atomic write of the bytes already there leaves the file untouched and would test
  // nothing. It leaves through _exit, so it does not run the parent's test code or remove the
  // shared sandbox.
  if (child == 0) {
    for (int i = 0; i < 40; ++i)
      if (!FileManager::writeData(bytes(i % 2 ? a : b), at("big"), DataWritingAtomic)) _exit(1);
    _exit(0);
  }
  int torn = 0, reads = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kChildBoundSeconds);
  for (;;) {
    auto data = FileManager::readData(at("big"));
    ++reads;
    // A failed read counts as torn as well: the path must name a whole file at each moment, with
    // no gap between the old one and the new.
    if (!data || (*data != bytes(a) && *data != bytes(b))) ++torn;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so reading goes on beside the
    // writes until the child has ended.
    if (waitpid(child, &status, WNOHANG) == child) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "waited " << kChildBoundSeconds << " s for the writer's 40 writes";
      // The writer is stopped and then reaped before the loop is left, so it neither lingers as a
      // zombie nor writes while the sandbox is being taken down.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(fm.contentsOfDirectoryAtPath(docs), std::vector<std::string>{"big"});
}

TEST_F(FileManagerTest, ReadErrors) {
  Error error;
  EXPECT_FALSE(FileManager::readData(at("nope"), &error));
  EXPECT_EQ(error.code(), kFileReadNoSuchFileError);
  EXPECT_FALSE(FileManager::readData(docs, &error));
  EXPECT_EQ(error.domain(), kCocoaErrorDomain);
  EXPECT_FALSE(fm.contentsAtPath(at("nope")));
  EXPECT_TRUE(fm.createFileAtPath(at("empty"), {}));
  // An empty file gives a value that holds no bytes, while the missing file above gives no value
  // at all. Callers can tell the two apart.
  EXPECT_EQ(fm.contentsAtPath(at("empty")), Data{});
}

TEST_F(FileManagerTest, MoveCopyAndRemoveTrees) {
  write("src", "");
  fm.removeItemAtPath(at("src"));
  ASSERT_TRUE(fm.createDirectoryAtPath(at("src/inner"), true));
  write("src/one.txt", "1");
  write("src/inner/two.txt", "22");
  // The link's target is relative, so it is resolved from the folder the link is in: the copied
  // link points at the copy's own one.txt.
  ASSERT_EQ(::symlink("one.txt", at("src/link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", at("dangling").c_str()), 0);
  EXPECT_FALSE(fm.fileExistsAtPath(at("dangling"))) << "links are followed";
  // Removal works on the link itself, so it succeeds even though the existence check, which
  // follows the link, finds nothing.
  EXPECT_TRUE(fm.removeItemAtPath(at("dangling")));

  Error error;
  ASSERT_TRUE(fm.copyItemAtPath(at("src"), at("copy"), &error)) << error.description();
  EXPECT_EQ(FileManager::readData(at("copy/inner/two.txt")), bytes("22"));
  EXPECT_EQ((*fm.attributesOfItemAtPath(at("copy/link")))[kFileType].asString(), kFileTypeSymbolicLink);
  EXPECT_FALSE(fm.copyItemAtPath(at("src"), at("copy"), &error));
  EXPECT_EQ(error.code(), kFileWriteFileExistsError);
  // The destination lies inside the source, so the copy would keep meeting its own output. It has
  // to be refused before anything is made, which the next line checks.
  EXPECT_FALSE(fm.copyItemAtPath(at("src"), at("src/inner/again"), &error)) << "a folder cannot be copied into itself";
  EXPECT_FALSE(fm.fileExistsAtPath(at("src/inner/again")));
  EXPECT_FALSE(fm.copyItemAtPath(at("none"), at("x"), &error));
  EXPECT_EQ(error.code(), kFileReadNoSuchFileError);

  ASSERT_TRUE(fm.moveItemAtPath(at("copy"), at("moved"), &error));
  EXPECT_FALSE(fm.fileExistsAtPath(at("copy")));
  EXPECT_EQ(FileManager::readData(at("moved/one.txt")), bytes("1"));
  EXPECT_FALSE(fm.moveItemAtPath(at("moved"), at("src"), &error));
  EXPECT_EQ(error.code(), kFileWriteFileExistsError);
  EXPECT_FALSE(fm.moveItemAtPath(at("none"), at("x"), &error));
  // A missing source gives the writing code for a move but the reading code for a copy, as the
  // copy above shows.
  EXPECT_EQ(error.code(), kFileNoSuchFileError);

  ASSERT_TRUE(fm.removeItemAtPath(at("moved"), &error));
  EXPECT_FALSE(fm.fileExistsAtPath(at("moved")));
  EXPECT_TRUE(fm.fileExistsAtPath(at("src/one.txt"))) << "removing the copy's link left its target alone";
  EXPECT_FALSE(fm.removeItemAtPath(at("moved"), &error));
  EXPECT_EQ(error.code(), kFileNoSuchFileError);
}

TEST_F(FileManagerTest, ListingsCarrySizesDatesAndSkipHiddenWhenAsked) {
  ASSERT_TRUE(fm.createDirectoryAtPath(at("d/sub"), true));
  ASSERT_TRUE(fm.createDirectoryAtPath(at("d/.git/objects"), true));
  write("d/b.txt", "12345");
  write("d/a.txt", "1");
  write("d/.hidden", "h");
  write("d/sub/c.txt", "123");
  write("d/.git/objects/o", "o");

  // Names come sorted with the dot names first, and this plain listing stays at one level: nothing
  // below .git or sub appears.
  EXPECT_EQ(fm.contentsOfDirectoryAtPath(at("d")),
            (std::vector<std::string>{".git", ".hidden", "a.txt", "b.txt", "sub"}));
  auto entries = fm.contentsOfDirectory(at("d"), DirectoryEnumerationSkipsHiddenFiles);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, "b.txt");
  EXPECT_EQ(entries[1].size, 5u);
  EXPECT_TRUE(entries[1].isRegularFile);
  EXPECT_TRUE(entries[2].isDirectory);
  EXPECT_GT(entries[0].creationDate.timeIntervalSince1970(), 1.6e9);
  // Leaves one second of slack, so a creation date slightly later than the modification date is
  // still accepted.
  EXPECT_LE(entries[0].creationDate, entries[0].modificationDate.dateByAddingTimeInterval(1));

  std::vector<std::string> visited;
  fm.enumerateDirectory(at("d"), DirectoryEnumerationSkipsHiddenFiles, [&](const DirectoryEntry& e) {
    visited.push_back(e.relativePath);
    return true;
  });
  // A folder is visited before its contents, and the paths are relative to the folder the walk
  // began in.
  EXPECT_EQ(visited, (std::vector<std::string>{"a.txt", "b.txt", "sub", "sub/c.txt"}));
  // Hidden items and their descendants count here: .git, .git/objects, .git/objects/o, .hidden,
  // a.txt, b.txt, sub and sub/c.txt make 8.
  EXPECT_EQ(fm.subpathsOfDirectoryAtPath(at("d")).size(), 8u);

  visited.clear();
  fm.enumerateDirectory(at("d"),
                        DirectoryEnumerationSkipsSubdirectoryDescendants | DirectoryEnumerationSkipsHiddenFiles,
                        [&](const DirectoryEntry& e) {
                          visited.push_back(e.name);
                          return true;
                        });
  EXPECT_EQ(visited, (std::vector<std::string>{"a.txt", "b.txt", "sub"}));

  int seen = 0;
  // The first call returns true (1 < 2) and the second returns false, so a walk that ignored the
  // answer would leave seen above 2.
  fm.enumerateDirectory(at("d"), 0, [&](const DirectoryEntry&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2) << "returning false stops the walk";

  Error error;
  int errors = 0;
  // A start folder that cannot be read is reported to the error callback, and once only even
  // though that callback asks to go on.
  fm.enumerateDirectory(
      at("absent"), 0, [](const DirectoryEntry&) { return true; },
      [&](const std::string&, const Error&) {
        ++errors;
        return true;
      });
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(fm.contentsOfDirectoryAtPath(at("absent"), &error).empty());
  EXPECT_EQ(error.code(), kFileReadNoSuchFileError);
}

TEST_F(FileManagerTest, AttributesAndModificationDate) {
  write("f", "abc");
  auto attrs = fm.attributesOfItemAtPath(at("f"));
  ASSERT_TRUE(attrs);
  EXPECT_EQ((*attrs)[kFileType].asString(), kFileTypeRegular);
  EXPECT_EQ((*attrs)[kFileSize].integerValue(), 3);
  EXPECT_TRUE((*attrs)[kFileCreationDate].isDate());
  // The quarter second has an exact binary form, so the date can be compared closely after the
  // round trip. It also shows that the fraction is stored and not cut to whole seconds.
  ASSERT_TRUE(fm.setAttributes({{kFileModificationDate, Date(1.5e9 + 0.25)},
                                {kFilePosixPermissions, 0640},
                                {kFileProtectionKey, kFileProtectionNone}},
                               at("f")));
  // The attributes are read again because attrs holds the values from before the change.
  attrs = fm.attributesOfItemAtPath(at("f"));
  EXPECT_DOUBLE_EQ((*attrs)[kFileModificationDate].asDate().timeIntervalSince1970(), 1.5e9 + 0.25);
  EXPECT_EQ((*attrs)[kFilePosixPermissions].integerValue(), 0640);
  EXPECT_EQ((*fm.attributesOfItemAtPath(docs))[kFileType].asString(), kFileTypeDirectory);
  Error error;
  EXPECT_FALSE(fm.attributesOfItemAtPath(at("nope"), &error));
  EXPECT_EQ(error.code(), kFileReadNoSuchFileError);
  EXPECT_EQ(fm.resourceValue(at("f"), kURLFileSizeKey).integerValue(), 3);
  EXPECT_TRUE(fm.resourceValue(at("f"), kURLIsRegularFileKey).boolValue());
  // A missing item gives null and not false, so "not a regular file" and "no such item" stay
  // distinct until boolValue is called.
  EXPECT_TRUE(fm.resourceValue(at("nope"), kURLIsRegularFileKey).isNull());
}

TEST_F(FileManagerTest, ExcludeFromBackupIsKeptWithTheItem) {
  write("db", "x");
  EXPECT_FALSE(fm.isExcludedFromBackup(at("db")));
  Error error;
  ASSERT_TRUE(fm.setResourceValue(true, kURLIsExcludedFromBackupKey, at("db"), &error)) << error.description();
  EXPECT_TRUE(fm.resourceValue(at("db"), kURLIsExcludedFromBackupKey).boolValue());
  ASSERT_TRUE(fm.moveItemAtPath(at("db"), at("db2")));
  EXPECT_TRUE(fm.isExcludedFromBackup(at("db2")));
  ASSERT_TRUE(fm.setExcludedFromBackup(at("db2"), false));
  EXPECT_FALSE(fm.isExcludedFromBackup(at("db2")));
  // Where the file system keeps no user attributes, the mark is a side-car file, which goes along.
  write("side", "x");
  // The side-car's name is built from the item's: a dot, the name, then ".nobackup". It is written
  // by hand here, so this path is tested even where the file system does keep user attributes.
  write(".side.nobackup", "");
  ASSERT_TRUE(fm.isExcludedFromBackup(at("side")));
  ASSERT_TRUE(fm.moveItemAtPath(at("side"), at("side2")));
  EXPECT_TRUE(fm.isExcludedFromBackup(at("side2")));
  EXPECT_FALSE(fm.fileExistsAtPath(at(".side.nobackup")));
  EXPECT_FALSE(fm.setExcludedFromBackup(at("gone"), true, &error));
  EXPECT_EQ(error.code(), kFileNoSuchFileError);
  // The size can be read as a resource value but not set, so the call fails and does not quietly
  // ignore the key.
  EXPECT_FALSE(fm.setResourceValue(true, kURLFileSizeKey, at("db2"), &error));
}

TEST_F(FileManagerTest, SynchronizeFilesSyncsEveryFileOrNamesTheFirstThatFails) {
  std::vector<std::string> paths;
  for (int i = 0; i < 70; ++i) {  // more files than one batch of syncs in flight
    std::string relative = (i % 2 ? "a/" : "b/") + std::to_string(i);
    // The first two rounds make both folders: i = 0 makes "b" and i = 1 makes "a", each just
    // before the first file goes into it.
    if (i < 2) { ASSERT_TRUE(fm.createDirectoryAtPath(at(relative.substr(0, 1)), true)); }
    write(relative, "photo " + std::to_string(i));
    paths.push_back(at(relative));
  }
  Error error;
  // An empty list counts as success.
  EXPECT_TRUE(FileManager::synchronizeFiles({}, &error));
  ASSERT_TRUE(FileManager::synchronizeFiles(paths, &error)) << error.description();
  EXPECT_EQ(FileManager::readData(paths[7]), bytes("photo 7")) << "syncing leaves the contents as they are";

  // A gap in a later batch, then one in the first as well: the first gap is named.
  std::vector<std::string> withGaps = paths;
  withGaps.insert(withGaps.begin() + 66, at("b/gone"));
  EXPECT_FALSE(FileManager::synchronizeFiles(withGaps, &error));
  EXPECT_EQ(error.userInfo()[kFilePathErrorKey].asString(), at("b/gone"));
  // Inserting at 5 moves the earlier gap from 66 to 67. Both paths are now missing, and the one
  // that comes first in the list must be named.
  withGaps.insert(withGaps.begin() + 5, at("a/gone"));
  EXPECT_FALSE(FileManager::synchronizeFiles(withGaps, &error));
  EXPECT_EQ(error.code(), kFileNoSuchFileError);
  EXPECT_EQ(error.userInfo()[kFilePathErrorKey].asString(), at("a/gone"));

  // A file that opens but cannot be synced (a device), among files synced on other threads: the
  // earlier of two such failures is named, whichever thread met it.
  std::vector<std::string> unsyncable = paths;
  unsyncable.insert(unsyncable.begin() + 40, "/dev/zero");
  // Inserted after /dev/zero and ahead of it, which pushes that one from 40 to 41 and makes
  // /dev/null the earlier failure.
  unsyncable.insert(unsyncable.begin() + 9, "/dev/null");
  EXPECT_FALSE(FileManager::synchronizeFiles(unsyncable, &error));
  EXPECT_EQ(error.userInfo()[kFilePathErrorKey].asString(), "/dev/null");
}

// A home with some of its folders there and the first of them missing: the missing ones are made
// private and the ones there are kept as they are, whichever the first missing one is.
TEST(Sandbox, AHomeMadeInPartGetsTheFoldersItLacks) {
  TemporarySandbox outer;
  const std::vector<std::string> folders = {
      "Documents", "Library", "Library/Caches", "Library/Application Support", "Library/Preferences", "tmp"};
  // Each round uses a home with a new name, because ensureFolders does not look again at a home
  // this process has already made.
  for (size_t kept = 0; kept < folders.size(); ++kept) {
    std::string home = outer.path() + "/home" + std::to_string(kept);
    std::string there = home + "/" + folders[kept];
    ASSERT_TRUE(FileManager::defaultManager()->createDirectoryAtPath(there, true));
    // 0750 differs from the 0700 given to folders that ensureFolders makes, so a kept folder whose
    // mode was reset would be noticed.
    ASSERT_EQ(::chmod(there.c_str(), 0750), 0);
    ASSERT_TRUE(FileManager::writeData(bytes("x"), there + "/kept", DataWritingAtomic));
    Sandbox::setHome(home);
    Error error;
    ASSERT_TRUE(Sandbox::ensureFolders(&error)) << there;
    for (const std::string& folder : folders) {
      std::string path = home + "/" + folder;
      // True when folder is the kept one or a parent of it, by a prefix test. With
      // "Library/Caches" kept, "Library" was made by the test's own setup, so its mode is not
      // checked; the other four folders must be 0700.
      bool holdsKept = folders[kept].rfind(folder, 0) == 0;
      if (!holdsKept) { EXPECT_EQ(modeOf(path), 0700u) << path; }
    }
    EXPECT_EQ(modeOf(there), 0750u);
    EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(there + "/kept"));
  }
  Sandbox::setHome(outer.path());
}

// The home lock's check: a home this process has made is taken as it is (a folder removed since is
// not looked for), a new one is made, and a file in its way fails with an error as createFolders does.
TEST(Sandbox, EnsureFoldersMakesAHomeOnceThenTakesItAsItIs) {
  TemporarySandbox outer;
  Sandbox::setHome(outer.path() + "/a/home");
  Error error;
  ASSERT_TRUE(Sandbox::ensureFolders(&error));
  EXPECT_EQ(modeOf(Sandbox::cachesPath()), 0700u);
  // rmdir removes an empty folder only, so this also shows that nothing had been put into Caches.
  ASSERT_EQ(::rmdir(Sandbox::cachesPath().c_str()), 0);
  EXPECT_TRUE(Sandbox::ensureFolders(&error));
  // Neither the second ensureFolders nor asking for the path brings the folder back. The explicit
  // createFolders that follows does look again and makes it.
  EXPECT_FALSE(FileManager::defaultManager()->fileExistsAtPath(Sandbox::cachesPath()));
  EXPECT_TRUE(Sandbox::createFolders(&error));
  EXPECT_EQ(modeOf(Sandbox::cachesPath()), 0700u);

  std::string blocked = outer.path() + "/b/home";
  ASSERT_TRUE(FileManager::defaultManager()->createDirectoryAtPath(blocked, true));
  ASSERT_TRUE(FileManager::writeData(bytes("x"), blocked + "/Library", DataWritingAtomic));
  Sandbox::setHome(blocked);
  // A separate Error, so the domain checked below can come from this failure alone.
  Error blockedError;
  EXPECT_FALSE(Sandbox::ensureFolders(&blockedError));
  EXPECT_FALSE(blockedError.domain().empty());
  Sandbox::setHome(outer.path());
}
