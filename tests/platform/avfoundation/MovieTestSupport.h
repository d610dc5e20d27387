// Shared pieces of the movie tests: a scratch folder, the sample movie, and the independent readers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/avfoundation/SampleMovieWriter.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/Exiftool.h"
#include "tests/support/TemporarySandbox.h"

namespace movietest {

inline std::string run(const std::string& command) { return commandOutput(command + " 2>/dev/null"); }

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// "TAG:key=value" lines of the container's tags as ffprobe reads them.
inline std::string ffprobeTags(const std::string& path) {
  return run("ffprobe -v error -show_entries format_tags -of flat=s=_ " + quoted(path));
}

// Group-qualified tags as exiftool reads them, as JSON lines ("UserData:Make": "...").
inline std::string exiftoolTags(const std::string& path) {
  return exiftoolOutput("-a -G1 -j -UserData:all -Keys:all -ItemList:all " + quoted(path));
}

// One digest line per video packet.
inline std::string videoPacketHashes(const std::string& path) {
  return run(
      "ffprobe -v error -select_streams v -show_entries packet=size,pts,data_hash -show_data_hash SHA256 -of csv " +
      quoted(path));
}

class MovieTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return sandbox_.path() + "/" + name; }
  std::string sampleMovie(const std::string& name = "sample.mov") {
    std::string path = file(name);
    Error error;
    EXPECT_TRUE(SampleMovieWriter::writeMovie(path, SampleMovieWriter::defaultOptions(), &error))
        << error.description();
    return path;
  }

  TemporarySandbox sandbox_;
};

}  // namespace movietest
