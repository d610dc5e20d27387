// Reading a media file's kind, size, dates and place for the index, without writing to the file.
#include "platform/photos/PhotoFileFacts.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/MovieLocation.h"
#include "platform/avfoundation/QuickTimeMetadataBoxes.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ISO8601.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/TimeZone.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/ImageProperties.h"

namespace {

std::string lowerExtension(const std::string& path) {
  std::string ext = PathUtil::pathExtension(path);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The numbers of "2024:05:01 10:00:00", exactly that form (every digit there, no sign or space).
bool exifFields(const std::string& text, int field[6]) {
  static constexpr char kForm[] = "dddd:dd:dd dd:dd:dd";
  if (text.size() != sizeof kForm - 1) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    bool digit = std::isdigit(static_cast<unsigned char>(text[k])) != 0;
    if (kForm[k] == 'd' ? !digit : text[k] != kForm[k]) return false;
  }
  auto number = [&](size_t at, size_t width) {
    int value = 0;
    for (size_t k = at; k < at + width; ++k) value = value * 10 + (text[k] - '0');
    return value;
  };
  field[0] = number(0, 4);
  field[1] = number(5, 2);
  field[2] = number(8, 2);
  field[3] = number(11, 2);
  field[4] = number(14, 2);
  field[5] = number(17, 2);
  return true;
}

// The date in text of the form "2024:05:01 10:00:00" read in the given zone. A formatter costs far
// more to build than a date costs to read, and a library holds many photos of few zones: each thread
// keeps one per zone (files are read on several threads at once; a shared one would make them wait
// on each other).
std::optional<Date> dateInZone(const std::string& text, const TimeZone& zone) {
  thread_local std::map<std::string, std::unique_ptr<DateFormatter>> formatters;
  auto found = formatters.find(zone.name());
  if (found == formatters.end()) {
    if (formatters.size() >= 64) formatters.clear();  // zones by offset are many
    auto made = std::make_unique<DateFormatter>();
    made->setDateFormat("yyyy:MM:dd HH:mm:ss");
    made->setTimeZone(zone);
    found = formatters.emplace(zone.name(), std::move(made)).first;
  }
  // The form as cameras write it is read here; the calendar still checks the day and the time.
  // Anything else (other widths, "0000:00:00 00:00:00", a leap second) goes through the parse.
  int field[6];
  if (exifFields(text, field) && field[0] >= 1 && field[1] >= 1 && field[1] <= 12 && field[2] >= 1 && field[2] <= 31 &&
      field[3] <= 23 && field[4] <= 59 && field[5] <= 59)
    return found->second->dateFromFields(field[0], field[1], field[2], field[3], field[4], field[5]);
  return found->second->dateFromString(text);
}

// "2024:05:01 10:00:00" with an optional "+02:00" offset; without one the device's zone applies.
std::optional<Date> exifDate(const Value& text, const Value& offset) {
  if (!text.isString()) return std::nullopt;
  if (offset.isString() && offset.asString().size() == 6) {
    const std::string& o = offset.asString();
    int sign = o[0] == '-' ? -1 : (o[0] == '+' ? 1 : 0);
    if (sign != 0 && std::isdigit(static_cast<unsigned char>(o[1])) && std::isdigit(static_cast<unsigned char>(o[2])) &&
        o[3] == ':' && std::isdigit(static_cast<unsigned char>(o[4])) &&
        std::isdigit(static_cast<unsigned char>(o[5]))) {
      int seconds = sign * (((o[1] - '0') * 10 + (o[2] - '0')) * 3600 + ((o[4] - '0') * 10 + (o[5] - '0')) * 60);
      return dateInZone(text.asString(), TimeZone::timeZoneForSecondsFromGMT(seconds));
    }
  }
  return dateInZone(text.asString(), TimeZone::defaultTimeZone());
}

std::optional<PhotoLocationRecord> gpsLocation(const Value& gps) {
  if (!gps.isDictionary()) return std::nullopt;
  const Value& lat = gps[kCGImagePropertyGPSLatitude];
  const Value& lon = gps[kCGImagePropertyGPSLongitude];
  if (!lat.isNumber() || !lon.isNumber()) return std::nullopt;
  PhotoLocationRecord location;
  location.latitude = lat.doubleValue();
  location.longitude = lon.doubleValue();
  const Value& latRef = gps[kCGImagePropertyGPSLatitudeRef];
  const Value& lonRef = gps[kCGImagePropertyGPSLongitudeRef];
  if (latRef.isString() && latRef.asString() == "S") location.latitude = -location.latitude;
  if (lonRef.isString() && lonRef.asString() == "W") location.longitude = -location.longitude;
  const Value& alt = gps[kCGImagePropertyGPSAltitude];
  if (alt.isNumber()) {
    location.altitude = alt.doubleValue();
    const Value& altRef = gps[kCGImagePropertyGPSAltitudeRef];
    if (altRef.isNumber() && altRef.integerValue() == 1) location.altitude = -location.altitude;
  }
  if (location.latitude < -90 || location.latitude > 90 || location.longitude < -180 || location.longitude > 180) {
    return std::nullopt;
  }
  return location;
}

// ISO 8601 as movies carry it: "2019-05-06T07:08:09Z", with "+02:00" or "+0200" or a fraction; a
// time without its zone says nothing definite.
std::optional<Date> movieDate(const std::string& text) {
  auto seconds = parseISO8601(text);
  if (!seconds) return std::nullopt;
  return Date::dateWithTimeIntervalSince1970(*seconds);
}

// One ISO 6709 coordinate: degrees (+DD.D), degrees and minutes (+DDMM.M) or with seconds (+DDMMSS.S),
// told apart by the count of whole digits (degDigits for degrees alone: 2 latitude, 3 longitude).
bool iso6709Part(const char*& p, int degDigits, double& out) {
  if (*p != '+' && *p != '-') return false;
  const char* start = p;
  char* end = nullptr;
  double v = std::strtod(p, &end);
  if (end == p) return false;
  int whole = 0;
  for (const char* q = start + 1; q < end && std::isdigit(static_cast<unsigned char>(*q)); ++q) ++whole;
  double a = std::fabs(v);
  if (whole == degDigits + 2) a = std::floor(a / 100) + std::fmod(a, 100) / 60;
  else if (whole == degDigits + 4)
    a = std::floor(a / 10000) + std::fmod(std::floor(a / 100), 100) / 60 + std::fmod(a, 100) / 3600;
  else if (whole != degDigits) return false;
  out = v < 0 ? -a : a;
  p = end;
  return true;
}

std::optional<PhotoLocationRecord> iso6709Location(const std::string& text) {
  const char* p = text.c_str();
  PhotoLocationRecord location;
  if (!iso6709Part(p, 2, location.latitude) || !iso6709Part(p, 3, location.longitude)) return std::nullopt;
  if (*p == '+' || *p == '-') location.altitude = std::strtod(p, nullptr);
  if (std::fabs(location.latitude) > 90 || std::fabs(location.longitude) > 180) return std::nullopt;
  return location;
}

// The movie's own creation date and place: its metadata items first (QuickTime metadata, user data;
// the place in any of the forms movies hold it), then the movie header's creation time.
void readMovieDateAndPlace(const std::string& path, PhotoFileFacts& facts) {
  std::optional<Date> created;
  int placeRank = INT_MAX;
  for (const auto& format : QuickTimeMetadataBoxes::readFile(path)) {
    for (const auto& item : format.items) {
      std::string common = item->commonKey();
      if (!created && common == AVMetadataCommonKeyCreationDate) created = movieDate(item->value().stringValue());
      int rank = MovieLocation::preference(*item);
      if (rank >= placeRank) continue;
      if (auto text = MovieLocation::iso6709(*item))
        if (auto place = iso6709Location(*text)) {
          facts.location = place;
          placeRank = rank;
        }
    }
  }
  constexpr double k1904To1970 = 2082844800;
  if (!created) {
    auto times = QuickTimeMetadataBoxes::readMovieHeaders(path);
    if (times && times->movie.created > k1904To1970)
      created = Date::dateWithTimeIntervalSince1970(static_cast<double>(times->movie.created) - k1904To1970);
  }
  if (created) facts.creationDate = created;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

struct MovieScan {
  double duration = 0;
  bool haveHeader = false;
  int64_t width = 0, height = 0;
};

// Walks boxes in [begin, end); containers of interest are entered, depth-bounded.
void scanBoxes(const uint8_t* data, size_t begin, size_t end, int depth, MovieScan& scan) {
  if (depth > 8) return;
  size_t pos = begin;
  while (pos + 8 <= end) {
    uint64_t size = be32(data + pos);
    std::string type(reinterpret_cast<const char*>(data + pos + 4), 4);
    size_t header = 8;
    if (size == 1) {
      if (pos + 16 > end) return;
      size = be64(data + pos + 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    if (size < header || size > end - pos) return;
    size_t body = pos + header;
    size_t bodyEnd = pos + static_cast<size_t>(size);
    if (type == "moov" || type == "trak") {
      scanBoxes(data, body, bodyEnd, depth + 1, scan);
    } else if (type == "mvhd" && bodyEnd - body >= 20) {
      uint8_t version = data[body];
      uint64_t timescale = 0, duration = 0;
      if (version == 1 && bodyEnd - body >= 32) {
        timescale = be32(data + body + 20);
        duration = be64(data + body + 24);
      } else if (version == 0) {
        timescale = be32(data + body + 12);
        duration = be32(data + body + 16);
      }
      if (timescale > 0) scan.duration = static_cast<double>(duration) / static_cast<double>(timescale);
      scan.haveHeader = true;
    } else if (type == "tkhd" && scan.width == 0) {
      uint8_t version = data[body];
      size_t off = version == 1 ? 88 : 76;  // width and height close the box, 16.16 fixed point
      if (bodyEnd - body >= off + 8) {
        scan.width = be32(data + body + off) >> 16;
        scan.height = be32(data + body + off + 4) >> 16;
      }
    }
    pos = bodyEnd;
  }
}

}  // namespace

namespace PhotoFiles {

PHAssetMediaType mediaTypeForPath(const std::string& path) {
  static const char* images[] = {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "gif"};
  static const char* videos[] = {"mov", "mp4", "m4v", "qt", "3gp", "3g2"};
  std::string ext = lowerExtension(path);
  for (const char* e : images)
    if (ext == e) return PHAssetMediaTypeImage;
  for (const char* e : videos)
    if (ext == e) return PHAssetMediaTypeVideo;
  return PHAssetMediaTypeUnknown;
}

std::string extensionForType(const std::string& uti, const std::string& fallbackPath) {
  if (uti == "public.jpeg") return "jpg";
  if (uti == "public.png") return "png";
  if (uti == "public.heic") return "heic";
  if (uti == "public.tiff") return "tiff";
  if (uti == "com.compuserve.gif") return "gif";
  if (uti == "public.mpeg-4") return "mp4";
  if (uti == "com.apple.m4v-video") return "m4v";
  if (uti == "com.apple.quicktime-movie") return "mov";
  if (uti == "public.3gpp") return "3gp";
  if (uti == "public.3gpp2") return "3g2";
  std::string ext = PathUtil::pathExtension(fallbackPath);
  return ext.empty() ? "dat" : ext;
}

std::string videoTypeIdentifierForPath(const std::string& path) {
  std::string ext = lowerExtension(path);
  if (ext == "mp4") return "public.mpeg-4";
  if (ext == "m4v") return "com.apple.m4v-video";
  if (ext == "3gp") return "public.3gpp";
  if (ext == "3g2") return "public.3gpp2";
  return "com.apple.quicktime-movie";
}

namespace {

// The one movie atom's facts (QuickTimeMetadataBoxes::readMovieAtom, as every reader of a movie's
// atoms takes it). The movie box holds no media data; one larger than this is no movie this library
// reads.
bool readMovieAtomFacts(std::istream& in, uint64_t size, double* duration, int64_t* width, int64_t* height,
                        std::string* problem = nullptr) {
  constexpr uint64_t kMaxMovieBox = 64ull << 20;
  auto moov = QuickTimeMetadataBoxes::readMovieAtom(in, size, problem, kMaxMovieBox);
  if (!moov) return false;
  MovieScan scan;
  scanBoxes(moov->payload.data(), 0, moov->payload.size(), 1, scan);
  if (!scan.haveHeader) {
    if (problem) *problem = "the movie atom holds no movie header";
    return false;
  }
  if (duration) *duration = scan.duration;
  if (width) *width = scan.width;
  if (height) *height = scan.height;
  return true;
}

}  // namespace

bool readMovieFacts(const Data& bytes, double* duration, int64_t* width, int64_t* height) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  return readMovieAtomFacts(in, bytes.size(), duration, width, height);
}

bool readMovieFileFacts(const std::string& path, double* duration, int64_t* width, int64_t* height,
                        std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  auto end = in.tellg();
  if (!in || end < 0) {
    if (problem) *problem = "the movie cannot be opened";
    return false;
  }
  return readMovieAtomFacts(in, static_cast<uint64_t>(end), duration, width, height, problem);
}

namespace {

// A file's first bytes, as many as tell its kind.
std::string headOf(const std::string& path) {
  char head[16] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  return std::string(head, static_cast<size_t>(in.gcount()));
}

// Whether the bytes start with a box a QuickTime or MPEG-4 file starts with (an ISO media file).
bool startsAsMovie(const std::string& b) {
  if (b.size() < 8) return false;
  std::string type = b.substr(4, 4);
  return type == "ftyp" || type == "moov" || type == "mdat" || type == "wide" || type == "free" || type == "skip";
}

// What a file's first bytes are, where they are a known kind the image and movie readers do not
// take; empty when they are no kind named here.
std::string kindOfOtherBytes(const std::string& b) {
  auto starts = [&b](const char* text, size_t size, size_t at = 0) { return b.compare(at, size, text, size) == 0; };
  if (starts("II\x2B\0", 4) || starts("MM\0\x2B", 4)) return "a BigTIFF file, which is not read (only classic TIFF is)";
  if (starts("%PDF", 4)) return "a PDF document, not an image";
  if (starts("GIF8", 4)) return "a GIF image, a kind that is not read";
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "a WebP image, a kind that is not read";
  if (starts("PK\3\4", 4)) return "a ZIP archive, not an image";
  if (b.empty()) return "";
  bool text = std::all_of(b.begin(), b.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 || u == '\n' || u == '\r' || u == '\t' || u >= 0x80;
  });
  return text ? "text, not an image" : "";
}

// Why an image file is left out, in words that say what to do about it.
std::string whyNoImage(const std::string& path, const CGImageSource* source) {
  if (!source) return "unreadable: the file cannot be opened";
  if (source->status() == CGImageSource::Status::UnknownType) {
    std::string head = headOf(path);
    if (startsAsMovie(head)) return "unreadable: an ISO media file that holds no HEIF image (a movie?)";
    std::string kind = kindOfOtherBytes(head);
    return "unreadable: " + (kind.empty() ? std::string("no JPEG, PNG, TIFF or HEIF image") : kind);
  }
  return "unreadable: " + (source->failureReason().empty() ? std::string("damaged image") : source->failureReason());
}

}  // namespace

namespace {

// The file's own times as the facts' dates: its creation (or else modification) date; false when
// the file cannot be looked at.
bool readFileDates(const std::string& path, PhotoFileFacts& facts) {
  auto attributes = FileManager::defaultManager()->attributesOfItemAtPath(path);
  if (!attributes) return false;
  const Value& created = (*attributes)[kFileCreationDate];
  const Value& modified = (*attributes)[kFileModificationDate];
  if (modified.isDate()) facts.modificationDate = modified.asDate();
  if (created.isDate()) facts.creationDate = created.asDate();
  else facts.creationDate = facts.modificationDate;
  return true;
}

// An image's facts from its source's properties: type, size as shown (turned by its orientation),
// the capture date where its Exif holds one, and its place. True when it names a capture date.
bool readImageProperties(const CGImageSource& source, const Value::Dictionary& properties, PhotoFileFacts& facts) {
  facts.mediaType = PHAssetMediaTypeImage;
  facts.uniformTypeIdentifier = source.type();
  facts.pixelWidth = properties[kCGImagePropertyPixelWidth].integerValue();
  facts.pixelHeight = properties[kCGImagePropertyPixelHeight].integerValue();
  int orientation = static_cast<int>(properties[kCGImagePropertyOrientation].integerValue());
  if (orientation >= 5 && orientation <= 8) std::swap(facts.pixelWidth, facts.pixelHeight);
  const Value& exif = properties[kCGImagePropertyExifDictionary];
  std::optional<Date> taken;
  if (exif.isDictionary()) {
    taken = exifDate(exif[kCGImagePropertyExifDateTimeOriginal], exif[kCGImagePropertyExifOffsetTimeOriginal]);
    if (!taken)
      taken = exifDate(exif[kCGImagePropertyExifDateTimeDigitized], exif[kCGImagePropertyExifOffsetTimeDigitized]);
    if (taken) facts.creationDate = taken;
  }
  facts.location = gpsLocation(properties[kCGImagePropertyGPSDictionary]);
  return taken.has_value();
}

}  // namespace

std::optional<PhotoFileFacts> readFacts(const std::string& path, PHAssetMediaType kind, std::string* whyNot,
                                        std::shared_ptr<CGImageSource>* wholeSource) {
  PhotoFileFacts facts;
  if (!readFileDates(path, facts)) {
    if (whyNot) *whyNot = "unreadable: the file cannot be opened";
    return std::nullopt;
  }
  if (kind == PHAssetMediaTypeUnknown) kind = mediaTypeForPath(path);
  if (kind == PHAssetMediaTypeVideo) {
    std::string problem;
    if (!readMovieFileFacts(path, &facts.duration, &facts.pixelWidth, &facts.pixelHeight, &problem)) {
      // A movie file that is damaged or cut short is named as the movie it is, with what is wrong.
      if (whyNot) {
        std::string head = headOf(path), other = kindOfOtherBytes(head);
        *whyNot = startsAsMovie(head) ? "unreadable: a movie that cannot be read: " + problem
                  : other.empty()     ? "unreadable: no QuickTime or MPEG-4 movie"
                                      : "unreadable: " + other;
      }
      return std::nullopt;
    }
    facts.mediaType = PHAssetMediaTypeVideo;
    facts.uniformTypeIdentifier = videoTypeIdentifierForPath(path);
    readMovieDateAndPlace(path, facts);
    return facts;
  }
  if (kind != PHAssetMediaTypeImage) {
    if (whyNot) *whyNot = "not a photo or movie";
    return std::nullopt;
  }
  // Images are recognised by their bytes, whatever the file is called; of a JPEG only the segments
  // before its image data are read, and of those not its XMP and IPTC (no fact comes from them)
  // unless the caller keeps all the properties. A file whose whole properties cannot be read is
  // read for its facts alone, as it would be without the caller's wish: it joins the library alike.
  // The facts are read from the source's own properties, not from a copy of them.
  std::shared_ptr<CGImageSource> source;
  if (wholeSource) {
    source = CGImageSource::createWithPath(path);
    if (source && source->count() > 0) *wholeSource = source;
  }
  if (!source || source->count() == 0) source = CGImageSource::createWithPath(path, true);
  if (!source || source->count() == 0) {
    if (whyNot) *whyNot = whyNoImage(path, source.get());
    return std::nullopt;
  }
  readImageProperties(*source, source->properties(), facts);
  return facts;
}

std::optional<PhotoFileFacts> readImageFacts(const Data& bytes, const std::string& path) {
  auto source = CGImageSource::createWithFileBytes(path, bytes, true);
  if (!source || source->count() == 0) return std::nullopt;
  PhotoFileFacts facts;
  if (!readImageProperties(*source, source->properties(), facts) && !readFileDates(path, facts)) return std::nullopt;
  return facts;
}

PhotoAssetRecord recordFromFacts(const PhotoFileFacts& facts) {
  PhotoAssetRecord r;
  r.mediaType = facts.mediaType;
  r.creationDate = facts.creationDate;
  r.location = facts.location;
  r.pixelWidth = facts.pixelWidth;
  r.pixelHeight = facts.pixelHeight;
  r.duration = facts.duration;
  r.uniformTypeIdentifier = facts.uniformTypeIdentifier;
  return r;
}

}  // namespace PhotoFiles
