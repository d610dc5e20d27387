// The rewrite of a source's metadata blocks for the properties a save writes: what the properties
// change is found by comparing them with the properties as read from the source, and only those
// values change in the source's own blocks. Exif is edited in place (TiffEdit), so that maker notes,
// the thumbnail and every tag the property tables do not know keep their bytes; IPTC datasets and XMP
// properties of unchanged values are kept as they were, and an XMP property that mirrors a changed
// value follows it. This file puts the pieces together (MetadataRewriteParts.h): the Exif block's
// edit (ExifRewrite.cpp), the IPTC block's (IptcRewrite.cpp), and the XMP packet, whose mirrors of
// the edited values (XmpMirrors.cpp) are written here.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/MetadataRewriteParts.h"

namespace ImageMetadata {
namespace rewriting {

// A property's value, nullptr when absent or null.
const Value* lookup(const Value::Dictionary* properties, const char* dictionary, const char* key) {
  return TagLookup(properties)(dictionary, key);
}

// The orientation that is written: the top-level one wins, the {TIFF} one is the fallback.
const Value* orientationOf(const Value::Dictionary* properties) {
  if (!properties) return nullptr;
  const Value* top = properties->find(kCGImagePropertyOrientation);
  if (top && !top->isNull()) return top;
  return lookup(properties, kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFOrientation);
}

// Equal values: numbers by what they are worth (a whole real and its integer are one value, as a
// schema hands on 60.0 as 60), arrays item by item, everything else as it stands.
bool sameValue(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber() && !a.isBool() && !b.isBool()) return a.doubleValue() == b.doubleValue();
  if (a.isArray() && b.isArray()) {
    const Value::Array &x = a.asArray(), &y = b.asArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!sameValue(x[i], y[i])) return false;
    return true;
  }
  return a == b;
}

bool same(const Value* a, const Value* b) { return (!a && !b) || (a && b && sameValue(*a, *b)); }

std::string exivName(const char* exivKey) {
  std::string key = exivKey;
  return key.substr(key.rfind('.') + 1);
}

std::string exivGroup(const char* exivKey) {
  std::string key = exivKey;
  size_t first = key.find('.');
  return key.substr(first + 1, key.rfind('.') - first - 1);
}

const detail::ExifTag* exifTag(const char* exivKey) {
  for (size_t i = 0; i < detail::kExifTagCount; ++i)
    if (std::strcmp(detail::kExifTags[i].exivKey, exivKey) == 0) return &detail::kExifTags[i];
  return nullptr;
}

namespace {

// The packet with a property that a description repeats word for word written once. Some cameras
// write the tags of their first and second Exif directories under the same names, which the XMP
// toolkit refuses whole ("Duplicate property"). nullopt when nothing repeats, or a repeated property
// holds another value the first one does not (taking one would lose the other).
std::optional<std::string> withoutRepeatedProperties(const std::string& packet) {
  // The end of the tag that starts at '<' at, past quoted attribute values; npos when it has none.
  auto tagEnd = [&packet](size_t at) {
    for (char quote = 0; ++at < packet.size();) {
      const char c = packet[at];
      if (quote) quote = c == quote ? 0 : quote;
      else if (c == '"' || c == '\'') quote = c;
      else if (c == '>') return at;
    }
    return std::string::npos;
  };
  std::vector<std::pair<size_t, size_t>> repeats;
  for (size_t from = 0; (from = packet.find("<rdf:Description", from)) != std::string::npos;) {
    size_t at = tagEnd(from);
    if (at == std::string::npos) return std::nullopt;
    from = at;
    if (packet[at - 1] == '/') continue;
    std::map<std::string, std::string> seen;  // each property's name, and its element as written
    size_t depth = 0, start = 0;
    std::string name;
    while ((at = packet.find('<', at + 1)) != std::string::npos) {
      for (const auto& [open, close] : {std::pair{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}})
        if (packet.compare(at, std::strlen(open), open) == 0) at = packet.find(close, at);
      if (at == std::string::npos) return std::nullopt;
      if (packet[at] != '<' || packet[at + 1] == '!' || packet[at + 1] == '?') continue;
      const bool closing = packet[at + 1] == '/';
      if (closing && depth == 0) break;  // the description's own end
      const size_t end = tagEnd(at);
      if (end == std::string::npos) return std::nullopt;
      if (!closing && depth == 0) {
        start = at;
        name = packet.substr(at + 1, packet.find_first_of(" \t\r\n/>", at + 1) - at - 1);
      }
      const bool element = closing ? --depth == 0 : packet[end - 1] == '/' ? depth == 0 : (++depth, false);
      at = end;
      if (!element) continue;
      const std::string written = packet.substr(start, end + 1 - start);
      auto [it, added] = seen.emplace(name, written);
      if (added) continue;
      if (written != it->second) return std::nullopt;
      // The repeat goes with the white space before it.
      size_t spaceFrom = start;
      while (spaceFrom > 0 && std::isspace(static_cast<unsigned char>(packet[spaceFrom - 1]))) --spaceFrom;
      repeats.emplace_back(spaceFrom, end + 1);
    }
    if (at == std::string::npos) return std::nullopt;
    from = at;
  }
  if (repeats.empty()) return std::nullopt;
  std::string once;
  size_t kept = 0;
  for (const auto& [from, to] : repeats) {
    once.append(packet, kept, from - kept);
    kept = to;
  }
  once.append(packet, kept, std::string::npos);
  return once;
}

// The toolkit reads a text in alternative languages that its writer gave no language (dc:title or
// dc:rights as an alternative without xml:lang, or as a plain list) as the language "x-repair", and
// would write it so: readers then find a "Title-x-repair" and no title. Such a text is the default
// one, as its writer meant it.
void defaultLanguageForRepaired(Exiv2::XmpData& xmp) {
  for (auto& datum : xmp) {
    if (datum.typeId() != Exiv2::langAlt) continue;
    auto value = datum.getValue();
    auto* texts = dynamic_cast<Exiv2::LangAltValue*>(value.get());
    if (!texts) continue;
    auto repaired = texts->value_.find("x-repair");
    if (repaired == texts->value_.end() || texts->value_.count("x-default")) continue;
    const std::string text = repaired->second;
    texts->value_.erase(repaired);
    texts->value_["x-default"] = text;
    datum.setValue(texts);
  }
}

// The packet read by the XMP toolkit; one that repeats a property word for word is read with it
// once (withoutRepeatedProperties). False when it cannot be read.
bool decodeXmp(Exiv2::XmpData& xmp, const std::string& packet) {
  bool read = Exiv2::XmpParser::decode(xmp, packet) == 0;
  if (!read) {
    std::optional<std::string> once = withoutRepeatedProperties(packet);
    xmp.clear();
    read = once && Exiv2::XmpParser::decode(xmp, *once) == 0;
  }
  if (read) defaultLanguageForRepaired(xmp);
  return read;
}

// Whether a {GPS} dictionary names a place: a latitude or a longitude.
bool holdsPlace(const Value::Dictionary* gps) {
  if (!gps) return false;
  auto named = [gps](const char* key) {
    const Value* value = gps->find(key);
    return value && !value->isNull();
  };
  return named(kCGImagePropertyGPSLatitude) || named(kCGImagePropertyGPSLongitude);
}

bool rewriteMetadata(const RewriteRequest& request, Rewrite& out, std::string* error) {
  const std::vector<ExifChange> exif = exifChanges(request);
  if (!rewriteExif(request, exif, out, error)) return false;
  out.blocks.colorProfile = request.source.colorProfile;
  if (request.clearAll) {
    out.xmpChanged = out.iptcChanged = out.placeRemoved = true;
    return true;
  }

  // IPTC blocks exist in JPEG (and TIFF) only; elsewhere the values live in the XMP.
  const bool blocksOut = request.output == Container::jpeg || request.output == Container::tiff;
  const std::vector<IptcChange> iptc = iptcChanges(request);
  if (!rewriteIptc(request, iptc, out, error)) return false;

  const Value::Dictionary* gpsBefore =
      request.baseline ? detail::subDictionary(*request.baseline, kCGImagePropertyGPSDictionary) : nullptr;
  const Value::Dictionary* gpsAfter = detail::subDictionary(*request.properties, kCGImagePropertyGPSDictionary);
  const bool placeRemoved = request.removePlace ||
                            (gpsBefore && !gpsBefore->empty() && (!gpsAfter || gpsAfter->empty())) ||
                            (holdsPlace(gpsBefore) && !holdsPlace(gpsAfter));
  out.placeRemoved = placeRemoved;
  // The artwork description and the rating live in XMP alone.
  const Value* artworkBefore =
      lookup(request.baseline, kCGImagePropertyIPTCDictionary, kCGImagePropertyIPTCExtArtworkContentDescription);
  const Value* artworkAfter =
      lookup(request.properties, kCGImagePropertyIPTCDictionary, kCGImagePropertyIPTCExtArtworkContentDescription);
  const bool artworkChanged = !same(artworkBefore, artworkAfter);
  const Value* ratingBefore = lookup(request.baseline, kCGImagePropertyIPTCDictionary, kCGImagePropertyIPTCStarRating);
  const Value* ratingAfter = lookup(request.properties, kCGImagePropertyIPTCDictionary, kCGImagePropertyIPTCStarRating);
  const bool ratingChanged = !same(ratingBefore, ratingAfter);

  // An edit of the place alone (removing it, say) changes in the XMP only the place's own
  // properties, exif:GPS..., which no other name stands for: a packet that names none of them
  // keeps every byte, and the toolkit need not read it.
  if (iptc.empty() && !artworkChanged && !ratingChanged && !xmpMayHoldPlace(request.source.xmp) &&
      std::all_of(exif.begin(), exif.end(), [](const ExifChange& change) {
        for (const std::string& top : exifMirrors(*change.tag))
          if (top.rfind("Xmp.exif.GPS", 0) != 0) return false;
        return true;
      })) {
    out.blocks.xmp = request.source.xmp;
    return true;
  }

  Exiv2::XmpData xmp;
  if (!request.source.xmp.empty() && !decodeXmp(xmp, request.source.xmp)) {
    // A packet the XMP toolkit cannot read is kept as it is, untouched by the edit.
    out.blocks.xmp = request.source.xmp;
    return true;
  }
  detail::keepAbout(request.source.xmp, xmp);
  Proposals proposals;
  proposeExif(xmp, exif, request.properties, proposals);
  // Location removed: every GPS property of the XMP goes too.
  if (placeRemoved) proposePlaceRemoved(xmp, proposals);
  for (const IptcChange& change : iptc) {
    Exiv2::XmpData converted = iptcAsXmp(*change.tag, request.properties);
    for (const std::string& top : iptcMirrors(*change.tag)) {
      // A mirror of an Exif value that changed as well follows that value.
      if (proposals.count(top) && proposals[top]) continue;
      if (blocksOut && !hasTopKey(xmp, top)) continue;
      Exiv2::XmpData mine;
      for (const auto& datum : converted)
        if (xmpTopKey(datum.key()) == top) mine.add(datum);
      if (mine.empty()) proposals[top] = std::nullopt;
      else proposals[top] = mine;
    }
  }
  if (ratingChanged) {
    if (ratingAfter) {
      Exiv2::XmpData rating;
      rating[detail::kRating] = std::to_string(ratingAfter->integerValue());
      proposals[detail::kRating] = rating;
    } else {
      proposals[detail::kRating] = std::nullopt;
    }
  }

  out.blocks.xmp = request.source.xmp;
  if (proposals.empty() && !artworkChanged) return true;
  for (const auto& [top, datums] : proposals) {
    eraseTopKey(xmp, top);
    if (datums)
      for (const auto& datum : *datums) xmp.add(datum);
  }
  if (artworkChanged) {
    eraseTopKey(xmp, detail::kArtworkBag);
    if (artworkAfter) detail::writeArtwork(xmp, artworkAfter->stringValue());
  }
  out.xmpChanged = true;
  out.blocks.xmp.clear();
  if (!xmp.empty() && Exiv2::XmpParser::encode(out.blocks.xmp, xmp) != 0) {
    detail::fail(error, "unwritable XMP properties");
    return false;
  }
  detail::restoreAbout(request.source.xmp, out.blocks.xmp);
  return true;
}

}  // namespace
}  // namespace rewriting

bool removePlaceFromXmp(const std::string& packet, std::string& out, bool* removed, std::string* error) {
  using namespace rewriting;
  detail::setUp();
  out = packet;
  if (removed) *removed = false;
  if (!xmpMayHoldPlace(packet)) return true;
  try {
    Exiv2::XmpData xmp;
    if (!decodeXmp(xmp, packet)) {
      detail::fail(error, "its XMP packet cannot be read");
      return false;
    }
    detail::keepAbout(packet, xmp);
    Proposals proposals;
    proposePlaceRemoved(xmp, proposals);
    if (proposals.empty()) return true;
    for (const auto& [top, datums] : proposals) {
      eraseTopKey(xmp, top);
      if (datums)
        for (const auto& datum : *datums) xmp.add(datum);
    }
    out.clear();
    if (!xmp.empty() && Exiv2::XmpParser::encode(out, xmp) != 0) {
      out = packet;
      detail::fail(error, "its XMP packet cannot be written without the place");
      return false;
    }
    detail::restoreAbout(packet, out);
  } catch (const std::exception& e) {
    out = packet;
    detail::fail(error, std::string("its XMP packet cannot be edited: ") + e.what());
    return false;
  }
  if (removed) *removed = true;
  return true;
}

bool rewrite(const RewriteRequest& request, Rewrite& out, std::string* error) {
  detail::setUp();
  out = Rewrite();
  if (!request.properties) {
    detail::fail(error, "no properties to write");
    return false;
  }
  try {
    if (!rewriting::rewriteMetadata(request, out, error)) return false;
  } catch (const std::exception& e) {
    detail::fail(error, std::string("writing image metadata: ") + e.what());
    return false;
  }
  // {PNG} text: the chunks of the keys whose value changed.
  const Value::Dictionary* before =
      request.baseline ? detail::subDictionary(*request.baseline, kCGImagePropertyPNGDictionary) : nullptr;
  const Value::Dictionary* after = detail::subDictionary(*request.properties, kCGImagePropertyPNGDictionary);
  std::set<std::string> keys;
  for (const auto* dict : {before, after})
    if (dict)
      for (const auto& [key, value] : *dict) keys.insert(key);
  for (const auto& key : keys) {
    const char* keyword = ImageCodec::pngKeywordForPropertyKey(key);
    if (!keyword) continue;
    auto text = [&key](const Value::Dictionary* dict) -> const Value* {
      const Value* v = dict ? dict->find(key) : nullptr;
      return v && !v->isNull() && !v->isDictionary() && !v->isArray() ? v : nullptr;
    };
    const Value* was = text(before);
    const Value* now = text(after);
    if (request.clearAll || !rewriting::same(was, now))
      out.pngTexts.emplace_back(keyword, now && !request.clearAll ? std::optional<std::string>(now->stringValue())
                                                                  : std::nullopt);
  }
  return true;
}

bool encodeExifBlock(const Value::Dictionary& properties, int width, int height, Data& block, std::string* error) {
  RewriteRequest request;
  request.properties = &properties;
  request.output = Container::png;
  request.width = width;
  request.height = height;
  Rewrite out;
  if (!rewrite(request, out, error)) return false;
  block = std::move(out.blocks.exif);
  return true;
}

}  // namespace ImageMetadata
