// Drawing and writing the sample library's images with their metadata.
#include "app/metadata/sample/SampleLibrary.h"

#include <cmath>
#include <functional>
#include <memory>

#include "platform/avfoundation/SampleMovieWriter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/imageio/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/ImageProperties.h"

namespace {

// Fills a folder with small pictures that are computed, not loaded: a table gives each one its
// name, type, size, pixel function and metadata, and a loop paints the pixels, encodes them in
// memory together with the properties and writes the result to disk. A movie made by a separate
// writer comes last. The table is built afresh on each call and is the one source for both the
// list of names and the writing, so the two agree. Presence on disk is the only state between
// runs, which makes a repeated call fill gaps only.
struct Sample {
  const char* name;
  const char* type;
  size_t width, height;
  std::function<void(size_t x, size_t y, uint8_t* rgba)> paint;
  Value::Dictionary properties;
};

// Splits signed coordinates into the magnitude and hemisphere letter that GPS metadata uses:
// -32.6532 becomes 32.6532 with "S", and zero counts as "N" or "E". The altitude is stored as
// given with reference 0, above sea level, so callers pass heights that are not negative.
Value gps(double latitude, double longitude, double altitude) {
  return Value::dictionary({{kCGImagePropertyGPSLatitude, std::fabs(latitude)},
                            {kCGImagePropertyGPSLatitudeRef, latitude < 0 ? "S" : "N"},
                            {kCGImagePropertyGPSLongitude, std::fabs(longitude)},
                            {kCGImagePropertyGPSLongitudeRef, longitude < 0 ? "W" : "E"},
                            {kCGImagePropertyGPSAltitude, altitude},
                            {kCGImagePropertyGPSAltitudeRef, 0}});
}

// The order here is the order in which files are written and named. A new entry needs a distinct
// file name, because a name already on disk is skipped.
std::vector<Sample> samples() {
  std::vector<Sample> list;
  list.push_back(
      {"Harbour.jpg", "public.jpeg", 96, 64,
       [](size_t x, size_t y, uint8_t* p) {  // sky over water
         // Every channel must stay within 0 to 255, since the cast would wrap. The brightest sky
         // row, y = 29, gives 207, 228, 240.
         bool sky = y < 30;
         p[0] = static_cast<uint8_t>(sky ? 120 + y * 3 : 20 + x / 2);
         p[1] = static_cast<uint8_t>(sky ? 170 + y * 2 : 80 + (x + y) % 40);
         p[2] = static_cast<uint8_t>(sky ? 240 : 150);
         p[3] = 255;
       },
       Value::Dictionary{
           {kCGImagePropertyTIFFDictionary, Value::dictionary({{kCGImagePropertyTIFFMake, "Corvantis"},
                                                               {kCGImagePropertyTIFFModel, "Sample Camera One"},
                                                               {kCGImagePropertyTIFFArtist, "Sample Photographer"},
                                                               {kCGImagePropertyTIFFDateTime, "2023:06:21 18:42:10"}})},
           {kCGImagePropertyExifDictionary,
            Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, "2023:06:21 18:42:10"},
                               {kCGImagePropertyExifDateTimeDigitized, "2023:06:21 18:42:10"},
                               {kCGImagePropertyExifOffsetTimeOriginal, "+02:00"},
                               {kCGImagePropertyExifExposureTime, 0.004},
                               {kCGImagePropertyExifFNumber, 5.6},
                               {kCGImagePropertyExifISOSpeedRatings, Value::array({100})},
                               {kCGImagePropertyExifFocalLength, 35.0},
                               {kCGImagePropertyExifUserComment, "Evening light on the harbour"}})},
           {kCGImagePropertyGPSDictionary, gps(43.2965, 5.3698, 12.0)},
           {kCGImagePropertyIPTCDictionary,
            Value::dictionary({{kCGImagePropertyIPTCKeywords, Value::array({"harbour", "boats", "evening"})},
                               {kCGImagePropertyIPTCCity, "Marseille"},
                               {kCGImagePropertyIPTCCountryPrimaryLocationName, "France"},
                               {kCGImagePropertyIPTCCaptionAbstract, "Boats in the old harbour"},
                               {kCGImagePropertyIPTCByline, Value::array({"Sample Photographer"})}})},
       }});
  // Both coordinates are negative, so this entry yields the "S" and "W" references.
  list.push_back(
      {"Summit.jpg", "public.jpeg", 64, 96,
       [](size_t x, size_t y, uint8_t* p) {  // a peak against the sky
         // The slope is the distance from column 32, chosen by comparison because x is unsigned
         // and x - 32 would wrap on the left half. At x = 32 rock starts below row 20, at x = 0
         // below row 84.
         bool rock = y > 20 + (x > 32 ? x - 32 : 32 - x) * 2;
         p[0] = static_cast<uint8_t>(rock ? 110 : 200);
         p[1] = static_cast<uint8_t>(rock ? 100 : 220);
         p[2] = static_cast<uint8_t>(rock ? 90 : 255);
         p[3] = 255;
       },
       Value::Dictionary{
           {kCGImagePropertyTIFFDictionary, Value::dictionary({{kCGImagePropertyTIFFMake, "Corvantis"},
                                                               {kCGImagePropertyTIFFModel, "Sample Camera Two"}})},
           {kCGImagePropertyExifDictionary,
            Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, "2022:12:30 07:15:00"},
                               {kCGImagePropertyExifOffsetTimeOriginal, "-03:00"},
                               {kCGImagePropertyExifExposureTime, 0.01},
                               {kCGImagePropertyExifFNumber, 8.0},
                               {kCGImagePropertyExifISOSpeedRatings, Value::array({200})}})},
           {kCGImagePropertyGPSDictionary, gps(-32.6532, -70.0109, 6961.0)},
           {kCGImagePropertyIPTCDictionary,
            Value::dictionary({{kCGImagePropertyIPTCObjectName, "Summit at dawn"},
                               {kCGImagePropertyIPTCCopyrightNotice, "Sample picture, free to use"}})},
       }});
  // Of the four pictures, the one with neither a date nor a place: its metadata is PNG text alone.
  list.push_back({"Sketch.png", "public.png", 80, 80,
                  [](size_t x, size_t y, uint8_t* p) {  // a ring on white
                    // The conversion to double comes before the subtraction, as unsigned
                    // coordinates left of or above the centre would wrap. Pixel (66, 40) has r =
                    // 26 and is ink; the centre has r = 0 and stays light.
                    double dx = double(x) - 40, dy = double(y) - 40, r = std::sqrt(dx * dx + dy * dy);
                    bool ink = r > 24 && r < 30;
                    p[0] = p[1] = p[2] = static_cast<uint8_t>(ink ? 30 : 250);
                    p[3] = 255;
                  },
                  Value::Dictionary{
                      {kCGImagePropertyPNGDictionary,
                       Value::dictionary({{kCGImagePropertyPNGTitle, "Ring sketch"},
                                          {kCGImagePropertyPNGAuthor, "Corvantis"},
                                          {kCGImagePropertyPNGDescription, "A ring drawn for the sample library"},
                                          {kCGImagePropertyPNGSoftware, "Corvantis sample maker"},
                                          {kCGImagePropertyPNGComment, "PNG text chunks"}})},
                  }});
  list.push_back(
      {"Garden.png", "public.png", 72, 48,
       [](size_t x, size_t y, uint8_t* p) {  // stripes of green
         // Red repeats every 12 columns, from 40 to 84, and green every 16 rows, from 140 to 230.
         p[0] = static_cast<uint8_t>(40 + (x % 12) * 4);
         p[1] = static_cast<uint8_t>(140 + (y % 16) * 6);
         p[2] = 60;
         p[3] = 255;
       },
       Value::Dictionary{
           {kCGImagePropertyExifDictionary,
            Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, "2024:04:12 10:05:00"},
                               {kCGImagePropertyExifOffsetTimeOriginal, "+01:00"}})},
           {kCGImagePropertyGPSDictionary, gps(51.4769, -0.0005, 46.0)},
           {kCGImagePropertyPNGDictionary, Value::dictionary({{kCGImagePropertyPNGTitle, "Garden"},
                                                              {kCGImagePropertyPNGCopyright, "Sample picture"}})},
       }});
  return list;
}

// A short movie with QuickTime metadata and a place, encoded by our own code.
const char* const kSampleMovieName = "Harbour Walk.mov";
}  // namespace

std::string SampleLibrary::defaultPath() {
  return PathUtil::appendingPathComponent(Sandbox::applicationSupportPath(), "Sample Library");
}

// The movie is appended last, matching the order in which ensureAtPath writes.
std::vector<std::string> SampleLibrary::fileNames() {
  std::vector<std::string> names;
  for (const auto& s : samples()) names.push_back(s.name);
  names.push_back(kSampleMovieName);
  return names;
}

// Stops at the first failure and leaves the files already written, so a later call carries on with
// those still missing.
bool SampleLibrary::ensureAtPath(const std::string& folder, Error* error) {
  auto fm = FileManager::defaultManager();
  if (!fm->fileExistsAtPath(folder) && !fm->createDirectoryAtPath(folder, true, {}, error)) return false;
  for (const auto& s : samples()) {
    std::string path = PathUtil::appendingPathComponent(folder, s.name);
    // Only the path is checked, not the content: an edited sample is kept and a deleted one is
    // made again.
    if (fm->fileExistsAtPath(path)) continue;
    // Four bytes per pixel, rows packed without padding: 96 by 64 needs 24576 bytes.
    std::vector<uint8_t> rgba(s.width * s.height * 4);
    for (size_t y = 0; y < s.height; ++y) {
      // The painter gets a pointer to its own pixel and must fill all four bytes. In a 96-wide
      // picture, pixel (10, 2) starts at (2 * 96 + 10) * 4 = 808.
      for (size_t x = 0; x < s.width; ++x) s.paint(x, y, &rgba[(y * s.width + x) * 4]);
    }
    auto data = std::make_shared<Data>();
    // The count of 1 matches the single addImage below.
    auto destination = CGImageDestination::createWithData(data, s.type, 1);
    if (!destination) {
      setError(error, Error::withDescription(kCocoaErrorDomain, kFileWriteUnknownError,
                                             std::string("Cannot write ") + s.type));
      return false;
    }
    // The pixels are moved into the image, so rgba must not be used after this.
    destination->addImage(CGImage::create(s.width, s.height, std::move(rgba)), &s.properties);
    if (!destination->finalize()) {
      setError(error,
               Error::withDescription(kCocoaErrorDomain, kFileWriteUnknownError,
                                      std::string("Cannot encode ") + s.name + ": " + destination->failureReason()));
      return false;
    }
    // Written only after finalize has succeeded, and atomically: a partial file left under this
    // name would pass the existence check on the next run and never be replaced.
    if (!FileManager::writeData(*data, path, DataWritingAtomic, error)) return false;
  }
  std::string moviePath = PathUtil::appendingPathComponent(folder, kSampleMovieName);
  // The writer runs only when the movie is absent, and reports its own failure through error.
  if (!fm->fileExistsAtPath(moviePath) &&
      !SampleMovieWriter::writeMovie(moviePath, SampleMovieWriter::defaultOptions(), error)) {
    return false;
  }
  return true;
}
