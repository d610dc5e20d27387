// The XML property-list writer.
#include "platform/foundation/XMLPropertyListWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/foundation/Date.h"
#include "platform/foundation/Text.h"

namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

class XMLWriter {
 public:
  XMLWriter(size_t maximumDepth, std::string* failure) : maximumDepth_(maximumDepth), failure_(failure) {}

  std::optional<Data> write(const Value& top) {
    out_.assign(kHead);
    if (!value(top, 0)) return std::nullopt;
    out_ += "</plist>\n";
    return Data(out_.begin(), out_.end());
  }

 private:
  bool fail(const char* text) {
    if (failure_ && failure_->empty()) *failure_ = text;
    return false;
  }

  void indent(size_t depth) { out_.append(depth, '\t'); }

  // A container's opening tag, or the whole of an empty one (then false: nothing is to follow).
  bool open(size_t depth, const char* name, bool empty) {
    indent(depth);
    out_ += '<';
    out_ += name;
    out_ += empty ? "/>\n" : ">\n";
    return !empty;
  }

  bool close(size_t depth, const char* name) {
    indent(depth);
    out_ += "</";
    out_ += name;
    out_ += ">\n";
    return true;
  }

  // Text with the three characters the form reserves written as entities. Text is written up to a
  // NUL character, which the form cannot hold (as lists written here always were).
  void escaped(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    for (char c : text) {
      if (c == '&') out_ += "&amp;";
      else if (c == '<') out_ += "&lt;";
      else if (c == '>') out_ += "&gt;";
      else out_ += c;
    }
  }

  void element(size_t depth, const char* name, std::string_view text) {
    indent(depth);
    out_ += '<';
    out_ += name;
    out_ += '>';
    out_ += text;
    out_ += "</";
    out_ += name;
    out_ += ">\n";
  }

  // A real as the shortest text that reads back the same number of seventeen digits, zero as "0.0".
  void real(size_t depth, double d) {
    char text[40];
    if (std::isnan(d)) std::snprintf(text, sizeof text, "nan");
    else if (std::isinf(d)) std::snprintf(text, sizeof text, d > 0 ? "+infinity" : "-infinity");
    else if (d == 0) std::snprintf(text, sizeof text, "0.0");
    else std::snprintf(text, sizeof text, "%.17g", d);
    element(depth, "real", text);
  }

  // Whole seconds: a fraction is dropped, unless it rounds up to the next second at the
  // microsecond (within 32-bit seconds of 2001, where dates were kept to the microsecond).
  void date(size_t depth, double since2001) {
    double whole = std::floor(since2001);
    if (whole >= INT32_MIN && whole <= INT32_MAX && std::lround((since2001 - whole) * 1e6) >= 1000000) whole += 1;
    element(depth, "date", UTCStamp(whole + kTimeIntervalSince1970To2001, UTCStampStyle::ISO8601));
  }

  // Base64 in lines as wide as 76 characters less eight a level, down to the eighth level, each
  // line indented as deep as its level (at most eight tabs).
  void data(size_t depth, const Data& bytes) {
    indent(depth);
    out_ += "<data>\n";
    const size_t level = std::min<size_t>(depth, 8);
    const size_t perLine = (76 - 8 * level) / 4 * 3;
    // Whole groups of three bytes a line, so the lines are the text of all the bytes cut up.
    const std::string text = DataUtil::base64Encode(bytes);
    const size_t width = perLine / 3 * 4;
    for (size_t at = 0; at < text.size(); at += width) {
      indent(level);
      out_.append(text, at, width);
      out_ += '\n';
    }
    indent(depth);
    out_ += "</data>\n";
  }

  bool value(const Value& v, size_t depth) {
    if (depth > maximumDepth_) return fail("Too many nested arrays or dictionaries.");
    switch (v.type()) {
      case Value::Type::Null: return fail("Property lists cannot hold null values.");
      case Value::Type::Bool:
        indent(depth);
        out_ += v.boolValue() ? "<true/>\n" : "<false/>\n";
        return true;
      case Value::Type::Integer: {
        char text[24];
        if (v.isUnsigned()) std::snprintf(text, sizeof text, "%" PRIu64, static_cast<uint64_t>(v.unsignedValue()));
        else std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(v.integerValue()));
        element(depth, "integer", text);
        return true;
      }
      case Value::Type::Real: real(depth, v.doubleValue()); return true;
      case Value::Type::String: {
        if (!Text::isValidUTF8(v.asString())) return fail("Property list text must be UTF-8.");
        indent(depth);
        out_ += "<string>";
        escaped(v.asString());
        out_ += "</string>\n";
        return true;
      }
      case Value::Type::Data: data(depth, v.asData()); return true;
      case Value::Type::Date: {
        double since2001 = v.asDate().timeIntervalSinceReferenceDate();
        if (!std::isfinite(since2001)) return fail("Property list dates must be finite.");
        date(depth, since2001);
        return true;
      }
      case Value::Type::Array: {
        const auto& array = v.asArray();
        if (!open(depth, "array", array.empty())) return true;
        for (const auto& item : array)
          if (!value(item, depth + 1)) return false;
        return close(depth, "array");
      }
      case Value::Type::Dictionary: {
        const auto& dict = v.asDictionary();
        if (!open(depth, "dict", dict.empty())) return true;
        for (const auto& [key, item] : dict) {
          if (key.find('\0') != std::string::npos || !Text::isValidUTF8(key))
            return fail("Property list keys must be UTF-8 without NUL characters.");
          indent(depth + 1);
          out_ += "<key>";
          escaped(key);
          out_ += "</key>\n";
          if (!value(item, depth + 1)) return false;
        }
        return close(depth, "dict");
      }
      default: return fail("Property lists cannot hold objects.");
    }
  }

  size_t maximumDepth_;
  std::string* failure_;
  std::string out_;
};

}  // namespace

std::optional<Data> XMLPropertyListWriter::write(const Value& plist, size_t maximumDepth, std::string* failure) {
  return XMLWriter(maximumDepth, failure).write(plist);
}
