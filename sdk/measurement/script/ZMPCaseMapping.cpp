// Case mapping over ICU in pieces cut where no rule looks across the cut.
#include "sdk/measurement/script/ZMPCaseMapping.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cctype>
#include <string>

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPObjectManager.h"

namespace {

// Characters that case ignores looked back over to find the letter before a cut: a longer run
// leaves that cut for a later one.
constexpr int kMaximumIgnorableRun = 64;

// The rules that look at neighbours: a sigma is final unless a cased letter follows it (after
// characters that case ignores); a dot above goes or comes after I and J, and a Lithuanian i keeps
// its dot before accents above; Greek upper case drops accents by what comes before and after a
// vowel. Each looks past characters that case ignores (or that combine with the letter before
// them) and stops at the first one that is neither, where it asks only whether that one is
// cased. So a cut before a character of that kind, of combining class 0, is crossed by no rule,
// once each side sees a stand-in of the same kind across the cut: 'a' for a cased one, a space
// for one that is not. The Greek rules also carry the accent of a vowel to the next one: under
// them no cut is made before a Greek letter.
bool underGreekRules(const char* locale) {
  std::string language;
  for (const char* p = locale; p && std::isalpha(static_cast<unsigned char>(*p)); ++p)
    language += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return language == "el" || language == "ell" || language == "gre";
}

bool isGreekLetter(char16_t c) { return (c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF) || c == 0x2126; }

bool ignoredByCase(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE); }

char16_t standIn(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_CASED) ? u'a' : u' '; }

struct Cut {
  // The stand-ins the piece before the cut ends with and the piece after it starts with (0: the
  // start of the text, which needs none).
  char16_t after = 0;
  char16_t before = 0;
};

bool cutBefore(std::u16string_view text, size_t i, bool greek, Cut* cut) {
  const char16_t c = text[i];
  if (U16_IS_SURROGATE(c) || u_getCombiningClass(c) != 0 || ignoredByCase(c)) return false;
  if (greek && isGreekLetter(c)) return false;
  cut->after = standIn(c);
  cut->before = 0;
  size_t j = i;
  for (int run = 0; j > 0; ++run) {
    if (run == kMaximumIgnorableRun) return false;
    UChar32 previous;
    U16_PREV(text.data(), 0, j, previous);
    if (!ignoredByCase(previous)) {
      cut->before = standIn(previous);
      break;
    }
  }
  return true;
}

enum class Piece { Mapped, Failed, Refused };

// Maps one piece with its stand-ins around it and appends what the piece itself maps to.
Piece mapPiece(std::u16string_view piece, char16_t before, char16_t after, bool upper, const char* locale,
               ZMPString& scratch, ZMPString& mapped, ZMPString& out, Error* error) {
  scratch.clear();
  if (before) scratch += before;
  scratch += piece;
  if (after) scratch += after;
  auto convert = upper ? u_strToUpper : u_strToLower;
  mapped.resize(scratch.size());
  int32_t n = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    n = convert(mapped.data(), static_cast<int32_t>(mapped.size()), scratch.data(),
                static_cast<int32_t>(scratch.size()), locale, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // Mapping may lengthen a text (ß becomes SS): the piece is mapped again, on the slow path.
      if (!ZMPCheckStringLength(out.size() + static_cast<size_t>(n), error) ||
          !ZMPObjectManager::charge(piece.size() + static_cast<size_t>(n), kZMPWorkPerCodeUnitMapped, error))
        return Piece::Refused;
      mapped.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return Piece::Failed;
    break;
  }
  mapped.resize(static_cast<size_t>(n));
  const auto mappedStandIn = [upper](char16_t c) { return upper && c == u'a' ? u'A' : c; };
  const size_t skip = before ? 1 : 0, drop = after ? 1 : 0;
  // The stand-ins map to one unit each; anything else would mean a cut the rules do cross.
  if (mapped.size() < skip + drop || (before && mapped.front() != mappedStandIn(before)) ||
      (after && mapped.back() != mappedStandIn(after)))
    return Piece::Failed;
  if (!ZMPCheckStringLength(out.size() + mapped.size() - skip - drop, error)) return Piece::Refused;
  // A mapping that lengthens the text outgrows the block reserved for it: the move into a larger
  // one goes in chunks that read the clock.
  if (!ZMPAppendText(out, std::u16string_view(mapped).substr(skip, mapped.size() - skip - drop), error))
    return Piece::Refused;
  return Piece::Mapped;
}

}  // namespace

std::optional<ZMPString> ZMPMapCase(std::u16string_view text, bool upper, const char* locale, Error* error,
                                    size_t pieceLength) {
  if (ZMPHasError(error)) return std::nullopt;
  const bool greek = !upper ? false : underGreekRules(locale);
  if (pieceLength == 0) pieceLength = 1;
  ZMPString out, scratch, mapped;
  out.reserve(text.size());
  size_t start = 0;
  char16_t before = 0;
  while (start < text.size()) {
    size_t end = text.size();
    Cut cut;
    if (text.size() - start > pieceLength) {
      for (size_t i = start + pieceLength; i < text.size(); ++i) {
        if (cutBefore(text, i, greek, &cut)) {
          end = i;
          break;
        }
      }
    }
    const Piece piece = mapPiece(text.substr(start, end - start), before, end < text.size() ? cut.after : 0, upper,
                                 locale, scratch, mapped, out, error);
    if (piece == Piece::Refused) return std::nullopt;
    if (piece == Piece::Failed) {
      // A piece that maps unlike its place in the whole: the whole text in one mapping.
      if (start == 0 && end == text.size()) return std::nullopt;
      out.clear();
      if (mapPiece(text, 0, 0, upper, locale, scratch, mapped, out, error) != Piece::Mapped) return std::nullopt;
      return out;
    }
    start = end;
    before = cut.before;
    if (start < text.size() && !ZMPObjectManager::checkTime(error)) return std::nullopt;
  }
  return out;
}
