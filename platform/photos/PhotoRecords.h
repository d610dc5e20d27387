// The rows of the photo library's index: one asset and one user album as the library keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/photos/PhotosTypes.h"

struct PhotoLocationRecord {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  bool operator==(const PhotoLocationRecord&) const = default;
};

struct PhotoAdjustmentRecord {
  std::string formatIdentifier;
  std::string formatVersion;
  Data data;
  bool operator==(const PhotoAdjustmentRecord&) const = default;
};

struct PhotoAssetRecord {
  int64_t rowID = 0;
  std::string localIdentifier;
  // The original file: relative to the library folder for the user's own files, relative to the
  // library's data folder for files the library made (imported copies).
  std::string path;
  bool inDataFolder = false;
  PHAssetMediaType mediaType = PHAssetMediaTypeUnknown;
  PHAssetMediaSubtype mediaSubtypes = PHAssetMediaSubtypeNone;
  std::optional<Date> creationDate;
  std::optional<Date> modificationDate;
  Date addedDate;
  std::optional<PhotoLocationRecord> location;
  bool favorite = false;
  bool hidden = false;
  bool trashed = false;
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
  double duration = 0;
  std::string originalFilename;
  std::string uniformTypeIdentifier;
  // The rendered version that an edit stored, relative to the data folder; empty when unedited.
  std::string renderedPath;
  std::string renderedTypeIdentifier;
  std::optional<PhotoAdjustmentRecord> adjustment;
  // The asset this one was made as a copy of; empty for the user's own files and imports.
  std::string sourceIdentifier;
};

struct PhotoAlbumRecord {
  int64_t rowID = 0;
  std::string localIdentifier;
  std::string title;
  std::vector<std::string> assetIdentifiers;  // in album order
};
