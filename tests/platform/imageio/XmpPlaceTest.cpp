// The place taken out of an XMP packet, the edit an image's rewrite and a movie's save share: every
// exif:GPS... property goes, everything else stays, and a packet that cannot be read is refused.
#include <gtest/gtest.h>

#include <string>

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
