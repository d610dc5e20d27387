// Masking of secrets in log text.
#include "sdk/foundation/logger/ZUTLogRedaction.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// Names matched anywhere in a word ("authToken", "x-api-key"), so long as a ':' or '=' follows.
constexpr std::array<std::string_view, 10> kSecretNames = {"authorization", "migration-auth", "api-key", "api_key",
                                                           "apikey",        "api key",        "token",   "secret",
                                                           "password",      "passwd"};
// Schemes that precede the credential in an authorization value.
constexpr std::array<std::string_view, 5> kSchemes = {"bearer", "basic", "zis_v2", "token", "digest"};

// The names and schemes are ASCII: only ASCII letters need lowering to match them.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool matchesAt(std::string_view text, size_t at, std::string_view lowerName) {
  if (text.size() - at < lowerName.size()) return false;
  for (size_t i = 0; i < lowerName.size(); ++i) {
    if (lower(text[at + i]) != lowerName[i]) return false;
  }
  return true;
}

bool endsValue(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == ',' || c == '&' || c == ';' ||
         c == '{' || c == '}' || c == '[' || c == ']' || c == ')' || c == '>';
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Where the value after a name ending at `end` starts, or npos when no ':' or '=' follows.
size_t valueStart(std::string_view text, size_t end) {
  size_t i = end;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return std::string_view::npos;
  ++i;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
  for (std::string_view scheme : kSchemes) {
    size_t after = i + scheme.size();
    if (matchesAt(text, i, scheme) && after < text.size() && isSpace(text[after])) {
      i = after;
      while (i < text.size() && isSpace(text[i])) ++i;
      break;
    }
  }
  return i;
}

// Whether a secret name (or the query's "key") may start with the character: most characters of
// a line start none, and are passed over without trying every name.
constexpr std::array<bool, 256> kNameStarts = [] {
  std::array<bool, 256> table{};
  auto mark = [&table](char c) {
    table[static_cast<unsigned char>(c)] = true;
    table[static_cast<unsigned char>(c - 'a' + 'A')] = true;  // every name starts with a letter
  };
  for (std::string_view name : kSecretNames) mark(name.front());
  mark('k');
  return table;
}();
bool mayStartName(char c) { return kNameStarts[static_cast<unsigned char>(c)]; }

// The length of a name that starts at `at` and is followed by a value, else 0.
size_t secretNameAt(std::string_view text, size_t at) {
  if (!mayStartName(text[at])) return 0;
  for (std::string_view name : kSecretNames) {
    if (matchesAt(text, at, name) && valueStart(text, at + name.size()) != std::string_view::npos) return name.size();
  }
  // The "key" parameter of a URL query.
  if (at > 0 && (text[at - 1] == '?' || text[at - 1] == '&') && matchesAt(text, at, "key") && at + 3 < text.size() &&
      text[at + 3] == '=') {
    return 3;
  }
  return 0;
}

constexpr size_t kLongestName = [] {
  size_t longest = 3;  // the query's "key"
  for (std::string_view name : kSecretNames) longest = std::max(longest, name.size());
  return longest;
}();

}  // namespace

std::string ZUTRedactSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The text between secrets is copied a run at a time: out holds text up to `copied`.
  size_t copied = 0;
  size_t i = 0;
  // The first ':' or '=' at or after i. A name is followed by it after at most a quote and spaces
  // (names hold neither character), so no name starts more than the longest name and a quote
  // before the spaces that precede it: the text before that is passed over at once, and most of a
  // line is never tried against the names.
  size_t separator = text.find_first_of(":=");
  while (i < text.size()) {
    if (separator == std::string_view::npos) break;
    if (separator < i) {
      separator = text.find_first_of(":=", i);
      continue;
    }
    size_t nameEnd = separator;
    while (nameEnd > i && isSpace(text[nameEnd - 1])) --nameEnd;
    if (nameEnd > i + kLongestName + 1) i = nameEnd - kLongestName - 1;
    size_t nameLength = secretNameAt(text, i);
    if (nameLength == 0) {
      ++i;
      continue;
    }
    size_t start = valueStart(text, i + nameLength);
    size_t end = start;
    while (end < text.size() && !endsValue(text[end])) ++end;
    // A value masked before (by the caller, or by an earlier pass over the same text) stays as it
    // is rather than being masked a second time.
    std::string_view masked = kZUTRedactedValue;
    if (text.substr(start, masked.size()) == masked) end = start + masked.size();
    out.append(text.substr(copied, start - copied));
    if (end > start) out.append(kZUTRedactedValue);
    i = copied = end;
  }
  out.append(text.substr(copied));
  return out;
}
