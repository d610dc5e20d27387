// Every real camera file of the shared corpus through each quick action and one stored schema, in
// copy mode, judged by exiftool alone: only what the action names differs from the source, the
// picture keeps its pixel area, and exiftool's validation finds no more to warn about than in the
// source. The test takes every file it finds, so that files added to the corpus later count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fnmatch.h>
#include <map>
#include <set>

#include "SaveJobTestSupport.h"
#include "app/metadata/save/MetadataSnapshot.h"
#include "tests/support/CorpusFolder.h"

namespace {

// "Group:Tag" patterns, "*" standing for any run of characters ("GPS:*", "MPImage*:MPImageStart").
bool matches(const std::string& key, const std::string& pattern) {
  return fnmatch(pattern.c_str(), key.c_str(), 0) == 0;
}

bool matchesAny(const std::string& key, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return matches(key, p); });
}

// What differs with every re-encode: the file itself, exiftool's own notes, the encoded stream (the
// JPEG's coding process and sampling, the HEIF container and HEVC stream with its rotation applied
// to the pixels) and the pixel structure of a TIFF. The pixel area is checked on its own.
const std::vector<std::string> kEveryAction = {
    "System:*",
    "File:*",
    "ExifTool:*",
    "Composite:ImageSize",
    "Composite:Megapixels",
    // The first picture of a multi-picture file is encoded anew: its length and the offsets of the
    // pictures after it change with it.
    "MPImage1:MPImageLength",
    "MPImage*:MPImageStart",
    "QuickTime:*",
    "Meta:*",
};

// How a TIFF's pixels are laid out, which follows the new pixels.
const std::vector<std::string> kPixelLayout = {
    "IFD0:ImageWidth",
    "IFD0:ImageHeight",
    "IFD0:BitsPerSample",
    "IFD0:Compression",
    "IFD0:StripOffsets",
    "IFD0:StripByteCounts",
    "IFD0:RowsPerStrip",
    "IFD0:SamplesPerPixel",
    "IFD0:Predictor",
    "IFD0:ExtraSamples",
    "IFD0:SampleFormat",
    "IFD0:PlanarConfiguration",
    "IFD0:PhotometricInterpretation",
};

// The stored schema of the schema run: a text, a date, keywords and a number, each of a kind that
// has IPTC counterparts or XMP mirrors to follow it.
const char* kArtist = "Corpus Artist";
const char* kDate = "2021:05:06 07:08:09";
Value::Dictionary schemaValues() {
  return Value::Dictionary{{"tiff_artist", kArtist},
                           {"tiff_artist_selected", true},
                           {"exif_date_time_original", kDate},
                           {"exif_date_time_original_selected", true},
                           {"iptc_keywords", "corpus,keywords"},
                           {"iptc_keywords_selected", true},
                           {"gps_altitude", 123.5},
                           {"gps_altitude_selected", true}};
}

struct ActionCase {
  const char* name;
  SaveAction action;
  std::vector<std::string> mayDiffer;   // beside kEveryAction
  std::vector<std::string> mustBeGone;  // nothing of the result may match these
};

const ActionCase kActions[] = {
    {"set date now", SaveAction::setDateNow, {}, {}},
    {"remove GPS",
     SaveAction::removeGps,
     {"GPS:*", "XMP-exif:GPS*", "Composite:GPS*", "XMP-x:XMPToolkit"},
     {"GPS:*", "XMP-exif:GPS*", "Composite:GPS*"}},
    // Clearing may change anything; what the result still holds is checked against kClearedKeeps.
    {"clear all", SaveAction::clearAll, {"*"}, {}},
    {"schema",
     SaveAction::schema,
     {"IFD0:Artist",
      "ExifIFD:DateTimeOriginal",
      "IPTC:By-line",
      "IPTC:DateCreated",
      "IPTC:TimeCreated",
      "IPTC:Keywords",
      "IPTC:CodedCharacterSet",
      "IPTC:ApplicationRecordVersion",
      "Photoshop:IPTCDigest",
      "GPS:GPSAltitude",
      "GPS:GPSVersionID",
      "XMP-tiff:Artist",
      "XMP-dc:Creator",
      "XMP-exif:DateTimeOriginal",
      "XMP-photoshop:DateCreated",
      "XMP-dc:Subject",
      "XMP-exif:GPSAltitude",
      "XMP-x:XMPToolkit",
      "Composite:DateTimeOriginal",
      "Composite:SubSecDateTimeOriginal",
      "Composite:DateTimeCreated",
      "Composite:GPSAltitude"},
     {"IPTC:By-line", "IPTC:DateCreated", "IPTC:TimeCreated"}},
};

// Tags a directory the edit makes must have (exiftool's validation asks for them), allowed where the
// source had no tag of that directory at all.
const std::vector<std::string> kRequiredOfNewDirectories = {
    "IFD0:XResolution",       "IFD0:YResolution",        "IFD0:ResolutionUnit", "IFD0:YCbCrPositioning",
    "ExifIFD:ExifVersion",    "ExifIFD:FlashpixVersion", "ExifIFD:ColorSpace",  "ExifIFD:ComponentsConfiguration",
    "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight", "GPS:GPSVersionID",    "GPS:GPSProcessingMethod"};

bool groupAbsent(const Value::Dictionary& tags, const std::string& key) {
  std::string group = key.substr(0, key.find(':') + 1);
  for (const auto& [k, v] : tags)
    if (k.rfind(group, 0) == 0) return false;
  return true;
}

// What a cleared file may still hold beside what every action may change: the colour profile, the
// orientation the pixels are stored in, and the tags without which the orientation's directory
// would be invalid.
const std::vector<std::string> kClearedKeeps = {
    "JFIF:*",           "ICC_Profile:*",    "ICC-header:*",     "ICC-view:*",          "ICC-meas:*",
    "IFD0:Orientation", "IFD0:XResolution", "IFD0:YResolution", "IFD0:ResolutionUnit", "IFD0:YCbCrPositioning"};

// exiftool's reading of many files at once, by path.
std::map<std::string, Value::Dictionary> exiftoolAll(const std::vector<std::string>& paths) {
  std::map<std::string, Value::Dictionary> out;
  if (paths.empty()) return out;
  std::string command = "exiftool -j -G1 -a -n -all -validate";
  for (const auto& path : paths) command += " '" + path + "'";
  std::string output = commandOutput(command + " 2>/dev/null");
  auto json = JSONSerialization::JSONObjectWithString(output);
  if (!json || !json->isArray()) return out;
  for (const auto& entry : json->asArray())
    if (entry.isDictionary()) out[entry["SourceFile"].stringValue()] = entry.asDictionary();
  return out;
}

// With -n exiftool gives the validation as "errors warnings minor-warnings": errors and warnings count.
int64_t warningCount(const Value::Dictionary& tags) {
  long long errors = 0, warnings = 0;
  if (std::sscanf(tags["ExifTool:Validate"].stringValue().c_str(), "%lld %lld", &errors, &warnings) != 2) return -1;
  return errors + warnings;
}

int64_t pixelArea(const Value::Dictionary& tags) {
  std::string size = tags["Composite:ImageSize"].stringValue();
  long long width = 0, height = 0;
  if (std::sscanf(size.c_str(), "%lld%*[ x]%lld", &width, &height) != 2) return -1;
  return width * height;
}

std::string text(const Value& value) { return value.isString() ? value.asString() : value.description(); }

struct CopyRun {
  std::string name;
  const ActionCase* action;
  std::string written;             // the copy's file, "" when none was made
  std::vector<std::string> skips;  // the reasons of the skip events
};

class CorpusRewriteTest : public SaveJobTest {
 protected:
  // One file through one action, against exiftool's reading of the source and of the result.
  void check(const CopyRun& r, const std::string& sourcePath, std::map<std::string, Value::Dictionary>& tags) {
    SCOPED_TRACE(std::string(r.action->name) + " on " + r.name);
    const Value::Dictionary& source = tags[sourcePath];
    ASSERT_FALSE(source.empty());
    std::string sourceType = CGImageSource::createWithPath(sourcePath)->type();
    if (!CGImageDestination::canWriteType(sourceType)) {
      // A copy keeps its type; one this platform cannot write is skipped and nothing is made.
      EXPECT_TRUE(r.written.empty());
      EXPECT_EQ(r.skips, std::vector<std::string>{"CGImageDestinationRef Null"});
      return;
    }
    ASSERT_FALSE(r.written.empty()) << "skipped: " << (r.skips.empty() ? "" : r.skips[0]);
    EXPECT_TRUE(r.skips.empty());
    const Value::Dictionary& result = tags[r.written];
    ASSERT_FALSE(result.empty());

    EXPECT_EQ(pixelArea(result), pixelArea(source))
        << text(source["Composite:ImageSize"]) << " became " << text(result["Composite:ImageSize"]);
    EXPECT_LE(warningCount(result), warningCount(source))
        << text(source["ExifTool:Validate"]) << " became " << text(result["ExifTool:Validate"]);

    // Every difference the action does not name, every key that must be gone and is not, every key a
    // cleared file may not hold: each list in one message.
    std::string differs, remains, notCleared;
    std::set<std::string> keys;
    for (const auto& [key, value] : source) keys.insert(key);
    for (const auto& [key, value] : result) keys.insert(key);
    for (const auto& key : keys) {
      if (key == "SourceFile" || matchesAny(key, kEveryAction) || matchesAny(key, kPixelLayout) ||
          matchesAny(key, r.action->mayDiffer))
        continue;
      if (matchesAny(key, kRequiredOfNewDirectories) && groupAbsent(source, key)) continue;
      if (source[key].description() != result[key].description())
        differs += "\n  " + key + ": " + text(source[key]) + " -> " + text(result[key]);
    }
    for (const auto& [key, value] : result) {
      if (matchesAny(key, r.action->mustBeGone)) remains += "\n  " + key + ": " + text(value);
      if (r.action->action == SaveAction::clearAll && key != "SourceFile" && !matchesAny(key, kClearedKeeps) &&
          !matchesAny(key, kEveryAction) && !matchesAny(key, kPixelLayout))
        notCleared += "\n  " + key + ": " + text(value);
    }
    EXPECT_EQ(differs, "") << "differ without being named";
    EXPECT_EQ(remains, "") << "remain";
    EXPECT_EQ(notCleared, "") << "were not cleared";
    if (r.action->action == SaveAction::clearAll) {
      EXPECT_EQ(source["IFD0:Orientation"].description(), result["IFD0:Orientation"].description());
      for (const auto& [key, value] : source) {
        if (key.rfind("ICC", 0) != 0) continue;
        EXPECT_EQ(value.description(), result[key].description()) << key;
      }
    }
    if (r.action->action == SaveAction::schema) {
      EXPECT_EQ(result["IFD0:Artist"].stringValue(), kArtist);
      EXPECT_EQ(result["ExifIFD:DateTimeOriginal"].stringValue(), kDate);
      EXPECT_EQ(result["GPS:GPSAltitude"].doubleValue(), 123.5);
      const Value keywords = Value::array({"corpus", "keywords"});
      // JPEG and TIFF keep keywords in IPTC, the other containers in XMP.
      const char* keywordKey =
          sourceType == "public.jpeg" || sourceType == "public.tiff" ? "IPTC:Keywords" : "XMP-dc:Subject";
      EXPECT_EQ(result[keywordKey].description(), keywords.description());
      // A mirror that remains says what its source now says.
      auto mirror = [&](const char* key) { return result.contains(key) ? result[key] : Value(); };
      if (result.contains("XMP-dc:Subject")) {
        EXPECT_EQ(result["XMP-dc:Subject"].description(), keywords.description());
      }
      for (const char* key : {"XMP-tiff:Artist", "XMP-dc:Creator"}) {
        if (result.contains(key)) {
          const Value& value = mirror(key);
          EXPECT_EQ(text(value.isArray() && value.asArray().size() == 1 ? value.asArray()[0] : value), kArtist) << key;
        }
      }
      for (const char* key : {"XMP-exif:DateTimeOriginal", "XMP-photoshop:DateCreated"}) {
        if (result.contains(key)) { EXPECT_EQ(mirror(key).stringValue(), kDate) << key; }
      }
      // The digest Photoshop keeps of the IPTC block follows the block.
      if (result.contains("Photoshop:IPTCDigest")) {
        EXPECT_EQ(result["Photoshop:IPTCDigest"].stringValue(), result["File:CurrentIPTCDigest"].stringValue());
      }
      if (result.contains("XMP-exif:GPSAltitude")) { EXPECT_EQ(result["XMP-exif:GPSAltitude"].doubleValue(), 123.5); }
    }
  }

  std::shared_ptr<SaveAssetsOperationParams> paramsFor(SaveAction action, const std::shared_ptr<PHAsset>& a) {
    auto p = params({a}, true);
    if (action == SaveAction::schema) p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(schemaValues()));
    else if (action == SaveAction::setDateNow) p->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
    else if (action == SaveAction::removeGps) p->setSaveType(1);
    return p;
  }

  // The file of the asset the copy job created, or "" when it made none.
  std::string copyOf(SaveAction action, const std::shared_ptr<PHAsset>& a) {
    std::set<std::string> before;
    for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      before.insert(existing->localIdentifier());
    run(paramsFor(action, a));
    for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      if (!before.count(existing->localIdentifier())) return currentFile(existing);
    return "";
  }
};

TEST_F(CorpusRewriteTest, EveryActionChangesOnlyWhatItNamesOnEveryRealFile) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  std::string corpus = corpusFolder();
  if (corpus.empty()) GTEST_SKIP() << "no corpus of real files beside the checkout";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && entry.path().extension() != ".md") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());
  // Copies, so that nothing the job does can reach the corpus.
  for (const auto& name : names) {
    std::ifstream in(PathUtil::appendingPathComponent(corpus, name), std::ios::binary);
    addFile(name, Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  open();

  std::vector<CopyRun> runs;
  std::vector<std::string> paths;
  for (const auto& name : names) paths.push_back(PathUtil::appendingPathComponent(folder, name));
  for (const auto& action : kActions) {
    for (const auto& name : names) {
      auto a = asset(name);
      ASSERT_NE(a, nullptr) << name << " is not in the library";
      DEDIrerezeva::clearLoggedEvents();
      CopyRun r{name, &action, copyOf(action.action, a), {}};
      for (const auto& event : DEDIrerezeva::loggedEvents())
        r.skips.push_back(event.parameters["reason"].stringValue());
      if (!r.written.empty()) paths.push_back(r.written);
      runs.push_back(std::move(r));
    }
  }
  std::map<std::string, Value::Dictionary> tags = exiftoolAll(paths);

  for (const auto& r : runs) check(r, PathUtil::appendingPathComponent(folder, r.name), tags);
}

}  // namespace
