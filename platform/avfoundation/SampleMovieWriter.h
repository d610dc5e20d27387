// Makes short QuickTime movies of our own (a moving gradient encoded as MPEG-4 video) with a given
// metadata list: the sample library's movie and the movie tests' fixtures.
#pragma once

#include <string>

#include "platform/avfoundation/AVMetadataItem.h"
#include "platform/foundation/Error.h"

class SampleMovieWriter {
 public:
  struct Options {
    int width = 160;
    int height = 120;
    int frameRate = 12;
    int frameCount = 24;
    AVMetadataItemList metadata;
  };

  // Make, model, software, creation date and a location, in both QuickTime key spaces.
  static AVMetadataItemList defaultMetadata();
  static Options defaultOptions();
  // Writes a new movie at path (an existing file is replaced). False with an error in the media
  // framework's domain when the encoder or the file fails.
  static bool writeMovie(const std::string& path, const Options& options, Error* error);
};
