// Text from outside (a file name) as one line of a listing: what would break the line or move
// the terminal is shown escaped.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace PrintableText {

// Control characters become \n, \r, \t or \xNN, and a backslash \\, so that every name prints
// on its own line and two names never print the same.
inline std::string escaped(const std::string& text) {
  // Most texts have nothing to escape: they are taken whole.
  auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7f && c != '\\'; };
  size_t i = 0;
  while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) return text;
  std::string out;
  out.reserve(text.size() + 8);
  out.append(text, 0, i);
  for (unsigned char c : std::string_view(text).substr(i)) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// "1 photo", "2 photos", "0 photos".
inline std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace PrintableText
