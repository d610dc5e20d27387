// Placeholder filling for the texts of the action sheet and the confirmation dialog.
#include "app/metadata/actions/FormatText.h"

#include <cctype>

namespace {

// Length of the conversion at text[i] (after the '%' and any position), 0 when none is known.
size_t conversionLength(const std::string& text, size_t i) {
  static const char* const kConversions[] = {"@", "lu", "ld", "zd", "zu", "d", "u"};
  for (const char* c : kConversions) {
    if (text.compare(i, std::char_traits<char>::length(c), c) == 0) return std::char_traits<char>::length(c);
  }
  return 0;
}

}  // namespace

std::string formatText(const std::string& format, const std::vector<std::string>& arguments) {
  std::string out;
  out.reserve(format.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t position = 0;
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && j - i < 4) {
      position = position * 10 + static_cast<size_t>(format[j] - '0');
      ++j;
    }
    bool positional = j > i + 1 && j < format.size() && format[j] == '$' && position > 0;
    size_t start = positional ? j + 1 : i + 1;
    size_t length = conversionLength(format, start);
    if (length == 0) {
      out += format[i];
      continue;
    }
    size_t index = positional ? position - 1 : next++;
    if (index < arguments.size()) out += arguments[index];
    i = start + length - 1;
  }
  return out;
}
