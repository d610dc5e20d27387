// The sample photo library the application makes for itself on first run: a few JPEGs and PNGs
// with camera, place, press and text metadata, drawn and written by the image stand-in, and a
// short movie with QuickTime metadata and a place.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Error.h"

class SampleLibrary {
 public:
  // "Sample Library" in the application's Application Support folder.
  static std::string defaultPath();
  // The files the sample library holds, in the order they are written.
  static std::vector<std::string> fileNames();
  // Makes the folder and writes every sample file that is missing there; files already present are
  // left as they are. False with error when a folder or file cannot be made.
  static bool ensureAtPath(const std::string& folder, Error* error = nullptr);
};
