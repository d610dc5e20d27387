// ASCII text collated without ICU: the root collation's primary ranks and the languages that keep them.
#include "platform/foundation/ASCIICollation.h"

#include <unicode/uversion.h>

#include <algorithm>
#include <cassert>

namespace ASCIICollation {

// Made from ICU 72.1 (CLDR 42): tab, line feed, vertical tab, form feed, carriage return, space,
// then _ - , ; : ! ? . ' " ( ) [ ] { } @ * / \ & # % ` ^ + < = > | ~ $, the digits, the letters.
const std::array<uint8_t, 128> kRootRanks = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  3,  4,  5,  0,  0,   // 0x00
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x10
    6,  12, 16, 28, 38, 29, 27, 15, 17, 18, 24, 32, 9,  8,  14, 25,  // 0x20  !"#$%&'()*+,-./
    39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 11, 10, 33, 34, 35, 13,  // 0x30 0-9 :;<=>?
    23, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,  // 0x40 @A-O
    64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 19, 26, 20, 31, 7,   // 0x50 P-Z [\]^_
    30, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,  // 0x60 `a-o
    64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 21, 36, 22, 37, 0,   // 0x70 p-z {|}~ DEL
};

namespace {

constexpr std::string_view kListICUVersion = "72.1";

// Made by the test that derives them (ASCIICollationTest.cpp), which prints the list when it differs.
constexpr std::string_view kRootOrderLanguages[] = {
    "af",  "agq", "ak",  "am",  "ar",  "as",  "asa", "ast", "bas", "be",  "bem", "bez", "bg",  "bgc", "bho", "bm",
    "bn",  "bo",  "brx", "ca",  "ccp", "ce",  "cgg", "chr", "ckb", "cv",  "dav", "de",  "dje", "doi", "dua", "dyo",
    "dz",  "ebu", "el",  "en",  "eo",  "es",  "eu",  "ewo", "fa",  "ff",  "fi",  "fr",  "fur", "ga",  "gd",  "gl",
    "gsw", "gu",  "guz", "gv",  "he",  "hi",  "hy",  "ia",  "id",  "ii",  "is",  "it",  "ja",  "jgo", "jmc", "jv",
    "ka",  "kab", "kam", "kde", "kea", "kgp", "khq", "ki",  "kk",  "kkj", "kln", "km",  "kn",  "ko",  "kok", "ks",
    "ksb", "ksf", "ksh", "ku",  "kw",  "ky",  "lag", "lb",  "lg",  "lkt", "ln",  "lo",  "lrc", "lu",  "luo", "luy",
    "mai", "mas", "mer", "mfe", "mg",  "mgh", "mgo", "mi",  "mk",  "ml",  "mn",  "mni", "mr",  "ms",  "mt",  "mua",
    "my",  "mzn", "naq", "nd",  "ne",  "nl",  "nmg", "nnh", "nus", "nyn", "or",  "os",  "pa",  "pcm", "pl",  "ps",
    "pt",  "qu",  "raj", "rm",  "rn",  "ro",  "rof", "ru",  "rw",  "rwk", "sa",  "sah", "saq", "sat", "sbp", "sc",
    "sd",  "se",  "seh", "ses", "sg",  "shi", "si",  "sl",  "smn", "sn",  "so",  "su",  "sv",  "sw",  "ta",  "te",
    "teo", "tg",  "ti",  "tk",  "tt",  "twq", "tzm", "ug",  "uk",  "ur",  "vai", "vi",  "vun", "wae", "wo",  "xh",
    "xog", "yav", "yi",  "yrl", "yue", "zgh", "zh",  "zu"};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool all(std::string_view text, bool (*test)(char)) { return std::all_of(text.begin(), text.end(), test); }

}  // namespace

std::span<const std::string_view> rootOrderLanguages() { return kRootOrderLanguages; }

bool ordersAsRoot(std::string_view locale) {
  if (kListICUVersion != U_ICU_VERSION) return false;
  size_t end = locale.find_first_of("_-");
  std::string_view language = locale.substr(0, end);
  if (language.size() < 2 || language.size() > 3 || !all(language, isLetter)) return false;
  // What follows: an optional script, then an optional region, and nothing else.
  int next = 0;  // 0: a script may come, 1: a region may come, 2: nothing may
  while (end != std::string_view::npos) {
    size_t start = end + 1;
    end = locale.find_first_of("_-", start);
    std::string_view tag = locale.substr(start, end == std::string_view::npos ? end : end - start);
    if (next == 0 && tag.size() == 4 && all(tag, isLetter)) next = 1;
    else if (next < 2 && ((tag.size() == 2 && all(tag, isLetter)) || (tag.size() == 3 && all(tag, isDigit)))) next = 2;
    else return false;
  }
  char lower[3] = {};
  for (size_t i = 0; i < language.size(); ++i) lower[i] = static_cast<char>(language[i] | 0x20);
  return std::binary_search(std::begin(kRootOrderLanguages), std::end(kRootOrderLanguages),
                            std::string_view(lower, language.size()));
}

ComparisonResult compareIgnoringCase(std::string_view a, std::string_view b) {
  // The next character's rank past the ignorable ones; 0 at the end, which sorts a prefix first.
  auto next = [](std::string_view text, size_t& i) -> uint8_t {
    while (i < text.size()) {
      auto byte = static_cast<unsigned char>(text[i++]);
      assert(byte < 0x80);
      if (uint8_t rank = kRootRanks[byte & 0x7F]) return rank;
    }
    return 0;
  };
  size_t i = 0, j = 0;
  for (;;) {
    uint8_t x = next(a, i), y = next(b, j);
    if (x != y) return x < y ? OrderedAscending : OrderedDescending;
    if (x == 0) return OrderedSame;
  }
}

}  // namespace ASCIICollation
