// "Remove GPS" takes the place out of every place a file holds one, not only the first Exif block
// and the exif: properties of the XMP: a drone's own XMP namespace, the extended XMP, the Photoshop
// resources' Exif and XMP, a further picture's Exif, a PNG's raw profile, a TIFF's second page; a
// place it cannot take out keeps the photo from being saved, and the reason names where it is. A
// photo whose XMP the toolkit refuses is saved by every action with that packet as it was. Judged
// by exiftool, embedded pictures and every duplicate read.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "SaveJobTestSupport.h"
#include "app/metadata/save/MetadataSnapshot.h"

namespace place_everywhere {

std::string packet(const std::string& namespaces, const std::string& properties, const std::string& attributes = "") {
  return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' " +
         namespaces + " " + attributes + ">" + properties +
         "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

const char kDc[] = "xmlns:dc='http://purl.org/dc/elements/1.1/'";
const char kExifNs[] = "xmlns:exif='http://ns.adobe.com/exif/1.0/'";
const char kKept[] = "<dc:format>image/kept</dc:format>";

// A drone's packet: its place in its own namespace, as attributes.
std::string dronePacket() {
  return packet(std::string(kDc) + " xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/'", kKept,
                "drone-dji:GpsLatitude='-20.44' drone-dji:GpsLongitude='57.32' drone-dji:AbsoluteAltitude='+12.50' "
                "drone-dji:FlightYawDegree='+10.2'");
}

std::string exifPlacePacket() {
  return packet(std::string(kDc) + " " + kExifNs, std::string(kKept) +
                                                      "<exif:GPSLatitude>20,26.4S</exif:GPSLatitude>"
                                                      "<exif:GPSLongitude>57,19.2E</exif:GPSLongitude>");
}

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// A JPEG segment: marker, length, the header with its terminating zero, the payload.
Data segment(uint8_t marker, const std::string& header, const Data& payload) {
  Data body(header.begin(), header.end());
  body.push_back(0);
  body.insert(body.end(), payload.begin(), payload.end());
  Data out{0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Data withHeader(Data header, const Data& payload) {
  header.insert(header.end(), payload.begin(), payload.end());
  return header;
}

Data withSegments(Data jpeg, const std::vector<Data>& segments) {
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) jpeg.insert(jpeg.begin() + 2, it->begin(), it->end());
  return jpeg;
}

Data plainJpeg() {
  return encodeImage(24, 16, "public.jpeg",
                     {{kCGImagePropertyTIFFDictionary, Value::dictionary({{kCGImagePropertyTIFFMake, "Kept"}})}});
}

// The camera photo's Exif block (its TIFF structure), which holds a place.
Data placeExif() {
  const Data camera = cameraJpeg();
  for (size_t at = 2; at + 4 < camera.size();) {
    const size_t length = size_t(camera[at + 2]) << 8 | camera[at + 3];
    if (camera[at + 1] == 0xE1 && camera[at + 4] == 'E')
      return Data(camera.begin() + long(at + 10), camera.begin() + long(at + 2 + length));
    at += 2 + length;
  }
  return {};
}

// Photoshop resources: "8BIM", the number, an empty name, the size and the data, padded to even.
Data resource(uint16_t id, const Data& data) {
  Data out{'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), 0, 0};
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(data.size() >> shift));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
  return out;
}

Data extendedXmpJpeg() {
  const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  const std::string main = packet(std::string(kDc) + " xmlns:xmpNote='http://ns.adobe.com/xmp/note/'",
                                  std::string(kKept) + "<xmpNote:HasExtendedXMP>" + guid + "</xmpNote:HasExtendedXMP>");
  const std::string extension = exifPlacePacket();
  Data chunk = bytesOf(guid);
  for (uint32_t v : {uint32_t(extension.size()), 0u})
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(uint8_t(v >> shift));
  chunk.insert(chunk.end(), extension.begin(), extension.end());
  // Beside an Exif place, which the rewrite of the first Exif block takes out.
  return withSegments(cameraJpeg(), {segment(0xE1, "http://ns.adobe.com/xap/1.0/", bytesOf(main)),
                                     segment(0xE1, "http://ns.adobe.com/xmp/extension/", chunk)});
}

Data resourcesJpeg(const std::string& xmp) {
  Data irb = resource(0x0422, placeExif());
  const Data packetResource = resource(0x0424, bytesOf(xmp));
  irb.insert(irb.end(), packetResource.begin(), packetResource.end());
  return withSegments(plainJpeg(), {segment(0xE1, "http://ns.adobe.com/xap/1.0/", bytesOf(packet(kDc, kKept))),
                                    segment(0xED, "Photoshop 3.0", irb)});
}

// Photoshop resources whose Exif resource gives a size past the block's end: no reader can tell
// where it ends, and its bytes hold a place.
Data damagedResourcesJpeg() {
  Data irb = resource(0x0422, placeExif());
  const uint32_t claimed = uint32_t(irb.size() + 100);
  for (int i = 0; i < 4; ++i) irb[8 + size_t(i)] = uint8_t(claimed >> (24 - 8 * i));
  return withSegments(plainJpeg(), {segment(0xED, "Photoshop 3.0", irb)});
}

// A PNG chunk: length, type, data, CRC.
Data pngChunk(const std::string& type, const Data& data) {
  Data body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
  Data out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(data.size() >> shift));
  out.insert(out.end(), body.begin(), body.end());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(crc >> shift));
  return out;
}

// A PNG whose Exif is a raw profile in a text chunk, as image converters write it.
Data rawProfilePng() {
  Data exif = bytesOf(std::string("Exif\0\0", 6));
  const Data block = placeExif();
  exif.insert(exif.end(), block.begin(), block.end());
  std::ostringstream text;
  text << "\nexif\n" << std::string(8 - std::to_string(exif.size()).size(), ' ') << exif.size() << "\n";
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < exif.size(); ++i) {
    text << kDigits[exif[i] >> 4] << kDigits[exif[i] & 15];
    if (i % 36 == 35) text << "\n";
  }
  text << "\n";
  Data data = bytesOf(std::string("Raw profile type exif") + '\0' + text.str());
  const Data chunk = pngChunk("tEXt", data);
  Data png = encodeImage(12, 10, "public.png", {});
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and the header chunk
  return png;
}

// The TIFF with further pages of one grey pixel after the first, the last of which points to a GPS
// directory; the first page's properties as given.
Data pagedTiff(size_t furtherPages, const Value::Dictionary& firstPage = {}) {
  Data tiff = encodeImage(16, 12, "public.tiff", firstPage);
  if (tiff.size() < 8 || tiff[0] != 'I') return {};
  auto get16 = [&tiff](size_t at) { return uint32_t(tiff[at] | tiff[at + 1] << 8); };
  auto get32 = [&get16](size_t at) { return get16(at) | get16(at + 2) << 16; };
  size_t last = get32(4);
  while (get32(last + 2 + 12 * get16(last)) != 0) last = get32(last + 2 + 12 * get16(last));
  auto entry = [&tiff](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    putLe(tiff, tag, 2), putLe(tiff, type, 2), putLe(tiff, count, 4), putLe(tiff, value, 4);
  };
  for (size_t k = 1; k <= furtherPages; ++k) {
    if (tiff.size() % 2) tiff.push_back(0);
    const bool placed = k == furtherPages;
    const uint32_t entries = placed ? 9 : 8, page = uint32_t(tiff.size());
    const uint32_t gps = page + 2 + entries * 12 + 4, values = gps + 2 + 4 * 12 + 4;
    const uint32_t pixel = placed ? values + 48 : gps;
    const size_t nextField = last + 2 + 12 * get16(last);
    for (int i = 0; i < 4; ++i) tiff[nextField + i] = uint8_t(page >> (8 * i));
    putLe(tiff, entries, 2);
    entry(256, 3, 1, 1), entry(257, 3, 1, 1), entry(258, 3, 1, 8), entry(259, 3, 1, 1), entry(262, 3, 1, 1);
    entry(273, 4, 1, pixel), entry(278, 3, 1, 1), entry(279, 4, 1, 1);
    if (placed) entry(0x8825, 4, 1, gps);
    putLe(tiff, 0, 4);
    if (placed) {
      putLe(tiff, 4, 2);
      entry(1, 2, 2, 'S'), entry(2, 5, 3, values), entry(3, 2, 2, 'E'), entry(4, 5, 3, values + 24);
      putLe(tiff, 0, 4);
      for (uint32_t v : {20u, 1u, 26u, 1u, 24u, 1u, 57u, 1u, 19u, 1u, 12u, 1u}) putLe(tiff, v, 4);
    }
    tiff.push_back(128);
    last = page;
  }
  return tiff;
}

Data twoPageTiff(const Value::Dictionary& firstPage = {}) { return pagedTiff(1, firstPage); }

// An Exif block (a TIFF structure) whose first directory's GPS pointer moves, as some writers place
// it: stored as a short rather than a long, or held by the thumbnail's directory instead.
enum class GpsPointer { asShort, underThumbnail };
Data movedGpsPointer(Data tiff, GpsPointer how) {
  const bool big = tiff.size() > 8 && tiff[0] == 'M';
  auto get = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(tiff[at + size_t(big ? bytes - 1 - i : i)]) << (8 * i);
    return v;
  };
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) tiff[at + size_t(big ? bytes - 1 - i : i)] = uint8_t(v >> (8 * i));
  };
  const size_t ifd0 = get(4, 4), count = get(ifd0, 2), next = ifd0 + 2 + 12 * count;
  size_t entry = 0;
  for (size_t i = 0; i < count; ++i)
    if (get(ifd0 + 2 + 12 * i, 2) == 0x8825) entry = ifd0 + 2 + 12 * i;
  if (entry == 0 || get(next, 4) != 0) return {};
  const uint32_t gps = get(entry + 8, 4);
  if (how == GpsPointer::asShort) {
    put(entry + 2, 3, 2);
    put(entry + 8, gps, 2);
    put(entry + 10, 0, 2);
    return tiff;
  }
  // The entry leaves the first directory, whose next-directory field moves up with the entries.
  std::memmove(&tiff[entry], &tiff[entry + 12], next + 4 - entry - 12);
  std::fill(tiff.begin() + long(next - 8), tiff.begin() + long(next + 4), 0);
  put(ifd0, uint32_t(count - 1), 2);
  if (tiff.size() % 2) tiff.push_back(0);
  put(next - 12, uint32_t(tiff.size()), 4);
  tiff.resize(tiff.size() + 18);
  put(tiff.size() - 18, 1, 2);
  put(tiff.size() - 16, 0x8825, 2), put(tiff.size() - 14, 4, 2), put(tiff.size() - 12, 1, 4);
  put(tiff.size() - 8, gps, 4);
  return tiff;
}

// The JPEG with its Exif block in place of the one it had.
Data withExif(const Data& jpeg, const Data& tiff) {
  for (size_t at = 2; at + 4 < jpeg.size();) {
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xE1 && jpeg[at + 4] == 'E') {
      Data out(jpeg.begin(), jpeg.begin() + long(at));
      const Data exif = segment(0xE1, std::string("Exif\0", 5), tiff);
      out.insert(out.end(), exif.begin(), exif.end());
      out.insert(out.end(), jpeg.begin() + long(at + 2 + length), jpeg.end());
      return out;
    }
    at += 2 + length;
  }
  return {};
}

// Every tag exiftool reads (every duplicate, embedded pictures too) whose name says it holds a place.
std::vector<std::string> placeTags(const std::string& path) {
  std::vector<std::string> found;
  std::istringstream lines(exiftoolOutput("-a -ee -G1 -n -s '" + path + "'"));
  for (std::string line; std::getline(lines, line);) {
    std::string lower = line.substr(0, line.find(':'));
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("gps") != std::string::npos || lower.find("latitude") != std::string::npos ||
        lower.find("longitude") != std::string::npos)
      found.push_back(line);
  }
  return found;
}

class PlaceEverywhereTest : public SaveJobTest {
 protected:
  void SetUp() override {
    SaveJobTest::SetUp();
    if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is missing";
  }
};

TEST_F(PlaceEverywhereTest, RemovingGpsTakesThePlaceOutOfEveryPlaceThatHoldsIt) {
  struct Case {
    const char* name;
    Data file;
    const char* kept;  // a tag of the source that the save keeps
  };
  std::vector<Case> cases = {
      {"drone.jpg", withSegments(plainJpeg(), {segment(0xE1, "http://ns.adobe.com/xap/1.0/", bytesOf(dronePacket()))}),
       "XMP-dc:Format"},
      {"drone.tif", encodeImage(16, 12, "public.tiff", {}), "XMP-dc:Format"},
      {"extended.jpg", extendedXmpJpeg(), "XMP-dc:Format"},
      {"resources.jpg", resourcesJpeg(exifPlacePacket()), "XMP-dc:Format"},
      {"pictures.jpg", multiPictureJpeg(plainJpeg(), cameraJpeg()), "MPImage2:PreviewImage"},
      {"profile.png", rawProfilePng(), "PNG:ImageWidth"},
      {"pages.tif", twoPageTiff(), "IFD0:ImageWidth"},
      // Headers readers take for Exif and XMP, though not the standard ones.
      {"exif header.jpg", withSegments(plainJpeg(), {segment(0xE1, "Exif", withHeader({0xFF}, placeExif()))}),
       "IFD0:Make"},
      {"xmp header.jpg", withSegments(plainJpeg(), {segment(0xE1, "XMP", bytesOf(exifPlacePacket()))}),
       "XMP-dc:Format"},
      {"short pointer.jpg", withExif(cameraJpeg(), movedGpsPointer(placeExif(), GpsPointer::asShort)), "IFD0:Make"},
      {"thumbnail place.jpg", withExif(cameraJpeg(), movedGpsPointer(placeExif(), GpsPointer::underThumbnail)),
       "IFD0:Make"},
  };
  for (const Case& c : cases) addFile(c.name, c.file);
  const std::string dronePath = PathUtil::appendingPathComponent(folder, "drone.tif");
  const std::string xmpPath = PathUtil::appendingPathComponent(sandbox.path(), "drone.xmp");
  writeFile(xmpPath, bytesOf(dronePacket()));
  ASSERT_EQ(exiftoolRun("-q -q -overwrite_original '-xmp<=" + xmpPath + "' '" + dronePath + "'").status, 0);
  open();
  for (const Case& c : cases) {
    for (bool copy : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (copy ? " copy" : " in place"));
      auto a = asset(c.name);
      ASSERT_NE(a, nullptr);
      ASSERT_FALSE(placeTags(currentFile(a)).empty());
      auto p = params({a}, copy);
      p->setSaveType(1);
      std::string skipped;
      const std::string written = runOn(p, a, nullptr, &skipped);
      ASSERT_EQ(skipped, "");
      ASSERT_FALSE(written.empty());
      EXPECT_EQ(placeTags(written), std::vector<std::string>{});
      // In place a JPEG is written, which keeps the first picture's metadata of any container.
      if (copy || std::string(c.name).ends_with(".jpg")) { EXPECT_TRUE(exiftool(written).contains(c.kept)) << c.kept; }
    }
  }
}

// A picture after the first one's end is read by readers that look there whether an index gives it
// or not, and is carried with the first: one that no index gives (there is none, or the index points
// past the file's end and is dropped as one that cannot be followed) loses its place too, or the photo
// is not saved and the reason says where. Judged by exiftool on the bytes of that picture.
TEST_F(PlaceEverywhereTest, APictureAfterTheFirstThatNoIndexGivesIsOneOfThePlaces) {
  const Data camera = cameraJpeg();
  Data appended = plainJpeg();
  appended.insert(appended.end(), camera.begin(), camera.end());
  Data lostIndex = multiPictureJpeg(plainJpeg(), camera);
  // The second entry's offset (after SOI, the segment's marker and length, "MPF\0", the directory and
  // the first entry) points past the end.
  const size_t offsetAt = 2 + 4 + 4 + (8 + 2 + 3 * 12 + 4) + 16 + 8;
  for (int i = 0; i < 4; ++i) lostIndex[offsetAt + size_t(i)] = uint8_t(0x00100000u >> (8 * i));
  addFile("appended.jpg", appended);
  addFile("lost index.jpg", lostIndex);
  open();
  const std::string picture = PathUtil::appendingPathComponent(sandbox.path(), "picture.jpg");
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "in place");
    auto a = asset("appended.jpg");
    ASSERT_NE(a, nullptr);
    auto p = params({a}, copy);
    p->setSaveType(1);
    std::string skipped;
    const std::string written = runOn(p, a, nullptr, &skipped);
    ASSERT_EQ(skipped, "");
    const Data bytes = FileManager::readData(written).value_or(Data());
    ASSERT_GT(bytes.size(), camera.size());
    writeFile(picture, Data(bytes.end() - static_cast<std::ptrdiff_t>(camera.size()), bytes.end()));
    EXPECT_EQ(placeTags(picture), std::vector<std::string>{});
    EXPECT_EQ(exiftool(picture)["IFD0:Make"].stringValue(), "Maker");

    auto lost = asset("lost index.jpg");
    ASSERT_NE(lost, nullptr);
    const std::string path = currentFile(lost);
    p = params({lost}, copy);
    p->setSaveType(1);
    runOn(p, lost, nullptr, &skipped);
    EXPECT_EQ(skipped, "the edit does not hold: the place is still in picture 2's Exif block");
    EXPECT_EQ(currentFile(refetch(lost)), path);
  }
}

// A form edit that takes the place out of the first page's GPS data and keeps its altitude takes it
// out of the second page too, and the first page keeps the altitude.
TEST_F(PlaceEverywhereTest, AnEditThatRemovesThePlaceKeepsWhatItDoesNotRemove) {
  const Value::Dictionary placed{
      {kCGImagePropertyGPSDictionary, Value::dictionary({{kCGImagePropertyGPSLatitude, 48.85},
                                                         {kCGImagePropertyGPSLatitudeRef, "N"},
                                                         {kCGImagePropertyGPSLongitude, 2.35},
                                                         {kCGImagePropertyGPSLongitudeRef, "E"},
                                                         {kCGImagePropertyGPSAltitude, 35.5}})}};
  addFile("pages.tif", twoPageTiff(placed));
  open();
  auto a = asset("pages.tif");
  ASSERT_NE(a, nullptr);
  auto p = params({a}, true);
  p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(
      Value::Dictionary{{"gps_latitude_selected", true}, {"gps_longitude_selected", true}}));
  std::string skipped;
  const std::string written = runOn(p, a, nullptr, &skipped);
  ASSERT_EQ(skipped, "");
  // The hemispheres the edit did not name stay beside the altitude; no coordinate stays.
  std::vector<std::string> left;
  for (const std::string& line : placeTags(written))
    if ((line.find("Latitude") != std::string::npos || line.find("Longitude") != std::string::npos ||
         line.find("Position") != std::string::npos) &&
        line.find("Ref ") == std::string::npos)
      left.push_back(line);
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(exiftool(written)["GPS:GPSAltitude"].doubleValue(), 35.5);
}

// Places that cannot be taken out, or read: the photo is not saved and the reason says where. The
// Photoshop resources' XMP repeats a property of the place with another value, which the XMP toolkit
// refuses; the Photoshop resources' Exif runs past their end; a TIFF has more pages than are looked at, the last of
// which holds a place (an edit in place writes a JPEG of the first page, which holds none); a
// multi-picture index gives a picture twice. A date edit saves each of them.
TEST_F(PlaceEverywhereTest, APlaceThatCannotBeTakenOutKeepsThePhotoAsItWasAndIsNamed) {
  const std::string unreadable =
      packet(kExifNs, "<exif:GPSLatitude>20,26.4S</exif:GPSLatitude><exif:GPSLatitude>21,0.0S</exif:GPSLatitude>");
  struct Case {
    const char* name;
    Data file;
    std::string reason;
    bool inPlaceToo;
  };
  const Case cases[] = {
      {"unreadable.jpg", resourcesJpeg(unreadable),
       "the edit does not hold: the place may remain in the Photoshop resources' XMP, which cannot be read", true},
      {"damaged.jpg", damagedResourcesJpeg(),
       "the edit does not hold: the place may remain in the Photoshop resources, which cannot be read", true},
      // An index that gives the second picture twice, which no writer makes.
      {"twice.jpg", multiPictureJpeg(plainJpeg(), cameraJpeg(), 2),
       "the edit does not hold: the place may remain in the pictures after the first, which cannot be read", true},
      {"pages.tif", pagedTiff(64),
       "the edit does not hold: the place may remain in the pages of the TIFF after page 64, which cannot be read",
       false},
  };
  for (const Case& c : cases) addFile(c.name, c.file);
  open();
  for (const Case& c : cases) {
    auto a = asset(c.name);
    ASSERT_NE(a, nullptr);
    const std::string path = currentFile(a);
    for (bool copy : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (copy ? " copy" : " in place"));
      auto p = params({a}, copy);
      p->setSaveType(1);
      std::string skipped;
      runOn(p, a, nullptr, &skipped);
      if (!copy && !c.inPlaceToo) {
        EXPECT_EQ(skipped, "");
        continue;
      }
      EXPECT_EQ(skipped, c.reason);
      EXPECT_EQ(currentFile(refetch(a)), path);
      EXPECT_TRUE(appAlbumAssets().empty());
    }
  }
  for (const Case& c : cases) {
    auto p = params({asset(c.name)}, true);
    p->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
    std::string skipped;
    EXPECT_NE(runOn(p, asset(c.name), nullptr, &skipped), "") << c.name;
    EXPECT_EQ(skipped, "") << c.name;
  }
}

// A packet the XMP toolkit refuses (a property repeated with two values) and that names no place:
// every action saves the photo, and every action but clearing all keeps the packet byte for byte.
TEST_F(PlaceEverywhereTest, APacketTheToolkitRefusesIsNoReasonToRefuseThePhoto) {
  const std::string refused = packet(kDc, "<dc:format>image/jpeg</dc:format><dc:format>image/other</dc:format>");
  const Data xmpSegment = segment(0xE1, "http://ns.adobe.com/xap/1.0/", bytesOf(refused));
  addFile("refused.jpg", withSegments(cameraJpeg(), {xmpSegment}));
  open();
  auto a = asset("refused.jpg");
  for (SaveAction action : {SaveAction::schema, SaveAction::setDateNow, SaveAction::removeGps, SaveAction::clearAll}) {
    for (bool copy : {true, false}) {
      SCOPED_TRACE(std::to_string(int(action)) + (copy ? " copy" : " in place"));
      auto p = params({a}, copy);
      if (action == SaveAction::schema)
        p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(
            Value::Dictionary{{"tiff_artist", "New Artist"}, {"tiff_artist_selected", true}}));
      if (action == SaveAction::setDateNow) p->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
      if (action == SaveAction::removeGps) p->setSaveType(1);
      std::string skipped;
      const std::string written = runOn(p, a, nullptr, &skipped);
      ASSERT_EQ(skipped, "");
      std::ifstream in(written, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const bool kept = bytes.find(std::string(xmpSegment.begin(), xmpSegment.end())) != std::string::npos;
      EXPECT_EQ(kept, action != SaveAction::clearAll);
      if (action == SaveAction::removeGps) { EXPECT_EQ(placeTags(written), std::vector<std::string>{}); }
    }
  }
}

}  // namespace place_everywhere
