// One track of an asset: media type, natural size, frame rate, time range and format descriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/avfoundation/CMFormatDescription.h"
#include "platform/avfoundation/CMTime.h"

inline constexpr const char* AVMediaTypeVideo = "vide";
inline constexpr const char* AVMediaTypeAudio = "soun";

// The track's size in pixels before any transform (the platform hands a CGSize).
struct AVNaturalSize {
  double width = 0;
  double height = 0;
};

class AVAssetTrack {
 public:
  AVAssetTrack(int32_t trackID, std::string mediaType, AVNaturalSize naturalSize, float nominalFrameRate,
               CMTimeRange timeRange, std::vector<CMFormatDescriptionRef> formatDescriptions)
      : trackID_(trackID), mediaType_(std::move(mediaType)), naturalSize_(naturalSize),
        nominalFrameRate_(nominalFrameRate), timeRange_(timeRange), formatDescriptions_(std::move(formatDescriptions)) {
  }

  int32_t trackID() const { return trackID_; }
  const std::string& mediaType() const { return mediaType_; }
  AVNaturalSize naturalSize() const { return naturalSize_; }
  float nominalFrameRate() const { return nominalFrameRate_; }
  CMTimeRange timeRange() const { return timeRange_; }
  const std::vector<CMFormatDescriptionRef>& formatDescriptions() const { return formatDescriptions_; }

 private:
  int32_t trackID_;
  std::string mediaType_;
  AVNaturalSize naturalSize_;
  float nominalFrameRate_;
  CMTimeRange timeRange_;
  std::vector<CMFormatDescriptionRef> formatDescriptions_;
};
