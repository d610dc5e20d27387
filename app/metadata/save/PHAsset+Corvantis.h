// Small conveniences on library assets: media tests, the file name and fetching by identifiers.
#pragma once

#include <memory>
#include <string>
#include <vector>

class PHAsset;

// The asset is a photo (media type 1).
bool isImage(const PHAsset& asset);
// The asset's file name, as key-value reading of "filename" gives it.
std::string fn(const PHAsset& asset);
// The extension of that file name ("" when it has none).
std::string originalFilenameExtention(const PHAsset& asset);
// The assets with these identifiers, in fetch order; nothing is fetched for an empty list.
std::vector<std::shared_ptr<PHAsset>> assetsForLocalIdentifiers(const std::vector<std::string>& identifiers);

// The browser's media tests.
bool pkassetsPickerIsPhoto(const PHAsset& asset);
bool pkassetsPickerIsVideo(const PHAsset& asset);
bool pkassetsPickerIsHighFrameRateVideo(const PHAsset& asset);
bool pkassetsPickerIsTimelapseVideo(const PHAsset& asset);
