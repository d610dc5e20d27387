// A throw-away library of real image files, a save-job runner that waits for the job's end, and
// readers of written files (our image source and exiftool).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/metadata/save/Operations.h"
#include "app/metadata/save/PHAsset+Corvantis.h"
#include "app/metadata/save/SaveAssetsOperationParams.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imageio/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PhotoLibraryIndex.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/DispatchWait.h"
#include "tests/support/Exiftool.h"
#include "tests/support/TemporarySandbox.h"

// Pixels that differ from row to row and column to column, so a turned image shows.
inline Data encodeImage(size_t width, size_t height, const std::string& type, const Value::Dictionary& properties) {
  std::vector<uint8_t> rgba(width * height * 4);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(y * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
      p[2] = 40;
      p[3] = 255;
    }
  }
  auto data = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(data, type, 1);
  if (!destination) return {};
  destination->addImage(CGImage::create(width, height, std::move(rgba)), &properties);
  if (!destination->finalize()) return {};
  return *data;
}

// A camera photo, 24 x 16 pixels stored turned (orientation 6), with Exif, TIFF, GPS and IPTC data.
inline Data cameraJpeg(const std::string& make = "Maker") {
  Value::Dictionary props{
      {kCGImagePropertyOrientation, 6},
      {kCGImagePropertyTIFFDictionary, Value::dictionary({{kCGImagePropertyTIFFMake, make},
                                                          {kCGImagePropertyTIFFModel, "M1"},
                                                          {kCGImagePropertyTIFFArtist, "Old Artist"},
                                                          {kCGImagePropertyTIFFOrientation, 6}})},
      {kCGImagePropertyExifDictionary, Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, "2020:01:02 03:04:05"},
                                                          {kCGImagePropertyExifFNumber, 4.0},
                                                          {kCGImagePropertyExifSubsecTime, "12"},
                                                          {kCGImagePropertyExifExposureTime, 0.01}})},
      {kCGImagePropertyGPSDictionary, Value::dictionary({{kCGImagePropertyGPSLatitude, 48.85},
                                                         {kCGImagePropertyGPSLatitudeRef, "N"},
                                                         {kCGImagePropertyGPSLongitude, 2.35},
                                                         {kCGImagePropertyGPSLongitudeRef, "W"},
                                                         {kCGImagePropertyGPSAltitude, 35.5},
                                                         {kCGImagePropertyGPSAltitudeRef, 1}})},
      {kCGImagePropertyIPTCDictionary, Value::dictionary({{kCGImagePropertyIPTCByline, Value::array({"Old Byline"})},
                                                          {kCGImagePropertyIPTCKeywords, Value::array({"k1", "k2"})}})},
  };
  return encodeImage(24, 16, "public.jpeg", props);
}

// A PNG with text chunks and no orientation.
inline Data textPng() {
  Value::Dictionary props{
      {kCGImagePropertyPNGDictionary,
       Value::dictionary({{kCGImagePropertyPNGTitle, "Old Title"}, {kCGImagePropertyPNGAuthor, "Old Author"}})},
  };
  return encodeImage(12, 10, "public.png", props);
}

inline void putLe(Data& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A two-picture file as cameras write them: the first picture carries a multi-picture index (APP2
// "MPF") whose entries give each picture's size and its offset from the index's own header; the
// second picture follows the first one's end. entries: how many entries give the second picture
// (more than one only in a damaged index).
inline Data multiPictureJpeg(const Data& first, const Data& second, uint32_t entries = 1) {
  Data index = {'M', 'P', 'F', 0, 'I', 'I', 0x2A, 0};
  putLe(index, 8, 4);
  putLe(index, 3, 2);
  const uint32_t entriesAt = 8 + 2 + 3 * 12 + 4;
  putLe(index, 0xB000, 2), putLe(index, 7, 2), putLe(index, 4, 4), index.insert(index.end(), {'0', '1', '0', '0'});
  putLe(index, 0xB001, 2), putLe(index, 4, 2), putLe(index, 1, 4), putLe(index, 1 + entries, 4);
  putLe(index, 0xB002, 2), putLe(index, 7, 2), putLe(index, 16 * (1 + entries), 4), putLe(index, entriesAt, 4);
  putLe(index, 0, 4);
  const uint32_t firstSize = static_cast<uint32_t>(first.size() + 4 + index.size() + 16 * (1 + entries));
  const uint32_t headerAt = 2 + 4 + 4;  // SOI, the segment's marker and length, "MPF\0"
  putLe(index, 0x20030000, 4), putLe(index, firstSize, 4), putLe(index, 0, 4), putLe(index, 0, 4);
  for (uint32_t k = 0; k < entries; ++k) {
    putLe(index, 0x00010001, 4), putLe(index, static_cast<uint32_t>(second.size()), 4);
    putLe(index, firstSize - headerAt, 4), putLe(index, 0, 4);
  }
  Data file = {0xFF, 0xD8, 0xFF, 0xE2, uint8_t((index.size() + 2) >> 8), uint8_t(index.size() + 2)};
  file.insert(file.end(), index.begin(), index.end());
  file.insert(file.end(), first.begin() + 2, first.end());
  file.insert(file.end(), second.begin(), second.end());
  return file;
}

inline void writeFile(const std::string& path, const Data& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// exiftool's reading of a file as "Group:Tag" -> value (numbers unformatted).
inline Value::Dictionary exiftool(const std::string& path) {
  std::string output = exiftoolOutput("-j -n -G1 '" + path + "'");
  auto json = JSONSerialization::JSONObjectWithString(output);
  if (!json || !json->isArray() || json->asArray().empty()) return {};
  return json->asArray()[0].asDictionary();
}

inline bool exiftoolAvailable() { return exiftoolInstalled(); }

// The file the library shows for the asset now, with its data type.
inline std::string currentFile(const std::shared_ptr<PHAsset>& asset, std::string* type = nullptr) {
  auto options = std::make_shared<PHImageRequestOptions>();
  options->setSynchronous(true);
  std::string path;
  PHImageManager::defaultManager()->requestImageDataForAsset(
      asset, options, [&](const std::optional<Data>&, const std::string& uti, int, const Value::Dictionary& info) {
        path = info[PHImageFileURLKey].stringValue();
        if (type) *type = uti;
      });
  return path;
}

inline CGImageRef pixelsOfFile(const std::string& path) {
  auto source = CGImageSource::createWithPath(path);
  return source ? source->createImageAtIndex(0) : nullptr;
}

inline Value::Dictionary propertiesOfFile(const std::string& path) {
  auto source = CGImageSource::createWithPath(path);
  if (!source) return {};
  return source->copyPropertiesAtIndex(0).value_or(Value::Dictionary());
}

struct RunRecord {
  std::mutex mutex;
  int completions = 0;
  std::thread::id completionThread;
  std::thread::id didSaveThread;
  bool didSaveBeforeCompletion = false;
  std::vector<std::string> names;  // every observed notification name, in order
};

// The save job's actions that the tests run on a photo: a stored schema, the quick actions.
enum class SaveAction { schema, setDateNow, removeGps, clearAll };

class SaveJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
    PHImageManager::clearSimulations();
    folder = PathUtil::appendingPathComponent(sandbox.path(), "Pictures");
    std::filesystem::create_directories(folder);
    DEDIrerezeva::setRecordsLoggedEventsForTesting(true);
    DEDIrerezeva::clearLoggedEvents();
  }
  void TearDown() override {
    PHPhotoLibrary::closeSharedLibrary();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHImageManager::clearSimulations();
    DEDIrerezeva::setRecordsLoggedEventsForTesting(false);
  }

  // Closes the library and removes its folder and its own folder under the home: the next open()
  // starts a fresh library.
  void removeLibrary() {
    std::string data = library ? library->index().dataFolder() : std::string();
    PHPhotoLibrary::closeSharedLibrary();
    library.reset();
    if (!data.empty()) std::filesystem::remove_all(data);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }

  void addFile(const std::string& name, const Data& data) {
    writeFile(PathUtil::appendingPathComponent(folder, name), data);
  }

  std::shared_ptr<PHPhotoLibrary> open() {
    Error error;
    library = PHPhotoLibrary::openSharedLibraryAtPath(folder, &error);
    EXPECT_NE(library, nullptr) << error.description();
    return library;
  }

  std::shared_ptr<PHAsset> asset(const std::string& filename) {
    auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    for (const auto& a : all->objects()) {
      if (fn(*a) == filename) return a;
    }
    return nullptr;
  }

  std::shared_ptr<PHAsset> refetch(const std::shared_ptr<PHAsset>& a) {
    return PHAsset::fetchAssetsWithLocalIdentifiers({a->localIdentifier()}, nullptr)->firstObject();
  }

  std::shared_ptr<PHAssetCollection> appAlbum() {
    auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                                   PHAssetCollectionSubtypeAny, nullptr);
    for (const auto& album : albums->objects()) {
      if (album->localizedTitle() == "Corvantis") return album;
    }
    return nullptr;
  }

  std::vector<std::shared_ptr<PHAsset>> appAlbumAssets() {
    auto album = appAlbum();
    if (!album) return {};
    return PHAsset::fetchAssetsInAssetCollection(album, nullptr)->objects();
  }

  static std::shared_ptr<SaveAssetsOperationParams> params(std::vector<std::shared_ptr<PHAsset>> assets, bool copy) {
    auto p = std::make_shared<SaveAssetsOperationParams>();
    p->setAssets(std::move(assets));
    p->setCopyAll(copy);
    return p;
  }

  // Runs one job and waits for its completion, then for the album change it started.
  std::shared_ptr<RunRecord> run(const std::shared_ptr<SaveAssetsOperationParams>& p,
                                 std::shared_ptr<Operations> operations = nullptr) {
    if (!operations) operations = std::make_shared<Operations>();
    auto record = std::make_shared<RunRecord>();
    auto center = NotificationCenter::defaultCenter();
    auto token =
        center->addObserverForName(kDidSaveAssetsNotification, nullptr, nullptr, [record](const Notification& n) {
          std::lock_guard<std::mutex> lock(record->mutex);
          record->didSaveThread = std::this_thread::get_id();
          record->didSaveBeforeCompletion = record->completions == 0;
          record->names.push_back(n.name);
        });
    auto done = std::make_shared<DispatchSemaphore>(0);
    operations->saveAssetsWithParams(p, [record, done] {
      {
        std::lock_guard<std::mutex> lock(record->mutex);
        ++record->completions;
        record->completionThread = std::this_thread::get_id();
      }
      done->signal();
    });
    EXPECT_TRUE(waitFor(done, "the save's completion"));
    center->removeObserver(token);
    if (library) library->performChangesAndWait([] {});  // the album change runs before this one
    return record;
  }

  // Runs the job on one asset; the file that holds the result (the new asset's in copy mode; the
  // asset's own in place, also when it was skipped); skipped gets the reason of a skip, or "".
  std::string runOn(const std::shared_ptr<SaveAssetsOperationParams>& p, const std::shared_ptr<PHAsset>& a,
                    std::shared_ptr<PHAsset>* result = nullptr, std::string* skipped = nullptr) {
    std::set<std::string> before;
    for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      before.insert(existing->localIdentifier());
    auto operations = std::make_shared<Operations>();
    run(p, operations);
    if (skipped) *skipped = operations->skippedAssets().empty() ? "" : operations->skippedAssets()[0].reason;
    std::shared_ptr<PHAsset> written = refetch(a);
    if (p->copyAll()) {
      written = nullptr;
      for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
        if (!before.count(existing->localIdentifier())) written = existing;
    }
    if (result) *result = written;
    return written ? currentFile(written) : std::string();
  }

  std::vector<std::string> temporaryCopies() const {
    std::vector<std::string> found;
    for (const auto& name : FileManager::defaultManager()->contentsOfDirectoryAtPath(TemporaryDirectory())) {
      if (name.find("public.") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  // Delayed notifications wait on this clock; those a test leaves pending end with it.
  VirtualClock clock;
  // In memory where the machine has such a folder: the job syncs every file it writes and the
  // index's every commit, which a memory folder answers at once and a disk only when it is done.
  TemporarySandbox sandbox{TemporarySandbox::Place::inMemory};
  std::string folder;
  std::shared_ptr<PHPhotoLibrary> library;
};
