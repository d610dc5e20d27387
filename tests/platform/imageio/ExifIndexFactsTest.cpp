// The index's quick Exif walk against the full reading: wherever it answers, it answers as the full
// reading does, on camera files, files written by exiftool and damaged copies of them; and the
// reading that leaves a maker note unread against the full one.
#include "platform/imageio/ExifIndexFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "ImageTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/MetadataTagTables.h"
#include "tests/support/CorpusFolder.h"

namespace {

// The keys the walk answers, flattened ("{GPS}/Latitude"), from a properties dictionary.
std::map<std::string, Value> facts(const Value::Dictionary& properties) {
  std::map<std::string, Value> out;
  for (const char* key : {kCGImagePropertyPixelWidth, kCGImagePropertyPixelHeight, kCGImagePropertyOrientation})
    if (const Value* v = properties.find(key)) out[key] = *v;
  const std::pair<const char*, std::vector<const char*>> nested[] = {
      {kCGImagePropertyExifDictionary,
       {kCGImagePropertyExifDateTimeOriginal, kCGImagePropertyExifDateTimeDigitized,
        kCGImagePropertyExifOffsetTimeOriginal, kCGImagePropertyExifOffsetTimeDigitized}},
      {kCGImagePropertyGPSDictionary,
       {kCGImagePropertyGPSLatitude, kCGImagePropertyGPSLatitudeRef, kCGImagePropertyGPSLongitude,
        kCGImagePropertyGPSLongitudeRef, kCGImagePropertyGPSAltitude, kCGImagePropertyGPSAltitudeRef}}};
  for (const auto& [dictionary, keys] : nested) {
    const Value* d = properties.find(dictionary);
    if (!d || !d->isDictionary()) continue;
    for (const char* key : keys)
      if (const Value* v = d->asDictionary().find(key)) out[std::string(dictionary) + "/" + key] = *v;
  }
  return out;
}

std::string describe(const std::map<std::string, Value>& f) {
  std::string out;
  for (const auto& [key, value] : f) out += key + "=" + value.description() + " ";
  return out;
}

// Whether the walk answers for file, and when it does, that it agrees with the full reading.
// The orientation alone is checked wherever its walk answers.
bool agrees(const Data& file, bool* answered, std::string* why) {
  Value::Dictionary quick;
  *answered = ExifIndexFacts::readJpegHead(file, quick);
  std::optional<int64_t> orientation = ExifIndexFacts::readJpegOrientation(file);
  if (!*answered && !orientation) return true;
  auto source = CGImageSource::createWithData(file);
  auto full = source->copyPropertiesAtIndex(0);
  if (!full) {
    *why = "the full reading finds no image";
    return false;
  }
  if (orientation && *orientation != (*full)[kCGImagePropertyOrientation].integerValue()) {
    *why = "orientation alone: " + std::to_string(*orientation) +
           ", full: " + (*full)[kCGImagePropertyOrientation].description();
    return false;
  }
  if (*answered && (!orientation || *orientation != quick[kCGImagePropertyOrientation].integerValue())) {
    *why = "the orientation alone differs from the facts'";
    return false;
  }
  if (!*answered || facts(quick) == facts(*full)) return true;
  *why = "quick: " + describe(facts(quick)) + "\nfull:  " + describe(facts(*full));
  return false;
}

Data readAll(const std::string& path) { return FileManager::readData(path).value_or(Data()); }

// A photo written by exiftool with every fact the walk reads, in the byte order given; then, when
// given, a second exiftool run's arguments.
Data exiftoolPhoto(const std::string& byteOrder, const std::string& more, const std::string& then = "") {
  TempFile file(encode(plainImage(16, 8), kUTTypeJPEG, {}), ".jpg");
  std::string command = "-q -overwrite_original -ExifByteOrder=" + byteOrder +
                        " -Orientation#=6 -DateTimeOriginal='2021:05:10 12:34:56' -OffsetTimeOriginal=+02:00"
                        " -CreateDate='2021:05:09 01:02:03' -OffsetTimeDigitized=-05:30 -GPSLatitude=33.8688"
                        " -GPSLatitudeRef=S -GPSLongitude=151.2153 -GPSLongitudeRef=E -GPSAltitude=12.5"
                        " -GPSAltitudeRef#=1 -Make=Maker -XMP-dc:Title=Photo " +
                        more + " '" + file.path() + "'";
  if (exiftoolRun(command).status != 0) return {};
  std::string second = "-q -overwrite_original " + then + " '" + file.path() + "'";
  if (!then.empty() && exiftoolRun(second).status != 0) return {};
  return readAll(file.path());
}

}  // namespace

TEST(ExifIndexFacts, AgreesWithTheFullReadingOnCameraAndExiftoolFiles) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  struct Case {
    std::string name;
    Data file;
    bool mustAnswer;
  };
  std::vector<Case> cases = {
      {"little-endian", exiftoolPhoto("II", ""), true},
      {"big-endian", exiftoolPhoto("MM", ""), true},
      // Long date texts lie outside their entries; a second sub-directory start, an Interop one.
      {"interop", exiftoolPhoto("II", "-InteropIndex=R98 -ModifyDate='2020:01:01 00:00:00'"), true},
      // A place kept only in XMP stands in for the Exif's: the full reading decides.
      {"place in XMP", exiftoolPhoto("II", "", "-GPS:all= -XMP-exif:GPSLatitude=12.5 -XMP-exif:GPSAltitude=3"), false},
  };
  for (const Case& c : cases) ASSERT_FALSE(c.file.empty()) << c.name;
  std::string corpus = corpusFolder();
  if (!corpus.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      std::string ext = entry.path().extension().string();
      if (ext == ".jpg" || ext == ".JPG")
        cases.push_back({entry.path().filename().string(), readAll(entry.path()), false});
    }
  }
  int answered = 0;
  for (const Case& c : cases) {
    bool did = false;
    std::string why;
    EXPECT_TRUE(agrees(c.file, &did, &why)) << c.name << "\n" << why;
    if (c.mustAnswer) { EXPECT_TRUE(did) << c.name; }
    answered += did;
  }
  // Camera files are read by the walk too, not handed back wholesale.
  if (!corpus.empty()) { EXPECT_GT(answered, int(cases.size()) / 2); }

  // The values themselves, as exiftool wrote them.
  Value::Dictionary quick;
  ASSERT_TRUE(ExifIndexFacts::readJpegHead(cases[1].file, quick));
  EXPECT_EQ(quick[kCGImagePropertyOrientation], Value(6));
  EXPECT_EQ(quick[kCGImagePropertyExifDictionary][kCGImagePropertyExifOffsetTimeDigitized], Value("-05:30"));
  EXPECT_EQ(quick[kCGImagePropertyGPSDictionary][kCGImagePropertyGPSLatitudeRef], Value("S"));
  EXPECT_EQ(quick[kCGImagePropertyGPSDictionary][kCGImagePropertyGPSAltitudeRef], Value(1));
}

// Damaged Exif: random bytes of the Exif segment changed, from fixed seeds. The walk either hands the
// file back or answers as the full reading does; the full reading never finds an image it refused.
TEST(ExifIndexFacts, DamagedExifIsAnsweredAlikeOrHandedBack) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  std::vector<Data> bases = {exiftoolPhoto("II", "-InteropIndex=R98"), exiftoolPhoto("MM", "")};
  std::string corpus = corpusFolder();
  if (!corpus.empty()) bases.push_back(readAll(corpus + "/Canon_40D.jpg"));
  int answered = 0, total = 0;
  for (size_t b = 0; b < bases.size(); ++b) {
    const Data& base = bases[b];
    ASSERT_GT(base.size(), 64u);
    // The Exif segment: the first APP1 after the start (and a JFIF segment, when there is one).
    size_t at = 2;
    while (at + 4 < base.size() && base[at + 1] != 0xE1) at += 2 + (size_t(base[at + 2]) << 8 | base[at + 3]);
    ASSERT_LT(at + 4, base.size());
    size_t length = size_t(base[at + 2]) << 8 | base[at + 3];
    std::mt19937 random(20260 + unsigned(b));
    for (int i = 0; i < 300; ++i) {
      Data damaged = base;
      int changes = 1 + int(random() % 4);
      for (int k = 0; k < changes; ++k) {
        // Mostly the TIFF header and directories near its start, where the facts sit.
        size_t span = random() % 3 == 0 ? length - 8 : std::min<size_t>(length - 8, 400);
        damaged[at + 10 + random() % span] = uint8_t(random());
      }
      bool did = false;
      std::string why;
      ++total;
      EXPECT_TRUE(agrees(damaged, &did, &why)) << "base " << b << " damage " << i << "\n" << why;
      answered += did;
    }
  }
  // The damage left many files plain enough for the walk: both paths were compared.
  EXPECT_GT(answered, total / 10);
}

namespace {

// Properties as the full reading gives them (the reading kept, maker note and all) and as the
// reading without a maker note gives them; whether the latter read a copy without one.
struct TwoReadings {
  bool fullRead = false, lightRead = false, lighter = false;
  Value::Dictionary full, light;
};

TwoReadings readBothWays(const Data& file) {
  TwoReadings r;
  std::string ignored;
  std::shared_ptr<const ImageMetadata::Reading> kept;
  r.fullRead = ImageMetadata::readFile(file, r.full, nullptr, nullptr, &ignored, &kept);
  r.lightRead = ImageMetadata::readFile(file, r.light, nullptr, nullptr, &ignored);
  r.lighter = ExifIndexFacts::headWithoutMakerNote(file).has_value();
  return r;
}

}  // namespace

// A camera's maker note gives no property, so the reading that does not keep itself skips it; the
// properties are those of the full reading, on camera files, a camera's maker note that exiftool
// copied into another photo, and damaged copies of them (fixed seeds).
TEST(ExifMakerNote, TheReadingWithoutTheMakerNoteGivesTheFullReadingsProperties) {
  std::vector<std::pair<std::string, Data>> cases;
  std::string corpus = corpusFolder();
  if (!corpus.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      std::string ext = entry.path().extension().string();
      if (ext == ".jpg" || ext == ".JPG") cases.push_back({entry.path().filename().string(), readAll(entry.path())});
    }
  }
  if (haveExiftool() && !corpus.empty()) {
    TempFile file(encode(plainImage(64, 48), kUTTypeJPEG, {}), ".jpg");
    std::string command = "-q -overwrite_original -TagsFromFile '" + corpus +
                          "/DSCN0010.jpg' -all:all -XMP-dc:Title=Copied '" + file.path() + "'";
    ASSERT_EQ(exiftoolRun(command).status, 0);
    cases.push_back({"maker note copied by exiftool", readAll(file.path())});
    EXPECT_TRUE(ExifIndexFacts::headWithoutMakerNote(cases.back().second).has_value());
  }
  if (cases.empty()) GTEST_SKIP() << "no camera files and no exiftool";
  // In the order of their names, so that each file's damage seed is its own wherever the test runs.
  std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  int lighter = 0;
  for (const auto& [name, file] : cases) {
    TwoReadings r = readBothWays(file);
    EXPECT_TRUE(r.fullRead) << name;
    EXPECT_EQ(r.lightRead, r.fullRead) << name;
    EXPECT_TRUE(r.light == r.full) << name << "\nfull:  " << Value(r.full).description()
                                   << "\nlight: " << Value(r.light).description();
    lighter += r.lighter;
  }
  // Camera photos with a maker note were read without it.
  EXPECT_GT(lighter, 0);

  int damagedLighter = 0;
  for (size_t b = 0; b < cases.size(); ++b) {
    const Data& base = cases[b].second;
    if (!ExifIndexFacts::headWithoutMakerNote(base)) continue;
    std::mt19937 random(4242 + unsigned(b));
    // One copy damaged and mended in turn: a whole photo copied for every damage cost the sanitized
    // run more than the readings (its copies are byte loops there, each on freshly mapped pages).
    Data damaged = base;
    for (int i = 0; i < 40; ++i) {
      std::vector<size_t> changed;
      // Within the first 4 KiB after the start, where the Exif segment and its directories lie.
      for (int k = 0, changes = 1 + int(random() % 3); k < changes; ++k) {
        const uint8_t value = uint8_t(random());  // drawn before its place, as the seeds' damages were
        changed.push_back(2 + random() % std::min<size_t>(base.size() - 2, 4096));
        damaged[changed.back()] = value;
      }
      TwoReadings r = readBothWays(damaged);
      for (size_t at : changed) damaged[at] = base[at];
      EXPECT_EQ(r.lightRead, r.fullRead) << cases[b].first << " damage " << i;
      EXPECT_TRUE(r.light == r.full) << cases[b].first << " damage " << i << "\nfull:  " << Value(r.full).description()
                                     << "\nlight: " << Value(r.light).description();
      damagedLighter += r.lighter;
    }
  }
  EXPECT_GT(damagedLighter, 0);
}

// A directory that starts inside the maker note is one the full reading may skip as met already;
// the maker note is then read as it is.
TEST(ExifMakerNote, ADirectoryInsideTheMakerNoteKeepsTheWholeReading) {
  LittleTiff tiff{Data(8 + 2 * 12 + 6 + 1 * 12 + 6 + 64, 0)};
  tiff.bytes[0] = tiff.bytes[1] = 'I';
  tiff.put16(2, 42);
  tiff.put32(4, 8);
  const uint32_t exifIfd = 8 + 2 + 2 * 12 + 4, note = exifIfd + 2 + 12 + 4, gps = note + 16;
  tiff.put16(8, 2);
  tiff.entry(10, 0x8769, 4, 1, exifIfd);
  tiff.entry(22, 0x8825, 4, 1, gps);
  tiff.put16(exifIfd, 1);
  tiff.entry(exifIfd + 2, 0x927C, 7, 64, note);
  // The place's directory, 16 bytes into the maker note: a latitude reference "N".
  tiff.put16(gps, 1);
  tiff.entry(gps + 2, 0x0001, 2, 2, 'N');
  Data file = jpegWithExif(tiff.bytes);
  EXPECT_FALSE(ExifIndexFacts::headWithoutMakerNote(file).has_value());
  TwoReadings r = readBothWays(file);
  EXPECT_TRUE(r.light == r.full);

  // Moved past the maker note, the same place lets the maker note be skipped.
  tiff.bytes.resize(tiff.bytes.size() + 32, 0);
  const uint32_t after = note + 64 + 4;
  tiff.put32(22 + 8, after);
  tiff.put16(gps, 0);
  tiff.put16(after, 1);
  tiff.entry(after + 2, 0x0001, 2, 2, 'N');
  file = jpegWithExif(tiff.bytes);
  EXPECT_TRUE(ExifIndexFacts::headWithoutMakerNote(file).has_value());
  r = readBothWays(file);
  EXPECT_TRUE(r.light == r.full);
  EXPECT_EQ(r.light[kCGImagePropertyGPSDictionary][kCGImagePropertyGPSLatitudeRef], Value("N"));
}

// A value that lies over the maker note's own entry (a damaged count) reads the entry's bytes: the
// maker note is then read as it is, so that the value keeps the bytes the file has.
TEST(ExifMakerNote, AValueOverTheMakerNotesEntryKeepsTheWholeReading) {
  const uint32_t exifIfd = 8 + 2 + 12 + 4, note = exifIfd + 2 + 2 * 12 + 4;
  LittleTiff tiff = LittleTiff::withFirstDirectory(note + 64, 1);
  tiff.entry(10, 0x8769, 4, 1, exifIfd);
  tiff.put16(exifIfd, 2);
  tiff.entry(exifIfd + 2, 0x927C, 7, 64, note);
  // The file source's bytes start at the Exif directory's first entry, the maker note's.
  tiff.entry(exifIfd + 14, 0xA300, 7, 16, exifIfd + 2);
  Data file = jpegWithExif(tiff.bytes);
  EXPECT_FALSE(ExifIndexFacts::headWithoutMakerNote(file).has_value());
  TwoReadings r = readBothWays(file);
  EXPECT_TRUE(r.light == r.full) << "full:  " << Value(r.full).description()
                                 << "\nlight: " << Value(r.light).description();
  EXPECT_EQ(r.light[kCGImagePropertyExifDictionary][kCGImagePropertyExifFileSource][0], Value(0x7C));

  // Pointed past the entry, the same value lets the maker note be skipped.
  tiff.put32(exifIfd + 14 + 8, note);
  file = jpegWithExif(tiff.bytes);
  EXPECT_TRUE(ExifIndexFacts::headWithoutMakerNote(file).has_value());
  r = readBothWays(file);
  EXPECT_TRUE(r.light == r.full);
}

// A coordinate with an undefined part (0/0, as a receiver without a fix writes it) is no place for the
// index's walk, the full reading and exiftool alike; degrees and minutes alone are a place.
TEST(ExifIndexFacts, AnUndefinedCoordinateIsNoPlace) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> latitude;
    std::optional<double> degrees;
  };
  const Case cases[] = {
      {"defined", {{51, 1}, {30, 1}, {36, 1}}, 51.51},
      {"zero", {{0, 1}, {0, 1}, {0, 1}}, 0.0},
      {"degrees and minutes", {{51, 1}, {30, 1}}, 51.5},
      {"undefined seconds", {{51, 1}, {30, 1}, {0, 0}}, std::nullopt},
      {"undefined degrees", {{0, 0}, {30, 1}, {0, 1}}, std::nullopt},
      {"all undefined", {{0, 0}, {0, 0}, {0, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // IFD0 with the GPS pointer; the GPS directory with the latitude's reference and value.
    const uint32_t gps = 8 + 2 + 12 + 4, values = gps + 2 + 2 * 12 + 4;
    LittleTiff tiff{Data(values + 8 * c.latitude.size(), 0)};
    tiff.bytes[0] = tiff.bytes[1] = 'I';
    tiff.put16(2, 42);
    tiff.put32(4, 8);
    tiff.put16(8, 1);
    tiff.entry(10, 0x8825, 4, 1, gps);
    tiff.put16(gps, 2);
    tiff.entry(gps + 2, 0x0001, 2, 2, 'N');
    tiff.entry(gps + 14, 0x0002, 5, uint32_t(c.latitude.size()), values);
    for (size_t i = 0; i < c.latitude.size(); ++i) {
      tiff.put32(values + 8 * i, c.latitude[i].first);
      tiff.put32(values + 8 * i + 4, c.latitude[i].second);
    }
    Data file = jpegWithExif(tiff.bytes);

    Value::Dictionary quick;
    ASSERT_TRUE(ExifIndexFacts::readJpegHead(file, quick));
    auto full = CGImageSource::createWithData(file)->copyPropertiesAtIndex(0);
    ASSERT_TRUE(full.has_value());
    for (const Value::Dictionary* reading : {&quick, &*full}) {
      const Value& latitude = (*reading)[kCGImagePropertyGPSDictionary][kCGImagePropertyGPSLatitude];
      if (c.degrees) {
        EXPECT_NEAR(latitude.doubleValue(), *c.degrees, 1e-9);
      } else {
        EXPECT_TRUE(latitude.isNull()) << latitude.description();
      }
    }
    if (haveExiftool()) {
      TempFile written(file, ".jpg");
      auto tags = exiftool(written.path());
      if (c.degrees) {
        EXPECT_NEAR(tags["GPS:GPSLatitude"].get<double>(), *c.degrees, 1e-9);
      } else {
        EXPECT_TRUE(!tags.contains("GPS:GPSLatitude") || tags["GPS:GPSLatitude"] == "") << tags["GPS:GPSLatitude"];
      }
    }
  }
}

namespace {

// A photo exiftool wrote with the arguments given (none: cjpeg's own, with JFIF alone).
Data exiftoolWritten(const std::string& arguments) {
  TempFile file(encode(plainImage(24, 16), kUTTypeJPEG, {}), ".jpg");
  if (!arguments.empty() && exiftoolRun("-q -overwrite_original " + arguments + " '" + file.path() + "'").status != 0)
    return {};
  return readAll(file.path());
}

// Whether the plain reading answers for file, and when it does, that it gives what the image
// metadata library gives (order of the keys included: it is the order they are shown in).
bool plainAgrees(const Data& file, bool* answered, std::string* why) {
  Value::Dictionary plain, full;
  *answered = ExifIndexFacts::readJpegMetadata(file, plain);
  if (!*answered) return true;
  std::string error;
  ImageMetadata::readFile(file, full, nullptr, nullptr, &error);
  if (plain == full && Value(plain).description() == Value(full).description()) return true;
  *why = "plain: " + Value(plain).description() + "\nfull:  " + Value(full).description();
  return false;
}

}  // namespace

// The JPEG metadata read without the image metadata library, wherever it answers, is what that
// library reads: on camera files, on files exiftool wrote with every kind of value the tables show
// (texts in ASCII, UTF-8 and Latin-1, comments, rationals signed and not, versions, arrays, the
// place and its time, a thumbnail, both byte orders), and on damaged copies (fixed seeds). Files
// with XMP or IPTC are handed back.
TEST(PlainExifReading, GivesWhatTheImageMetadataLibraryGives) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  const std::string every =
      " -Make=Maker -Model='Model 7' -Software=Tool -Artist='Ann Lee' -Copyright='(c) 2024' -Orientation#=8"
      " -XResolution=300 -YResolution=300 -ResolutionUnit=inches -ModifyDate='2024:02:03 04:05:06'"
      " -ImageDescription='A view' -DateTimeOriginal='2024:01:02 03:04:05' -CreateDate='2024:01:02 03:04:06'"
      " -OffsetTime=+01:00 -OffsetTimeOriginal=+01:00 -SubSecTimeOriginal=123 -ExposureTime=1/250 -FNumber=2.8"
      " -ExposureProgram#=2 -ISO=200 -ExposureCompensation=-0.7 -ShutterSpeedValue=1/250 -ApertureValue=2.8"
      " -BrightnessValue=-1.25 -MaxApertureValue=1.8 -MeteringMode#=5 -EXIF:Flash#=16 -FocalLength=4.2"
      " -FocalLengthIn35mmFormat=28 -WhiteBalance#=0 -ColorSpace#=1 -ExifImageWidth=24 -ExifImageHeight=16"
      " -SceneType#=1 -FileSource#=3 -LensModel='Lens 1' -SubjectArea='10 20 30 40' -UserComment='Hello there'"
      " -GPSLatitude=48.8583 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E -GPSAltitude=35.5"
      " -GPSAltitudeRef#=0 -GPSTimeStamp=10:20:30.5 -GPSDateStamp=2024:01:02 -GPSSpeed=3.5 -GPSSpeedRef=K"
      " -GPSImgDirection=123.4 -GPSImgDirectionRef=T -GPSMapDatum=WGS-84 -GPSHPositioningError=5";
  const std::string corpus = corpusFolder();
  struct Case {
    std::string name;
    Data file;
    bool answers;
  };
  std::vector<Case> cases = {
      {"JFIF alone", exiftoolWritten(""), true},
      {"every kind, little-endian", exiftoolWritten("-ExifByteOrder=II" + every), true},
      {"every kind, big-endian", exiftoolWritten("-ExifByteOrder=MM" + every), true},
      {"UTF-8 and Latin-1 texts", exiftoolWritten("-Artist='Zoë Ørsted' -Copyright=\xA9\x41nn -Make=M"), true},
      {"interop and a thumbnail",
       corpus.empty() ? Data()
                      : exiftoolWritten("-InteropIndex=R98 -Model=M '-ThumbnailImage<=" + corpus + "/BlueSquare.jpg'"),
       true},
      {"comment without a character set", exiftoolWritten("-UserComment= -Make=M"), true},
      {"comments with spaces",
       exiftoolWritten("-UserComment='  two  ' -GPSProcessingMethod=GPS -GPSAreaInformation='A 1 '"), true},
      // An XMP packet that names no value the properties take from XMP is left out by both.
      {"XMP beside the Exif", exiftoolWritten("-Make=M -XMP-dc:Title=Photo"), true},
      {"a rating in XMP", exiftoolWritten("-Make=M -XMP-xmp:Rating=4"), false},
      {"a place in XMP", exiftoolWritten("-Make=M -XMP-exif:GPSLatitude=12.5"), false},
      {"IPTC of every kind",
       exiftoolWritten("-Make=M -IPTC:Keywords=sea -IPTC:Keywords=sky -IPTC:By-line=Ann -IPTC:City=Zürich"
                       " -IPTC:DateCreated=2024:01:02 -IPTC:TimeCreated=10:20:30+01:00 -IPTC:ReleaseTime=01:02:03-05:30"
                       " -IPTC:ObjectName=Title -IPTC:Caption-Abstract='A long caption' -IPTC:Contact=one"
                       " -XMP-dc:Title=Photo"),
       true},
      {"IPTC alone", exiftoolWritten("-IPTC:Keywords=sea"), true},
      // Which of a one-valued tag's datasets shows is the full reading's to decide.
      {"a one-valued IPTC tag twice", exiftoolWritten("-IPTC:Contact=one -IPTC:Contact=two"), false},
  };
  if (corpus.empty()) cases[4] = {"no thumbnail", exiftoolWritten("-InteropIndex=R98 -Model=M"), true};
  for (const Case& c : cases) ASSERT_FALSE(c.file.empty()) << c.name;
  size_t made = cases.size();
  auto named = [&](const std::string& name) {
    return size_t(std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; }) -
                  cases.begin());
  };
  if (!corpus.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      std::string ext = entry.path().extension().string();
      if (ext == ".jpg" || ext == ".JPG")
        cases.push_back({entry.path().filename().string(), readAll(entry.path()), false});
    }
    std::sort(cases.begin() + long(made), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  }
  int answered = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    bool did = false;
    std::string why;
    EXPECT_TRUE(plainAgrees(c.file, &did, &why)) << c.name << "\n" << why;
    if (i < made) { EXPECT_EQ(did, c.answers) << c.name; }
    answered += did && i >= made;
  }
  // Camera photos are read here too, not all handed back.
  if (!corpus.empty()) { EXPECT_GT(answered, 0); }

  // The values, as exiftool wrote them.
  Value::Dictionary plain;
  ASSERT_TRUE(ExifIndexFacts::readJpegMetadata(cases[2].file, plain));
  EXPECT_EQ(plain[kCGImagePropertyOrientation], Value(8));
  EXPECT_EQ(plain[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFModel], Value("Model 7"));
  EXPECT_EQ(plain[kCGImagePropertyExifDictionary][kCGImagePropertyExifUserComment], Value("Hello there"));
  EXPECT_EQ(plain[kCGImagePropertyGPSDictionary][kCGImagePropertyGPSTimeStamp], Value("10:20:30.50"));
  plain.clear();
  ASSERT_TRUE(ExifIndexFacts::readJpegMetadata(cases[named("IPTC of every kind")].file, plain));
  const Value& iptc = plain[kCGImagePropertyIPTCDictionary];
  EXPECT_EQ(iptc[kCGImagePropertyIPTCKeywords], Value::array({"sea", "sky"}));
  EXPECT_EQ(iptc[kCGImagePropertyIPTCCity], Value("Zürich"));
  EXPECT_EQ(iptc[kCGImagePropertyIPTCTimeCreated], Value("102030+0100"));

  // Damaged copies: random bytes of a segment changed.
  int damagedAnswered = 0, total = 0;
  // The Exif segments of three photos, the Photoshop segment (IPTC) of a fourth; a camera's Exif
  // (with its maker note) and colour profile.
  std::vector<std::pair<size_t, int>> bases = {{1, 0xE1}, {2, 0xE1}, {4, 0xE1}, {named("IPTC of every kind"), 0xED}};
  for (size_t i = made; i < cases.size(); ++i) {
    if (cases[i].name != "Canon_40D.jpg") continue;
    bases.emplace_back(i, 0xE1);
    bases.emplace_back(i, 0xE2);
  }
  for (auto [b, marker] : bases) {
    const Data& base = cases[b].file;
    size_t at = 2;
    while (at + 4 < base.size() && base[at + 1] != marker) at += 2 + (size_t(base[at + 2]) << 8 | base[at + 3]);
    ASSERT_LT(at + 4, base.size());
    const size_t length = size_t(base[at + 2]) << 8 | base[at + 3];
    std::mt19937 random(31000 + unsigned(b) + unsigned(marker));
    Data damaged = base;
    for (int i = 0; i < 300; ++i) {
      std::vector<size_t> changed;
      for (int k = 0, changes = 1 + int(random() % 3); k < changes; ++k) {
        const uint8_t value = uint8_t(random());
        changed.push_back(at + 10 + random() % (length - 8));
        damaged[changed.back()] = value;
      }
      bool did = false;
      std::string why;
      ++total;
      EXPECT_TRUE(plainAgrees(damaged, &did, &why)) << cases[b].name << " damage " << i << "\n" << why;
      damagedAnswered += did;
      for (size_t c : changed) damaged[c] = base[c];
    }
  }
  EXPECT_GT(damagedAnswered, total / 10);
}

// Every tag of the tables, written by the image metadata library under its own name, is read back
// here by the number the tables give it, as that library reads it back.
TEST(PlainExifReading, ReadsEveryTagOfTheTablesByItsNumber) {
  using ImageMetadata::detail::Kind;
  Value::Dictionary properties;
  std::map<std::string, std::set<std::string>> written;  // per dictionary, the keys given a value
  for (size_t i = 0; i < ImageMetadata::detail::kExifTagCount; ++i) {
    const auto& tag = ImageMetadata::detail::kExifTags[i];
    Value value;
    switch (tag.kind) {
      case Kind::Ascii: value = Value("T" + std::to_string(i)); break;
      case Kind::Comment: value = Value("note " + std::to_string(i)); break;
      case Kind::Byte:
      case Kind::Short:
      case Kind::Long:
      case Kind::Undefined1: value = Value(1 + int64_t(i % 3)); break;
      case Kind::Rational: value = Value(1.5); break;
      case Kind::SRational: value = Value(-1.25); break;
      case Kind::UndefBytes:
      case Kind::ByteArray: value = Value::array({2, 3, 0, 0}); break;
      case Kind::ShortArray: value = Value::array({100, 200}); break;
      case Kind::RationalArray: value = Value::array({0.5, 1.5}); break;
      case Kind::Version: value = Value::array({2, 3, 1}); break;
      case Kind::GpsCoord: value = Value(12.5); break;
      case Kind::GpsTime: value = Value("10:20:30"); break;
    }
    Value::Dictionary into =
        properties[tag.dictionary].isDictionary() ? properties[tag.dictionary].asDictionary() : Value::Dictionary();
    into.set(tag.key, value);
    properties.set(tag.dictionary, std::move(into));
    written[tag.dictionary].insert(tag.key);
  }
  Data block;
  std::string error;
  ASSERT_TRUE(ImageMetadata::encodeExifBlock(properties, 16, 8, block, &error)) << error;
  Data file = jpegWithExif(block);
  Value::Dictionary plain, full;
  ASSERT_TRUE(ExifIndexFacts::readJpegMetadata(file, plain));
  ASSERT_TRUE(ImageMetadata::readFile(file, full, nullptr, nullptr, &error)) << error;
  EXPECT_EQ(Value(plain).description(), Value(full).description());
  // Nearly every row came back (a few tags the library writes only with others, or not at all).
  size_t back = 0, rows = 0;
  for (const auto& [dictionary, keys] : written) {
    rows += keys.size();
    for (const std::string& key : keys) back += plain[dictionary][key].isNull() ? 0 : 1;
  }
  EXPECT_GT(back, rows * 9 / 10) << back << " of " << rows;
}
