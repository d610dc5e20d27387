// XML property lists: the prolog, the elements of the form, entities and CDATA sections, one pass
// over the text with every bound checked.
#include "platform/foundation/XMLPropertyListReader.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/ISO8601.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"

namespace {

// Turns property-list text into a Value tree by recursive descent, with one cursor, at_, that only
// moves forward. read hands the text to a Parser, whose run takes the prolog, an optional plist
// wrapper and one value; valueFor chooses the reading by element name, and dictionary and array
// call it again one level deeper. Between elements skipMarkup has to run before readTag, which
// expects the cursor exactly on a '<'. Helpers that return bool only signal failure; their callers
// put the message in the shared budget, and nullopt then ends every level.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

// A tag as readTag found it. name is a view into the parsed text, so it is valid only as long as
// that text; closing and empty are not set together, since "</a/>" is refused.
struct Tag {
  std::string_view name;
  bool closing = false;
  bool empty = false;  // <name/>
};

class Parser {
 public:
  Parser(std::string_view text, ReadingBudget& budget) : s_(text), budget_(budget) {}

  std::optional<Value> run() {
    // A UTF-8 byte order mark is stepped over, as readTag would otherwise meet it in place of a
    // '<'.
    if (s_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    Tag tag;
    if (!skipMarkup() || !readTag(tag)) return fail("No property list element.");
    // The wrapper is optional: a bare <string>a</string> is read as the top value, and </plist> is
    // asked for only when <plist> was there.
    bool wrapped = !tag.closing && tag.name == "plist";
    if (wrapped) {
      if (tag.empty) return fail("Empty property list.");
      if (!skipMarkup() || !readTag(tag)) return fail("No value in the property list.");
    }
    auto value = valueFor(tag, 0);
    if (!value) return std::nullopt;
    if (wrapped) {
      Tag end;
      if (!skipMarkup() || !readTag(end) || !end.closing || end.name != "plist") return fail("Missing </plist>.");
    }
    // skipMarkup also succeeds in front of ordinary text, so the end has to be checked apart: a
    // trailing comment passes, a second element does not.
    if (!skipMarkup() || at_ != s_.size()) return fail("Text after the property list.");
    return value;
  }

 private:
  std::optional<Value> fail(std::string text) {
    budget_.fail(std::move(text));
    return std::nullopt;
  }

  // Past white space, comments, processing instructions (the XML declaration) and the document
  // type; false on one that does not end.
  bool skipMarkup() {
    while (true) {
      at_ = spaceEnd(at_);
      std::string_view rest = s_.substr(at_);
      if (rest.starts_with("<?")) {
        if (!skipPast("?>")) return false;
      } else if (rest.starts_with("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (rest.starts_with("<!DOCTYPE")) {
        // Up to its '>', past an internal subset in brackets.
        bool inSubset = false;
        // Starts after the nine characters of "<!DOCTYPE". In <!DOCTYPE plist [<!ENTITY a "b">]>
        // the first '>' lies in the brackets and is passed; the last one ends the type. Entities
        // declared there are not kept, so readEntity refuses them.
        size_t i = at_ + 9;
        for (; i < s_.size() && (inSubset || s_[i] != '>'); ++i) {
          if (s_[i] == '[') inSubset = true;
          else if (s_[i] == ']') inSubset = false;
        }
        if (i >= s_.size()) return false;
        at_ = i + 1;
      } else {
        return true;
      }
    }
  }

  bool skipPast(std::string_view end) {
    size_t found = s_.find(end, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  // The tag at the cursor: "</name>" with white space allowed before the '>', or "<name>" and
  // "<name/>" with attributes (name="value" or name='value') after white space, passed over. A
  // name runs up to white space, '/' or '>'; anything else in a tag is malformed.
  bool readTag(Tag& tag) {
    if (at_ >= s_.size() || s_[at_] != '<') return false;
    size_t i = at_ + 1;
    tag = Tag{};
    if (i < s_.size() && s_[i] == '/') {
      tag.closing = true;
      ++i;
    }
    size_t nameStart = i;
    while (i < s_.size() && isNameChar(s_[i])) ++i;
    // An empty name refuses "<>", "< a>" and any "<!" markup that skipMarkup does not pass over.
    if (i == nameStart) return false;
    tag.name = s_.substr(nameStart, i - nameStart);
    if (tag.closing) {
      i = spaceEnd(i);
    } else {
      // Attributes, each after white space.
      for (size_t past = spaceEnd(i); past > i; past = spaceEnd(i)) {
        // The loop runs only while white space was found, so in <a b="1"c="2"> it stops at c and
        // the check for '>' below fails.
        i = past;
        // White space may also stand before the end, as in <true />; i is then already on the '/'
        // or '>'.
        if (i >= s_.size() || !isNameChar(s_[i])) break;
        if (!skipAttribute(i)) return false;
      }
      if (i < s_.size() && s_[i] == '/') {
        tag.empty = true;
        ++i;
      }
    }
    if (i >= s_.size() || s_[i] != '>') return false;
    // The cursor moves only for a whole, well-formed tag; every failure above leaves it on the
    // '<'.
    at_ = i + 1;
    return true;
  }

  // The first position from i on that is not white space.
  size_t spaceEnd(size_t i) const {
    while (i < s_.size() && isSpace(s_[i])) ++i;
    return i;
  }

  // Past one attribute, name="value" or name='value' with white space around the '=', from its name.
  bool skipAttribute(size_t& i) {
    while (i < s_.size() && isNameChar(s_[i])) ++i;
    i = spaceEnd(i);
    if (i >= s_.size() || s_[i] != '=') return false;
    i = spaceEnd(i + 1);
    if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) return false;
    // The value ends at the same quote that opened it, so the other quote, or a '>', may stand
    // inside.
    size_t end = s_.find(s_[i], i + 1);
    if (end == std::string_view::npos) return false;
    i = end + 1;
    return true;
  }

  // The text of the element just opened up to its closing tag, entities and CDATA sections
  // resolved; comments inside are passed over, any other element is an error.
  bool readText(const Tag& open, std::string& out) {
    // dictionary passes the same string for each key, so what the last key left must go first.
    out.clear();
    if (open.empty) return true;
    while (at_ < s_.size()) {
      size_t stop = s_.find_first_of("<&", at_);
      if (stop == std::string_view::npos) break;
      out.append(s_.substr(at_, stop - at_));
      at_ = stop;
      if (s_[at_] == '&') {
        if (!readEntity(out)) return false;
        continue;
      }
      std::string_view rest = s_.substr(at_);
      if (rest.starts_with("<![CDATA[")) {
        // The section's content is copied as it stands, so an & in it stays an &. Nine is the
        // length of "<![CDATA[", three that of "]]>".
        size_t end = s_.find("]]>", at_ + 9);
        if (end == std::string_view::npos) return false;
        out.append(s_.substr(at_ + 9, end - at_ - 9));
        at_ = end + 3;
      } else if (rest.starts_with("<!--")) {
        if (!skipPast("-->")) return false;
      } else {
        Tag close;
        // The closing tag must name the element that was opened; on success the cursor is just
        // past it, where callers go on.
        return readTag(close) && close.closing && close.name == open.name;
      }
    }
    return false;
  }

  bool readEntity(std::string& out) {
    size_t end = s_.find(';', at_);
    // At most eleven characters may stand between '&' and ';', which leaves room for the longest
    // code point, &#x10FFFF;, with a few leading zeros.
    if (end == std::string_view::npos || end - at_ > 12) return false;
    std::string_view name = s_.substr(at_ + 1, end - at_ - 1);
    at_ = end + 1;
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t code = 0;
      auto [end2, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      // The digits must be read to their end and give a Unicode scalar value: zero, surrogates and
      // codes above 0x10FFFF are refused. &#x41; leaves "41", read in base 16 as 65, an A.
      if (digits.empty() || ec != std::errc() || end2 != digits.data() + digits.size() || code == 0 ||
          code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
      UTF8::append(out, static_cast<char32_t>(code));
    } else {
      return false;
    }
    return true;
  }

  // The element whose opening tag was just read, with what it holds.
  std::optional<Value> valueFor(const Tag& tag, size_t depth) {
    if (tag.closing) return fail("Unexpected closing tag.");
    const std::string_view name = tag.name;
    // Counted before the content is read, so depth and number are limited before any recursion. No
    // message is set here; read has a general one if the budget holds none.
    if (!budget_.value(depth)) return std::nullopt;
    if (name == "dict") return dictionary(tag, depth);
    if (name == "array") return array(tag, depth);
    if (name == "true" || name == "false") {
      std::string text;
      if (!readText(tag, text) || !trimmed(text).empty()) return fail("Malformed boolean.");
      return Value(name == "true");
    }
    std::string text;
    // Also reached for a bad entity, a nested element or a closing tag of another name, since
    // readText returns the same false for each.
    if (!readText(tag, text)) return fail("Unterminated <" + std::string(name) + ">.");
    if (name == "string") {
      // The length counted is that of the resolved text: a&amp;b counts as 3.
      if (!budget_.text(text.size())) return std::nullopt;
      if (!Text::isValidUTF8(text)) return fail("Property list text is not UTF-8.");
      return Value(std::move(text));
    }
    if (name == "integer") return integer(trimmed(text));
    if (name == "real") return real(trimmed(text));
    if (name == "date") {
      auto seconds = parseISO8601(trimmed(text));
      if (!seconds) return fail("Malformed date.");
      return Value(Date(*seconds));
    }
    if (name == "data") {
      // An estimate made before decoding, three bytes for every four characters with white space
      // included: 8 characters count as 6.
      if (!budget_.text(text.size() / 4 * 3)) return std::nullopt;
      std::string compact;
      compact.reserve(text.size());
      for (char c : text)
        if (!isSpace(c)) compact += c;
      auto bytes = DataUtil::base64Decode(compact);
      if (!bytes) return fail("Malformed data.");
      return Value(std::move(*bytes));
    }
    return fail("Unknown property list element <" + std::string(name) + ">.");
  }

  std::optional<Value> dictionary(const Tag& tag, size_t depth) {
    Value::Dictionary out;
    if (tag.empty) return Value(std::move(out));
    std::string key;
    while (true) {
      Tag keyTag;
      if (!skipMarkup() || !readTag(keyTag)) return fail("Unterminated dictionary.");
      // Only </dict> ends the loop, and only where a key could stand; after a key, a closing tag
      // is an error.
      if (keyTag.closing && keyTag.name == "dict") return Value(std::move(out));
      if (keyTag.closing || keyTag.name != "key") return fail("Dictionary value without a key.");
      if (!readText(keyTag, key)) return fail("Unterminated key.");
      if (!budget_.text(key.size())) return std::nullopt;
      if (!Text::isValidUTF8(key)) return fail("Property list key is not UTF-8.");
      Tag valueTag;
      if (!skipMarkup() || !readTag(valueTag) || valueTag.closing) return fail("Key without a value.");
      auto value = valueFor(valueTag, depth + 1);
      if (!value) return std::nullopt;
      out.set(key, std::move(*value));
    }
  }

  std::optional<Value> array(const Tag& tag, size_t depth) {
    Value::Array out;
    if (tag.empty) return Value(std::move(out));
    while (true) {
      Tag itemTag;
      if (!skipMarkup() || !readTag(itemTag)) return fail("Unterminated array.");
      // Any other closing tag goes on to valueFor, which refuses it.
      if (itemTag.closing && itemTag.name == "array") return Value(std::move(out));
      auto value = valueFor(itemTag, depth + 1);
      if (!value) return std::nullopt;
      out.push_back(std::move(*value));
    }
  }

  // Decimal, or hexadecimal after 0x, with an optional sign: a negative number down to INT64_MIN,
  // a positive one up to UINT64_MAX (above INT64_MAX it reads as an unsigned value).
  std::optional<Value> integer(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    int base = 10;
    // A lone "0x" is too short to count as hexadecimal; it is read as decimal, stops at the x and
    // is refused. The prefix is removed because from_chars does not take it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return fail("Malformed integer.");
    if (negative) {
      if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return fail("Integer out of range.");
      // Negated while unsigned, where wrapping is defined: 5 becomes 2^64 - 5, which converts to
      // -5, and 2^63 stays itself and converts to INT64_MIN. Negating a signed 2^63 would
      // overflow.
      return Value(static_cast<int64_t>(0 - magnitude));
    }
    if (magnitude <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(magnitude));
    return Value(static_cast<unsigned long long>(magnitude));
  }

  // A decimal number, or nan and [+-]inf(inity) in any case, read whole without the locale.
  std::optional<Value> real(std::string_view text) {
    // from_chars takes a leading '-' but no '+', so one plus is removed; "+-1" keeps its plus and
    // is refused.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // ec also reports a number beyond a double's range, so 1e999 is an error and not infinity.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return fail("Malformed real.");
    return Value(value);
  }

  // Not owned: the text must outlive the parser and the tags that point into it.
  std::string_view s_;
  ReadingBudget& budget_;
  size_t at_ = 0;
};

}  // namespace

std::optional<Value> XMLPropertyListReader::read(std::string_view text, ReadingBudget& budget, std::string* failure) {
  Parser parser(text, budget);
  auto value = parser.run();
  // *failure is written only when there is no value, and failure itself may be null.
  if (!value && failure) *failure = budget.failure().empty() ? "Malformed XML property list." : budget.failure();
  return value;
}
