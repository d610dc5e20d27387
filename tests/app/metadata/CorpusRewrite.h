// The corpus tests (one program for copies, one in place): every real camera file of the shared
// corpus through each quick action and one stored schema, as a copy and in place, judged by readers we did not write:
// exiftool says that only what the action names differs from the source and that its validation finds no more to warn
// about than in the source; the picture is shown as the source's was (the size and orientation exiftool reads, which
// the image source must report too, and the pixels, decoded by the codec libraries' own tools, within
// kMinimumPsnr of the source's). The test takes every file it finds, so that files added to the
// corpus later count; movies are the movie tests' own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fnmatch.h>
#include <future>
#include <limits>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>

#include "app/metadata/save/MetadataSnapshot.h"
#include "platform/foundation/FileManager.h"
#include "tests/app/metadata/SaveJobTestSupport.h"
#include "tests/app/metadata/ShownPicture.h"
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
    // A HEIF's stored rotation is applied to the copy's pixels and its orientation tags say 1; the
    // picture as shown is checked on its own.
    "IFD0:Orientation",
    "XMP-tiff:Orientation",
};

// A picture shown as its source's, each re-encoded with a lossy codec: the least peak signal-to-noise
// ratio of its pixels against the source's (JPEG at quality 90 and HEIF copies measure 35 dB and more
// on this corpus; a turned or shifted picture measures under 15).
constexpr double kMinimumPsnr = 30;

// Where an in-place save stores the orientation in the pixels (and writes a JPEG whatever the source):
// the orientation tags, the stored size, and what a container other than JPEG keeps of its own.
// The XMP is written anew when its orientation goes, and the values derived from the stored size
// follow it. A file of another kind gains what a JPEG's directories require and its IPTC block (from
// the values its XMP held).
const std::vector<std::string> kInPlace = {
    "IFD0:Orientation",
    "XMP-tiff:Orientation",
    "ExifIFD:ExifImageWidth",
    "ExifIFD:ExifImageHeight",
    "JFIF:*",
    "PNG:*",
    "PNG-pHYs:*",
    "Adobe:*",
    "XMP-x:XMPToolkit",
    "Composite:*",
    // (a JPEG's Exif and GPS versions cover the tags they hold, as a phone's HEIF may not)
    "ExifIFD:ExifVersion",
    "GPS:GPSVersionID",
};
const std::vector<std::string> kInPlaceAdded = {"IPTC:*"};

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

// What a cleared file may still hold beside what every action may change: the picture's own header
// (JFIF, or the Adobe segment of a CMYK picture), the colour profile, the orientation the pixels are
// stored in, and the tags without which the orientation's directory would be invalid.
const std::vector<std::string> kClearedKeeps = {"JFIF:*",
                                                "Adobe:*",
                                                "ICC_Profile:*",
                                                "ICC-header:*",
                                                "ICC-view:*",
                                                "ICC-meas:*",
                                                "IFD0:Orientation",
                                                "IFD0:XResolution",
                                                "IFD0:YResolution",
                                                "IFD0:ResolutionUnit",
                                                "IFD0:YCbCrPositioning"};

// exiftool's reading of many files at once, by path.
std::map<std::string, Value::Dictionary> exiftoolAll(const std::vector<std::string>& paths) {
  std::map<std::string, Value::Dictionary> out;
  if (paths.empty()) return out;
  std::vector<std::string> arguments = {"-j", "-G1", "-a", "-n", "-all", "-validate"};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  std::string output = exiftoolRun(arguments).output;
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

std::string text(const Value& value) { return value.isString() ? value.asString() : value.description(); }

struct CorpusRun {
  std::string name;  // the source file's
  const ActionCase* action;
  bool copy;
  std::string source;              // the untouched file the run started from
  std::string written;             // the result's file, "" when none was made
  std::vector<std::string> skips;  // the reasons of the skip events
};

// How a run's result is shown against its source: whether each could be decoded, and the PSNR of
// the result's shown pixels against the source's.
struct ShownComparison {
  bool sourceDecoded = false, resultDecoded = false;
  double psnr = -1;
};

// The runs' comparisons of shown pixels, worked out on threads of their own a few runs ahead of the
// checks: each decode waits on a codec tool's process, and the checks run one run at a time. Each
// source is decoded once, for every run of it; a run's result is decoded, compared and dropped.
class ShownComparisons {
 public:
  ShownComparisons(const std::vector<CorpusRun>& runs, const std::map<std::string, Value::Dictionary>& tags)
      : runs_(runs), tags_(tags), started_(runs.size()) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
    ahead_ = size_t(std::clamp(usable, 2, 4));
  }

  // Run i's comparison; the runs up to i + ahead are started too.
  std::future<ShownComparison> take(size_t i) {
    for (; next_ < runs_.size() && next_ <= i + ahead_; ++next_) start(next_);
    return std::move(started_[i]);
  }

 private:
  using Decoded = std::shared_future<std::shared_ptr<const ShownPicture>>;

  // A file's tags as exiftool gave them, copied for another thread (an empty dictionary: none).
  Value::Dictionary tagsOf(const std::string& path) const {
    auto found = tags_.find(path);
    return found == tags_.end() ? Value::Dictionary() : found->second;
  }

  void start(size_t i) {
    const CorpusRun& r = runs_[i];
    if (r.written.empty()) return;
    Value::Dictionary result = tagsOf(r.written);
    if (result.empty()) return;
    auto source = sources_.find(r.source);
    if (source == sources_.end()) {
      source = sources_
                   .emplace(r.source, std::async(std::launch::async,
                                                 [path = r.source, tags = tagsOf(r.source)] {
                                                   return std::make_shared<const ShownPicture>(decodeShown(path, tags));
                                                 }))
                   .first;
    }
    started_[i] = std::async(std::launch::async, [original = source->second, path = r.written, tags = result] {
      ShownComparison out;
      const ShownPicture written = decodeShown(path, tags);
      out.resultDecoded = written.width != 0;
      out.sourceDecoded = original.get()->width != 0;
      if (out.sourceDecoded && out.resultDecoded) out.psnr = psnr(*original.get(), written);
      return out;
    });
  }

  const std::vector<CorpusRun>& runs_;
  const std::map<std::string, Value::Dictionary>& tags_;
  std::vector<std::future<ShownComparison>> started_;
  std::map<std::string, Decoded> sources_;
  size_t next_ = 0, ahead_ = 2;
};

std::string runMode(const CorpusRun& r) { return r.copy ? "copy" : "in place"; }

// What the image source reports, as shown: the turn still to apply and the size on screen.
ShownGeometry shownByImageSource(const std::string& path) {
  ShownGeometry g;
  auto source = CGImageSource::createWithPath(path);
  if (!source) return g;
  auto [width, height] = source->pixelSize();
  g.orientation = source->orientation();
  g.width = int(g.orientation >= 5 ? height : width);
  g.height = int(g.orientation >= 5 ? width : height);
  return g;
}

std::string geometryText(const ShownGeometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + " orientation " + std::to_string(g.orientation);
}

class CorpusRewriteTest : public SaveJobTest {
 protected:
  // One run's result against exiftool's reading of its source and of the result.
  void check(const CorpusRun& r, std::map<std::string, Value::Dictionary>& tags, std::future<ShownComparison> shown) {
    SCOPED_TRACE(std::string(r.action->name) + " " + runMode(r) + " on " + r.name);
    const Value::Dictionary& source = tags[r.source];
    ASSERT_FALSE(source.empty());
    std::string sourceType = CGImageSource::createWithPath(r.source)->type();
    if (r.copy && !CGImageDestination::canWriteType(sourceType)) {
      // A copy keeps its type; one this platform cannot write is skipped and nothing is made.
      EXPECT_TRUE(r.written.empty());
      EXPECT_EQ(r.skips, std::vector<std::string>{"CGImageDestinationRef Null"});
      return;
    }
    ASSERT_FALSE(r.written.empty()) << "skipped: " << (r.skips.empty() ? "" : r.skips[0]);
    EXPECT_TRUE(r.skips.empty());
    const Value::Dictionary& result = tags[r.written];
    ASSERT_FALSE(result.empty());
    if (!r.copy) { EXPECT_EQ(result["File:FileType"].stringValue(), "JPEG"); }

    checkWarnings(r, source, result);
    checkTags(r, source, result);
    if (r.action->action == SaveAction::schema) checkSchema(sourceType, result);
    checkShown(r, source, result, shown);
  }

  // exiftool's validation finds no more to warn about in the result than in the source. A JPEG made
  // of another kind of file is held to a JPEG's rules: a value the source stored in a form exiftool
  // already warned about ("Non-standard format ... GPS 0x001b") may be warned about again as invalid.
  void checkWarnings(const CorpusRun& r, const Value::Dictionary& source, const Value::Dictionary& result) {
    int64_t allowed = warningCount(source), found = warningCount(result);
    if (found <= allowed) return;
    auto warnings = [](const std::string& path) {
      std::vector<std::string> lines;
      std::istringstream in(exiftoolOutput("-validate -warning -a -s3 '" + path + "'"));
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
      return lines;
    };
    const std::vector<std::string> before = warnings(r.source), after = warnings(r.written);
    std::string listed;
    for (const std::string& warning : after) {
      listed += "\n  " + warning;
      char group[32] = {0}, id[16] = {0};
      if (r.copy || std::sscanf(warning.c_str(), "Invalid value for %31s tag %15s", group, id) != 2) continue;
      const std::string same = std::string(group) + " " + id;
      if (std::any_of(before.begin(), before.end(), [&](const std::string& w) {
            return w.find("Non-standard format") != std::string::npos && w.find(same) != std::string::npos;
          }))
        ++allowed;
    }
    EXPECT_LE(found, allowed) << text(source["ExifTool:Validate"]) << " became " << text(result["ExifTool:Validate"])
                              << ":" << listed;
  }

  // Every difference the action does not name, every key that must be gone and is not, every key a
  // cleared file may not hold: each list in one message.
  void checkTags(const CorpusRun& r, const Value::Dictionary& source, const Value::Dictionary& result) {
    std::string differs, remains, notCleared;
    std::set<std::string> keys;
    for (const auto& [key, value] : source) keys.insert(key);
    for (const auto& [key, value] : result) keys.insert(key);
    for (const auto& key : keys) {
      if (key == "SourceFile" || matchesAny(key, kEveryAction) || matchesAny(key, kPixelLayout) ||
          matchesAny(key, r.action->mayDiffer) || (!r.copy && matchesAny(key, kInPlace)))
        continue;
      if (matchesAny(key, kRequiredOfNewDirectories) && (groupAbsent(source, key) || !r.copy)) continue;
      if (!r.copy && matchesAny(key, kInPlaceAdded) && groupAbsent(source, key)) continue;
      // An XMP structure with nothing in it but white space, which exiftool reads as that white space,
      // is written by the XMP toolkit as an empty element, which it reads as an empty value.
      auto blank = [](const Value& v) {
        return v.isString() && v.asString().find_first_not_of(" \t\r\n") == std::string::npos;
      };
      if (matches(key, "XMP-*") && blank(source[key]) && blank(result[key])) continue;
      if (source[key].description() != result[key].description())
        differs += "\n  " + key + ": " + text(source[key]) + " -> " + text(result[key]);
    }
    for (const auto& [key, value] : result) {
      if (matchesAny(key, r.action->mustBeGone)) remains += "\n  " + key + ": " + text(value);
      if (r.action->action == SaveAction::clearAll && key != "SourceFile" && !matchesAny(key, kClearedKeeps) &&
          !matchesAny(key, kEveryAction) && !matchesAny(key, kPixelLayout) && (r.copy || !matchesAny(key, kInPlace)))
        notCleared += "\n  " + key + ": " + text(value);
    }
    EXPECT_EQ(differs, "") << "differ without being named";
    EXPECT_EQ(remains, "") << "remain";
    EXPECT_EQ(notCleared, "") << "were not cleared";
    if (r.action->action == SaveAction::clearAll) {
      for (const auto& [key, value] : source) {
        if (key.rfind("ICC", 0) != 0) continue;
        EXPECT_EQ(value.description(), result[key].description()) << key;
      }
    }
  }

  void checkSchema(const std::string& sourceType, const Value::Dictionary& result) {
    EXPECT_EQ(result["IFD0:Artist"].stringValue(), kArtist);
    EXPECT_EQ(result["ExifIFD:DateTimeOriginal"].stringValue(), kDate);
    EXPECT_EQ(result["GPS:GPSAltitude"].doubleValue(), 123.5);
    const Value keywords = Value::array({"corpus", "keywords"});
    // JPEG and TIFF keep keywords in IPTC, the other containers in XMP.
    const bool iptc = result["File:FileType"].stringValue() == "JPEG" || sourceType == "public.tiff";
    EXPECT_EQ(result[iptc ? "IPTC:Keywords" : "XMP-dc:Subject"].description(), keywords.description());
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

  // The result is shown as its source was: exiftool and the image source agree on how it is shown,
  // that is how the source is shown, and its pixels so shown are the source's.
  void checkShown(const CorpusRun& r, const Value::Dictionary& source, const Value::Dictionary& result,
                  std::future<ShownComparison>& shown) {
    const ShownGeometry before = shownByExiftool(source), after = shownByExiftool(result);
    EXPECT_EQ(geometryText(shownByImageSource(r.written)), geometryText(after)) << "the image source against exiftool";
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    ASSERT_TRUE(shown.valid()) << "no comparison was started";
    ASSERT_TRUE(waitFor(shown, "the comparison of the shown pixels"));
    const ShownComparison compared = shown.get();
    ASSERT_TRUE(compared.sourceDecoded) << "the source's pixels could not be decoded";
    ASSERT_TRUE(compared.resultDecoded) << "the result's pixels could not be decoded";
    const double measured = compared.psnr;
    EXPECT_GE(measured, kMinimumPsnr) << "PSNR of the shown pixels";
    lowestPsnr_ = std::min(lowestPsnr_, measured);
  }

  std::shared_ptr<SaveAssetsOperationParams> paramsFor(SaveAction action, const std::shared_ptr<PHAsset>& a,
                                                       bool copy) {
    auto p = params({a}, copy);
    if (action == SaveAction::schema) p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(schemaValues()));
    else if (action == SaveAction::setDateNow) p->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
    else if (action == SaveAction::removeGps) p->setSaveType(1);
    return p;
  }

  // The file that holds the result: the asset the copy job created, or the asset's own new file;
  // "" when the job made none.
  std::string resultOf(SaveAction action, const std::shared_ptr<PHAsset>& a, bool copy) {
    std::set<std::string> before;
    for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      before.insert(existing->localIdentifier());
    const std::string was = currentFile(a);
    run(paramsFor(action, a, copy));
    if (!copy) {
      std::string now = currentFile(refetch(a));
      return now == was ? "" : now;
    }
    for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      if (!before.count(existing->localIdentifier())) return currentFile(existing);
    return "";
  }

  void runCorpus(bool copy);

  double lowestPsnr_ = std::numeric_limits<double>::infinity();
};

// The corpus's files that are pictures (anything exiftool does not call a movie), by name.
std::vector<std::string> corpusPictures(const std::string& corpus) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(corpus))
    if (entry.is_regular_file() && entry.path().extension() != ".md") paths.push_back(entry.path().string());
  std::vector<std::string> names;
  for (const auto& [path, tags] : exiftoolAll(paths)) {
    const std::string mime = tags["File:MIMEType"].stringValue();
    if (mime.rfind("video/", 0) != 0 && mime.rfind("audio/", 0) != 0)
      names.push_back(std::filesystem::path(path).filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every picture of the corpus through every action, as copies or in place.
inline void CorpusRewriteTest::runCorpus(bool copy) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  std::string corpus = corpusFolder();
  if (corpus.empty()) GTEST_SKIP() << "no corpus of real files beside the checkout";
  const std::vector<std::string> names = corpusPictures(corpus);
  ASSERT_FALSE(names.empty());
  // Copies, so that nothing the job does can reach the corpus: one that the runs start from (and
  // that the copies are made of), and one for each action in place.
  auto inPlaceName = [](size_t action, const std::string& name) { return "p" + std::to_string(action) + "-" + name; };
  for (const auto& name : names) {
    // Read whole at once: a byte at a time, the sanitized build spent half a CPU-second on it.
    const Data bytes = FileManager::readData(PathUtil::appendingPathComponent(corpus, name)).value_or(Data());
    ASSERT_FALSE(bytes.empty()) << name;
    addFile(name, bytes);
    if (!copy)
      for (size_t k = 0; k < std::size(kActions); ++k) addFile(inPlaceName(k, name), bytes);
  }
  open();

  std::vector<CorpusRun> runs;
  std::vector<std::string> paths;
  for (const auto& name : names) paths.push_back(PathUtil::appendingPathComponent(folder, name));
  for (size_t k = 0; k < std::size(kActions); ++k) {
    {
      for (const auto& name : names) {
        auto a = asset(copy ? name : inPlaceName(k, name));
        ASSERT_NE(a, nullptr) << name << " is not in the library";
        DEDIrerezeva::clearLoggedEvents();
        CorpusRun r{name,
                    &kActions[k],
                    copy,
                    PathUtil::appendingPathComponent(folder, name),
                    resultOf(kActions[k].action, a, copy),
                    {}};
        for (const auto& event : DEDIrerezeva::loggedEvents())
          r.skips.push_back(event.parameters["reason"].stringValue());
        if (!r.written.empty()) paths.push_back(r.written);
        runs.push_back(std::move(r));
      }
    }
  }
  std::map<std::string, Value::Dictionary> tags = exiftoolAll(paths);

  ShownComparisons shown(runs, tags);
  for (size_t i = 0; i < runs.size(); ++i) check(runs[i], tags, shown.take(i));
  std::printf("lowest PSNR of a result's shown pixels against its source's: %.1f dB\n", lowestPsnr_);
}

}  // namespace
