// The place taken out of an XMP packet, the edit an image's rewrite and a movie's save share: every
// exif:GPS... property goes, everything else stays, and a packet that cannot be read is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/imageio/ImageMetadata.h"

namespace {

std::string packet(const std::string& body) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
         "xmlns:xmp='http://ns.adobe.com/xap/1.0/' " +
         body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// The packet as UTF-16 (big-endian, after a byte-order mark), in which no name is spelled in ASCII.
std::string utf16(const std::string& text) {
  std::string out = "\xFE\xFF";
  for (char16_t unit : Text::toUTF16(text)) {
    out += static_cast<char>(unit >> 8);
    out += static_cast<char>(unit & 0xFF);
  }
  return out;
}

}  // namespace

TEST(XmpPlace, ThePlacesPropertiesGoAndEveryOtherStays) {
  const std::string place =
      packet("exif:GPSLatitude='32,5.4N' exif:GPSLongitude='34,51.6E' exif:ExposureTime='1/50' xmp:Rating='3'>"
             "<exif:GPSAltitude>10/1</exif:GPSAltitude>");
  const std::string none = packet("exif:ExposureTime='1/50' xmp:Rating='3'>");
  struct Case {
    const char* name;
    std::string packet;
    bool ok;       // the packet could be read and written
    bool removed;  // it held the place
  };
  const Case cases[] = {
      {"place among other properties", place, true, true},
      {"place in UTF-16", utf16(place), true, true},
      {"place, then NULs that end the packet", place + std::string(4, '\0'), true, true},
      {"no place", none, true, false},
      {"no place, named nowhere (not read at all)", "not XMP at all", true, false},
      {"empty", "", true, false},
      {"place, cut short", place.substr(0, place.size() - 40), false, false},
      {"place, not XML", "GPSLatitude=32,5.4N", false, false},
      {"place, an element left open", packet("exif:GPSLatitude='32,5.4N'><exif:Make>"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, error;
    bool removed = true;
    EXPECT_EQ(ImageMetadata::removePlaceFromXmp(c.packet, out, &removed, &error), c.ok) << error;
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(error.empty(), c.ok) << error;
    if (!c.removed) {
      EXPECT_EQ(out, c.packet);  // kept byte for byte
      continue;
    }
    EXPECT_EQ(out.find("GPS"), std::string::npos) << out;
    EXPECT_NE(out.find("ExposureTime"), std::string::npos) << out;
    EXPECT_NE(out.find("Rating"), std::string::npos) << out;
    // What is left holds no place and is kept as it is from now on.
    std::string again;
    EXPECT_TRUE(ImageMetadata::removePlaceFromXmp(out, again, &removed, &error)) << error;
    EXPECT_FALSE(removed);
    EXPECT_EQ(again, out);
  }
}

// A place is any property whose name says GPS, latitude, longitude or altitude, in any namespace
// and inside a structure, whose other fields stay (an ISO speed's latitude is no place); a packet that repeats a
// property word for word (as some cameras write their two Exif directories' tags) is read with it once, and one that
// repeats it with another value cannot be read.
TEST(XmpPlace, APlaceIsFoundByItsNameInAnyNamespace) {
  const std::string drone =
      "xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/' drone-dji:GpsLatitude='-20.44' "
      "drone-dji:GpsLongitude='57.32' drone-dji:RelativeAltitude='+12.5' drone-dji:FlightYawDegree='+10.2' "
      "xmp:Rating='3'>";
  const std::string location =
      "xmlns:Iptc4xmpExt='http://iptc.org/std/Iptc4xmpExt/2008-02-29/' xmp:Rating='3'><Iptc4xmpExt:LocationCreated>"
      "<rdf:Bag><rdf:li rdf:parseType='Resource'><Iptc4xmpExt:City>Port Louis</Iptc4xmpExt:City>"
      "<Iptc4xmpExt:GPSLatitude>20,9.6S</Iptc4xmpExt:GPSLatitude></rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>";
  const std::string twice = "xmp:Rating='3'><exif:GPSLatitude>20,26.4S</exif:GPSLatitude><exif:Make>M</exif:Make>"
                            "<exif:Make>M</exif:Make>";
  struct Case {
    const char* name;
    std::string packet;
    bool ok;
    std::vector<std::string> gone, kept;
  };
  const Case cases[] = {
      {"a drone's namespace",
       packet(drone),
       true,
       {"GpsLatitude", "GpsLongitude", "RelativeAltitude"},
       {"FlightYawDegree", "Rating"}},
      {"a field of a location structure", packet(location), true, {"GPSLatitude"}, {"Port Louis", "Rating"}},
      {"a property repeated word for word", packet(twice), true, {"GPSLatitude"}, {"exif:Make", "Rating"}},
      // The latitude of an ISO speed is the film's or sensor's exposure latitude, not a place.
      {"an exposure latitude beside the place",
       packet("xmlns:exifEX='http://cipa.jp/exif/1.0/' exifEX:ISOSpeedLatitudeyyy='100' "
              "exifEX:ISOSpeedLatitudezzz='200'><exif:GPSLatitude>20,26.4S</exif:GPSLatitude>"),
       true,
       {"GPSLatitude"},
       {"ISOSpeedLatitudeyyy", "ISOSpeedLatitudezzz"}},
      {"a property repeated with another value",
       packet("><exif:GPSLatitude>20,26.4S</exif:GPSLatitude><exif:Make>M</exif:Make><exif:Make>N</exif:Make>"),
       false,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, error;
    bool removed = false;
    ASSERT_EQ(ImageMetadata::removePlaceFromXmp(c.packet, out, &removed, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_EQ(out, c.packet);
      continue;
    }
    EXPECT_TRUE(removed);
    for (const std::string& name : c.gone) EXPECT_EQ(out.find(name), std::string::npos) << name << "\n" << out;
    for (const std::string& text : c.kept) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
}
