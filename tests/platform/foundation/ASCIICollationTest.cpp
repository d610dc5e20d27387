// ASCII collation without ICU against ICU's collators: the root ranks, the languages whose every
// locale orders ASCII as the root collation does (derived here from ICU's locales), and the answers
// of Text::localizedCaseInsensitiveCompare with and without the path that skips ICU.
#include "platform/foundation/ASCIICollation.h"

#include <gtest/gtest.h>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/tblcoll.h>
#include <unicode/uenum.h>
#include <unicode/uloc.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"

namespace {

std::unique_ptr<icu::Collator> secondaryCollator(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  EXPECT_TRUE(U_SUCCESS(status) && collator) << locale.getName();
  collator->setStrength(icu::Collator::SECONDARY);
  return collator;
}

std::string escapedText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      out += escaped;
    }
  }
  return out + "\"";
}

// The texts every collation is tried on: the empty text, each character, each pair of characters,
// runs of letters that tailorings take for one letter in each mix of case, the prefixes of user
// agent components, and random texts from a fixed seed (any characters, and letters mixed with the
// characters tailorings ignore or join).
const std::vector<std::string>& collationSamples() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out{""};
    for (int c = 0; c < 0x80; ++c) {
      out.emplace_back(1, static_cast<char>(c));
      for (int d = 0; d < 0x80; ++d) out.push_back({static_cast<char>(c), static_cast<char>(d)});
    }
    for (std::string run : {"aa", "ch", "c'h", "dzs", "ggy", "ll", "ng", "ny", "ssz", "th", "k'", "'y", "o'"}) {
      for (unsigned mask = 0; mask < (1u << run.size()); ++mask) {
        std::string variant = run;
        for (size_t i = 0; i < run.size(); ++i)
          if (mask & (1u << i)) variant[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(run[i])));
        for (const char* around : {"", "a", "h", "z"}) {
          out.push_back(around + variant);
          out.push_back(variant + around);
        }
      }
    }
    for (std::string component : {"apple-platform/linux", "apple-sdk/20A360", "appstore/false", "os-version/12.1"})
      for (size_t n = 1; n <= component.size(); ++n) out.push_back(component.substr(0, n));
    std::mt19937 random(20240611);
    const std::string mixed = "aAbBcCdDgGhHiIjJlLnNoOsStTwWxXyYzZ09 -'_\t\x01\x7F";
    for (int i = 0; i < 4000; ++i) {
      std::string text(random() % 9, ' ');
      for (char& c : text) c = i % 2 ? mixed[random() % mixed.size()] : static_cast<char>(random() % 0x80);
      out.push_back(text);
    }
    return out;
  }();
  return texts;
}

// The samples' sort keys under a collator, end to end in one buffer.
struct SortKeys {
  std::string bytes;
  std::vector<size_t> ends;
  std::string_view operator[](size_t i) const {
    size_t start = i ? ends[i - 1] : 0;
    return std::string_view(bytes).substr(start, ends[i] - start);
  }
};

SortKeys sortKeysOf(const icu::Collator& collator) {
  SortKeys keys;
  keys.ends.reserve(collationSamples().size());
  for (const std::string& text : collationSamples()) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    size_t start = keys.bytes.size();
    keys.bytes.resize(start + 64);
    int32_t size = collator.getSortKey(s, reinterpret_cast<uint8_t*>(&keys.bytes[start]), 64);
    keys.bytes.resize(start + static_cast<size_t>(size));
    if (size > 64) collator.getSortKey(s, reinterpret_cast<uint8_t*>(&keys.bytes[start]), size);
    keys.ends.push_back(keys.bytes.size());
  }
  return keys;
}

// The samples in a collator's order at secondary strength, and whether each sorts level with the
// one before it (true) or after it. For two orders of the samples to agree it is enough that each
// orders the other's neighbours alike: every collation is a total order of equivalence classes.
struct SampleOrder {
  std::vector<uint32_t> order;
  std::vector<bool> levelWithPrevious;
};

SampleOrder sampleOrderOf(const SortKeys& keys) {
  SampleOrder made;
  made.order.resize(keys.ends.size());
  for (uint32_t i = 0; i < made.order.size(); ++i) made.order[i] = i;
  std::stable_sort(made.order.begin(), made.order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  made.levelWithPrevious.resize(keys.ends.size());
  for (size_t i = 1; i < made.order.size(); ++i)
    made.levelWithPrevious[i] = keys[made.order[i - 1]] == keys[made.order[i]];
  return made;
}

const SampleOrder& rootSampleOrder() {
  static const SampleOrder root = sampleOrderOf(sortKeysOf(*secondaryCollator(icu::Locale::getRoot())));
  return root;
}

// The collator's tailorings of all-ASCII texts and its settings that change an ASCII order at
// secondary strength, with the first pair of samples it orders otherwise than root; empty if none.
std::string differenceFromRoot(const icu::Collator& collator) {
  std::string why;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::UnicodeSet> tailored(collator.getTailoredSet(status));
  for (icu::UnicodeSetIterator it(*tailored); it.next();) {
    std::string text;
    it.getString().toUTF8String(text);
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      why += " tailors " + escapedText(text) + ";";
  }
  if (collator.getAttribute(UCOL_ALTERNATE_HANDLING, status) != UCOL_NON_IGNORABLE) why += " shifts variables;";
  if (collator.getAttribute(UCOL_CASE_LEVEL, status) == UCOL_ON) why += " has a case level;";
  if (collator.getAttribute(UCOL_NUMERIC_COLLATION, status) == UCOL_ON) why += " is numeric;";
  const SampleOrder& root = rootSampleOrder();
  SortKeys keys = sortKeysOf(collator);
  for (size_t i = 1; i < root.order.size(); ++i) {
    std::string_view before = keys[root.order[i - 1]], after = keys[root.order[i]];
    if ((before == after) != root.levelWithPrevious[i] || before > after) {
      why += " orders " + escapedText(collationSamples()[root.order[i - 1]]) +
             (root.levelWithPrevious[i] ? " = " : " < ") + escapedText(collationSamples()[root.order[i]]) +
             " otherwise;";
      break;
    }
  }
  return why;
}

// What the tests learn of a locale's collator, once for each distinct tailoring (rules and settings).
struct Tailoring {
  std::unique_ptr<icu::Collator> collator;
  std::string differenceFromRoot;
  std::optional<SampleOrder> order;  // made when first asked for, root's when there is no difference

  const SampleOrder& sampleOrder() {
    if (differenceFromRoot.empty()) return rootSampleOrder();
    if (!order) order = sampleOrderOf(sortKeysOf(*collator));
    return *order;
  }
};

Tailoring& tailoringOf(const std::string& name) {
  static std::map<std::string, Tailoring> byIdentity;
  std::unique_ptr<icu::Collator> collator = secondaryCollator(icu::Locale::createFromName(name.c_str()));
  UErrorCode status = U_ZERO_ERROR;
  std::string identity;
  static_cast<const icu::RuleBasedCollator&>(*collator).getRules().toUTF8String(identity);
  for (UColAttribute attribute : {UCOL_ALTERNATE_HANDLING, UCOL_CASE_FIRST, UCOL_CASE_LEVEL, UCOL_FRENCH_COLLATION,
                                  UCOL_NORMALIZATION_MODE, UCOL_NUMERIC_COLLATION})
    identity += '|' + std::to_string(collator->getAttribute(attribute, status));
  int32_t codes[64];
  int32_t count = collator->getReorderCodes(codes, 64, status);
  for (int32_t i = 0; i < count; ++i) identity += ',' + std::to_string(codes[i]);
  identity += '|' + std::to_string(collator->getMaxVariable());
  auto it = byIdentity.find(identity);
  if (it == byIdentity.end()) {
    std::string why = differenceFromRoot(*collator);
    it = byIdentity.emplace(identity, Tailoring{std::move(collator), why, std::nullopt}).first;
  }
  return it->second;
}

// Every locale name ICU has collation or locale data for (listed), with the old names it still
// answers to (sh, sr_ME, zh_TW, no_NO ...): together they reach every collation of ICU's data.
std::map<std::string, bool> collationLocaleNames() {
  std::map<std::string, bool> listed;
  int32_t count = 0;
  const icu::Locale* locales = icu::Collator::getAvailableLocales(count);
  for (int32_t i = 0; i < count; ++i) listed[locales[i].getName()] = true;
  locales = icu::Locale::getAvailableLocales(count);
  for (int32_t i = 0; i < count; ++i) listed[locales[i].getName()] = true;
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* aliases = uloc_openAvailableByType(ULOC_AVAILABLE_WITH_LEGACY_ALIASES, &status);
  while (const char* name = uenum_next(aliases, nullptr, &status)) listed.emplace(name, false);
  uenum_close(aliases);
  return listed;
}

bool isListedLanguage(const std::string& language) {
  auto languages = ASCIICollation::rootOrderLanguages();
  return std::find(languages.begin(), languages.end(), language) != languages.end();
}

}  // namespace

// Every ASCII character is ignorable at every level (rank 0) or not at all, and two characters
// compare at primary and at secondary strength as their ranks do, so case is all they differ in.
TEST(TextASCIICollation, RootRanksAreTheRootCollationsPrimaryOrder) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> root(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  auto text = [](int c) { return icu::UnicodeString(static_cast<UChar>(c)); };
  for (int c = 0; c < 0x80; ++c) {
    root->setStrength(icu::Collator::TERTIARY);
    bool ignorable = root->compare(text(c), icu::UnicodeString(), status) == UCOL_EQUAL;
    EXPECT_EQ(ASCIICollation::kRootRanks[c] == 0, ignorable) << "character " << c;
    if (ignorable) continue;
    for (int d = 0; d < 0x80; ++d) {
      if (ASCIICollation::kRootRanks[d] == 0) continue;
      int expected = (ASCIICollation::kRootRanks[c] > ASCIICollation::kRootRanks[d]) -
                     (ASCIICollation::kRootRanks[c] < ASCIICollation::kRootRanks[d]);
      for (auto strength : {icu::Collator::PRIMARY, icu::Collator::SECONDARY}) {
        root->setStrength(strength);
        EXPECT_EQ(root->compare(text(c), text(d), status), expected) << c << " against " << d << " at " << strength;
      }
    }
  }
  ASSERT_TRUE(U_SUCCESS(status));
}

// The ranks read as sequences give root's order of whole texts: no ASCII contraction, expansion or
// secondary difference in it.
TEST(TextASCIICollation, TextsCompareAsTheRootCollationOrdersThem) {
  const SampleOrder& root = rootSampleOrder();
  const std::vector<std::string>& texts = collationSamples();
  for (size_t i = 1; i < root.order.size(); ++i) {
    const std::string &before = texts[root.order[i - 1]], &after = texts[root.order[i]];
    ComparisonResult expected = root.levelWithPrevious[i] ? OrderedSame : OrderedAscending;
    ASSERT_EQ(ASCIICollation::compareIgnoringCase(before, after), expected)
        << escapedText(before) << ", " << escapedText(after);
    ASSERT_EQ(ASCIICollation::compareIgnoringCase(after, before), -expected)
        << escapedText(after) << ", " << escapedText(before);
  }
}

// The list holds exactly the languages of ICU's listed locales of which every locale (and every old
// name of one) without a variant or keywords collates all the samples as root, tailors no ASCII text
// and keeps root's settings. When it differs, the derived list is printed to be pasted.
TEST(TextASCIICollation, LanguagesAreThoseWhoseLocalesAllOrderASCIIAsRoot) {
  std::set<std::string> languages;
  std::map<std::string, std::string> differing;  // language -> a locale of it and how it differs
  for (const auto& [name, listed] : collationLocaleNames()) {
    icu::Locale locale = icu::Locale::createFromName(name.c_str());
    if (*locale.getVariant() || std::string_view(locale.getName()) != locale.getBaseName()) continue;  // left to ICU
    std::string language = locale.getLanguage();
    if (listed) languages.insert(language);
    const std::string& why = tailoringOf(name).differenceFromRoot;
    if (!why.empty()) differing.emplace(language, name + ":" + why);
  }
  std::vector<std::string> derived;
  for (const std::string& language : languages)
    if (!differing.count(language)) derived.push_back(language);
  std::vector<std::string> compiled(ASCIICollation::rootOrderLanguages().begin(),
                                    ASCIICollation::rootOrderLanguages().end());
  for (const std::string& language : compiled)
    EXPECT_EQ(differing.count(language), 0u) << language << " is listed, but " << differing[language];
  if (compiled != derived) {
    std::string list, missing, others;
    for (const std::string& language : derived) {
      list += "\"" + language + "\", ";
      if (!std::binary_search(compiled.begin(), compiled.end(), language)) missing += " " + language;
    }
    for (const auto& [language, why] : differing) others += "  " + why + "\n";
    ADD_FAILURE() << "not listed:" << missing << "\n"
                  << derived.size() << " languages of ICU " U_ICU_VERSION " order ASCII as root:\n"
                  << list << "\nand these do not:\n"
                  << others;
  }
  EXPECT_TRUE(std::is_sorted(compiled.begin(), compiled.end()));
}

// For every ICU locale name of a listed language (those with a variant or keywords too), the
// comparison answers as ICU's collator for that name does on neighbouring samples in that
// collator's order: on every pair where it orders them otherwise than root (which, both being
// total orders, is every pair), on every 32nd where it orders them as root, since there either
// path gives root's order, which the test above holds on every pair.
TEST(TextASCIICollation, LocalizedCaseInsensitiveCompareAnswersAsICUInEveryLocaleOfTheListedLanguages) {
  const std::vector<std::string>& texts = collationSamples();
  size_t checked = 0;
  for (const auto& [name, listed] : collationLocaleNames()) {
    if (!isListedLanguage(icu::Locale::createFromName(name.c_str()).getLanguage())) continue;
    ++checked;
    Tailoring& tailoring = tailoringOf(name);
    const SampleOrder& collation = tailoring.sampleOrder();
    size_t stride = tailoring.differenceFromRoot.empty() ? 32 : 1;
    for (size_t i = 1; i < collation.order.size(); i += stride) {
      const std::string &before = texts[collation.order[i - 1]], &after = texts[collation.order[i]];
      ComparisonResult expected = collation.levelWithPrevious[i] ? OrderedSame : OrderedAscending;
      if (Text::localizedCaseInsensitiveCompare(before, after, name) != expected) {
        ADD_FAILURE() << name << ": " << escapedText(before) << (expected == OrderedSame ? " = " : " < ")
                      << escapedText(after) << " in ICU";
        break;
      }
    }
  }
  EXPECT_GT(checked, 500u);
}

// Which locale names skip ICU, and that the answer is ICU's either way: names with more than a
// script and a region, keywords, or a language not listed go to ICU, as does any non-ASCII text.
TEST(TextASCIICollation, LocalizedCaseInsensitiveCompareSkipsICUOnlyWhereItAnswersAlike) {
  // Names of a listed language with at most a script and a region; names with more; other languages.
  const char* rootOrder[] = {"en_US", "EN-us", "zh_Hant_TW", "es_419", "pa_Guru_IN", "de"};
  const char* otherForms[] = {"en_US_POSIX",    "en__POSIX", "en_US.UTF-8", "en_USA", "de@collation=phonebook",
                              "de-u-co-phonebk"};
  const char* otherLanguages[] = {"da_DK", "nb", "cs_CZ", "tr", "lt", "th_TH", "sr_Latn", "sh", "xx", ""};
  const std::pair<std::string, std::string> pairs[] = {
      {"apple-platform/linux", "apple-sdk/20A360"},
      {"a", "B"},
      {"aa", "z"},
      {"ch", "ci"},
      {"i", "I"},
      {"y", "j"},
      {"a b", "ab"},
      {"a\x01z", "az"},
      {"ab", "AB"},
      {"10", "9"},
      {"", "\t"},
      {"\u00e4b", "aeb"},
      {"\u00e9", "f"},
      {"resume", "r\u00e9sum\u00e9"},
  };
  // Text's answers for a locale name against those of ICU's collator for the locale it stands for.
  auto expectICUAnswers = [&](const char* name, const std::string& stands) {
    std::unique_ptr<icu::Collator> collator = secondaryCollator(icu::Locale::createFromName(stands.c_str()));
    for (const auto& [a, b] : pairs) {
      UErrorCode status = U_ZERO_ERROR;
      int expected = collator->compare(icu::UnicodeString::fromUTF8(a), icu::UnicodeString::fromUTF8(b), status);
      EXPECT_EQ(Text::localizedCaseInsensitiveCompare(a, b, name), expected)
          << "\"" << name << "\" for " << stands << ": " << escapedText(a) << ", " << escapedText(b);
    }
  };
  for (const char* name : rootOrder) {
    EXPECT_TRUE(ASCIICollation::ordersAsRoot(name)) << name;
    expectICUAnswers(name, name);
  }
  auto expectLeftToICU = [&](const char* name) {
    EXPECT_FALSE(ASCIICollation::ordersAsRoot(name)) << name;
    expectICUAnswers(name, *name ? name : Locale::currentLocale().localeIdentifier());
  };
  for (const char* name : otherForms) expectLeftToICU(name);
  for (const char* name : otherLanguages) expectLeftToICU(name);
  // The empty name is the device's locale.
  Locale saved = Locale::currentLocale();
  for (const char* device : {"en_US", "da_DK", "en_US_POSIX", "th"}) {
    Locale::setCurrentLocale(Locale(device));
    expectICUAnswers("", device);
  }
  Locale::setCurrentLocale(saved);
}
