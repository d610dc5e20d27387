// The media library behind the assets and the exporter: what a movie file holds (tracks, duration)
// and a passthrough copy of its tracks into a QuickTime, MPEG-4 or 3GPP movie. Keeps the library's
// headers private.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace MovieFile {

struct TrackFacts {
  int32_t trackID = 0;
  std::string mediaType;      // AVMediaType... ("vide", "soun", ...)
  uint32_t mediaSubType = 0;  // the sample description's four-character code, most significant byte first
  std::string formatName;
  double width = 0, height = 0;
  double nominalFrameRate = 0;
  double duration = 0;  // seconds
};

struct Facts {
  bool readable = false;
  std::string problem;  // why the file could not be read
  double duration = 0;  // seconds
  std::vector<TrackFacts> tracks;
};

Facts read(const std::string& path);

// The writer of a movie type: "mov", "mp4", "ipod" (M4V), "3gp" or "3g2"; empty for any other type.
std::string containerForFileType(const std::string& fileType);

// Whether a movie of the container can hold every audio and video track of the file as it is.
bool containerHoldsEveryTrack(const std::string& path, const std::string& container);

enum class CopyResult { completed, failed, cancelled };
// Copies every track the container's writer accepts, packet for packet, into a new movie at output
// without any metadata. cancelled is polled between packets; progress gets 0..1.
CopyResult copyTracks(const std::string& input, const std::string& output, const std::string& container,
                      const std::function<bool()>& cancelled, const std::function<void(double)>& progress,
                      long* errorCode, std::string* problem);

}  // namespace MovieFile
