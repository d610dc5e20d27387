// A throw-away home with a library folder, image and movie files to put in it, and checksums.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Value.h"
#include "platform/imageio/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/DispatchWait.h"
#include "tests/support/TemporarySandbox.h"

inline Data encodeImage(size_t width, size_t height, const std::string& type, const Value::Dictionary& properties,
                        uint8_t shade = 120) {
  std::vector<uint8_t> rgba(width * height * 4);
  for (size_t i = 0; i < width * height; ++i) {
    rgba[i * 4] = static_cast<uint8_t>(i * 7 + shade);
    rgba[i * 4 + 1] = shade;
    rgba[i * 4 + 2] = static_cast<uint8_t>(255 - shade);
    rgba[i * 4 + 3] = 255;
  }
  auto data = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(data, type, 1);
  if (!destination) return {};
  destination->addImage(CGImage::create(width, height, std::move(rgba)), &properties);
  if (!destination->finalize()) return {};
  return *data;
}

// A JPEG taken at the EXIF date with GPS position (north/east positive).
inline Data cameraJpeg(const std::string& taken, double latitude, double longitude, uint8_t shade = 90) {
  Value::Dictionary props{
      {kCGImagePropertyExifDictionary, Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, taken},
                                                          {kCGImagePropertyExifOffsetTimeOriginal, "+00:00"}})},
      {kCGImagePropertyGPSDictionary,
       Value::dictionary({{kCGImagePropertyGPSLatitude, std::abs(latitude)},
                          {kCGImagePropertyGPSLatitudeRef, latitude < 0 ? "S" : "N"},
                          {kCGImagePropertyGPSLongitude, std::abs(longitude)},
                          {kCGImagePropertyGPSLongitudeRef, longitude < 0 ? "W" : "E"}})},
  };
  return encodeImage(24, 16, "public.jpeg", props, shade);
}

inline Data plainPng(uint8_t shade = 30) { return encodeImage(10, 20, "public.png", {}, shade); }

inline void writeFile(const std::string& path, const Data& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Data readFile(const std::string& path) { return FileManager::readData(path).value_or(Data()); }

inline void put32(Data& d, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(v >> s));
}
inline void putBox(Data& d, const char* type, const Data& body) {
  put32(d, static_cast<uint32_t>(body.size() + 8));
  d.insert(d.end(), type, type + 4);
  d.insert(d.end(), body.begin(), body.end());
}

// The boxes of a QuickTime movie that say its length and picture size, after mediaBytes of media data.
inline Data tinyMovie(uint32_t timescale, uint32_t duration, uint32_t width, uint32_t height, size_t mediaBytes = 0) {
  Data mvhd(4, 0);  // version and flags
  put32(mvhd, 0);   // created
  put32(mvhd, 0);   // modified
  put32(mvhd, timescale);
  put32(mvhd, duration);
  mvhd.resize(100, 0);
  Data tkhd(4, 0);
  tkhd.resize(76, 0);
  put32(tkhd, width << 16);
  put32(tkhd, height << 16);
  Data trak;
  putBox(trak, "tkhd", tkhd);
  Data moov;
  putBox(moov, "mvhd", mvhd);
  putBox(moov, "trak", trak);
  Data file;
  Data ftyp{'q', 't', ' ', ' ', 0, 0, 0, 0, 'q', 't', ' ', ' '};
  putBox(file, "ftyp", ftyp);
  if (mediaBytes > 0) putBox(file, "mdat", Data(mediaBytes, 0));
  putBox(file, "moov", moov);
  return file;
}

// A checksum of a file's bytes with its modification time: any change to the file shows.
inline std::string fingerprint(const std::string& path) {
  Data bytes = readFile(path);
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  auto attributes = FileManager::defaultManager()->attributesOfItemAtPath(path);
  double mtime = attributes ? (*attributes)[kFileModificationDate].asDate().timeIntervalSince1970() : -1;
  return std::to_string(h) + "/" + std::to_string(bytes.size()) + "/" + std::to_string(mtime);
}

// What the sqlite3 tool prints for a statement on a database (its errors too).
inline std::string sqliteOutput(const std::string& database, const std::string& statement, bool readOnly = true) {
  std::string command = std::string("sqlite3 ") + (readOnly ? "-readonly " : "") + "-separator '|' '" + database +
                        "' \"" + statement + "\" 2>&1";
  return commandOutput(command);
}

// Runs a change and waits for its completion; returns whether it succeeded (false, with a failure
// said, when no completion came). What the completion reports is kept in shared state until the
// wait has taken it, so that a completion later than the test's bound writes nowhere it should not.
inline bool change(const std::shared_ptr<PHPhotoLibrary>& library, std::function<void()> block,
                   std::shared_ptr<Error>* error = nullptr, std::thread::id* completionThread = nullptr) {
  struct Completion {
    DispatchSemaphore done{0};
    bool ok = false;
    std::shared_ptr<Error> error;
    std::thread::id thread;
  };
  auto completion = std::make_shared<Completion>();
  library->performChanges(std::move(block), [completion](bool success, const std::shared_ptr<Error>& e) {
    completion->ok = success;
    completion->error = e;
    completion->thread = std::this_thread::get_id();
    completion->done.signal();
  });
  if (auto waited = waitFor(completion->done, "the change's completion"); !waited) {
    ADD_FAILURE() << waited.message();
    return false;
  }
  if (error) *error = completion->error;
  if (completionThread) *completionThread = completion->thread;
  return completion->ok;
}

class PhotosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
    PHImageManager::clearSimulations();
    folder = PathUtil::appendingPathComponent(sandbox.path(), "Pictures");
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    PHPhotoLibrary::closeSharedLibrary();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHImageManager::clearSimulations();
  }
  std::shared_ptr<PHPhotoLibrary> open() {
    Error error;
    auto library = PHPhotoLibrary::openSharedLibraryAtPath(folder, &error);
    EXPECT_NE(library, nullptr) << error.description();
    return library;
  }
  std::string file(const std::string& relative) const { return PathUtil::appendingPathComponent(folder, relative); }
  // A file outside the library, as an editor or a download would leave it.
  std::string outside(const std::string& name, const Data& data) const {
    std::string path = PathUtil::appendingPathComponent(sandbox.path(), name);
    writeFile(path, data);
    return path;
  }

  TemporarySandbox sandbox;
  std::string folder;
};
