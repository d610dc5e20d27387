// The media library behind the assets and the exporter: what a movie file holds (tracks, duration)
// and a passthrough copy of its tracks into a QuickTime movie. Keeps the library's headers private.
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

enum class CopyResult { completed, failed, cancelled };
// Copies every track the QuickTime muxer accepts, packet for packet, into a new movie at output
// without any metadata. cancelled is polled between packets; progress gets 0..1.
CopyResult copyTracks(const std::string& input, const std::string& output, const std::function<bool()>& cancelled,
                      const std::function<void(double)>& progress, long* errorCode, std::string* problem);

}  // namespace MovieFile
