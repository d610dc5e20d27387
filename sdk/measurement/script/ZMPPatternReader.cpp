// The reading of a regular expression's text that the run prices it by, following the engine's own
// grammar: what the engine skips (quotes, comments, white space in free-spacing mode) is skipped
// here exactly as far, no further, and what it cannot follow is counted at its worst.
#include "sdk/measurement/script/ZMPPatternReader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/RegularExpression.h"

namespace {

// The engine's white space in free-spacing mode (Unicode's pattern white space), and the characters
// that end a comment there: a comment runs to one of these or to the end of the pattern.
bool isPatternWhiteSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029;
}
bool endsComment(char16_t c) { return c == 0x0A || c == 0x0D || c == 0x85 || c == 0x2028; }

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// The digit's value in that base, or -1.
int digitValue(char16_t c, int base) {
  const int value = isDigit(c)                 ? c - u'0'
                    : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                    : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                               : base;
  return value < base ? value : -1;
}
bool isAsciiLetterOrDigit(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Every code point: the most a set closed over case can hold, and what one the reader cannot size
// is counted as. The escapes of sets of a fixed content are counted at a bound of theirs, with room
// for later versions of Unicode: \w (letters, marks, decimal digits and connectors) holds 139,612
// code points in Unicode 15, \d 680, \s, \h and \v 25 at most.
constexpr size_t kCodeSpace = 0x110000;
constexpr size_t kWordCodePoints = 0x30000;
constexpr size_t kDigitCodePoints = 1024;
constexpr size_t kSpaceCodePoints = 64;

size_t saturatingSum(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// What a set of that many code points can hold once closed over case: each code point brings at
// most three others of its case, and only the code points that have other cases are brought.
size_t closedSize(size_t codePoints) {
  const size_t brought = codePoints > kZMPCaseVariantCodePoints / 3 ? kZMPCaseVariantCodePoints : 3 * codePoints;
  return std::min(saturatingSum(codePoints, brought), kCodeSpace);
}

// Properties sized by the engine's sets in one reading, at most: each lookup builds the set (tens
// of microseconds), and a pattern can spell one property in many ways. Any further property counts
// as every code point.
constexpr size_t kMostPropertiesSized = 16;

// Whether a property's name is a key and a value that names one character (na=..., name=...),
// the key compared as the engine compares property names: without case, spaces, hyphens or
// underscores.
bool namesOneCharacter(std::u16string_view name) {
  const size_t equals = name.find(u'=');
  if (equals == std::u16string_view::npos) return false;
  std::u16string key;
  for (char16_t c : name.substr(0, equals)) {
    if (c == u' ' || c == u'_' || c == u'-') continue;
    key += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  }
  return key == u"na" || key == u"name" || key == u"na1" || key == u"unicode1name";
}

// A character of the pattern as the engine's scanner hands it on: quoted characters are literals
// whatever they are.
struct Char {
  char16_t c = 0;
  bool quoted = false;
  bool end = false;
  // The code point a literal stands for: a surrogate pair's, or an escape's value.
  char32_t codePoint = 0;
  bool is(char16_t wanted) const { return !end && !quoted && c == wanted; }
};

// What an escape or a literal adds to a class: one code point (of a value known or not: a named
// one is not looked up here), a set of a fixed content of at most that many code points, or
// something the reader does not size.
struct Member {
  enum Kind { kCodePoint, kNamedCodePoint, kSet, kUnsized } kind = kUnsized;
  char32_t codePoint = 0;
  size_t size = 0;
};

// One class being read, nested ones each on their own: the code points its members hold, and the
// last member while it may start a range.
struct ClassLevel {
  size_t codePoints = 0;
  bool unsized = false;
  bool negated = false;
  bool rangeStart = false;
  bool rangeStartKnown = false;
  char32_t last = 0;
  bool dash = false;
  // The last member was a set (a nested class, a property, an escape of a set): a dash after it
  // may start a set operation.
  bool afterSet = false;
  // A POSIX class, sized by its name: the characters of the name are no members.
  bool posix = false;
};

struct Flags {
  bool freeSpacing = false;
  bool ignoreCase = false;
  bool unicodeWords = false;
};

// An open group: the flags to restore at its end, where its body starts, and whether it is a
// lookbehind (whose body the compile passes over once more to bound its length).
struct OpenGroup {
  Flags flags;
  size_t bodyStart = 0;
  bool lookbehind = false;
};

class Reader {
 public:
  explicit Reader(std::u16string_view pattern) : pattern_(pattern) {}

  // The reading of the whole pattern, or false where it cannot be followed.
  bool read() {
    std::vector<OpenGroup> groups;
    bool afterGroup = false;  // the item just read is a group (a quantifier then repeats it)
    for (;;) {
      const Char ch = next();
      if (ch.end) break;
      bool group = false;
      if (ch.quoted) {
        // a literal
      } else if (ch.c == u'\\') {
        Member member;
        if (!readEscape(false, member)) return false;
      } else if (ch.c == u'(') {
        if (!readGroupOpening(groups)) return false;
      } else if (ch.c == u')') {
        if (groups.empty()) return false;
        closeGroup(groups.back());
        groups.pop_back();
        group = true;
      } else if (ch.c == u'[') {
        if (!readClass()) return false;
      } else if (ch.c == u'*' || ch.c == u'+' || ch.c == u'?') {
        readQuantifierEnd(afterGroup, false);
      } else if (ch.c == u'{') {
        if (!readInterval()) return false;
        readQuantifierEnd(afterGroup, true);
      } else if (ch.c == u'|') {
        ++reading_.choices;
      }
      afterGroup = group;
    }
    return groups.empty();
  }

  const ZMPPatternReading& reading() const { return reading_; }
  // An escape of one code point that the engine refuses was read on the way.
  bool broken() const { return broken_; }

 private:
  struct Position {
    size_t at;
    bool quoting;
    bool escaping;
  };
  Position save() const { return {at_, quoting_, escaping_}; }
  void restore(Position position) {
    at_ = position.at;
    quoting_ = position.quoting;
    escaping_ = position.escaping;
  }
  bool rawIs(char16_t c) const { return at_ < pattern_.size() && pattern_[at_] == c; }

  // The next character as the engine's scanner reads it: inside \Q...\E every character is quoted
  // up to the \E; in free-spacing mode white space is skipped and # starts a comment to the end of
  // its line (in a class, a group's opening and an escape's braces alike) except where the
  // engine expects the kind of a group after "(?" (a # there starts a comment group); \Q starts a
  // quote. The character after a backslash is read raw, here as by the escapes (readEscape), so
  // that "\ " and "\#" are never white space or a comment.
  Char next(bool lineComments = true) {
    if (escaping_) {
      escaping_ = false;
      if (at_ >= pattern_.size()) return Char{0, false, true};
      return literal(pattern_[at_++], false);
    }
    for (;;) {
      if (at_ >= pattern_.size()) return Char{0, false, true};
      const char16_t c = pattern_[at_++];
      if (quoting_) {
        if (c == u'\\' && rawIs(u'E')) {
          ++at_;
          quoting_ = false;
          continue;
        }
        return literal(c, true);
      }
      if (flags_.freeSpacing && isPatternWhiteSpace(c)) continue;
      if (flags_.freeSpacing && lineComments && c == u'#') {
        while (at_ < pattern_.size() && !endsComment(pattern_[at_])) ++at_;
        continue;
      }
      if (c == u'\\' && rawIs(u'Q')) {
        ++at_;
        quoting_ = true;
        continue;
      }
      if (c == u'\\' && readCodeEscape()) return Char{c, true, false, codeEscape_};
      escaping_ = c == u'\\';
      return literal(c, false);
    }
  }

  // A character just read, with the low half of a surrogate pair after it: the engine reads the
  // pattern by code points.
  Char literal(char16_t c, bool quoted) {
    Char ch{c, quoted, false, c};
    if (c >= 0xD800 && c <= 0xDBFF && at_ < pattern_.size() && pattern_[at_] >= 0xDC00 && pattern_[at_] <= 0xDFFF)
      ch.codePoint = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (pattern_[at_++] - 0xDC00);
    return ch;
  }

  // The escapes of one code point that the scanner itself reads, wherever they stand (a comment
  // included): a control character (\cX takes the next character, whatever it is), hexadecimal and
  // octal ones. Each is a literal, its value left in codeEscape_. One the engine refuses leaves the
  // pattern unread.
  bool readCodeEscape() {
    if (at_ >= pattern_.size()) return false;
    codeEscape_ = 0;
    switch (pattern_[at_]) {
      case u'c':
        ++at_;
        if (at_ < pattern_.size()) codeEscape_ = pattern_[at_++] & 0x1F;
        return true;
      case u'x':
        ++at_;
        if (rawIs(u'{')) {
          ++at_;
          if (readRawDigits(8, 16) == 0 || !rawIs(u'}')) broken_ = true;
          if (rawIs(u'}')) ++at_;
        } else if (readRawDigits(2, 16) == 0) {
          broken_ = true;
        }
        return true;
      case u'u':
        ++at_;
        if (readRawDigits(4, 16) != 4) broken_ = true;
        return true;
      case u'U':
        ++at_;
        if (readRawDigits(8, 16) != 8) broken_ = true;
        return true;
      case u'0':
        ++at_;
        readRawDigits(3, 8);
        return true;
      default: return false;
    }
  }

  void countSet() {
    ++reading_.sets;
    if (flags_.ignoreCase) ++reading_.caselessSets;
  }
  // A set of that many code points closed over case, where case is ignored.
  void countClosing(size_t codePoints) {
    if (!flags_.ignoreCase) return;
    reading_.caselessCodePoints = saturatingSum(reading_.caselessCodePoints, codePoints);
    reading_.caselessVariantCodePoints =
        saturatingSum(reading_.caselessVariantCodePoints, std::min(codePoints, kZMPCaseVariantCodePoints));
  }

  // The code points of the engine's set for a property of that name (nothing when it is not known):
  // one for a name that names a character, which is not looked up here.
  std::optional<size_t> propertySize(const std::u16string& name) {
    if (namesOneCharacter(name)) return 1;
    for (const auto& [known, size] : sized_) {
      if (known == name) return size;
    }
    if (sized_.size() >= kMostPropertiesSized) return std::nullopt;
    sized_.emplace_back(name, RegularExpression::codePointsOfProperty(name));
    return sized_.back().second;
  }

  // After a backslash outside a quote, with what it adds to a class. Outside classes \1 to \9 and
  // \k<name> are backreferences; inside they are not, and like every letter or digit the reader
  // does not size there, they leave the class unsized.
  bool readEscape(bool inClass, Member& member) {
    escaping_ = false;
    member = Member{};
    if (at_ >= pattern_.size()) return false;
    const char16_t e = pattern_[at_++];
    if (!inClass && e >= u'1' && e <= u'9') {
      while (at_ < pattern_.size() && isDigit(pattern_[at_])) ++at_;
      countBackreference();
      return true;
    }
    switch (e) {
      case u'k':
        if (inClass) return true;
        if (!next().is(u'<') || !readName(u'>')) return false;
        countBackreference();
        return true;
      case u'p':
      case u'P': return readProperty(e == u'P', member);
      case u'N':
        // The brace must follow at once; the name is read as the scanner reads.
        if (!rawIs(u'{')) return false;
        ++at_;
        ++reading_.namedCharacters;
        member.kind = Member::kNamedCodePoint;
        return readBraced(nullptr);
      case u'w': member = {Member::kSet, 0, kWordCodePoints}; return true;
      case u'd': member = {Member::kSet, 0, kDigitCodePoints}; return true;
      case u's':
      case u'h':
      case u'v': member = {Member::kSet, 0, kSpaceCodePoints}; return true;
      case u't': member = {Member::kCodePoint, 0x09}; return true;
      case u'n': member = {Member::kCodePoint, 0x0A}; return true;
      case u'f': member = {Member::kCodePoint, 0x0C}; return true;
      case u'r': member = {Member::kCodePoint, 0x0D}; return true;
      case u'a': member = {Member::kCodePoint, 0x07}; return true;
      case u'e': member = {Member::kCodePoint, 0x1B}; return true;
      default:
        // An escaped character other than a letter or a digit stands for itself.
        if (!isAsciiLetterOrDigit(e)) member = {Member::kCodePoint, literal(e, false).codePoint};
        return true;
    }
  }

  void countBackreference() {
    ++reading_.backreferences;
    if (flags_.ignoreCase) ++reading_.caselessBackreferences;
  }

  // Up to `most` digits of that base, their value added to codeEscape_.
  size_t readRawDigits(size_t most, int base) {
    size_t read = 0;
    for (int digit; read < most && at_ < pattern_.size() && (digit = digitValue(pattern_[at_], base)) >= 0; ++read) {
      ++at_;
      codeEscape_ = codeEscape_ * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
    }
    return read;
  }

  // \p{...} or \P{...}: a set, which where case is ignored the engine closes over case on its own
  // (\P{...} before its complement), at the size of the engine's set for that name, or of every
  // code point when the name is not known. In a class it adds that set closed, or the complement.
  // One given with a value (name=..., na=...) may look a character's name up, which every valued
  // property is priced as.
  bool readProperty(bool complement, Member& member) {
    if (!next().is(u'{')) return false;
    bool valued = false;
    std::u16string name;
    if (!readBraced(&valued, &name)) return false;
    countSet();
    ++reading_.properties;
    if (valued) ++reading_.namedCharacters;
    if (!flags_.ignoreCase) return true;
    const std::optional<size_t> size = propertySize(name);
    if (!size) {
      countClosing(kCodeSpace);
      return true;
    }
    const size_t codePoints = std::min(*size, kCodeSpace);
    countClosing(codePoints);
    member = {Member::kSet, 0, complement ? kCodeSpace - codePoints : closedSize(codePoints)};
    return true;
  }

  // The inside of braces up to the closing one, read as the scanner reads (into text, when given).
  // Only the characters of property and character names are followed: braces holding anything
  // else (a bracket, a parenthesis, a backslash, a quote) are read by no rule the reader knows of,
  // and leave the pattern unread.
  bool readBraced(bool* valued, std::u16string* text = nullptr) {
    for (;;) {
      const Char c = next();
      if (c.end || c.quoted) return false;
      if (c.c == u'}') return true;
      if (text) *text += c.c;
      if (valued && c.c == u'=') *valued = true;
      const bool nameCharacter = (c.c >= u'a' && c.c <= u'z') || (c.c >= u'A' && c.c <= u'Z') || isDigit(c.c) ||
                                 c.c == u' ' || c.c == u'_' || c.c == u'-' || c.c == u'=' || c.c == u'.' ||
                                 c.c == u':' || c.c == u'^' || c.c == u'&';
      if (!nameCharacter) return false;
    }
  }

  // A group's name up to its closing character: unquoted, never empty.
  bool readName(char16_t close) {
    for (size_t length = 0;; ++length) {
      const Char c = next();
      if (c.end || c.quoted) return false;
      if (c.c == close) return length > 0;
    }
  }

  // After an opening parenthesis: a capture group, a group of another kind, flags or a comment.
  bool readGroupOpening(std::vector<OpenGroup>& groups) {
    const Position afterParenthesis = save();
    if (!next().is(u'?')) {
      restore(afterParenthesis);
      ++reading_.captureGroups;
      openGroup(groups);
      return true;
    }
    const Char kind = next(false);
    if (kind.end || kind.quoted) return false;
    switch (kind.c) {
      case u'#':
        // A comment to the first unquoted closing parenthesis, read as the scanner reads: a quote or
        // a free-spacing comment in it may hold the parenthesis, and a comment never ended is an
        // error of the engine's.
        for (;;) {
          const Char c = next();
          if (c.end) return false;
          if (c.is(u')')) return true;
        }
      case u'=':
      case u'!':
        ++reading_.lookarounds;
        openGroup(groups);
        return true;
      case u':':
      case u'>': openGroup(groups); return true;
      case u'<': {
        const Position afterAngle = save();
        const Char c = next();
        if (c.is(u'=') || c.is(u'!')) {
          ++reading_.lookarounds;
          openGroup(groups, true);
          return true;
        }
        restore(afterAngle);
        if (!readName(u'>')) return false;
        ++reading_.captureGroups;
        openGroup(groups);
        return true;
      }
      default: return readFlags(kind, groups);
    }
  }

  // (?ix-w) sets flags for the rest of the enclosing group, (?ix-w:...) for its own group only.
  bool readFlags(Char c, std::vector<OpenGroup>& groups) {
    Flags flags = flags_;
    bool on = true;
    for (;; c = next()) {
      if (c.end || c.quoted) return false;
      switch (c.c) {
        case u'i': flags.ignoreCase = on; break;
        case u'x': flags.freeSpacing = on; break;
        case u'w': flags.unicodeWords = on; break;
        case u'd':
        case u'm':
        case u's':
        case u'u': break;
        case u'-':
          if (!on) return false;
          on = false;
          break;
        case u':':
          openGroup(groups);
          setFlags(flags);
          return true;
        case u')': setFlags(flags); return true;
        default: return false;
      }
    }
  }

  void setFlags(Flags flags) {
    flags_ = flags;
    reading_.ignoresCase = reading_.ignoresCase || flags.ignoreCase;
    reading_.unicodeWords = reading_.unicodeWords || flags.unicodeWords;
  }

  // A group opens with its body at the next character (the flags it sets, if any, are set after).
  void openGroup(std::vector<OpenGroup>& groups, bool lookbehind = false) {
    groups.push_back(OpenGroup{flags_, at_, lookbehind});
  }

  // A group closes (its parenthesis just read): its body's code units are what a quantifier after it
  // makes the compile pass over again, and a lookbehind's are passed over at once.
  void closeGroup(const OpenGroup& group) {
    flags_ = group.flags;
    lastGroupBody_ = at_ - 1 - group.bodyStart;
    if (group.lookbehind) reading_.bodyUnitsPassed = saturatingSum(reading_.bodyUnitsPassed, lastGroupBody_);
  }

  // After an opening bracket outside a class: the class with every class nested in it (a POSIX
  // class reads as one), each a set. A ^ first negates, a ] first (after the ^) is a member. Where
  // case is ignored the engine closes each class over case as it ends (a nested one, then the one
  // around it again, which holds what the nested one's closing made), before a negation: what each
  // holds is counted, and one the reader cannot size (one that holds a complement such as \S, or a
  // property the engine's sets do not know by its name) as every code point.
  bool readClass() {
    std::vector<ClassLevel> levels;
    openClass(levels);
    while (!levels.empty()) {
      const Char c = next();
      if (c.end) return false;
      ClassLevel& level = levels.back();
      if (c.quoted) {
        addMember(level, Member{Member::kCodePoint, c.codePoint});
      } else if (c.c == u']') {
        closeClass(levels);
      } else if (c.c == u'[') {
        openClass(levels);
      } else if (c.c == u'\\') {
        Member member;
        if (!readEscape(true, member)) return false;
        addMember(level, member);
      } else if (c.c == u'-') {
        readDash(level);
      } else if (c.c == u'&' && followedBy(u'&')) {
        // An intersection holds no more than its operands, which are counted.
        next();
        level.rangeStart = false;
        level.dash = false;
      } else {
        addMember(level, Member{Member::kCodePoint, c.codePoint});
      }
    }
    return true;
  }

  // [:name:] or [:^name:] at a class's start is a property, which the engine closes over case as it
  // is written (a negated one after its negation), and then the class.
  void openClass(std::vector<ClassLevel>& levels) {
    levels.emplace_back();
    countSet();
    if (followedBy(u':')) sizePosixClass(levels.back());
    if (followedBy(u'^')) {
      next();
      levels.back().negated = true;
    }
    if (followedBy(u']')) {
      next();
      addMember(levels.back(), Member{Member::kCodePoint, u']'});
    }
  }

  // Where case is ignored, the POSIX class ahead (left unread) closed over case, and the class
  // holding what that made; every code point for a name the engine's sets do not know.
  void sizePosixClass(ClassLevel& level) {
    ++reading_.properties;
    level.unsized = true;
    if (!flags_.ignoreCase) return;
    const Position start = save();
    next();
    Char c = next();
    const bool negated = c.is(u'^');
    if (negated) c = next();
    std::u16string name;
    for (; !c.end && !c.quoted && !c.is(u':') && !c.is(u']'); c = next()) name += c.c;
    std::optional<size_t> size;
    if (c.is(u':') && next().is(u']') && !name.empty()) size = propertySize(name);
    restore(start);
    if (!size) {
      countClosing(kCodeSpace);
      return;
    }
    const size_t positive = std::min(*size, kCodeSpace);
    const size_t written = negated ? kCodeSpace - positive : positive;
    countClosing(written);
    level.unsized = false;
    level.posix = true;
    level.codePoints = closedSize(written);
  }

  // A class ends: where case is ignored the engine closes what it holds, and a class nested in
  // another adds what that made (a negated one, its complement: at most every code point).
  void closeClass(std::vector<ClassLevel>& levels) {
    ClassLevel& level = levels.back();
    if (level.dash) level.codePoints = saturatingSum(level.codePoints, 1);
    const size_t content = level.unsized ? kCodeSpace : std::min(level.codePoints, kCodeSpace);
    countClosing(content);
    const size_t made = level.negated ? kCodeSpace : closedSize(content);
    levels.pop_back();
    if (!levels.empty()) addMember(levels.back(), Member{Member::kSet, 0, made});
  }

  // Whether the next character, as the scanner reads it, is that unquoted one (it is left unread).
  bool followedBy(char16_t wanted) {
    const Position position = save();
    const bool is = next().is(wanted);
    restore(position);
    return is;
  }

  // A member of a class: a code point after a member and a dash ends a range from that member.
  void addMember(ClassLevel& level, const Member& member) {
    if (level.posix) return;
    const bool range = level.dash;
    const bool known = level.rangeStartKnown;
    const char32_t first = level.last;
    level.dash = false;
    level.rangeStart = false;
    level.afterSet = member.kind == Member::kSet || member.kind == Member::kUnsized;
    switch (member.kind) {
      case Member::kUnsized: level.unsized = true; return;
      case Member::kSet:
        level.codePoints = saturatingSum(level.codePoints, member.size);
        if (range) level.unsized = true;
        return;
      case Member::kCodePoint:
      case Member::kNamedCodePoint: break;
    }
    const bool named = member.kind == Member::kNamedCodePoint;
    if (range) {
      // The first end was counted already.
      if (known && !named && first <= member.codePoint) {
        level.codePoints = saturatingSum(level.codePoints, member.codePoint - first);
      } else {
        level.unsized = true;
      }
      return;
    }
    level.codePoints = saturatingSum(level.codePoints, 1);
    level.rangeStart = true;
    level.rangeStartKnown = !named;
    level.last = member.codePoint;
  }

  // A dash after a member makes a range; two make a set operation (after a code point or a set),
  // whose result holds no more than its operands, which are counted; one with no member before it
  // is a member itself.
  void readDash(ClassLevel& level) {
    if (level.dash) {
      level.dash = false;
    } else if (level.afterSet && followedBy(u'-')) {
      next();
      level.afterSet = false;
    } else if (level.rangeStart) {
      level.dash = true;
    } else {
      addMember(level, Member{Member::kCodePoint, u'-'});
    }
  }

  // {n}, {n,} or {n,m}: digits and one comma, as the scanner reads them.
  bool readInterval() {
    bool digits = false;
    bool comma = false;
    for (;;) {
      const Char c = next();
      if (c.end || c.quoted) return false;
      if (c.c == u'}') return digits;
      if (c.c == u',' && digits && !comma) {
        comma = true;
      } else if (isDigit(c.c)) {
        digits = true;
      } else {
        return false;
      }
    }
  }

  // A quantifier just read (counted: an interval), with its lazy or possessive mark if one follows.
  void readQuantifierEnd(bool repeatsGroup, bool counted) {
    ++reading_.choices;
    reading_.repeatedGroup = reading_.repeatedGroup || repeatsGroup;
    const Position position = save();
    const Char c = next();
    const bool possessive = c.is(u'+');
    if (!c.is(u'?') && !possessive) restore(position);
    if (repeatsGroup) reading_.bodyUnitsPassed = saturatingSum(reading_.bodyUnitsPassed, lastGroupBody_);
    if (counted) {
      ++reading_.countedQuantifiers;
    } else if (possessive) {
      ++reading_.possessiveQuantifiers;
    } else if (repeatsGroup) {
      ++reading_.groupQuantifiers;
    } else {
      ++reading_.quantifiers;
    }
  }

  std::u16string_view pattern_;
  size_t at_ = 0;
  bool quoting_ = false;
  // The last character read was a backslash outside a quote: the next one is read raw.
  bool escaping_ = false;
  // An escape of one code point that the engine refuses was read.
  bool broken_ = false;
  // The value of the last escape of one code point read.
  char32_t codeEscape_ = 0;
  // The code units of the body of the group closed last.
  size_t lastGroupBody_ = 0;
  Flags flags_;
  ZMPPatternReading reading_;
  // The properties sized so far, by name.
  std::vector<std::pair<std::u16string, std::optional<size_t>>> sized_;
};

// The raw text at its worst, for a pattern the reader could not follow through: every bracket a
// class, every \p a property with a value, every \N a name, every \ before a digit or k a
// backreference, every quantifier or bar a choice after a group, every quantifier a counted one and
// every parenthesis a lookaround; case ignored everywhere when the text sets any flag with an i
// after it, and then every set (a bracket, with a property that may start it) closed over case at
// every code point.
ZMPPatternReading worstReading(std::u16string_view pattern) {
  ZMPPatternReading reading;
  reading.readThrough = false;
  bool flagGroup = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    const char16_t following = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    if (c == u'(') {
      ++reading.captureGroups;
      ++reading.lookarounds;
      flagGroup = flagGroup || following == u'?';
    } else if (c == u'[') {
      ++reading.sets;
      ++reading.properties;
    } else if (c == u'*' || c == u'+' || c == u'?' || c == u'{' || c == u'|') {
      ++reading.choices;
      if (c != u'|') ++reading.countedQuantifiers;
    } else if (c == u'i' && flagGroup) {
      reading.ignoresCase = true;
    } else if (c == u'\\') {
      if (following == u'p' || following == u'P') {
        ++reading.sets;
        ++reading.properties;
        ++reading.namedCharacters;
      } else if (following == u'N') {
        ++reading.namedCharacters;
      } else if ((following >= u'1' && following <= u'9') || following == u'k') {
        ++reading.backreferences;
      }
    }
  }
  reading.repeatedGroup = reading.choices > 0;
  // Every group a lookbehind or repeated, around the whole pattern.
  reading.bodyUnitsPassed = reading.lookarounds > 0 && pattern.size() > SIZE_MAX / reading.lookarounds
                                ? SIZE_MAX
                                : reading.lookarounds * pattern.size();
  reading.unicodeWords = true;
  if (reading.ignoresCase) {
    reading.caselessSets = reading.sets;
    reading.caselessCodePoints = std::min(reading.sets, SIZE_MAX / (2 * kCodeSpace)) * 2 * kCodeSpace;
    reading.caselessVariantCodePoints =
        std::min(reading.sets, SIZE_MAX / (2 * kCodeSpace)) * 2 * kZMPCaseVariantCodePoints;
    reading.caselessBackreferences = reading.backreferences;
  }
  return reading;
}

}  // namespace

ZMPPatternReading ZMPReadPattern(std::u16string_view pattern) {
  Reader reader(pattern);
  if (reader.read() && !reader.broken()) return reader.reading();
  return worstReading(pattern);
}
