// Passthrough export: samples copied unchanged, exactly the given metadata in its key spaces, and
// the failure statuses with their errors.
#include <gtest/gtest.h>

#include <fstream>

#include "MovieTestSupport.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVAssetExportSession.h"
#include "platform/avfoundation/AVError.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/QuickTimeMetadataBoxes.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/DispatchWait.h"

using movietest::MovieTest;

namespace {

// Passthrough exports run here on movies made in the fixture's scratch folder, and the output is
// judged twice: through AVURLAsset, the platform's own reader, and through ffprobe and exiftool,
// which share no code with it. A test builds its metadata with item, gets a configured exporter
// from session, and hands it to exportNow, which starts the export and blocks until the completion
// handler has signalled. File type or cancellation must be set between session and exportNow.
// Status, error and the output file are read after exportNow has returned. Copied samples are
// proved by comparing packet hashes of source and output.
std::shared_ptr<AVMetadataItem> item(const char* keySpace, Value key, Value value) {
  auto item = AVMutableMetadataItem::metadataItem();
  item->setKeySpace(keySpace);
  item->setKey(std::move(key));
  item->setValue(std::move(value));
  return item;
}

// Runs the export and waits for its handler (a failure names it when none came).
AVAssetExportSessionStatus exportNow(const std::shared_ptr<AVAssetExportSession>& session) {
  // The handler captures its own copy of this handle, so a signal that comes after the wait below
  // has given up still has a semaphore to reach.
  auto done = DispatchSemaphore::create();
  session->exportAsynchronouslyWithCompletionHandler([done] { done->signal(); });
  // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value. After a
  // timeout the current status is still returned, so the caller's comparison runs as well.
  EXPECT_TRUE(waitFor(done, "the export's completion handler"));
  return session->status();
}

// Opening the source is not checked here: a missing or garbage source still yields a session, and
// its error shows up when the export runs. The file type is QuickTime until a test overrides it
// before exportNow. An empty items list is passed on as the metadata to write, so it strips the
// source's tags instead of keeping them.
std::shared_ptr<AVAssetExportSession> session(const std::string& source, const std::string& output,
                                              AVMetadataItemList items) {
  auto s =
      AVAssetExportSession::exportSessionWithAsset(AVURLAsset::URLAssetWithURL(source), AVAssetExportPresetPassthrough);
  s->setOutputFileType(AVFileTypeQuickTimeMovie);
  s->setOutputURL(output);
  s->setMetadata(std::move(items));
  return s;
}

}  // namespace

TEST_F(MovieTest, ExportCopiesSamplesAndWritesExactlyTheGivenItemsInTheirKeySpaces) {
  std::string source = sampleMovie();
  std::string output = file("out.mov");
  // Keys come in two forms. A string such as "@mak" stands for a code whose first byte is A9 and
  // reads back as "udta/%A9mak"; the integer 0xA9737772 is the bytes A9 73 77 72, which read back
  // as "udta/%A9swr". The \xC3\xA9 bytes are UTF-8 and check that text outside ASCII survives.
  AVMetadataItemList items = {
      AVMutableMetadataItem::metadataItem(),  // an empty item is no metadata and is left out
      item(AVMetadataKeySpaceQuickTimeUserData, Value("@mak"), Value("Maker U")),
      item(AVMetadataKeySpaceQuickTimeUserData, Value(0xA9737772ll), Value("Tool U")),
      item(AVMetadataKeySpaceQuickTimeMetadata, Value(AVMetadataQuickTimeMetadataKeyDescription),
           Value("A walk, \xC3\xA9t\xC3\xA9")),
      item(AVMetadataKeySpaceQuickTimeMetadata, Value(AVMetadataQuickTimeMetadataKeyLocationISO6709),
           Value("+01.5000-002.2500/")),
      item(AVMetadataKeySpaceiTunes, Value("@nam"), Value("Song")),
  };
  auto exporter = session(source, output, items);
  // The error's text is added to a failure message, with a guard because a session may have no
  // error set.
  ASSERT_EQ(exportNow(exporter), AVAssetExportSessionStatusCompleted)
      << (exporter->error() ? exporter->error()->description() : "");
  EXPECT_EQ(exporter->progress(), 1.0f);
  EXPECT_EQ(exporter->error(), nullptr);

  EXPECT_EQ(movietest::videoPacketHashes(output), movietest::videoPacketHashes(source));
  // Two empty strings would pass the comparison above, for example when ffprobe printed nothing,
  // so the output must have yielded some packets.
  EXPECT_FALSE(movietest::videoPacketHashes(output).empty());

  auto asset = AVURLAsset::URLAssetWithURL(output);
  // Formats are listed as user data, iTunes, QuickTime metadata, whatever order the items were
  // given in: here the iTunes item was given last and its format is second.
  EXPECT_EQ(asset->availableMetadataFormats(),
            (std::vector<std::string>{AVMetadataFormatQuickTimeUserData, AVMetadataFormatiTunesMetadata,
                                      AVMetadataFormatQuickTimeMetadata}));
  auto all = asset->metadata();
  // Six items went in and the empty one was dropped. The list is grouped as the formats are:
  // indexes 0 and 1 are user data, 2 is the iTunes title, 3 and 4 are the QuickTime metadata. The
  // ASSERT guards the indexing below.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0]->identifier(), "udta/%A9mak");
  EXPECT_EQ(all[1]->identifier(), "udta/%A9swr");
  EXPECT_EQ(all[1]->value(), Value("Tool U"));
  EXPECT_EQ(all[2]->identifier(), "itsk/%A9nam");
  EXPECT_EQ(all[3]->value(), Value("A walk, \xC3\xA9t\xC3\xA9"));
  // The ISO 6709 location key also answers to the common location key, so a reader can find the
  // place without knowing the key space.
  EXPECT_EQ(all[4]->commonKey(), AVMetadataCommonKeyLocation);
  EXPECT_NEAR(asset->duration(), 2.0, 0.01);

  // exiftool names the same atoms in its own words, which proves that each value landed in the
  // group its key space asks for and not merely that our reader agrees with our writer.
  std::string tags = movietest::exiftoolTags(output);
  EXPECT_NE(tags.find("\"UserData:Make\": \"Maker U\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"UserData:SoftwareVersion\": \"Tool U\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"Keys:Description\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"ItemList:Title\": \"Song\""), std::string::npos) << tags;
  // Nothing of the source's metadata survives.
  EXPECT_EQ(tags.find("Corvantis"), std::string::npos) << tags;
  // A search that finds nothing would also pass on empty text; the finds above have already shown
  // that exiftool did return tags.
  EXPECT_EQ(tags.find("Sample Camera"), std::string::npos) << tags;
  std::string probe = movietest::ffprobeTags(output);
  // ffprobe's flat output turns the dots of com.apple.quicktime.location.ISO6709 into underscores,
  // hence this spelling.
  EXPECT_NE(probe.find("com_apple_quicktime_location_ISO6709=\"+01.5000-002.2500/\""), std::string::npos) << probe;
}

// An empty list is a request for no metadata, not for the source's own. The sample's tags must be
// gone in the three groups, and the writer may not add an encoder tag of its own.
TEST_F(MovieTest, ExportWithAnEmptyListLeavesNoMetadata) {
  std::string output = file("bare.mov");
  ASSERT_EQ(exportNow(session(sampleMovie(), output, {})), AVAssetExportSessionStatusCompleted);
  EXPECT_TRUE(AVURLAsset::URLAssetWithURL(output)->metadata().empty());
  std::string tags = movietest::exiftoolTags(output);
  EXPECT_EQ(tags.find("UserData:"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("Keys:"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("ItemList:"), std::string::npos) << tags;
  std::string probe = movietest::ffprobeTags(output);
  EXPECT_EQ(probe.find("make"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("encoder"), std::string::npos) << probe;
}

TEST_F(MovieTest, ExportFailuresReportStatusAndError) {
  std::string source = sampleMovie();
  std::string garbage = file("garbage.mov");
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // an export looks at the file.
  std::ofstream(garbage) << "no movie here";
  std::string existing = file("existing.mov");
  std::ofstream(existing) << "taken";

  // One failing export: what to read, where to write, which type to ask for and the error code to
  // expect. The name appears in failure messages.
  struct Case {
    const char* name;
    std::string source;
    std::string output;
    const char* fileType;
    long code;
  };
  // Unreadable input, whether garbage or missing, gives the format error. An empty output path, an
  // unsupported file type and a missing folder give the general export error. An existing output
  // has a code of its own, because an export does not overwrite.
  const Case cases[] = {
      {"output exists", source, existing, AVFileTypeQuickTimeMovie, AVErrorFileAlreadyExists},
      {"source is no movie", garbage, file("a.mov"), AVFileTypeQuickTimeMovie, AVErrorFileFormatNotRecognized},
      {"missing source", file("missing.mov"), file("b.mov"), AVFileTypeQuickTimeMovie, AVErrorFileFormatNotRecognized},
      {"no output", source, "", AVFileTypeQuickTimeMovie, AVErrorExportFailed},
      {"other file type", source, file("c.avi"), "public.avi", AVErrorExportFailed},
      {"output folder missing", source, file("no/such/folder/d.mov"), AVFileTypeQuickTimeMovie, AVErrorExportFailed},
  };
  for (const auto& c : cases) {
    auto exporter = session(c.source, c.output, {});
    // Replaces the QuickTime type that session has set, in time because the export has not started
    // yet.
    exporter->setOutputFileType(c.fileType);
    EXPECT_EQ(exportNow(exporter), AVAssetExportSessionStatusFailed) << c.name;
    // The next lines dereference the error, so a missing one ends the test here.
    ASSERT_NE(exporter->error(), nullptr) << c.name;
    EXPECT_EQ(exporter->error()->domain(), AVFoundationErrorDomain) << c.name;
    EXPECT_EQ(exporter->error()->code(), c.code) << c.name;
  }
  std::ifstream kept(existing);
  std::string text;
  // Reading one word is enough, since the content has no spaces. It shows that the refused export
  // left the existing file as it was.
  kept >> text;
  EXPECT_EQ(text, "taken");
  EXPECT_FALSE(std::ifstream(file("a.mov")).good());  // no partial file is left behind

  // A composition gets a session like another asset, even with a single movie in it; the refusal
  // comes when the export runs, with a code that blames the asset.
  auto composition = AVComposition::compositionWithAssets({AVURLAsset::URLAssetWithURL(source)});
  auto compositionExport = AVAssetExportSession::exportSessionWithAsset(composition, AVAssetExportPresetPassthrough);
  compositionExport->setOutputFileType(AVFileTypeQuickTimeMovie);
  compositionExport->setOutputURL(file("e.mov"));
  EXPECT_EQ(exportNow(compositionExport), AVAssetExportSessionStatusFailed);
  EXPECT_EQ(compositionExport->error()->code(), AVErrorOperationNotSupportedForAsset);

  // An unsupported preset or a null asset is refused earlier: no session is made, so there is no
  // status or error to ask for.
  EXPECT_EQ(AVAssetExportSession::exportSessionWithAsset(AVURLAsset::URLAssetWithURL(source),
                                                         "AVAssetExportPresetHighestQuality"),
            nullptr);
  EXPECT_EQ(AVAssetExportSession::exportSessionWithAsset(nullptr, AVAssetExportPresetPassthrough), nullptr);
}

TEST_F(MovieTest, CancelledExportEndsCancelledWithoutAFile) {
  std::string output = file("cancelled.mov");
  auto exporter = session(sampleMovie(), output, {});
  // The cancel comes before the start and must be remembered. The later start still has to call
  // the handler, or exportNow would time out, and a cancelled export carries no error.
  exporter->cancelExport();
  EXPECT_EQ(exportNow(exporter), AVAssetExportSessionStatusCancelled);
  EXPECT_EQ(exporter->error(), nullptr);
  EXPECT_FALSE(std::ifstream(output).good());
}

// QuickTime sample tables hold offsets counted from the start of the file. When moov lies before
// the samples, a change in its size would make those offsets wrong unless the samples keep their
// place, and ffprobe would then hash other bytes.
TEST_F(MovieTest, MetadataOfAMovieWhoseMovieAtomComesFirstIsReplacedWithoutMovingSamples) {
  std::string source = sampleMovie();
  std::string faststart = file("faststart.mov");
  // "-c copy" repacks the packets without encoding them again, so their hashes can be compared
  // with those of the original source.
  movietest::run("ffmpeg -v error -y -i " + movietest::quoted(source) + " -c copy -movflags faststart " +
                 movietest::quoted(faststart));
  // run returns a command's text and not its exit code, so the presence of the file is the sign
  // that ffmpeg worked.
  ASSERT_TRUE(std::ifstream(faststart).good());
  std::string output = file("from-faststart.mov");
  ASSERT_EQ(
      exportNow(session(faststart, output, {item(AVMetadataKeySpaceQuickTimeUserData, Value("@mod"), Value("M"))})),
      AVAssetExportSessionStatusCompleted);
  auto items = AVURLAsset::URLAssetWithURL(output)->metadata();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->value(), Value("M"));
  EXPECT_EQ(movietest::videoPacketHashes(output), movietest::videoPacketHashes(source));

  // Rewriting the metadata of that file in place, where moov precedes the samples.
  std::string problem;
  ASSERT_TRUE(QuickTimeMetadataBoxes::replaceMetadata(
      faststart, {item(AVMetadataKeySpaceQuickTimeMetadata, Value(AVMetadataQuickTimeMetadataKeyModel), Value("N"))},
      &problem))
      << problem;
  auto rewritten = AVURLAsset::URLAssetWithURL(faststart)->metadata();
  ASSERT_EQ(rewritten.size(), 1u);
  EXPECT_EQ(rewritten[0]->value(), Value("N"));
  EXPECT_EQ(movietest::videoPacketHashes(faststart), movietest::videoPacketHashes(source));
}

TEST_F(MovieTest, ExportKeepsEveryAudioAndVideoSampleOfACameraStyleMovie) {
  std::string source = file("camera.mov");
  movietest::run("ffmpeg -v error -y -f lavfi -i testsrc=duration=1:size=64x48:rate=10 -f lavfi -i sine=duration=1 "
                 "-c:v libx264 -c:a aac -metadata title=Old " +
                 movietest::quoted(source));
  // An ffmpeg built without an H.264 encoder writes no file, which is a lack of the machine and
  // not a failure of the export.
  if (!std::ifstream(source).good()) GTEST_SKIP() << "ffmpeg could not make the H.264 fixture";
  std::string output = file("camera-out.mov");
  ASSERT_EQ(exportNow(session(source, output, {})), AVAssetExportSessionStatusCompleted);
  // Unlike videoPacketHashes, this covers both streams: stream_index keeps audio and video apart,
  // and size, pts and hash together pin down a packet's content and time.
  auto packets = [](const std::string& path) {
    return movietest::run(
        "ffprobe -v error -show_entries packet=stream_index,size,pts,data_hash -show_data_hash SHA256 -of csv " +
        movietest::quoted(path));
  };
  EXPECT_EQ(packets(output), packets(source));
  auto asset = AVURLAsset::URLAssetWithURL(output);
  // Also guards the [0] on the video tracks below.
  ASSERT_EQ(asset->tracks().size(), 2u);
  EXPECT_EQ(
      CMFormatDescriptionGetMediaSubType(asset->tracksWithMediaType(AVMediaTypeVideo)[0]->formatDescriptions()[0]),
      0x61766331u);  // avc1 kept
  EXPECT_EQ(asset->tracksWithMediaType(AVMediaTypeAudio).size(), 1u);
  EXPECT_TRUE(asset->metadata().empty());
}

// A movie from another tool: the export keeps the dates of its movie, track and media headers, and
// a 3GPP description atom reads as text and is written back as one.
TEST_F(MovieTest, ExportKeepsTheHeaderDatesAndThreeGppTextOfAMovieFromAnotherTool) {
  if (!toolInstalled("ffmpeg") || !exiftoolInstalled()) GTEST_SKIP() << "ffmpeg or exiftool missing";
  std::string source = file("ffmpeg.mov");
  movietest::run("ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=5:duration=1 -c:v mpeg4 "
                 "-metadata creation_time=2019-05-06T07:08:09Z " +
                 movietest::quoted(source));
  // exiftool adds the description after ffmpeg has written the movie; -overwrite_original keeps it
  // from leaving a backup copy beside the file.
  exiftoolRun("-q -overwrite_original -UserData:Description=Harbour " + movietest::quoted(source));
  auto asset = AVURLAsset::URLAssetWithURL(source);
  std::string description;
  // The item is found by key space and text, and isString is tested before asString because values
  // of other kinds may be in the list.
  for (const auto& i : asset->metadata())
    if (i->keySpace() == AVMetadataKeySpaceQuickTimeUserData && i->value().isString() &&
        i->value().asString() == "Harbour")
      description = i->value().asString();
  EXPECT_EQ(description, "Harbour");

  std::string output = file("out.mov");
  // The source's own items go back in unchanged, so this is a full round trip: read from the atom,
  // then written to it again.
  auto exporter = session(source, output, asset->metadata());
  ASSERT_EQ(exportNow(exporter), AVAssetExportSessionStatusCompleted);
  std::string dates =
      movietest::run("ffprobe -v error -show_entries format_tags=creation_time:stream_tags=creation_time -of flat " +
                     movietest::quoted(output));
  EXPECT_NE(dates.find("format.tags.creation_time=\"2019-05-06T07:08:09"), std::string::npos) << dates;
  EXPECT_NE(dates.find("streams.stream.0.tags.creation_time=\"2019-05-06T07:08:09"), std::string::npos) << dates;
  // ffprobe gave the dates of the file and the stream; exiftool names track and media dates
  // separately, so a header that was missed can be told from the others.
  std::string tags =
      exiftoolOutput("-a -G1 -s -QuickTime:all -Track1:all -UserData:Description " + movietest::quoted(output));
  EXPECT_NE(tags.find("TrackModifyDate                 : 2019:05:06 07:08:09"), std::string::npos) << tags;
  EXPECT_NE(tags.find("MediaCreateDate                 : 2019:05:06 07:08:09"), std::string::npos) << tags;
  EXPECT_NE(tags.find("Description                     : Harbour"), std::string::npos) << tags;
}

// The copy's video track keeps its compressor name, as ffprobe reads it, whatever kind of movie the
// source and the copy are: the writer itself puts none in a copy.
TEST_F(MovieTest, ExportKeepsTheVideoTracksCompressorName) {
  if (!toolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // One ffmpeg run writes both fixtures, each with its own encoder options before the file name.
  movietest::run("ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=5:duration=1 -c:v mpeg4 -f mov " +
                 movietest::quoted(file("source.mov")) + " -c:v mpeg4 -f mp4 " + movietest::quoted(file("source.mp4")));
  auto compressor = [](const std::string& path) {
    return movietest::run("ffprobe -v error -select_streams v -show_entries stream_tags=encoder -of csv=p=0 " +
                          movietest::quoted(path));
  };
  struct Case {
    const char* source;
    const char* fileType;
    const char* output;
  };
  // The pairs cover a copy within each container and one from MPEG-4 to QuickTime, where the
  // source and the copy differ in kind.
  const Case cases[] = {{"source.mov", AVFileTypeQuickTimeMovie, "mov.mov"},
                        {"source.mp4", AVFileTypeMPEG4, "mp4.mp4"},
                        {"source.mp4", AVFileTypeQuickTimeMovie, "mp4.mov"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::string name = compressor(file(c.source));
    // Without a name in the fixture, the final comparison could pass on two empty strings.
    ASSERT_NE(name.find("mpeg4"), std::string::npos) << "the fixture names its compressor: " << name;
    auto exporter = session(file(c.source), file(c.output), {});
    exporter->setOutputFileType(c.fileType);
    ASSERT_EQ(exportNow(exporter), AVAssetExportSessionStatusCompleted);
    EXPECT_EQ(compressor(file(c.output)), name);
  }
}
