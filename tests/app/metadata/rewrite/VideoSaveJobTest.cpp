// Save jobs over a library holding our sample movie: the video step's result committed in overwrite
// and copy mode, and a movie the library cannot deliver reported as a skip.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "SaveJobTestSupport.h"
#include "app/metadata/reader/AssetMetadataReader.h"
#include "app/metadata/save/MetadataSnapshot.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/SampleMovieWriter.h"
#include "platform/dispatch/TimerScheduler.h"
#include "platform/location/CLLocation.h"
#include "platform/photos/PHVideoRequestOptions.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/DispatchWait.h"

namespace {

class VideoSaveJobTest : public SaveJobTest {
 protected:
  std::shared_ptr<PHAsset> sampleVideo() {
    std::string path = PathUtil::appendingPathComponent(folder, "Clip.mov");
    Error error;
    EXPECT_TRUE(SampleMovieWriter::writeMovie(path, SampleMovieWriter::defaultOptions(), &error))
        << error.description();
    open();
    return asset("Clip.mov");
  }

  // The movie the library delivers for the asset now.
  static std::shared_ptr<AVURLAsset> currentMovie(const std::shared_ptr<PHAsset>& video) {
    struct Delivery {
      DispatchSemaphore done{0};
      std::shared_ptr<AVURLAsset> movie;
    };
    auto delivery = std::make_shared<Delivery>();
    PHImageManager::defaultManager()->requestAVAssetForVideo(
        video, std::make_shared<PHVideoRequestOptions>(),
        [delivery](const std::shared_ptr<AVAsset>& delivered, const std::shared_ptr<AVAudioMix>&,
                   const Value::Dictionary&) {
          delivery->movie = std::dynamic_pointer_cast<AVURLAsset>(delivered);
          delivery->done.signal();
        });
    EXPECT_TRUE(waitFor(delivery->done, "the library's movie for the asset"));
    return delivery->movie;
  }

  // Saves a copy of the video with the given date and returns the asset the copy added.
  std::shared_ptr<PHAsset> copyWithDate(const std::shared_ptr<PHAsset>& video, double secondsSince1970) {
    std::set<std::string> before;
    for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      before.insert(existing->localIdentifier());
    auto p = params({video}, true);
    p->setDate(Date::dateWithTimeIntervalSince1970(secondsSince1970));
    run(p);
    std::shared_ptr<PHAsset> copy;
    for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      if (!before.count(existing->localIdentifier())) copy = existing;
    return copy;
  }

  static std::vector<std::string> identifiers(const AVMetadataItemList& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item->identifier() + "=" + item->value().stringValue());
    return out;
  }
};

}  // namespace

TEST_F(VideoSaveJobTest, SetDateNowOverwritesOnlyTheDate) {
  auto video = sampleVideo();
  ASSERT_NE(video, nullptr);
  auto before = identifiers(currentMovie(video)->metadata());
  auto placeBefore = video->location();
  Date now = Date::dateWithTimeIntervalSince1970(1760000000);
  auto p = params({video}, false);
  p->setDate(now);
  run(p);

  auto after = refetch(video);
  EXPECT_EQ(after->creationDate(), std::optional<Date>(now));
  EXPECT_EQ(after->location() != nullptr, placeBefore != nullptr);
  if (placeBefore && after->location()) {
    EXPECT_EQ(after->location()->coordinate().latitude, placeBefore->coordinate().latitude);
  }
  EXPECT_EQ(identifiers(currentMovie(after)->metadata()), before);
  EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());
}

TEST_F(VideoSaveJobTest, SchemaCopyMakesANewMovieWithTheSchemaItems) {
  auto video = sampleVideo();
  ASSERT_NE(video, nullptr);
  auto p = params({video}, true);
  p->setMetadataSnapshot(std::make_shared<MetadataSnapshot>(Value::Dictionary{{"video_model", "Schema Model"},
                                                                              {"video_model_selected", true},
                                                                              {"asset_is_favorite", true},
                                                                              {"asset_is_favorite_selected", true}}));
  run(p);

  auto created = appAlbumAssets();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_NE(created[0]->localIdentifier(), video->localIdentifier());
  EXPECT_TRUE(created[0]->isFavorite());
  auto movie = currentMovie(created[0]);
  ASSERT_NE(movie, nullptr);
  int models = 0;
  for (const auto& item : movie->metadata()) {
    if (item->commonKey() != AVMetadataCommonKeyModel) continue;
    ++models;
    EXPECT_EQ(item->value().stringValue(), "Schema Model");
  }
  EXPECT_EQ(models, 2);  // one in each QuickTime key space
  // The source stays as it was.
  auto source = currentMovie(refetch(video));
  ASSERT_NE(source, nullptr);
  for (const auto& item : source->metadata())
    if (item->commonKey() == AVMetadataCommonKeyModel) { EXPECT_EQ(item->value().stringValue(), "Sample Camera"); }
  EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());
}

TEST_F(VideoSaveJobTest, UndeliveredMovieIsSkippedAsAVideo) {
  auto video = sampleVideo();
  ASSERT_NE(video, nullptr);
  PHImageManager::Simulation failing;
  failing.error = std::make_shared<Error>("PHPhotosErrorDomain", 81);
  PHImageManager::setSimulationForAsset(video->localIdentifier(), failing);
  run(params({video}, false));
  auto events = DEDIrerezeva::loggedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "video_skipped");
  EXPECT_EQ(events[0].parameters["extension"].stringValue(), "mov");
}

// A movie request that never answers must not hold the job (and the "Processing" overlay) for ever:
// the wait gives up after its time limit, and the asset is skipped once; the next asset is still saved.
TEST_F(VideoSaveJobTest, AHungMovieRequestEndsTheJobWithOneSkip) {
  writeFile(PathUtil::appendingPathComponent(folder, "IMG_1.jpg"), cameraJpeg());
  auto video = sampleVideo();
  ASSERT_NE(video, nullptr);
  auto photo = asset("IMG_1.jpg");
  ASSERT_NE(photo, nullptr);
  PHImageManager::Simulation hung;
  hung.delay = 1e9;  // answers long after the test has ended
  PHImageManager::setSimulationForAsset(video->localIdentifier(), hung);

  auto p = params({video, photo}, false);
  p->setDate(Date::dateWithTimeIntervalSince1970(1760000000));
  std::atomic<bool> finished{false};
  auto operations = std::make_shared<Operations>();
  operations->saveAssetsWithParams(p, [&finished] { finished = true; });
  // Time moves only when the test moves it. Once the movie has been asked for (its late answer is a
  // pending deadline) and until it has been given up, each step brings the waiting request closer to
  // its time limit; the other requests and the photo run with the clock standing.
  // Bounded by a test's wait (tests/support/TestWait.h): a loaded machine runs the requests late.
  auto realDeadline = std::chrono::steady_clock::now() + kTestWait;
  while (!finished && std::chrono::steady_clock::now() < realDeadline) {
    if (TimerScheduler::shared().pendingCount() > 0 && DEDIrerezeva::loggedEvents().empty())
      clock.advance(Operations::kRequestTimeLimit / 4);
    std::this_thread::yield();
  }
  ASSERT_TRUE(finished) << "the save's completion";
  auto events = DEDIrerezeva::loggedEvents();
  std::string reasons;
  for (const auto& event : events) reasons += event.name + ": " + event.parameters["reason"].stringValue() + "; ";
  ASSERT_EQ(events.size(), 1u) << reasons;
  EXPECT_EQ(events[0].name, "video_skipped");
  EXPECT_EQ(events[0].parameters["reason"].stringValue(), "requestAVAssetForVideo nil");
  EXPECT_EQ(refetch(photo)->creationDate(), std::optional<Date>(Date::dateWithTimeIntervalSince1970(1760000000)));
}

// Movies hold their place in several forms: the user-data ©xyz atom (QuickTime movies), the 3GPP
// loci atom (MP4 and 3GPP movies), and QuickTime metadata keys (the ISO 6709 key and a bare "location" key). The
// library reads the place from any of them, and removing GPS data removes every one, as exiftool sees.
TEST_F(VideoSaveJobTest, EveryFormOfAMoviesPlaceIsReadAndRemoved) {
  if (!toolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  struct Form {
    const char* name;
    const char* arguments;
  };
  const Form forms[] = {
      {"xyz.mov", "-metadata location=+48.8584+002.2945/"},
      {"loci.mp4", "-metadata location=+48.8584+002.2945/"},
      // A phone's 3GPP movie, whose place is its loci atom.
      {"loci.3gp", "-f 3gp -metadata location=+48.8584+002.2945/"},
      {"keys.mov", "-movflags use_metadata_tags -metadata com.apple.quicktime.location.ISO6709=+48.8584+002.2945/"},
      // A bare "location" key, with the loci atom the muxer adds for it.
      {"bare.mov", "-movflags use_metadata_tags -metadata location=+48.8584+002.2945/"},
  };
  for (const auto& form : forms) {
    std::string command = "ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=5:duration=1 -c:v mpeg4 " +
                          std::string(form.arguments) + " '" + PathUtil::appendingPathComponent(folder, form.name) +
                          "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << form.name;
  }
  open();
  auto placeTags = [](const std::string& path) {
    std::string found;
    for (const auto& [key, value] : exiftool(path)) {
      if (key.rfind("System:", 0) == 0 || key.rfind("File:", 0) == 0) continue;
      if (key.find("GPS") != std::string::npos || key.find("Location") != std::string::npos) found += key + " ";
    }
    return found;
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    auto video = asset(form.name);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(video->location(), nullptr);
    EXPECT_NEAR(video->location()->coordinate().latitude, 48.8584, 1e-4);
    EXPECT_NEAR(video->location()->coordinate().longitude, 2.2945, 1e-4);
    ASSERT_NE(placeTags(currentMovie(video)->URL()), "");
    EXPECT_TRUE(AssetMetadataReader::readMetadata(video).mapEnabled) << "the map of a movie with a place";

    auto p = params({video}, false);
    p->setSaveType(1);
    run(p);
    auto after = refetch(video);
    EXPECT_EQ(after->location(), nullptr);
    auto movie = currentMovie(after);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(placeTags(movie->URL()), "");
  }
  EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());
}

// An iTunes-style item list may hold the place too, as a ©xyz item (exiftool reads it as the
// movie's GPS coordinates): removing GPS data takes it out, copy and in place, and keeps the others.
TEST_F(VideoSaveJobTest, RemovingGpsTakesThePlaceOutOfAnItunesItem) {
  if (!toolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  const std::string path = PathUtil::appendingPathComponent(folder, "items.mp4");
  const std::string command = "ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=5:duration=1 -c:v mpeg4 "
                              "-metadata description=Kept '" +
                              path + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(exiftoolRun("-q -overwrite_original '-ItemList:GPSCoordinates=48.8584 N, 2.2945 E' '" + path + "'").status,
            0);
  ASSERT_EQ(exiftool(path)["ItemList:GPSCoordinates"].stringValue(), "48.8584 2.2945");
  open();
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "in place");
    auto video = asset("items.mp4");
    ASSERT_NE(video, nullptr);
    std::shared_ptr<PHAsset> written;
    auto p = params({video}, copy);
    p->setSaveType(1);
    std::string skipped;
    runOn(p, video, &written, &skipped);
    ASSERT_EQ(skipped, "");
    ASSERT_NE(written, nullptr);
    const Value::Dictionary tags = exiftool(currentMovie(written)->URL());
    EXPECT_FALSE(tags.contains("ItemList:GPSCoordinates"));
    EXPECT_FALSE(tags.contains("Composite:GPSPosition"));
    EXPECT_EQ(tags["ItemList:Description"].stringValue(), "Kept");
  }
}

// A movie whose forms of its place disagree shows, indexes and keeps one of them, whichever box
// comes first: the QuickTime metadata key over the user-data atom. A copy, whose boxes the export
// lays out anew, has the same place.
TEST_F(VideoSaveJobTest, DisagreeingFormsOfAMoviesPlaceGiveOnePlaceWhateverTheirOrder) {
  if (!toolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  struct Order {
    const char* name;
    std::vector<std::string> steps;  // after the name: the place the user-data atom holds is Paris
  };
  const std::string keys = "exiftool -q -overwrite_original '-Keys:GPSCoordinates=10 N, 20 E, 5' ";
  // exiftool's steps go to the kept-open exiftool, the others to the shell.
  auto runStep = [](const std::string& step, const std::string& path) {
    const std::string exiftool = "exiftool ";
    if (step.rfind(exiftool, 0) == 0) return exiftoolRun(step.substr(exiftool.size()) + "'" + path + "'").status;
    return std::system((step + "'" + path + "' >/dev/null 2>&1").c_str());
  };
  const Order orders[] = {
      {"atom-first.mov",
       {"ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=5:duration=1 -c:v mpeg4 "
        "-metadata location=+48.8584+002.2945/ ",
        keys}},
      {"keys-first.mov",
       {"ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=5:duration=1 -c:v mpeg4 ", keys,
        "exiftool -q -overwrite_original '-UserData:GPSCoordinates=48.8584 N, 2.2945 E' "}},
  };
  for (const auto& order : orders)
    for (const auto& step : order.steps) {
      ASSERT_EQ(runStep(step, PathUtil::appendingPathComponent(folder, order.name)), 0) << step;
    }
  open();
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    auto video = asset(order.name);
    ASSERT_NE(video, nullptr);
    const std::string path = currentMovie(video)->URL();
    auto tags = exiftool(path);
    ASSERT_TRUE(tags.contains("Keys:GPSCoordinates") && tags.contains("UserData:GPSCoordinates"))
        << "exiftool sees both forms";
    ASSERT_NE(video->location(), nullptr);
    EXPECT_NEAR(video->location()->coordinate().latitude, 10, 1e-4);
    EXPECT_NEAR(video->location()->coordinate().longitude, 20, 1e-4);
    auto shown = AssetMetadataReader::readMetadata(video);
    EXPECT_TRUE(shown.mapEnabled);
    EXPECT_EQ(shown.metadata[AVMetadataCommonKeyLocation].stringValue().substr(0, 7), "+10.000");

    auto copy = copyWithDate(video, 1600000000);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->location(), nullptr);
    EXPECT_NEAR(copy->location()->coordinate().latitude, 10, 1e-4);
    EXPECT_NEAR(copy->location()->coordinate().longitude, 20, 1e-4);
    auto copyShown = AssetMetadataReader::readMetadata(copy);
    EXPECT_EQ(copyShown.metadata[AVMetadataCommonKeyLocation].stringValue().substr(0, 7), "+10.000");
  }
  EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());
}

// A copy keeps its source's kind of movie: an MPEG-4 or 3GPP movie stays one, under its extension
// and its brand as ffprobe reads them, with every track and the new date; an edit in place renders
// a QuickTime movie, as the confirmation says.
TEST_F(VideoSaveJobTest, ACopyKeepsTheKindOfMovieItsSourceIs) {
  if (!toolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  struct Kind {
    const char* name;
    const char* muxer;
    const char* extension;  // of the copy
  };
  const Kind kinds[] = {{"clip.mov", "mov", "mov"},
                        {"clip.mp4", "mp4", "mp4"},
                        {"clip.m4v", "ipod", "m4v"},
                        {"phone.3gp", "3gp", "3gp"},
                        {"phone.3g2", "3g2", "3g2"}};
  // Every kind written by one process, an output each (a start of the tool costs more than a clip).
  std::string command =
      "ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=5:duration=1 -f lavfi -i sine=duration=1";
  for (const auto& kind : kinds)
    command += " -c:v mpeg4 -c:a aac -ac 1 -ar 8000 -f " + std::string(kind.muxer) + " '" +
               PathUtil::appendingPathComponent(folder, kind.name) + "'";
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  open();
  auto probe = [](const std::string& path) {
    return commandOutput("ffprobe -v error -show_entries format=nb_streams:format_tags=major_brand -of compact '" +
                         path + "' 2>/dev/null");
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto video = asset(kind.name);
    ASSERT_NE(video, nullptr);
    std::string source = currentMovie(video)->URL();
    const std::string probed = probe(source);
    ASSERT_NE(probed.find("nb_streams=2"), std::string::npos) << probed;

    auto copy = copyWithDate(video, 1600000000);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->creationDate(), std::optional<Date>(Date::dateWithTimeIntervalSince1970(1600000000)));
    std::string copied = currentMovie(copy)->URL();
    EXPECT_EQ(PathUtil::pathExtension(copied), kind.extension);
    EXPECT_EQ(probe(copied), probed) << "the same brand and tracks";

    auto inPlace = params({video}, false);
    inPlace->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
    run(inPlace);
    std::string edited = currentMovie(refetch(video))->URL();
    EXPECT_EQ(PathUtil::pathExtension(edited), "mov");
    EXPECT_NE(probe(edited).find("major_brand=qt"), std::string::npos) << probe(edited);
  }
  EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());
}

// A schema edit keeps the metadata handler of its source: an MPEG-4 or M4V movie, whose items are
// iTunes items, gets the new description as its iTunes item, with no QuickTime metadata box and no
// user-data description beside it, while a QuickTime movie gets both QuickTime forms as before. A
// copy and an edit in place keep the video track's compressor name as ffprobe reads it.
TEST_F(VideoSaveJobTest, ASchemaEditKeepsTheSourcesMetadataHandlerAndCompressorName) {
  if (!toolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  struct Kind {
    const char* name;
    const char* muxer;
    const char* metadata;   // the description's tags after the edit, as exiftool -a -G1 -s -n reads them
    const char* more = "";  // further metadata of the source
  };
  const Kind kinds[] = {
      {"clip.mp4", "mp4", "[QuickTime] HandlerType : mdir\n[ItemList] Description : Harbour at dusk\n"},
      {"clip.m4v", "ipod", "[QuickTime] HandlerType : mdir\n[ItemList] Description : Harbour at dusk\n"},
      {"clip.mov", "mov",
       "[QuickTime] HandlerType : mdta\n[UserData] Description : Harbour at dusk\n"
       "[Keys] Description : Harbour at dusk\n"},
      // User data of its own (the place) beside the iTunes items changes none of that.
      {"placed.mp4", "mp4", "[QuickTime] HandlerType : mdir\n[ItemList] Description : Harbour at dusk\n",
       " -metadata location=+12.3456+056.7890/"},
  };
  std::string command = "ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=5:duration=1";
  for (const auto& kind : kinds)
    command += " -c:v mpeg4 -metadata description=Harbour" + std::string(kind.more) + " -f " + std::string(kind.muxer) +
               " '" + PathUtil::appendingPathComponent(folder, kind.name) + "'";
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  open();
  // The movie's metadata handlers and descriptions, one "[group] tag : value" line each; the
  // user-data ©des atom is named as exiftool names it (UserData_des in some versions).
  auto described = [](const std::string& path) {
    std::string text = exiftoolOutput("-a -G1 -s -n -QuickTime:HandlerType -ItemList:Description -UserData:Description "
                                      "-UserData:UserData_des -Keys:Description '" +
                                      path + "'");
    std::string lines, line;
    for (char c : text) {
      if (c == ' ' && !line.empty() && line.back() == ' ') continue;
      line += c;
      if (c != '\n') continue;
      if (line.rfind("[Track", 0) != 0) lines += line;  // the tracks' own handlers
      line.clear();
    }
    for (size_t at; (at = lines.find("UserData_des")) != std::string::npos;) lines.replace(at, 12, "Description");
    return lines;
  };
  auto compressor = [](const std::string& path) {
    return commandOutput("ffprobe -v error -select_streams v -show_entries stream_tags=encoder -of csv=p=0 '" + path +
                         "' 2>/dev/null");
  };
  const auto schema = std::make_shared<MetadataSnapshot>(
      Value::Dictionary{{"video_description", "Harbour at dusk"}, {"video_description_selected", true}});
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto video = asset(kind.name);
    ASSERT_NE(video, nullptr);
    const std::string source = currentMovie(video)->URL();
    const std::string name = compressor(source);
    if (std::string(kind.muxer) != "ipod") {  // the M4V writer names no compressor
      EXPECT_NE(name.find("mpeg4"), std::string::npos) << name;
    }

    std::set<std::string> before;
    for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      before.insert(existing->localIdentifier());
    auto copying = params({video}, true);
    copying->setMetadataSnapshot(schema);
    run(copying);
    std::shared_ptr<PHAsset> copy;
    for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      if (!before.count(existing->localIdentifier())) copy = existing;
    ASSERT_NE(copy, nullptr);
    const std::string copied = currentMovie(copy)->URL();
    EXPECT_EQ(described(copied), kind.metadata);
    EXPECT_EQ(compressor(copied), name);

    auto inPlace = params({video}, false);
    inPlace->setMetadataSnapshot(schema);
    run(inPlace);
    const std::string edited = currentMovie(refetch(video))->URL();
    ASSERT_NE(edited, source);
    EXPECT_EQ(described(edited), kind.metadata);
    EXPECT_EQ(compressor(edited), name);
  }
  EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());
}
