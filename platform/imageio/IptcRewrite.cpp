// The IPTC block of a rewrite: the source's datasets, those of a changed value replaced and every
// other one kept; the XMP forms of IPTC values; the block declared UTF-8 when its text needs it.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/foundation/Text.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/MetadataRewriteParts.h"

namespace ImageMetadata::rewriting {
namespace {

// "20210506" and "070809+0200" as one XMP date, "2021-05-06T07:08:09+02:00".
std::string iptcDateTime(const Value* date, const Value* time) {
  if (!date) return "";
  std::string d = date->stringValue();
  if (d.size() != 8) return "";
  std::string text = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
  std::string t = time ? time->stringValue() : "";
  if (t.size() >= 6) {
    text += "T" + t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
    if (t.size() == 11) text += t.substr(6, 3) + ":" + t.substr(9, 2);
  }
  return text;
}

// The toolkit reads an IPTC time as a value it writes back with a zone ("163823" becomes
// "163823+0000", a zone the file never gave): every time dataset of the source's block goes back
// as the bytes it was, found by its record, dataset and place among the datasets of its number (the
// block walked as the toolkit walks it: bytes before a dataset's marker passed over).
void keepTimesAsTheyWere(const Data& block, Exiv2::IptcData& iptc) {
  std::map<std::pair<uint16_t, uint16_t>, std::vector<std::string>> raw;
  size_t at = 0;
  while (at + 5 <= block.size()) {
    if (block[at] != 0x1C) {
      ++at;
      continue;
    }
    const std::pair<uint16_t, uint16_t> number(block[at + 1], block[at + 2]);
    size_t length = size_t(block[at + 3]) << 8 | block[at + 4];
    at += 5;
    if (length & 0x8000) {  // an extended dataset: the length's own size, then the length
      const size_t bytes = length & 0x7FFF;
      if (bytes > 4 || at + bytes > block.size()) break;
      length = 0;
      for (size_t k = 0; k < bytes; ++k) length = length << 8 | block[at + k];
      at += bytes;
    }
    if (length > block.size() - at) break;
    raw[number].emplace_back(reinterpret_cast<const char*>(block.data() + at), length);
    at += length;
  }
  std::map<std::pair<uint16_t, uint16_t>, size_t> count, seen;
  for (const auto& datum : iptc) ++count[{datum.record(), datum.tag()}];
  for (auto& datum : iptc) {
    const std::pair<uint16_t, uint16_t> number(datum.record(), datum.tag());
    const size_t index = seen[number]++;
    auto found = raw.find(number);
    if (datum.typeId() != Exiv2::time || found == raw.end() || found->second.size() != count[number]) continue;
    Exiv2::StringValue kept(found->second[index]);
    datum.setValue(&kept);
  }
}

// Text read as Latin-1 goes back as UTF-8 once the block declares UTF-8.
void declareUtf8(Exiv2::IptcData& iptc) {
  bool needed = false, declared = false;
  for (const auto& datum : iptc) {
    if (datum.key() == "Iptc.Envelope.CharacterSet") declared = datum.toString() == "\x1b%G";
    else if (datum.typeId() == Exiv2::string && !detail::isAscii(datum.toString())) needed = true;
  }
  if (!needed || declared) return;
  for (auto& datum : iptc) {
    if (datum.typeId() != Exiv2::string) continue;
    std::string text = datum.toString();
    if (!Text::isValidUTF8(text)) datum.setValue(ImageCodec::latin1ToUtf8(text));
  }
  Exiv2::StringValue charset("\x1b%G");
  auto existing = iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"));
  if (existing != iptc.end()) existing->setValue(&charset);
  else iptc.add(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"), &charset);
}

}  // namespace

std::vector<IptcChange> iptcChanges(const RewriteRequest& request) {
  std::vector<IptcChange> changes;
  for (size_t i = 0; i < detail::kIptcTagCount; ++i) {
    const detail::IptcTag& tag = detail::kIptcTags[i];
    const Value* was = lookup(request.baseline, kCGImagePropertyIPTCDictionary, tag.key);
    const Value* now = lookup(request.properties, kCGImagePropertyIPTCDictionary, tag.key);
    if (!same(was, now)) changes.push_back({&tag, now});
  }
  return changes;
}

// The XMP properties exiv2 converts a dataset to ("Iptc.Application2.Keywords" -> "Xmp.dc.subject"),
// plus the dates other writers keep in step.
std::vector<std::string> iptcMirrors(const detail::IptcTag& tag) {
  const std::string key = tag.exivKey;
  if (key == "Iptc.Application2.DateCreated" || key == "Iptc.Application2.TimeCreated")
    return {"Xmp.photoshop.DateCreated"};
  if (key == "Iptc.Application2.DigitizationDate" || key == "Iptc.Application2.DigitizationTime")
    return {"Xmp.xmp.CreateDate"};
  std::vector<std::string> keys;
  try {
    Exiv2::IptcData one;
    Exiv2::StringValue probe("x");
    one.add(Exiv2::IptcKey(key), &probe);
    Exiv2::XmpData converted;
    Exiv2::copyIptcToXmp(one, converted);
    for (const auto& datum : converted)
      if (std::find(keys.begin(), keys.end(), xmpTopKey(datum.key())) == keys.end())
        keys.push_back(xmpTopKey(datum.key()));
  } catch (const std::exception&) {}
  return keys;
}

// The XMP datums of the IPTC values the properties hold for the tag (the dates from their pair).
Exiv2::XmpData iptcAsXmp(const detail::IptcTag& tag, const Value::Dictionary* properties) {
  Exiv2::XmpData converted;
  const std::string key = tag.exivKey;
  auto iptcValue = [&](const char* propertyKey) {
    return lookup(properties, kCGImagePropertyIPTCDictionary, propertyKey);
  };
  if (key == "Iptc.Application2.DateCreated" || key == "Iptc.Application2.TimeCreated" ||
      key == "Iptc.Application2.DigitizationDate" || key == "Iptc.Application2.DigitizationTime") {
    bool created = key.find("Created") != std::string::npos;
    std::string text =
        created ? iptcDateTime(iptcValue(kCGImagePropertyIPTCDateCreated), iptcValue(kCGImagePropertyIPTCTimeCreated))
                : iptcDateTime(iptcValue(kCGImagePropertyIPTCDigitalCreationDate),
                               iptcValue(kCGImagePropertyIPTCDigitalCreationTime));
    if (!text.empty()) converted[created ? "Xmp.photoshop.DateCreated" : "Xmp.xmp.CreateDate"] = text;
    return converted;
  }
  const Value* value = iptcValue(tag.key);
  if (!value) return converted;
  try {
    Exiv2::IptcData one;
    detail::writeIptcValue(one, tag, *value);
    Exiv2::copyIptcToXmp(one, converted);
  } catch (const std::exception&) {}
  return converted;
}

bool rewriteIptc(const RewriteRequest& request, const std::vector<IptcChange>& iptc, Rewrite& out, std::string* error) {
  const bool blocksOut = request.output == Container::jpeg || request.output == Container::tiff;
  const bool blocksIn = request.sourceContainer == Container::jpeg || request.sourceContainer == Container::tiff;
  out.blocks.iptc = blocksIn ? request.source.iptc : Data();
  if (blocksOut && (!iptc.empty() || !blocksIn)) {
    Exiv2::IptcData data;
    if (blocksIn && !request.source.iptc.empty() &&
        Exiv2::IptcParser::decode(data, request.source.iptc.data(),
                                  static_cast<uint32_t>(request.source.iptc.size())) != 0) {
      detail::fail(error, "unreadable IPTC block");
      return false;
    }
    if (blocksIn) keepTimesAsTheyWere(request.source.iptc, data);
    for (size_t i = 0; i < detail::kIptcTagCount; ++i) {
      const detail::IptcTag& tag = detail::kIptcTags[i];
      // Values the XMP of the source held go into a block of their own.
      bool changed =
          !blocksIn || std::any_of(iptc.begin(), iptc.end(), [&](const IptcChange& c) { return c.tag == &tag; });
      if (!changed) continue;
      for (auto it = data.begin(); it != data.end();) {
        if (it->key() == tag.exivKey) it = data.erase(it);
        else ++it;
      }
      if (const Value* value = lookup(request.properties, kCGImagePropertyIPTCDictionary, tag.key))
        detail::writeIptcValue(data, tag, *value);
    }
    bool onlyCharset = std::all_of(data.begin(), data.end(), [](const Exiv2::Iptcdatum& d) {
      return d.record() == Exiv2::IptcDataSets::envelope;
    });
    if (onlyCharset) data.clear();
    declareUtf8(data);
    Exiv2::DataBuf block = Exiv2::IptcParser::encode(data);
    out.blocks.iptc.assign(block.pData_, block.pData_ + block.size_);
    out.iptcChanged = true;
  }
  return true;
}

}  // namespace ImageMetadata::rewriting
