// Shared helpers of the browser's tests: assets made from index records, a clean UIKit state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIKitDriver.h"

// Builds assets and collections directly from the values a test names and gives view tests a
// fixture that resets the platform around each test. Only the video type gets a .MOV file name;
// the rest get .JPG, so id "v" as a video becomes "v.MOV".
inline std::shared_ptr<PHAsset> makeAsset(const std::string& id, PHAssetMediaType type,
                                          PHAssetMediaSubtype subtypes = 0, double duration = 0, int64_t width = 4000,
                                          int64_t height = 3000) {
  PhotoAssetRecord r;
  r.localIdentifier = id;
  r.mediaType = type;
  r.mediaSubtypes = subtypes;
  r.duration = duration;
  r.pixelWidth = width;
  r.pixelHeight = height;
  r.originalFilename = id + (type == PHAssetMediaTypeVideo ? ".MOV" : ".JPG");
  return std::make_shared<PHAsset>(r);
}

// The identifier comes from the subtype alone, "C/2" for subtype 2, so two collections of one
// subtype share it whatever their titles.
inline std::shared_ptr<PHAssetCollection> makeCollection(PHAssetCollectionType type, PHAssetCollectionSubtype subtype,
                                                         const std::string& title = "Album") {
  return std::make_shared<PHAssetCollection>("C/" + std::to_string(subtype), title, type, subtype, 0);
}

// A derived fixture with its own SetUp or TearDown must call these too.
class UIKitTest : public ::testing::Test {
 protected:
  void SetUp() override { UIKitDriver::resetPlatform(); }
  void TearDown() override { UIKitDriver::resetPlatform(); }
};
