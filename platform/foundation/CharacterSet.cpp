// Character sets as membership tests: Unicode categories from ICU, URL component sets, custom sets.
#include "platform/foundation/CharacterSet.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/foundation/Text.h"

// Answers whether a code point belongs to a set by running one stored predicate. Each factory
// wraps a predicate, built on ICU categories, ASCII tests, a sorted list or a range, in an
// immutable node that copies of the set share. Inversion, union and removal capture their
// operands' nodes in a new predicate, so the operands may be destroyed first, and a long chain of
// them costs nested calls at every test. A null node, as left by a move, counts as the empty set.
struct CharacterSet::Node {
  std::function<bool(char32_t)> contains;
};

namespace {

// The macro turns the character's category into a single bit, so one AND tests it against several
// categories at once.
bool inCategories(char32_t c, uint32_t mask) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0; }

bool isASCIIAlnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::function<bool(char32_t)> urlSet(const char* punctuation) {
  // The closure needs its own copy of the punctuation, as it outlives this call.
  std::string extra(punctuation);
  return [extra](char32_t c) {
    // The range test has to come before the narrowing cast: U+012F would otherwise be cut to 0x2F
    // and pass as a slash.
    return isASCIIAlnum(c) || (c < 0x80 && extra.find(static_cast<char>(c)) != std::string::npos);
  };
}

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

// Variadic because the commas in captures such as [first, count] would otherwise split the lambda
// into several macro arguments.
#define MAKE(...) CharacterSet(std::make_shared<const Node>(Node{__VA_ARGS__}))

// ASCII characters are answered without ICU's property data, which the names checked at every
// start (all ASCII) would otherwise page in: the only ASCII letters are A-Z and a-z (no marks), the
// only numbers 0-9, the only space separator the space.
CharacterSet CharacterSet::letterCharacterSet() {
  return MAKE([](char32_t c) {
    return c < 0x80 ? (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') : inCategories(c, U_GC_L_MASK | U_GC_M_MASK);
  });
}
CharacterSet CharacterSet::decimalDigitCharacterSet() {
  return MAKE([](char32_t c) { return c < 0x80 ? c >= '0' && c <= '9' : inCategories(c, U_GC_ND_MASK); });
}
CharacterSet CharacterSet::alphanumericCharacterSet() {
  return MAKE(
      [](char32_t c) { return c < 0x80 ? isASCIIAlnum(c) : inCategories(c, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK); });
}
CharacterSet CharacterSet::whitespaceCharacterSet() {
  // Tab is a control character to Unicode, not a space separator, so it is tested by itself.
  return MAKE([](char32_t c) { return c == '\t' || (c < 0x80 ? c == ' ' : inCategories(c, U_GC_ZS_MASK)); });
}
CharacterSet CharacterSet::whitespaceAndNewlineCharacterSet() {
  // isNewline runs ahead of the ASCII split because U+0085 is also a control character, which the
  // separator mask would miss.
  return MAKE(
      [](char32_t c) { return c == '\t' || isNewline(c) || (c < 0x80 ? c == ' ' : inCategories(c, U_GC_Z_MASK)); });
}
CharacterSet CharacterSet::newlineCharacterSet() { return MAKE(isNewline); }
CharacterSet CharacterSet::uppercaseLetterCharacterSet() {
  // Titlecase letters, such as U+01C5, count as uppercase too.
  return MAKE([](char32_t c) { return inCategories(c, U_GC_LU_MASK | U_GC_LT_MASK); });
}
CharacterSet CharacterSet::lowercaseLetterCharacterSet() {
  return MAKE([](char32_t c) { return inCategories(c, U_GC_LL_MASK); });
}
CharacterSet CharacterSet::punctuationCharacterSet() {
  return MAKE([](char32_t c) { return inCategories(c, U_GC_P_MASK); });
}

CharacterSet CharacterSet::URLQueryAllowedCharacterSet() { return MAKE(urlSet("-._~!$&'()*+,;=:@/?")); }
CharacterSet CharacterSet::URLFragmentAllowedCharacterSet() { return MAKE(urlSet("-._~!$&'()*+,;=:@/?")); }
CharacterSet CharacterSet::URLPathAllowedCharacterSet() { return MAKE(urlSet("-._~!$&'()*+,=:@/")); }
CharacterSet CharacterSet::URLHostAllowedCharacterSet() { return MAKE(urlSet("-._~!$&'()*+,;=:[]")); }
CharacterSet CharacterSet::URLUserAllowedCharacterSet() { return MAKE(urlSet("-._~!$&'()*+,;=")); }
CharacterSet CharacterSet::URLPasswordAllowedCharacterSet() { return MAKE(urlSet("-._~!$&'()*+,;=")); }
CharacterSet CharacterSet::URLUnreservedCharacterSet() { return MAKE(urlSet("-._~")); }

CharacterSet CharacterSet::characterSetWithCharactersInString(std::string_view characters) {
  std::u32string cps = Text::toUTF32(characters);
  // binary_search needs the order; duplicates do no harm, and an empty text gives a set without
  // members.
  std::sort(cps.begin(), cps.end());
  return MAKE([cps](char32_t c) { return std::binary_search(cps.begin(), cps.end(), c); });
}

CharacterSet CharacterSet::characterSetWithRange(char32_t first, char32_t count) {
  // Subtracting after the lower bound check avoids both unsigned wraparound and an overflow of
  // first + count. From 'a' with count 26, 'z' is at distance 25 and belongs, '{' at 26 does not.
  return MAKE([first, count](char32_t c) { return c >= first && c - first < count; });
}

bool CharacterSet::characterIsMember(char32_t c) const { return node_ && node_->contains(c); }

CharacterSet CharacterSet::invertedSet() const {
  auto inner = node_;
  return MAKE([inner](char32_t c) { return !(inner && inner->contains(c)); });
}

CharacterSet CharacterSet::formUnionWithCharacterSet(const CharacterSet& other) const {
  auto a = node_, b = other.node_;
  return MAKE([a, b](char32_t c) { return (a && a->contains(c)) || (b && b->contains(c)); });
}

CharacterSet CharacterSet::removingCharactersInString(std::string_view characters) const {
  auto a = node_;
  CharacterSet removed = characterSetWithCharactersInString(characters);
  auto r = removed.node_;
  // Only the left operand can be null here, since the removed set was just made with a node.
  return MAKE([a, r](char32_t c) { return a && a->contains(c) && !r->contains(c); });
}

#undef MAKE
