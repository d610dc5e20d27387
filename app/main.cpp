// The process entry. Its main job opens a photo library (the sample library made in the
// application's home on first run, or a folder given with --library DIR) and prints each asset's
// metadata sections and rows in the order the metadata table shows them. With --launch it then
// launches the application over that library and prints the launch line and the first screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/LoadList.h"
#include "app/browser/launch/AppDelegate.h"
#include "app/metadata/display/MetadataTableView.h"
#include "app/metadata/reader/AssetMetadataReader.h"
#include "app/metadata/sample/SampleLibrary.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitDriver.h"
#include "sdk/core/app/ZDRApp.h"

namespace {

void usage() {
  std::printf("usage: corvantis [--library DIR] [--launch]\n"
              "  Prints the metadata of every photo and video in the library folder DIR,\n"
              "  or in the sample library made in the application's home.\n"
              "  --launch  then launches the application and prints its first screen.\n");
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

// Launches the application over the open library, without a run loop, and prints what it shows.
void launchApplication(char* program) {
  // What was printed so far comes before anything the launch logs.
  std::fflush(stdout);
  char* argv[] = {program, nullptr};
  UIApplicationMain(1, argv, "", [] { return std::make_shared<AppDelegate>(); }, false);
  UIKitDriver driver;
  driver.settle(1.0);
  std::printf("\n%s\n", AppDelegate::launchLine().c_str());
  std::printf("%s", driver.dumpScreen().c_str());
  // The window goes while the windowing state still exists, not among the exit handlers.
  UIApplication::sharedApplication()->setDelegate(nullptr);
  driver.settle(0.1);
  // The SDK apps go too: their teardown posts through the notification centre, which the exit
  // handlers may already have destroyed.
  ZDRApp::resetApps();
}

}  // namespace

int main(int argc, char** argv) {
  corvantisLoadClasses();
  std::string library;
  bool launch = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
      library = argv[++i];
    } else if (std::strcmp(argv[i], "--launch") == 0) {
      launch = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "corvantis: unknown argument \"%s\"\n", argv[i]);
      usage();
      return 2;
    }
  }

  Error error;
  if (!Sandbox::createFolders(&error)) {
    std::fprintf(stderr, "corvantis: cannot make the application's home: %s\n", error.localizedDescription().c_str());
    return 1;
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

  PHAuthorizationStatus status = ensureAuthorization();
  if (status != PHAuthorizationStatusAuthorized && status != PHAuthorizationStatusLimited) {
    std::fprintf(stderr, "corvantis: no access to the photo library (authorization status %lld)\n",
                 static_cast<long long>(status));
    return 1;
  }
  if (!PHPhotoLibrary::openSharedLibraryAtPath(library, &error)) {
    std::fprintf(stderr, "corvantis: cannot open the library at %s: %s\n", library.c_str(),
                 error.localizedDescription().c_str());
    return 1;
  }

  auto assets = PHAsset::fetchAssetsWithOptions(nullptr);
  std::printf("Library: %s\n", library.c_str());
  std::printf("Assets: %zu (%zu photos, %zu videos)\n", assets->count(),
              assets->countOfAssetsWithMediaType(PHAssetMediaTypeImage),
              assets->countOfAssetsWithMediaType(PHAssetMediaTypeVideo));
  size_t index = 0;
  for (const auto& asset : assets->objects()) {
    ++index;
    std::printf("\n[%zu/%zu] %s (%s, %zux%zu)\n", index, assets->count(), AssetMetadataReader::fileName(*asset).c_str(),
                kindOf(*asset), asset->pixelWidth(), asset->pixelHeight());
    auto result = AssetMetadataReader::readMetadata(asset);
    if (result.failure) {
      std::printf("  %s\n", result.failure->c_str());
      continue;
    }
    auto table = MetadataTableView::initWithFrame(CGRectZero);
    table->reloadWithMetadata(result.metadata);
    for (const auto& section : table->sections()) {
      std::printf("  %s\n", section->title().c_str());
      for (const auto& row : section->rows()) std::printf("    %s: %s\n", row->title().c_str(), row->value().c_str());
    }
    std::printf("  Map: %s\n", result.mapEnabled ? "available" : "no location");
  }
  if (launch) {
    launchApplication(argv[0]);
    PHPhotoLibrary::closeSharedLibrary();
    // A launched application ends as the platform ends one: the process goes at once, without
    // tearing down shared instances under the SDK's worker threads.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  PHPhotoLibrary::closeSharedLibrary();
  return 0;
}
