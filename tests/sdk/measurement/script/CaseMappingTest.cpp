// Case mapping in pieces gives what one mapping of the whole text gives, wherever the pieces are
// cut: final sigmas, dots above after I and J, Greek accents, lengthening letters, surrogate pairs.
#include <gtest/gtest.h>

#include <unicode/ustring.h>

#include <random>
#include <string>

#include "sdk/measurement/script/ZMPCaseMapping.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"

namespace {

const char* const kLocales[] = {"", "tr", "az", "lt", "el", "el_GR", "nl", "en_US"};

ZMPString wholeMapping(std::u16string_view text, bool upper, const char* locale) {
  ZMPString out(text.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = (upper ? u_strToUpper : u_strToLower)(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                    static_cast<int32_t>(text.size()), locale, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Every mapping of the text, cut into pieces of every length from one to `longest`, against one
// mapping of the whole.
void expectPiecesMapAsWhole(std::u16string_view text, size_t longest, const std::string& what) {
  for (const char* locale : kLocales) {
    for (bool upper : {false, true}) {
      const ZMPString expected = wholeMapping(text, upper, locale);
      for (size_t piece = 1; piece <= longest; ++piece) {
        Error error;
        std::optional<ZMPString> mapped = ZMPMapCase(text, upper, locale, &error, piece);
        ASSERT_TRUE(mapped.has_value()) << what << " " << error.description();
        EXPECT_TRUE(*mapped == expected) << what << " locale '" << locale << "' " << (upper ? "upper" : "lower")
                                         << " pieces of " << piece;
      }
    }
  }
}

}  // namespace

TEST(ScriptCaseMappingTest, PiecesMapAsTheWholeText) {
  const char16_t* texts[] = {
      u"ΟΔΟΣ ΟΔΟΣ",                            // final sigmas before a space and at the end
      u"ΑΣΣΣΣΣ",                               // a sigma at every cut
      u"ΑΣ\u0301Β ΑΣ.Β ΑΣ'Β ΑΣ\u00ADΒ",        // sigmas before characters that case ignores
      u"Σ ΣΑ .Σ. Α\u0301Σ\u0301",              // sigmas alone, first, and between ignored marks
      u"I\u0307I\u0300\u0307J\u0301Į\u0301Ì",  // dots and accents above I and J (Turkish, Lithuanian)
      u"İİİİ ıIiI\u0315\u0307",                // dotted and dotless I, a dot after another mark
      u"ΆΈΉΊΌΎΏ ή Ή ΐΰ άι ά\u0308ι",           // Greek accents, a lone eta, diaereses
      u"ἀἁᾀᾷ ᾳ\u0345 Ω\u2126",                 // Greek with iota subscripts, the ohm sign
      u"ßßß ﬁﬂ ŉ ǰ",                           // letters that lengthen
      u"𐐀𐐨𐐀 a𐐀Σ 𐐀Σ",                           // letters outside the basic plane
      u"\u0301\u0301Σ a\u0903Σ",               // ignored marks first, a spacing mark
  };
  for (size_t i = 0; i < std::size(texts); ++i) expectPiecesMapAsWhole(texts[i], 6, "table text " + std::to_string(i));
}

TEST(ScriptCaseMappingTest, FuzzedTextsOfTrickyLettersMapAsTheWhole) {
  const std::u16string alphabet[] = {u"a",      u"A",      u"Σ",      u"σ",      u"ς",      u"I",      u"i", u"J",
                                     u"Į",      u"İ",      u"ı",      u" ",      u".",      u"'",      u"1", u"\u0307",
                                     u"\u0300", u"\u0301", u"\u0308", u"\u0345", u"\u0315", u"\u00AD", u"Ά", u"ή",
                                     u"Ή",      u"ΐ",      u"ι",      u"ϊ",      u"ß",      u"ᾀ",      u"Ω", u"𐐀"};
  std::mt19937 random(51);
  std::uniform_int_distribution<size_t> letter(0, std::size(alphabet) - 1), length(0, 24);
  for (int round = 0; round < 300; ++round) {
    std::u16string text;
    for (size_t n = length(random); n > 0; --n) text += alphabet[letter(random)];
    expectPiecesMapAsWhole(text, 3, "fuzzed text " + std::to_string(round));
  }
}

TEST(ScriptCaseMappingTest, LongTextsAreCutAtTheirOrdinaryPieceLength) {
  // A final sigma right before the first cut, another right after it, and one at the end.
  std::u16string text(kZMPCodeUnitsPerMappedPiece - 1, u'Α');
  text += u"ΣΣ ";
  text += std::u16string(kZMPCodeUnitsPerMappedPiece, u'Σ');
  for (bool upper : {false, true}) {
    Error error;
    std::optional<ZMPString> mapped = ZMPMapCase(text, upper, "", &error);
    ASSERT_TRUE(mapped.has_value()) << error.description();
    EXPECT_TRUE(*mapped == wholeMapping(text, upper, ""));
  }
}
