// Every reader of a movie's atoms takes its movie atom the same way: a movie with two movie atoms, or
// with an atom whose size runs past the end of the file, is refused by each of them alike.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/avfoundation/AVMetadataItem.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/QuickTimeMetadataBoxes.h"
#include "platform/avfoundation/SampleMovieWriter.h"
#include "platform/foundation/Data.h"
#include "platform/photos/PhotoFileFacts.h"
#include "tests/support/TemporarySandbox.h"

namespace {

Data readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Data& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of the first top-level atom of this type (plain 32-bit sizes, as our writer makes them).
Data topLevelAtom(const Data& movie, const char* type) {
  for (size_t at = 0; at + 8 <= movie.size();) {
    size_t size =
        (size_t(movie[at]) << 24) | (size_t(movie[at + 1]) << 16) | (size_t(movie[at + 2]) << 8) | movie[at + 3];
    if (size < 8 || size > movie.size() - at) break;
    if (std::string(movie.begin() + long(at) + 4, movie.begin() + long(at) + 8) == type)
      return Data(movie.begin() + long(at), movie.begin() + long(at + size));
    at += size;
  }
  return {};
}

// A movie of frameCount frames whose only metadata item is its title.
Data sampleMovie(const std::string& folder, int frameCount, const std::string& title) {
  SampleMovieWriter::Options options = SampleMovieWriter::defaultOptions();
  options.frameCount = frameCount;
  options.metadata = {std::make_shared<AVMutableMetadataItem>(Value(AVMetadataQuickTimeMetadataKeyTitle),
                                                              AVMetadataKeySpaceQuickTimeMetadata, Value(title))};
  std::string path = folder + "/sample-" + title + ".mov";
  Error error;
  EXPECT_TRUE(SampleMovieWriter::writeMovie(path, options, &error)) << error.localizedDescription();
  return readBytes(path);
}

struct MovieReader {
  const char* name;
  // Whether the reader took anything of the movie at path.
  std::function<bool(const std::string& path)> took;
};

TEST(MovieAtomReaders, EveryReaderRefusesTwoMovieAtomsAndAnAtomPastTheEnd) {
  TemporarySandbox sandbox;
  Data movie = sampleMovie(sandbox.path(), 24, "first");
  Data other = sampleMovie(sandbox.path(), 48, "second");
  Data otherMovieAtom = topLevelAtom(other, "moov");
  ASSERT_FALSE(topLevelAtom(movie, "moov").empty());
  ASSERT_FALSE(otherMovieAtom.empty());

  struct Input {
    const char* name;
    bool read;  // whether the readers are to take it
    Data bytes;
  };
  Data twice = movie;
  twice.insert(twice.end(), otherMovieAtom.begin(), otherMovieAtom.end());
  Data pastTheEnd = movie;
  // A free atom that claims a megabyte of which the file holds its header alone: the file is cut.
  for (uint8_t b : std::initializer_list<uint8_t>{0x00, 0x10, 0x00, 0x00, 'f', 'r', 'e', 'e'}) pastTheEnd.push_back(b);
  const std::vector<Input> inputs{
      {"the movie", true, movie},
      {"a second movie atom after the first", false, twice},
      {"an atom past the end", false, pastTheEnd},
  };

  const std::vector<MovieReader> readers{
      {"the metadata reader", [](const std::string& path) { return !QuickTimeMetadataBoxes::readFile(path).empty(); }},
      {"the header reader",
       [](const std::string& path) { return QuickTimeMetadataBoxes::readMovieHeaders(path).has_value(); }},
      {"the metadata writer",
       [](const std::string& path) {
         std::string problem;
         return QuickTimeMetadataBoxes::replaceMetadata(path, SampleMovieWriter::defaultMetadata(), &problem);
       }},
      {"the library's movie facts",
       [](const std::string& path) { return PhotoFiles::readMovieFileFacts(path, nullptr, nullptr, nullptr); }},
      {"the library's movie facts of bytes",
       [](const std::string& path) { return PhotoFiles::readMovieFacts(readBytes(path), nullptr, nullptr, nullptr); }},
  };

  for (const MovieReader& reader : readers) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(std::string(reader.name) + ", " + input.name);
      std::string path = sandbox.path() + "/movie.mov";
      writeBytes(path, input.bytes);
      EXPECT_EQ(reader.took(path), input.read);
      // A refused movie is left as it was.
      if (!input.read) { EXPECT_EQ(readBytes(path), input.bytes); }
    }
  }
}

TEST(MovieAtomReaders, TheDoorSaysWhyItRefuses) {
  TemporarySandbox sandbox;
  Data movie = sampleMovie(sandbox.path(), 12, "only");
  Data moov = topLevelAtom(movie, "moov");
  std::string path = sandbox.path() + "/movie.mov";
  struct Case {
    Data bytes;
    uint64_t maximumPayload;
    const char* problem;
  };
  Data twice = movie;
  twice.insert(twice.end(), moov.begin(), moov.end());
  Data cut(movie.begin(), movie.end() - 1);
  for (const Case& c :
       {Case{twice, QuickTimeMetadataBoxes::kMaximumMovieAtomPayload, "the movie holds more than one movie atom"},
        Case{cut, QuickTimeMetadataBoxes::kMaximumMovieAtomPayload, "the movie's atoms are damaged"},
        Case{topLevelAtom(movie, "ftyp"), QuickTimeMetadataBoxes::kMaximumMovieAtomPayload,
             "the movie holds no movie atom"},
        Case{movie, moov.size() - 9, "the movie atom is too large"}}) {
    SCOPED_TRACE(c.problem);
    writeBytes(path, c.bytes);
    std::string problem;
    EXPECT_FALSE(QuickTimeMetadataBoxes::readMovieAtom(path, &problem, c.maximumPayload));
    EXPECT_EQ(problem, c.problem);
  }
  writeBytes(path, movie);
  auto read = QuickTimeMetadataBoxes::readMovieAtom(path, nullptr, moov.size() - 8);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->payload, Data(moov.begin() + 8, moov.end()));
}

}  // namespace
