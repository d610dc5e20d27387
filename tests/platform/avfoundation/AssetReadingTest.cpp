// Reading movies: tracks, duration and metadata by key space, checked against ffprobe and exiftool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "MovieTestSupport.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/MovieFile.h"
#include "platform/avfoundation/QuickTimeMetadataBoxes.h"
#include "tests/support/CorpusFolder.h"

using movietest::MovieTest;

namespace {

std::string valueFor(const AVMetadataItemList& items, const std::string& commonKey) {
  for (const auto& item : items)
    if (item->commonKey() == commonKey) return item->value().stringValue();
  return "<none>";
}

}  // namespace

TEST_F(MovieTest, SampleMovieHasItsTrackDurationAndMetadataByKeySpace) {
  auto asset = AVURLAsset::URLAssetWithURL(sampleMovie());
  EXPECT_TRUE(asset->isReadable());
  EXPECT_NEAR(asset->duration(), 2.0, 0.01);

  auto video = asset->tracksWithMediaType(AVMediaTypeVideo);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0]->naturalSize().width, 160);
  EXPECT_EQ(video[0]->naturalSize().height, 120);
  EXPECT_NEAR(video[0]->nominalFrameRate(), 12, 0.01);
  ASSERT_EQ(video[0]->formatDescriptions().size(), 1u);
  const auto& description = video[0]->formatDescriptions()[0];
  EXPECT_EQ(CMFormatDescriptionGetMediaSubType(description), 0x6D703476u);  // 'mp4v'
  EXPECT_EQ(CMFormatDescriptionGetExtension(description, kCMFormatDescriptionExtension_FormatName).stringValue(),
            "MPEG-4 Video");

  // The order counts here: user data is listed before the QuickTime metadata.
  EXPECT_EQ(asset->availableMetadataFormats(),
            (std::vector<std::string>{AVMetadataFormatQuickTimeUserData, AVMetadataFormatQuickTimeMetadata}));
  auto userData = asset->metadataForFormat(AVMetadataFormatQuickTimeUserData);
  ASSERT_EQ(userData.size(), 4u);
  EXPECT_EQ(userData[0]->keySpace(), AVMetadataKeySpaceQuickTimeUserData);
  // The key is a number, while the identifier below spells the same four bytes out, with the
  // unprintable first one as %A9.
  EXPECT_EQ(userData[0]->key(), Value(0xA96D616Bll));  // the ©mak atom's code, as a number
  EXPECT_EQ(userData[0]->identifier(), "udta/%A9mak");
  EXPECT_EQ(valueFor(userData, AVMetadataCommonKeyMake), "Corvantis");
  EXPECT_EQ(valueFor(userData, AVMetadataCommonKeyLocation), "+48.8584+002.2945+035.000/");
  EXPECT_EQ(valueFor(userData, AVMetadataCommonKeyCreationDate), "2023-06-01T12:30:00+0200");

  auto metadata = asset->metadataForFormat(AVMetadataFormatQuickTimeMetadata);
  ASSERT_EQ(metadata.size(), 5u);
  EXPECT_EQ(metadata[0]->key(), Value(AVMetadataQuickTimeMetadataKeyMake));
  EXPECT_EQ(metadata[0]->keySpace(), AVMetadataKeySpaceQuickTimeMetadata);
  EXPECT_EQ(valueFor(metadata, AVMetadataCommonKeySoftware), "Sample Maker 1.0");
  EXPECT_EQ(valueFor(metadata, AVMetadataCommonKeyLocation), "+48.8584+002.2945+035.000/");
  // This is the 4 user data items plus the 5 metadata items. A fact held in both key spaces, such
  // as the location, is counted twice and not merged.
  EXPECT_EQ(asset->commonMetadata().size(), 9u);
}

TEST_F(MovieTest, SampleMovieReadsTheSameInTheIndependentReaders) {
  std::string path = sampleMovie();
  // ffprobe lists both key spaces together: the short names come from the user data, and the
  // com_apple_quicktime ones from the metadata keys, with underscores for dots.
  std::string probe = movietest::ffprobeTags(path);
  EXPECT_NE(probe.find("make=\"Corvantis\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("location=\"+48.8584+002.2945+035.000/\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("com_apple_quicktime_software=\"Sample Maker 1.0\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("com_apple_quicktime_location_ISO6709=\"+48.8584+002.2945+035.000/\""), std::string::npos)
      << probe;

  // exiftool tells the two apart by group, UserData for the user data atoms and Keys for the
  // QuickTime metadata.
  std::string tags = movietest::exiftoolTags(path);
  EXPECT_NE(tags.find("\"UserData:Make\": \"Corvantis\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"UserData:GPSCoordinates\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"Keys:Model\": \"Sample Camera\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"Keys:CreationDate\""), std::string::npos) << tags;
  // With p=0 the csv writer leaves out the section name, so the line holds only the codec tag,
  // width and height.
  std::string codec = movietest::run(
      "ffprobe -v error -select_streams v -show_entries stream=codec_tag_string,width,height -of csv=p=0 " +
      movietest::quoted(path));
  EXPECT_EQ(codec, "mp4v,160,120\n");
}

TEST_F(MovieTest, FileThatIsNoMovieGivesAnEmptyUnreadableAsset) {
  std::string path = file("not-a-movie.mov");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // asset opens the file.
  std::ofstream(path) << "this is text, not a movie";
  auto asset = AVURLAsset::URLAssetWithURL(path);
  EXPECT_FALSE(asset->isReadable());
  EXPECT_TRUE(asset->tracks().empty());
  EXPECT_TRUE(asset->availableMetadataFormats().empty());
  EXPECT_EQ(asset->duration(), 0);

  auto missing = AVURLAsset::URLAssetWithURL(file("missing.mov"));
  EXPECT_FALSE(missing->isReadable());
}

TEST_F(MovieTest, LibraryDurationStandsUntilReplaced) {
  auto asset = AVURLAsset::URLAssetWithURL(sampleMovie());
  // The set duration wins over the 2 s in the file, but the tracks are still read from the file.
  asset->setDuration(7.5);
  EXPECT_EQ(asset->duration(), 7.5);
  EXPECT_EQ(asset->tracks().size(), 1u);
}

TEST_F(MovieTest, CompositionCarriesItsSourcesTracksWithoutMetadata) {
  auto first = AVURLAsset::URLAssetWithURL(sampleMovie("a.mov"));
  auto second = AVURLAsset::URLAssetWithURL(sampleMovie("b.mov"));
  auto composition = AVComposition::compositionWithAssets({first, second});
  EXPECT_EQ(composition->tracksWithMediaType(AVMediaTypeVideo).size(), 2u);
  // Two movies of 2 s follow one another, so the durations add up. The tolerance is twice that
  // allowed for a single movie.
  EXPECT_NEAR(composition->duration(), 4.0, 0.02);
  EXPECT_TRUE(composition->availableMetadataFormats().empty());
}

// Every cut and every changed byte of a real movie atom must parse without a fault.
TEST(QuickTimeMetadataBoxes, DamagedMovieAtomsNeverFault) {
  AVMetadataItemList items = SampleMovieWriter::defaultMetadata();
  // An iTunes item joins the default ones so that its atoms are cut and altered as well.
  items.push_back(std::make_shared<AVMutableMetadataItem>(Value("@nam"), AVMetadataKeySpaceiTunes, Value("Title")));
  std::vector<uint8_t> atoms = QuickTimeMetadataBoxes::buildMetadataAtoms(items);
  // The undamaged atoms must parse first; otherwise the loops below would only damage bytes that
  // meant nothing to the parser.
  ASSERT_EQ(QuickTimeMetadataBoxes::parseMovieAtom(atoms.data(), atoms.size()).size(), 3u);
  // Every length from 0 to one byte short is tried. Each prefix gets a buffer of its own, so a
  // read past the cut leaves the allocation instead of finding the rest of the atoms. At length 0
  // the data pointer may be null.
  for (size_t cut = 0; cut < atoms.size(); ++cut) {
    std::vector<uint8_t> prefix(atoms.begin(), atoms.begin() + static_cast<long>(cut));
    QuickTimeMetadataBoxes::parseMovieAtom(prefix.data(), prefix.size());
  }
  for (size_t at = 0; at < atoms.size(); ++at) {
    // What the parser returns is not checked, only that it returns. In the top byte of a 32-bit
    // size, 0x7F gives a huge positive number and 0xFF one with the sign bit set.
    for (uint8_t byte : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      std::vector<uint8_t> changed = atoms;
      changed[at] = byte;
      QuickTimeMetadataBoxes::parseMovieAtom(changed.data(), changed.size());
    }
  }
}

TEST(AVMetadataItem, CommonKeysAndKeyFormsByKeySpace) {
  struct Case {
    const char* keySpace;
    Value key;
    const char* commonKey;
  };
  const Case cases[] = {
      {AVMetadataKeySpaceQuickTimeUserData, Value("@mak"), AVMetadataCommonKeyMake},
      {AVMetadataKeySpaceQuickTimeUserData, Value("\xC2\xA9xyz"), AVMetadataCommonKeyLocation},
      {AVMetadataKeySpaceQuickTimeUserData, Value(0xA9646179ll), AVMetadataCommonKeyCreationDate},
      {AVMetadataKeySpaceQuickTimeUserData, Value("@cpy"), AVMetadataCommonKeyCopyrights},
      {AVMetadataKeySpaceQuickTimeUserData, Value("@cmt"), ""},
      {AVMetadataKeySpaceQuickTimeMetadata, Value(AVMetadataQuickTimeMetadataKeyLocationISO6709),
       AVMetadataCommonKeyLocation},
      {AVMetadataKeySpaceQuickTimeMetadata, Value(AVMetadataQuickTimeMetadataKeyCopyright),
       AVMetadataCommonKeyCopyrights},
      {AVMetadataKeySpaceQuickTimeMetadata, Value("@mak"), ""},
      {AVMetadataKeySpaceiTunes, Value("@nam"), AVMetadataCommonKeyTitle},
      {AVMetadataKeySpaceiTunes, Value("cprt"), AVMetadataCommonKeyCopyrights},
      {AVMetadataKeySpaceCommon, Value(AVMetadataCommonKeyModel), AVMetadataCommonKeyModel},
      {"", Value("@mak"), ""},
      {AVMetadataKeySpaceQuickTimeUserData, Value(), ""},
      {AVMetadataKeySpaceQuickTimeUserData, Value("make"), ""},
  };
  for (const auto& c : cases) {
    AVMutableMetadataItem item;
    item.setKeySpace(c.keySpace);
    item.setKey(c.key);
    EXPECT_EQ(item.commonKey(), c.commonKey) << c.keySpace << " " << c.key.description();
  }
  // The text form of a number writes the byte 0xA9 as "@" and keeps the other three as ASCII.
  EXPECT_EQ(AVMetadataItem::keyString(Value(0xA96D6F64ll)), "@mod");
  EXPECT_FALSE(AVMetadataItem::fourCharCodeForKey(Value(-1)).has_value());
  // A code has exactly four characters, so seven give no code at all rather than a shortened one.
  EXPECT_FALSE(AVMetadataItem::fourCharCodeForKey(Value("toolong")).has_value());
}

// Identifiers carry printable ASCII as it stands and percent-encode every other byte and "%".
TEST(AVMetadataItem, IdentifiersPercentEncodeAllButPrintableASCII) {
  struct Case {
    const char* keySpace;
    Value key;
    const char* identifier;
  };
  // An identifier is the key space, a slash and the encoded key. Space and "~" are the two ends of
  // printable ASCII and stay, while 0x7F, one past the end, becomes %7F. Encoding goes byte by
  // byte, so the two UTF-8 bytes of an accented letter give %C3%A9. The key with a zero byte is
  // built with an explicit length, or it would stop at that byte. An empty key gives no
  // identifier, not a bare prefix.
  const Case cases[] = {
      {AVMetadataKeySpaceQuickTimeUserData, Value(0xA96D616Bll), "udta/%A9mak"},
      {AVMetadataKeySpaceQuickTimeMetadata, Value("com.example.a key~"), "mdta/com.example.a key~"},
      {AVMetadataKeySpaceQuickTimeMetadata, Value("100%"), "mdta/100%25"},
      {AVMetadataKeySpaceQuickTimeMetadata, Value("caf\xC3\xA9"), "mdta/caf%C3%A9"},
      {AVMetadataKeySpaceQuickTimeMetadata, Value(std::string("\x01\x7F\xFF\0", 4)), "mdta/%01%7F%FF%00"},
      {AVMetadataKeySpaceQuickTimeMetadata, Value(), ""},
  };
  for (const auto& c : cases) {
    AVMutableMetadataItem item;
    item.setKeySpace(c.keySpace);
    item.setKey(c.key);
    EXPECT_EQ(item.identifier(), c.identifier) << c.key.description();
  }
}

// Cut and damaged movies are read as far as they go and exported or refused, never a fault.
TEST_F(MovieTest, DamagedMovieFilesAreReadAndExportedWithoutAFault) {
  std::string source = sampleMovie();
  std::ifstream in(source, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The offsets below subtract up to 600 from an unsigned size, which would wrap round for a very
  // small file.
  ASSERT_GT(bytes.size(), 1000u);
  int variant = 0;
  // Each variant gets a file name of its own. The results are not checked, since a damaged movie
  // may be exported or refused; reaching the end is the test.
  auto check = [&](const std::vector<char>& content) {
    std::string path = file("damaged-" + std::to_string(variant++) + ".mov");
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    auto asset = AVURLAsset::URLAssetWithURL(path);
    asset->tracks();
    asset->metadata();
    std::string problem;
    QuickTimeMetadataBoxes::replaceMetadata(path, SampleMovieWriter::defaultMetadata(), &problem);
    // A new asset reads the file again, so whatever the export left behind is parsed too.
    AVURLAsset::URLAssetWithURL(path)->metadata();
  };
  // The cuts run from an empty file, through 7 bytes, one short of an atom's 8-byte header, to a
  // file lacking only its last byte.
  for (size_t cut : {size_t{0}, size_t{7}, size_t{40}, bytes.size() / 2, bytes.size() - 300, bytes.size() - 1}) {
    check(std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
  }
  // Sizes of the last atoms (the movie atom and its children) set to nonsense.
  for (size_t at = bytes.size() - 600; at < bytes.size(); at += 37) {
    auto changed = bytes;
    changed[at] = static_cast<char>(0xFF);
    check(changed);
  }
}

// The facts of every movie of the corpus and of the sample movie, whether the container's header
// tells them or the streams must be probed, are the ones ffprobe finds probing every stream.
TEST_F(MovieTest, MovieFactsAgreeWithTheProbingReader) {
  std::vector<std::string> movies = {sampleMovie()};
  // The corpus is optional: without it the sample movie is still compared.
  if (std::string corpus = corpusFolder(); !corpus.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      std::string extension = entry.path().extension().string();
      if (extension == ".mov" || extension == ".3gp" || extension == ".mp4") movies.push_back(entry.path().string());
    }
  }
  for (const std::string& path : movies) {
    SCOPED_TRACE(path);
    MovieFile::Facts facts = MovieFile::read(path);
    ASSERT_TRUE(facts.readable);
    std::map<std::string, std::string> probed;
    // The flat format prints one key=value pair per line, such as streams.stream.0.width=160, and
    // puts text values in quotes.
    std::istringstream lines(movietest::run(
        "ffprobe -v error -show_entries stream=codec_type,width,height,avg_frame_rate,duration:format=duration -of "
        "flat " +
        movietest::quoted(path)));
    for (std::string line; std::getline(lines, line);) {
      size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      // The quotes are taken off only when there is room for a pair, so a value that is a single
      // quote character is left alone.
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      probed[line.substr(0, equals)] = value;
    }
    // Rates come as fractions: "12/1" gives 12, and "0/0" gives 0 instead of dividing by zero.
    // "N/A" and missing keys also count as 0, because looking up a missing key yields an empty
    // string.
    auto number = [&](const std::string& key) {
      const std::string& text = probed[key];
      size_t slash = text.find('/');
      if (slash == std::string::npos) return text.empty() || text == "N/A" ? 0.0 : std::stod(text);
      double denominator = std::stod(text.substr(slash + 1));
      return denominator > 0 ? std::stod(text.substr(0, slash)) / denominator : 0.0;
    };
    EXPECT_NEAR(facts.duration, number("format.duration"), 0.001);
    // Streams are numbered from 0 without gaps, so the first index without a codec type is the
    // count.
    size_t streams = 0;
    while (probed.count("streams.stream." + std::to_string(streams) + ".codec_type")) ++streams;
    // The loop pairs track i with stream i, so it makes sense only when both sides have the same
    // number.
    ASSERT_EQ(facts.tracks.size(), streams);
    for (size_t i = 0; i < facts.tracks.size(); ++i) {
      const MovieFile::TrackFacts& track = facts.tracks[i];
      std::string stream = "streams.stream." + std::to_string(i) + ".";
      // Other kinds of stream are only counted; the size, rate and duration are compared for video
      // alone.
      if (probed[stream + "codec_type"] != "video") continue;
      EXPECT_EQ(track.mediaType, "vide");
      EXPECT_EQ(track.width, number(stream + "width"));
      EXPECT_EQ(track.height, number(stream + "height"));
      EXPECT_NEAR(track.nominalFrameRate, number(stream + "avg_frame_rate"), 0.001);
      EXPECT_NEAR(track.duration, number(stream + "duration"), 0.001);
    }
  }
}
