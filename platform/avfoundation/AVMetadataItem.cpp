// Common keys by key space, key normalisation and the item's descriptions.
#include "platform/avfoundation/AVMetadataItem.h"

#include <map>

#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/Text.h"

namespace {

// Translates movie metadata keys between strings, four-character codes and format-independent
// common names. commonKeyForKey picks a table by key space; for user data and iTunes it first
// reduces the key to a 32-bit code with fourCharCodeForKey and spells that with codeText, so that
// a number and its string spellings reach the same row. The tables write the byte 0xA9 as "@" and
// depend on codeText doing the same. identifier() starts from the same code but keeps the raw
// bytes and percent-encodes them.
const std::map<std::string, std::string>& userDataCommonKeys() {
  static const std::map<std::string, std::string> table = {
      {"@alb", AVMetadataCommonKeyAlbumName},    {"@ART", AVMetadataCommonKeyArtist},
      {"@aut", AVMetadataCommonKeyAuthor},       {"@cpy", AVMetadataCommonKeyCopyrights},
      {"@day", AVMetadataCommonKeyCreationDate}, {"@des", AVMetadataCommonKeyDescription},
      {"@nam", AVMetadataCommonKeyTitle},        {"@mak", AVMetadataCommonKeyMake},
      {"@mod", AVMetadataCommonKeyModel},        {"@swr", AVMetadataCommonKeySoftware},
      {"@xyz", AVMetadataCommonKeyLocation},
  };
  return table;
}

// Display name and title both map to the common title, so one movie can yield two items with that
// common key. Keys without a row, such as the comment and keywords keys, have no common key and
// are left out of commonMetadata().
const std::map<std::string, std::string>& metadataCommonKeys() {
  static const std::map<std::string, std::string> table = {
      {AVMetadataQuickTimeMetadataKeyAuthor, AVMetadataCommonKeyAuthor},
      {AVMetadataQuickTimeMetadataKeyCopyright, AVMetadataCommonKeyCopyrights},
      {AVMetadataQuickTimeMetadataKeyCreationDate, AVMetadataCommonKeyCreationDate},
      {AVMetadataQuickTimeMetadataKeyDescription, AVMetadataCommonKeyDescription},
      {AVMetadataQuickTimeMetadataKeyDisplayName, AVMetadataCommonKeyTitle},
      {AVMetadataQuickTimeMetadataKeyTitle, AVMetadataCommonKeyTitle},
      {AVMetadataQuickTimeMetadataKeyLocationISO6709, AVMetadataCommonKeyLocation},
      {AVMetadataQuickTimeMetadataKeyMake, AVMetadataCommonKeyMake},
      {AVMetadataQuickTimeMetadataKeyModel, AVMetadataCommonKeyModel},
      {AVMetadataQuickTimeMetadataKeySoftware, AVMetadataCommonKeySoftware},
      {AVMetadataQuickTimeMetadataKeyArtist, AVMetadataCommonKeyArtist},
      {AVMetadataQuickTimeMetadataKeyAlbum, AVMetadataCommonKeyAlbumName},
  };
  return table;
}

const std::map<std::string, std::string>& iTunesCommonKeys() {
  static const std::map<std::string, std::string> table = {
      {"@nam", AVMetadataCommonKeyTitle},      {"@ART", AVMetadataCommonKeyArtist},
      {"@alb", AVMetadataCommonKeyAlbumName},  {"@day", AVMetadataCommonKeyCreationDate},
      {"cprt", AVMetadataCommonKeyCopyrights}, {"desc", AVMetadataCommonKeyDescription},
      {"@too", AVMetadataCommonKeySoftware},   {"covr", AVMetadataCommonKeyArtwork},
      {"@wrt", AVMetadataCommonKeyCreator},
  };
  return table;
}

std::string codeText(uint32_t code) {
  std::string text;
  // Highest byte first: 0xA96D616B gives A9 6D 61 6B, which becomes "@mak" once the first byte is
  // replaced.
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xFF);
  // The cast matters where char is signed: the byte 0xA9 would be negative and never equal 0xA9.
  if (static_cast<unsigned char>(text[0]) == 0xA9) text[0] = '@';
  return text;
}

std::string lookup(const std::map<std::string, std::string>& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

}  // namespace

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::optional<uint32_t> AVMetadataItem::fourCharCodeForKey(const Value& key) {
  if (key.isNumber() && !key.isBool()) {
    // An integer must fit in 32 bits: -1 and 0x100000000 give no code, 0xFFFFFFFF still does.
    if (key.isInteger() && (key.integerValue() < 0 || key.unsignedValue() > 0xFFFFFFFFu)) return std::nullopt;
    return static_cast<uint32_t>(key.unsignedValue());
  }
  if (!key.isString()) return std::nullopt;
  std::string text = key.asString();
  if (text.size() == 5 && static_cast<unsigned char>(text[0]) == 0xC2 && static_cast<unsigned char>(text[1]) == 0xA9)
    text = "\xA9" + text.substr(2);
  else if (text.size() == 4 && text[0] == '@') text[0] = '\xA9';
  // The length is counted in bytes after the replacement, so a reverse-domain name never becomes a
  // code.
  if (text.size() != 4) return std::nullopt;
  uint32_t code = 0;
  // "@mak" arrives as A9 6D 61 6B and builds up as A9, A96D, A96D61, A96D616B. Without the
  // unsigned cast a signed 0xA9 would extend to 0xFFFFFFA9 and spoil the upper bits.
  for (char c : text) code = (code << 8) | static_cast<unsigned char>(c);
  return code;
}
CORV_GCC_FALSE_POSITIVE_END

std::string AVMetadataItem::keyString(const Value& key) {
  if (key.isString()) return key.asString();
  // Strings have returned above, whatever their length, so this is reached by numbers and by keys
  // that have no text form.
  if (auto code = fourCharCodeForKey(key)) return codeText(*code);
  return "";
}

std::string AVMetadataItem::commonKeyForKey(const std::string& keySpace, const Value& key) {
  if (key.isNull()) return "";
  // In the common key space the key already is the common name; it is passed on without a check
  // against AVMetadataCommonKeys().
  if (keySpace == AVMetadataKeySpaceCommon) return key.isString() ? key.asString() : "";
  if (keySpace == AVMetadataKeySpaceQuickTimeMetadata)
    return key.isString() ? lookup(metadataCommonKeys(), key.asString()) : "";
  // The remaining tables are keyed by four-character codes, so a key that cannot be reduced to one
  // has no common key.
  auto code = fourCharCodeForKey(key);
  if (!code) return "";
  if (keySpace == AVMetadataKeySpaceQuickTimeUserData) return lookup(userDataCommonKeys(), codeText(*code));
  if (keySpace == AVMetadataKeySpaceiTunes) return lookup(iTunesCommonKeys(), codeText(*code));
  return "";
}

std::string AVMetadataItem::identifier() const {
  if (keySpace_.empty() || key_.isNull()) return "";
  std::string raw;
  // Metadata keys are names, not codes. Taking them whole keeps a four-byte name that starts with
  // "@" from being turned into a code.
  if (key_.isString() && keySpace_ == AVMetadataKeySpaceQuickTimeMetadata) raw = key_.asString();
  else if (auto code = fourCharCodeForKey(key_)) {
    // Writes the raw bytes instead of calling codeText, so the first byte stays 0xA9 and does not
    // become "@".
    for (int shift = 24; shift >= 0; shift -= 8) raw += static_cast<char>((*code >> shift) & 0xFF);
  } else if (key_.isString()) raw = key_.asString();
  // Printable ASCII stands as it is; every other byte (a key's 0xA9, UTF-8, control bytes) and
  // the percent sign itself are percent-encoded.
  static const CharacterSet kPlain =
      CharacterSet::characterSetWithRange(0x20, 0x7F - 0x20).removingCharactersInString("%");
  // The plain range runs from 0x20 to 0x7E, so a space stays as it is. The "%" is encoded to keep
  // the result unambiguous: the key "a%b" in "mdta" gives "mdta/a%25b".
  return keySpace_ + "/" + Text::addingPercentEncoding(raw, kPlain);
}

std::optional<std::string> AVMetadataItem::stringValue() const {
  if (value_.isString()) return value_.asString();
  if (value_.isNumber() || value_.isDate()) return value_.stringValue();
  // Tells a value with no text form apart from an empty string.
  return std::nullopt;
}

std::string AVMetadataItem::description() const {
  return "<AVMetadataItem identifier=" + identifier() + " value=" + value_.description() + ">";
}

std::vector<std::shared_ptr<AVMetadataItem>>
AVMetadataItem::metadataItemsFromArray(const std::vector<std::shared_ptr<AVMetadataItem>>& items,
                                       const std::string& keySpace) {
  // Null entries are skipped, order is kept, and the result shares its items with the input list.
  std::vector<std::shared_ptr<AVMetadataItem>> out;
  for (const auto& item : items)
    if (item && item->keySpace() == keySpace) out.push_back(item);
  return out;
}
