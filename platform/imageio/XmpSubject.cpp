// The subject of an XMP packet (its rdf:about) kept through the XMP toolkit's reading and writing.
#include <cctype>
#include <string>

#include "platform/imageio/MetadataTables.h"

namespace ImageMetadata::detail {
namespace {

// The subject a packet names in its rdf:about ("uuid:..." in older packets, which write it without
// the prefix), "" when none.
std::string rdfAbout(const std::string& packet) {
  const std::string attribute = "about=";
  for (size_t at = packet.find(attribute); at != std::string::npos; at = packet.find(attribute, at + 1)) {
    const bool named = at >= 4 && packet.compare(at - 4, 4, "rdf:") == 0;
    if (at == 0 || !(named || std::isspace(static_cast<unsigned char>(packet[at - 1])))) continue;
    if (at + attribute.size() >= packet.size()) return "";
    const char quote = packet[at + attribute.size()];
    if (quote != '"' && quote != '\'') return "";
    size_t start = at + attribute.size() + 1, end = packet.find(quote, start);
    return end == std::string::npos ? "" : packet.substr(start, end - start);
  }
  return "";
}

}  // namespace

void keepAbout(const std::string& source, Exiv2::XmpData& xmp) {
  const std::string about = rdfAbout(source);
  if (about.empty() || source.find("InstanceID") != std::string::npos) return;
  auto id = xmp.findKey(Exiv2::XmpKey("Xmp.xmpMM.InstanceID"));
  if (id != xmp.end() && id->toString() == about) xmp.erase(id);
}

void restoreAbout(const std::string& source, std::string& packet) {
  const std::string about = rdfAbout(source);
  if (about.empty() || about.find_first_of("\"<>&") != std::string::npos) return;
  const std::string empty = "rdf:about=\"\"";
  for (size_t at = packet.find(empty); at != std::string::npos; at = packet.find(empty, at + empty.size()))
    packet.replace(at, empty.size(), "rdf:about=\"" + about + "\"");
}

}  // namespace ImageMetadata::detail
