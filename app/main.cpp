// The process entry. Its main job opens a photo library (the sample library made in the
// application's home on first run, or a folder given with --library DIR) and prints each asset's
// metadata sections and rows in the order the metadata table shows them. With --launch it
// launches the application over that library instead and prints the launch line and the first
// screen; with --script FILE it launches it and runs a session of user steps through its screens.
// --export DIR then writes every asset's current version into DIR. One run at a time uses a home.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/LoadList.h"
#include "app/browser/launch/AppDelegate.h"
#include "app/metadata/display/MetadataTableView.h"
#include "app/metadata/reader/AssetMetadataReader.h"
#include "app/metadata/sample/SampleLibrary.h"
#include "app/run/LibraryExport.h"
#include "app/run/PrintableText.h"
#include "app/run/RunHome.h"
#include "app/run/ScriptFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/HomeLock.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Sandbox.h"
#include "platform/kernel/ProgramText.h"
#include "platform/network/URLSession.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScript.h"
#include "sdk/core/app/ZDRApp.h"

namespace {

// Writes a script's report to stdout through the C library's buffer, in order with what the run
// printed with printf. The program makes no standard C++ stream: their making at every start set up
// the C++ locale for them, some fifty thousand instructions and a dozen page faults, which a script
// run alone pays now, when it makes its stream.
class StdoutBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(c, stdout) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<size_t>(count), stdout));
  }
  int sync() override { return std::fflush(stdout) == 0 ? 0 : -1; }
};

// The paragraph of the help on --script, which names every session step, wrapped to the help's
// column.
std::string scriptHelp() {
  std::string text = "launches the application and runs the steps of FILE through its screens (";
  const auto names = UIKitScript::stepNames();
  for (size_t i = 0; i < names.size(); ++i) text += names[i] + (i + 1 < names.size() ? ", " : "");
  text += "); a step that fails ends the run with its line number and the screen, and exit status 1.";
  std::string wrapped, line;
  const std::string indent(19, ' ');
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > 76) {
      wrapped += line + "\n" + indent;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return wrapped + line + "\n";
}

void usage() {
  std::printf("usage: corvantis [--library DIR] [--launch | --script FILE [--trace]] [--access ANSWER] [--export DIR]\n"
              "                 [--no-wait]\n"
              "  Prints the metadata of every photo and video in the library folder DIR,\n"
              "  or in the sample library made in the application's home.\n"
              "  --launch         launches the application instead and prints its first screen.\n"
              "  --script FILE    %s"
              "  --trace          prints the screen after every step.\n"
              "  --access ANSWER  what the user answers when the application asks for photo access:\n"
              "                   authorized (the default), limited, denied or restricted. The answer is\n"
              "                   kept; given on a later run it is a change made in the system's settings.\n"
              "  --export DIR     at the end writes the current version (the edited one, or the original)\n"
              "                   of every asset the application may see into DIR, named after it, dated\n"
              "                   with its creation date. It never writes into the library: a folder\n"
              "                   that is the library's, lies inside it or holds it is refused (status 2).\n"
              "  --no-wait        when another run uses the same home, stop at once instead of waiting.\n",
              scriptHelp().c_str());
}

// Where the system keeps the application's photo-access answers between runs.
std::string authorizationStorePath() {
  return PathUtil::appendingPathComponent(PathUtil::appendingPathComponent(Sandbox::libraryPath(), "Privacy"),
                                          "Photos.plist");
}

// Asks for access the way the application does at launch; the answer comes from the settings.
PHAuthorizationStatus ensureAuthorization() {
  PHAuthorizationStatus status = PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite);
  if (status != PHAuthorizationStatusNotDetermined) return status;
  DispatchSemaphore answered(0);
  PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevelReadWrite, [&](PHAuthorizationStatus s) {
    status = s;
    answered.signal();
  });
  answered.wait();
  return status;
}

const char* kindOf(const PHAsset& asset) {
  switch (asset.mediaType()) {
    case PHAssetMediaTypeImage: return "photo";
    case PHAssetMediaTypeVideo: return "video";
    default: return "asset";
  }
}

std::optional<PHAuthorizationStatus> accessAnswer(const std::string& text) {
  if (text == "authorized") return PHAuthorizationStatusAuthorized;
  if (text == "limited") return PHAuthorizationStatusLimited;
  if (text == "denied") return PHAuthorizationStatusDenied;
  if (text == "restricted") return PHAuthorizationStatusRestricted;
  return std::nullopt;
}

// One asset's sections and rows as the listing prints them, in the order the metadata table shows
// them. Every text from the file (its name in the Filename row, a comment) is escaped as the name is.
std::string listingText(const AssetMetadataReader::Result& result) {
  std::string out;
  if (result.failure) return "  " + PrintableText::escaped(*result.failure) + "\n";
  for (const auto& section : MetadataTableView::sectionsForMetadata(result.metadata)) {
    out += "  " + PrintableText::escaped(section->title()) + "\n";
    for (const auto& row : section->rows())
      out += "    " + PrintableText::escaped(row->title()) + ": " + PrintableText::escaped(row->value()) + "\n";
  }
  out += result.mapEnabled ? "  Map: available\n" : "  Map: no location\n";
  return out;
}

void printMetadata() {
  auto assets = PHAsset::fetchAssetsWithOptions(nullptr);
  std::printf(
      "Assets: %zu (%s, %s)\n", assets->count(),
      PrintableText::counted(assets->countOfAssetsWithMediaType(PHAssetMediaTypeImage), "photo", "photos").c_str(),
      PrintableText::counted(assets->countOfAssetsWithMediaType(PHAssetMediaTypeVideo), "video", "videos").c_str());
  const auto& all = assets->objects();
  // The photos of a batch are read and laid out on several threads at once (no cells are made for
  // them), then printed in order here; a video is read when its turn comes (its reading waits on the
  // library's own threads).
  constexpr size_t kBatch = 64, kLanes = 4;
  std::vector<std::string> texts(kBatch);
  for (size_t start = 0; start < all.size(); start += kBatch) {
    size_t count = std::min(kBatch, all.size() - start);
    DispatchQueue::concurrentPerform(
        count,
        [&](size_t i) {
          const auto& asset = all[start + i];
          if (asset->mediaType() != PHAssetMediaTypeVideo)
            texts[i] = listingText(AssetMetadataReader::readMetadata(asset));
        },
        kLanes);
    for (size_t i = 0; i < count; ++i) {
      const auto& asset = all[start + i];
      std::printf("\n[%zu/%zu] %s (%s, %zux%zu)\n", start + i + 1, assets->count(),
                  PrintableText::escaped(AssetMetadataReader::fileName(*asset)).c_str(), kindOf(*asset),
                  asset->pixelWidth(), asset->pixelHeight());
      // The listing has shown its first asset: the SDKs' requests may go now.
      if (start + i == 0) URLSession::releaseHeldTransfers();
      if (asset->mediaType() == PHAssetMediaTypeVideo) texts[i] = listingText(AssetMetadataReader::readMetadata(asset));
      std::fwrite(texts[i].data(), 1, texts[i].size(), stdout);
      texts[i].clear();
    }
  }
}

// Launches the application over the open library, without a run loop: the driver plays the user.
void launchApplication(char* program) {
  // What was printed so far comes before anything the launch logs.
  std::fflush(stdout);
  char* argv[] = {program, nullptr};
  UIApplicationMain(
      1, argv, "", [] { return std::make_shared<AppDelegate>(); }, false);
  UIKitDriver driver;
  driver.settle(1.0);
  std::printf("%s\n", AppDelegate::launchLine().c_str());
}

// Ends the launched application as the system does: it is told it terminates, then its window
// goes while the state it uses still exists, not among the exit handlers (the SDK apps go at the
// end of main, once their work in flight has run).
void terminateApplication() {
  UIKitDriver driver;
  auto* app = UIApplication::sharedApplication();
  app->terminate();
  app->setDelegate(nullptr);
  driver.settle(0.1);
}

// The SDKs' requests (settings due on a fresh home, an installation to register) wait until the
// main work has shown something (transfers are held from the start of main): a run that ends first
// (an empty library, a bad library folder) makes none and does not load the network library; a
// later run makes them.
void startSDKs() {
  try {
    ZDRApp::configure();
  } catch (const Exception& exception) {
    std::fprintf(stderr, "corvantis: the SDKs did not start: %s\n", exception.reason().c_str());
  }
}

// What the command line asks for.
struct Options {
  std::string library, scriptPath, exportFolder;
  bool launch = false, trace = false, wait = true, libraryGiven = false;
  std::optional<PHAuthorizationStatus> answer;
  std::vector<UIKitScript::Step> steps;
};

// Reads the arguments (and a script, whole, so that a mistake in it changes nothing). Returns the
// exit status when the run ends here: the help, or a mistake; nothing has started then.
std::optional<int> readArguments(int argc, char** argv, Options& options) {
  const char* lacksValue = nullptr;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](const char* option) -> const char* {
      if (std::strcmp(argv[i], option) != 0) return nullptr;
      if (i + 1 >= argc) lacksValue = option;
      return i + 1 < argc ? argv[++i] : nullptr;
    };
    if (const char* v = value("--library")) {
      options.library = v;
      options.libraryGiven = true;
    } else if (const char* v = value("--script")) {
      options.scriptPath = v;
    } else if (const char* v = value("--export")) {
      options.exportFolder = v;
    } else if (const char* v = value("--access")) {
      options.answer = accessAnswer(v);
      if (!options.answer) {
        std::fprintf(stderr, "corvantis: unknown access answer \"%s\"\n", v);
        usage();
        return 2;
      }
    } else if (std::strcmp(argv[i], "--launch") == 0) {
      options.launch = true;
    } else if (std::strcmp(argv[i], "--trace") == 0) {
      options.trace = true;
    } else if (std::strcmp(argv[i], "--no-wait") == 0) {
      options.wait = false;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage();
      return 0;
    } else {
      if (lacksValue) std::fprintf(stderr, "corvantis: %s needs a value\n", lacksValue);
      else std::fprintf(stderr, "corvantis: unknown argument \"%s\"\n", argv[i]);
      usage();
      return 2;
    }
  }
  // An empty folder name is a mistake (an unset variable), not a wish for the sample library.
  if (options.libraryGiven && options.library.empty()) {
    std::fprintf(stderr, "corvantis: --library needs a folder; it was given an empty name\n");
    return 2;
  }
  if (!options.scriptPath.empty()) {
    std::string problem;
    if (!ScriptFile::read(options.scriptPath, &options.steps, &problem)) {
      std::fprintf(stderr, "corvantis: %s: %s\n", options.scriptPath.c_str(), problem.c_str());
      return 2;
    }
  }
  return std::nullopt;
}

// The process's work between loading its classes and its end; returns the exit status.
int run(char* program, Options& options) {
  std::string& library = options.library;
  const std::string& scriptPath = options.scriptPath;
  const auto& answer = options.answer;
  bool session = options.launch || !scriptPath.empty();

  // The home is this run's alone until the process ends (the queues' last writes included).
  // Holding it makes the home's folders (or says why they could not be made).
  static HomeLock homeLock;
  if (!RunHome::hold(homeLock, options.wait)) return 1;

  Error error;
  // The SDKs (the crash reporter among them) start as soon as the home is this run's, in every
  // mode, so that a crash from here on is recorded; the launch handler finds them started.
  startSDKs();
  // The user answers the question about photo access once; the answer (and a limited selection)
  // is kept for later runs. Given again after that, --access is a change made in the system's
  // settings between runs (the system ends an application whose access is changed there).
  PHPhotoLibrary::setAuthorizationStorePath(authorizationStorePath());
  if (answer) {
    if (PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite) ==
        PHAuthorizationStatusNotDetermined) {
      PHPhotoLibrary::setAuthorizationRequestAnswer(*answer);
    } else {
      PHPhotoLibrary::setAuthorizationStatus(*answer);
    }
  }
  if (library.empty()) {
    library = SampleLibrary::defaultPath();
    if (!SampleLibrary::ensureAtPath(library, &error)) {
      std::fprintf(stderr, "corvantis: cannot make the sample library: %s\n", error.localizedDescription().c_str());
      return 1;
    }
  } else {
    bool isDirectory = false;
    if (!FileManager::defaultManager()->fileExistsAtPath(library, &isDirectory) || !isDirectory) {
      std::fprintf(stderr, "corvantis: no library folder at %s\n", library.c_str());
      return 1;
    }
  }

  // The listing asks for access itself; a launched application asks on its own screens.
  if (!session) {
    PHAuthorizationStatus status = ensureAuthorization();
    if (status != PHAuthorizationStatusAuthorized && status != PHAuthorizationStatusLimited) {
      std::fprintf(stderr, "corvantis: no access to the photo library (authorization status %lld)\n",
                   static_cast<long long>(status));
      return 1;
    }
  }
  // The listing shows every photo's properties: the index keeps what it reads of a new photo for it.
  PHPhotoLibrary::setKeepsPropertiesWhenIndexing(!session);
  if (!PHPhotoLibrary::openSharedLibraryAtPath(library, &error)) {
    std::fprintf(stderr, "corvantis: cannot open the library at %s: %s\n", library.c_str(),
                 error.localizedDescription().c_str());
    return 1;
  }
  // An export into the library would write over its files or add to them: refused as a mistake in
  // the arguments, before the session changes anything or the export writes anything.
  if (!options.exportFolder.empty()) {
    if (auto refused = LibraryExport::whyFolderIsRefused(options.exportFolder)) {
      std::fprintf(stderr, "corvantis: %s\n", PrintableText::escaped(*refused).c_str());
      PHPhotoLibrary::closeSharedLibrary();
      return 2;
    }
  }
  RunHome::removeLibraryLeftovers();
  std::printf("Library: %s\n", library.c_str());

  int status = 0;
  if (!session) {
    printMetadata();
  } else {
    launchApplication(program);
    // The launch line is out: the SDKs' requests may go now.
    URLSession::releaseHeldTransfers();
    UIKitDriver driver;
    if (scriptPath.empty()) {
      // The first screen as the user sees it once the launch's work (a question, a load) is done:
      // the one the wait saw stay the same, not dumped a third time.
      std::printf("%s", driver.waitForStableScreen(nullptr).c_str());
    } else {
      StdoutBuffer buffer;
      std::ostream out(&buffer);
      UIKitScript script(driver, out);
      script.setTrace(options.trace);
      if (options.trace) out << "--- launch\n" << driver.dumpScreen();
      if (!script.run(options.steps)) {
        out.flush();
        std::fprintf(stderr, "corvantis: %s: %s", scriptPath.c_str(), script.failure().c_str());
        status = 1;
      }
      out.flush();
      // A save job the script did not wait for finishes before the application ends.
      driver.waitUntilIdle(nullptr);
    }
  }
  if (!options.exportFolder.empty() && !LibraryExport::writeToFolder(options.exportFolder))
    status = status ? status : 1;
  if (session) terminateApplication();
  PHPhotoLibrary::closeSharedLibrary();
  return status;
}

// The program's code is mapped in one call before anything of it runs: the static constructors and
// a start run code from all over the program, which the kernel otherwise maps a fault at a time
// (some sixty of the four hundred faults of a start, each costing as much as mapping the whole
// segment). The release build places that code together at the start of the segment, and only it
// is mapped (ProgramText.h). From the program's pre-initialization list, which runs before its
// constructors.
void mapProgramText(int, char**, char**) { ProgramTextMapInAdvance(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*const kMapProgramText)(int, char**, char**) = &mapProgramText;

}  // namespace

int main(int argc, char** argv) {
  // Malloc and SQLite as the whole run uses them, before anything allocates much or opens a store.
  corvantisConfigureProcess();
  // The launch arguments as the SDKs read them, from here instead of from the kernel's copy (a file
  // of /proc opened and read at every start).
  ProcessInfo::processInfo()->setArguments(argc, argv);
  // The help and a mistake in the arguments end the run before any class loads: loading starts
  // the SDKs' storage in the home, and nothing of theirs should run for them.
  Options options;
  if (auto status = readArguments(argc, argv, options)) return *status;
  // Held from before the SDKs load: a request that their loading or start makes (stored events to
  // upload, settings due) goes once the run has shown its first output.
  URLSession::holdTransfers();
  corvantisLoadClasses();
  int status = run(argv[0], options);
  // Whatever the outcome, the process's queues finish their work and their threads end before
  // static objects go. The SDK apps go once the work queued so far has run (the SDKs' launch work
  // in flight still uses them) and before the exit handlers: their teardown posts through the
  // notification centre, which the exit handlers may already have destroyed.
  DispatchDrainAllAndStop([] { ZDRApp::resetApps(); });
  return status;
}
