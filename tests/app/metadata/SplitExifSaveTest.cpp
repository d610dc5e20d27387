// A JPEG whose Exif block outgrows one segment (exiftool splits it over two APP1 segments): read
// whole, and saved by every action with the edit made and every other tag kept, judged by exiftool.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "SaveJobTestSupport.h"
#include "app/metadata/save/MetadataSnapshot.h"

namespace {

// Builds a JPEG whose Exif needs two segments, then reads it and saves it through the save job.
// Setup writes the camera photo, lets exiftool add an oversized comment, and confirms the split
// before a test starts. The saving test gives each case its own copy of that file in the library,
// runs the job, finds the written asset and compares its tags with the source's. The long comment
// serves as the marker: it comes back whole only if both segments were handled.
class SplitExifSaveTest : public SaveJobTest {
 protected:
  // The camera photo with a 70,000-character comment, which takes its Exif past one segment.
  void SetUp() override {
    // The base setup comes first, since the paths below depend on its sandbox. The skip returns
    // from this method and keeps the test body from running.
    SaveJobTest::SetUp();
    if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is missing";
    // A JPEG segment's length field has 16 bits and so ends at 65,535 bytes; 70,000 characters
    // cannot fit in one.
    comment.reserve(70000);
    // The multiplier moves 15 letters on each time (7919 % 26 = 15), giving a, p, e and so on
    // through all 26. A lost or shifted piece is thus easier to notice than in a run of one
    // letter.
    for (size_t i = 0; i < 70000; ++i) comment.push_back(char('a' + (i * 7919) % 26));
    const std::string commentFile = PathUtil::appendingPathComponent(sandbox.path(), "comment.txt");
    writeFile(commentFile, Data(comment.begin(), comment.end()));
    source = PathUtil::appendingPathComponent(sandbox.path(), "split.jpg");
    writeFile(source, cameraJpeg());
    // The comment is read from a file by "<=" and so stays off the command line. The quotes keep
    // the shell from taking "<" as a redirection.
    ASSERT_EQ(exiftoolRun("-q -q -overwrite_original '-UserComment<=" + commentFile + "' '" + source + "'").status, 0);
    ASSERT_NE(exiftoolOutput("-Warning '" + source + "'").find("multi-segment EXIF"), std::string::npos)
        << "the fixture's Exif is not split";
  }

  std::string comment;
  std::string source;
};

TEST_F(SplitExifSaveTest, TheWholeBlockIsRead) {
  auto cgSource = CGImageSource::createWithPath(source);
  ASSERT_NE(cgSource, nullptr);
  Value::Dictionary props = cgSource->copyPropertiesAtIndex(0).value_or(Value::Dictionary());
  EXPECT_DOUBLE_EQ(props[kCGImagePropertyGPSDictionary][kCGImagePropertyGPSLatitude].doubleValue(), 48.85);
  const std::string read = props[kCGImagePropertyExifDictionary][kCGImagePropertyExifUserComment].stringValue();
  // Compared inside EXPECT_TRUE so that a failure prints the length and not two texts of 70,000
  // characters.
  EXPECT_TRUE(read == comment) << "a comment of " << read.size() << " characters";
  EXPECT_EQ(props[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFMake].stringValue(), "Maker");
}

TEST_F(SplitExifSaveTest, EveryActionMakesItsEditAndKeepsTheRest) {
  const Value::Dictionary before = exiftool(source);
  struct Case {
    const char* name;
    SaveAction action;
    bool copy;
  };
  const Case cases[] = {
      {"removeGpsCopy", SaveAction::removeGps, true},    {"removeGpsInPlace", SaveAction::removeGps, false},
      {"schemaCopy", SaveAction::schema, true},          {"setDateCopy", SaveAction::setDateNow, true},
      {"setDateInPlace", SaveAction::setDateNow, false},
  };
  for (const Case& c : cases)
    std::filesystem::copy_file(source, PathUtil::appendingPathComponent(folder, std::string(c.name) + ".jpg"));
  // The copies are in the folder before the library opens, so each can be fetched as an asset by
  // name.
  open();
  const Date saveDate = Date::dateWithTimeIntervalSince1970(1600000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = asset(std::string(c.name) + ".jpg");
    ASSERT_NE(a, nullptr);
    // Collected anew for each case, because earlier copying cases have already added assets of
    // their own.
    std::set<std::string> existing;
    for (const auto& other : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      existing.insert(other->localIdentifier());
    auto p = params({a}, c.copy);
    if (c.action == SaveAction::removeGps) p->setSaveType(1);
    if (c.action == SaveAction::setDateNow) p->setDate(saveDate);
    if (c.action == SaveAction::schema)
      p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(
          Value::Dictionary{{"schema_name", "Artist"}, {"tiff_artist", "Ann"}, {"tiff_artist_selected", true}}));
    // A skipped photo is logged as an event with a reason, so an unchanged count means that
    // nothing was skipped.
    const size_t skipsBefore = DEDIrerezeva::loggedEvents().size();
    run(p);
    auto events = DEDIrerezeva::loggedEvents();
    ASSERT_EQ(events.size(), skipsBefore) << "skipped: " << events.back().parameters["reason"].stringValue();
    // An in-place save keeps its asset, which is fetched again. A copy is recognised as the asset
    // whose identifier was not there before the run.
    std::shared_ptr<PHAsset> written = c.copy ? nullptr : refetch(a);
    for (const auto& other : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      if (c.copy && !existing.count(other->localIdentifier())) written = other;
    ASSERT_NE(written, nullptr);
    Value::Dictionary after = exiftool(currentFile(written));
    EXPECT_TRUE(after["ExifIFD:UserComment"].stringValue() == comment)
        << "a comment of " << after["ExifIFD:UserComment"].stringValue().size() << " characters";
    // Checked for every case, setDateNow included: that action changes the library's creation date
    // and leaves this Exif date as it was.
    EXPECT_EQ(after["ExifIFD:DateTimeOriginal"].stringValue(), "2020:01:02 03:04:05");
    EXPECT_EQ(after["IFD0:Make"].stringValue(), "Maker");
    switch (c.action) {
      case SaveAction::removeGps:
        // rfind with position 0 matches at the start only, so this finds any tag left in the GPS
        // group.
        for (const auto& [key, value] : after) EXPECT_NE(key.rfind("GPS:", 0), 0u) << key;
        break;
      case SaveAction::schema:
        // Every tag of the source's but the artist and its IPTC counterpart reads as it did.
        EXPECT_EQ(after["IFD0:Artist"].stringValue(), "Ann");
        // The skipped groups describe the file and the tool's own run, which differ for any newly
        // written file.
        for (const auto& [key, value] : before) {
          if (key == "IFD0:Artist" || key == "IPTC:By-line" || key.rfind("File:", 0) == 0 ||
              key.rfind("ExifTool:", 0) == 0 || key.rfind("System:", 0) == 0 || key == "SourceFile")
            continue;
          EXPECT_TRUE(after[key] == value) << key;
        }
        break;
      case SaveAction::setDateNow:
        EXPECT_DOUBLE_EQ(after["GPS:GPSLatitude"].doubleValue(), 48.85);
        EXPECT_DOUBLE_EQ(written->creationDate()->timeIntervalSince1970(), saveDate.timeIntervalSince1970());
        break;
      // No case uses this action; the label keeps the switch complete over the actions.
      case SaveAction::clearAll: break;
    }
  }
}

}  // namespace
