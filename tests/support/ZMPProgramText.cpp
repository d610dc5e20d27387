// Reading the text form of program entities.
#include "tests/support/ZMPProgramText.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/foundation/ErrorCodes.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPText.h"

namespace {

// Parses program text into entities by recursive descent, then matches those entities against the
// listing form. The reader's methods share one cursor, position_: form picks a case by the next
// character, and statements come back to form through operands. A failure sets the error where it
// is found and travels up as nullopt, so nothing read so far is returned. The listing functions
// work on finished entities and move the setup and event statements out of them.
class Reader {
 public:
  Reader(std::string_view text, Error* error) : text_(text), error_(error) {}

  std::optional<std::vector<ZMPRuntimeEntity>> all() {
    std::vector<ZMPRuntimeEntity> entities;
    // Space is skipped before the end test, so blanks or a comment after the last entity do not
    // start another form, which would fail with a missing operand.
    for (skipSpace(); position_ < text_.size(); skipSpace()) {
      std::optional<ZMPRuntimeEntity> entity = form(0);
      if (!entity) return std::nullopt;
      entities.push_back(std::move(*entity));
    }
    return entities;
  }

 private:
  bool delimiter(char c) const {
    // The star ends a token, so 0*3 splits into the word 0 and a repeat count.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == '[' || c == ']' ||
           c == '{' || c == '}' || c == '"' || c == '#' || c == '*';
  }

  void skipSpace() {
    while (position_ < text_.size()) {
      char c = text_[position_];
      if (c == '#') {
        while (position_ < text_.size() && text_[position_] != '\n') ++position_;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++position_;
      } else {
        return;
      }
    }
  }

  // Returns an empty string without moving when the cursor is on a delimiter or at the end;
  // callers test for that.
  std::string token() {
    size_t start = position_;
    while (position_ < text_.size() && !delimiter(text_[position_])) ++position_;
    return std::string(text_.substr(start, position_ - start));
  }

  // Returning nullopt_t lets methods with different optional results return this call directly.
  // The line is one more than the newlines before the cursor.
  std::nullopt_t fail(const std::string& what) {
    size_t line = 1;
    for (size_t i = 0; i < position_ && i < text_.size(); ++i) line += text_[i] == '\n';
    setError(error_, Error::withDescription(kCocoaErrorDomain, kPropertyListReadCorruptError,
                                            "Program text, line " + std::to_string(line) + ": " + what));
    return std::nullopt;
  }

  // A repeat count after '*', or nullopt (with the error set) for one that does not read.
  std::optional<unsigned long long> count() {
    // The cursor is on the star when this is called.
    ++position_;
    std::string digits = token();
    char* end = nullptr;
    unsigned long long times = std::strtoull(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || times > kZMPMaximumStringLength) {
      fail("bad repeat count " + digits);
      return std::nullopt;
    }
    return times;
  }

  // Operands up to the closing character; an operand followed by *N stands N times.
  std::optional<std::vector<ZMPRuntimeEntity>> operands(char close, int depth) {
    std::vector<ZMPRuntimeEntity> list;
    for (skipSpace(); position_ < text_.size() && text_[position_] != close; skipSpace()) {
      std::optional<ZMPRuntimeEntity> operand = form(depth + 1);
      if (!operand) return std::nullopt;
      // The star must follow the operand directly, without space. A string has already taken its
      // own repeat by now, so "ab"*2*3 gives three operands, each "abab".
      if (position_ < text_.size() && text_[position_] == '*') {
        std::optional<unsigned long long> times = count();
        if (!times) return std::nullopt;
        // Adds one clone fewer than the count, since the operand itself is moved in last: for *3,
        // two clones and the original. For *0 the loop adds nothing and the operand is dropped.
        for (unsigned long long i = 1; i < *times; ++i) list.push_back(operand->clone());
        if (*times == 0) continue;
      }
      list.push_back(std::move(*operand));
    }
    // The loop stops at the closing character or at the end of the text; this tells the two apart
    // before the closer is stepped over.
    if (position_ >= text_.size()) return fail(std::string("missing ") + close);
    ++position_;
    return list;
  }

  std::optional<ZMPRuntimeEntity> statement(std::string name, char close, int depth) {
    auto list = operands(close, depth);
    if (!list) return std::nullopt;
    return ZMPRuntimeEntity::statementWith(std::move(name), std::move(*list));
  }

  std::optional<ZMPRuntimeEntity> string() {
    ++position_;
    ZMPString units;
    std::string run;  // plain UTF-8 not yet added to units
    // Bytes are collected and converted together, because converting them one at a time would
    // split a multi-byte character.
    auto flush = [&] {
      units += ZMPStringFromUTF8(run);
      run.clear();
    };
    for (;;) {
      if (position_ >= text_.size()) return fail("unterminated text");
      char c = text_[position_++];
      if (c == '"') break;
      if (c != '\\') {
        run.push_back(c);
        continue;
      }
      if (position_ >= text_.size()) return fail("unterminated text");
      char escaped = text_[position_++];
      switch (escaped) {
        case 'n': run.push_back('\n'); break;
        case 't': run.push_back('\t'); break;
        case 'u': {
          if (position_ + 4 > text_.size()) return fail("short \\u escape");
          std::string hex(text_.substr(position_, 4));
          char* end = nullptr;
          unsigned long unit = std::strtoul(hex.c_str(), &end, 16);
          // All four characters must be hex digits: 12g4 stops the conversion after two and is
          // refused.
          if (end != hex.c_str() + 4) return fail("bad \\u escape");
          position_ += 4;
          // The pending bytes come before this unit in the text, so they must be added first to
          // keep the order.
          flush();
          units.push_back(static_cast<char16_t>(unit));
          break;
        }
        // Any other escaped character stands for itself, which covers the quote and the backslash.
        default: run.push_back(escaped); break;
      }
    }
    flush();
    if (text_.substr(position_, 2) == "**") {
      // Steps over the first star; count steps over the second.
      ++position_;
      std::optional<unsigned long long> times = count();
      if (!times) return std::nullopt;
      // The limit is checked in UTF-16 units, before any repeated text is built.
      if (units.size() * *times > kZMPMaximumStringLength) return fail("repeated text too long");
      return madeAtRunTime(ZMPUTF8FromString(units), *times);
    }
    if (position_ < text_.size() && text_[position_] == '*') {
      std::optional<unsigned long long> times = count();
      if (!times) return std::nullopt;
      if (units.size() * *times > kZMPMaximumStringLength) return fail("repeated text too long");
      ZMPString repeated;
      repeated.reserve(units.size() * *times);
      for (unsigned long long i = 0; i < *times; ++i) repeated += units;
      units = std::move(repeated);
    }
    return ZMPRuntimeEntity::string(ZMPUTF8FromString(units));
  }

  // A block that makes the text repeated `times` times by doubling it in a variable of its own,
  // from the highest bit of the count down, and yields it.
  static ZMPRuntimeEntity madeAtRunTime(const std::string& text, unsigned long long times) {
    const std::string name = "made";
    // Makes a new entity on each call, since each one is moved into its place in the tree.
    auto read = [&] { return ZMPRuntimeEntity::statementWith("15", one(ZMPRuntimeEntity::string(name))); };
    auto assign = [&](ZMPRuntimeEntity value) {
      std::vector<ZMPRuntimeEntity> operands;
      operands.push_back(ZMPRuntimeEntity::string(name));
      operands.push_back(std::move(value));
      return ZMPRuntimeEntity::statementWith("3", std::move(operands));
    };
    auto add = [](ZMPRuntimeEntity a, ZMPRuntimeEntity b) {
      std::vector<ZMPRuntimeEntity> operands;
      operands.push_back(std::move(a));
      operands.push_back(std::move(b));
      return ZMPRuntimeEntity::statementWith("0", std::move(operands));
    };
    std::vector<ZMPRuntimeEntity> block;
    block.push_back(ZMPRuntimeEntity::statementWith("41", one(ZMPRuntimeEntity::string(name))));
    block.push_back(assign(ZMPRuntimeEntity::string("")));
    for (int bit = 63; bit >= 0; --bit) {
      // Skips the zeros above the highest set bit. After each later bit the variable holds times
      // >> bit copies: for 5 (binary 101) it holds 1, then 2, then 4 + 1 = 5. For 0 no step is
      // added and the block yields the empty text.
      if (times >> bit == 0) continue;
      block.push_back(assign(add(read(), read())));
      if ((times >> bit) & 1) block.push_back(assign(add(read(), ZMPRuntimeEntity::string(text))));
    }
    block.push_back(read());
    return ZMPRuntimeEntity::statementWith("53", std::move(block));
  }
  // Moves the entity into the list, where a braced initializer would copy it.
  static std::vector<ZMPRuntimeEntity> one(ZMPRuntimeEntity entity) {
    std::vector<ZMPRuntimeEntity> list;
    list.push_back(std::move(entity));
    return list;
  }

  std::optional<ZMPRuntimeEntity> form(int depth) {
    // Each nested statement adds one to depth, so this bounds the recursion and the stack it uses.
    // The bound is twice kZMPMaximumEntityDepth, so text can describe entities nested deeper than
    // that constant.
    if (depth > kZMPMaximumEntityDepth * 2) return fail("nested too deeply");
    skipSpace();
    if (position_ >= text_.size()) return fail("missing operand");
    char c = text_[position_];
    switch (c) {
      case '(': {
        ++position_;
        skipSpace();
        std::string name = token();
        if (name.empty()) return fail("statement without a name");
        return statement(std::move(name), ')', depth);
      }
      case '[': ++position_; return statement("7", ']', depth);
      case '{': ++position_; return statement("46", '}', depth);
      case '"': return string();
      case '$': {
        ++position_;
        std::string name = token();
        if (name.empty()) return fail("$ without a name");
        std::vector<ZMPRuntimeEntity> operand;
        operand.push_back(ZMPRuntimeEntity::string(std::move(name)));
        return ZMPRuntimeEntity::statementWith("15", std::move(operand));
      }
      // A closer that matches the open statement is taken by operands, so one seen here is of the
      // wrong kind or has nothing open.
      case ')':
      case ']':
      case '}': return fail(std::string("unexpected ") + c);
      default: break;
    }
    std::string word = token();
    if (word == "true" || word == "false") return ZMPRuntimeEntity::boolean(word == "true");
    char* end = nullptr;
    double number = std::strtod(word.c_str(), &end);
    // The whole word must be a number: 12x stops at the x and is refused. The word is empty when a
    // stray star stands where an operand should.
    if (word.empty() || *end != '\0') return fail("unknown word " + word);
    return ZMPRuntimeEntity::number(number);
  }

  // A view of the caller's text, which must outlive the reader; the entities get strings of their
  // own.
  std::string_view text_;
  Error* error_;
  size_t position_ = 0;
};

}  // namespace

std::optional<std::vector<ZMPRuntimeEntity>> ZMPProgramText::entitiesFromText(std::string_view text, Error* error) {
  return Reader(text, error).all();
}

namespace {

bool isStatement(const ZMPRuntimeEntity& entity, const char* name) {
  return entity.type == ZMPRuntimeEntity::kStatement && entity.statement == name;
}

bool readListing(ZMPRuntimeEntity& entity, ZMPProgramText::Listing* listing) {
  if (!isStatement(entity, "program") || entity.value.empty() || !entity.value[0].stringValue) return false;
  // The name is copied, not moved, so the caller can still put it in its message if a later part
  // is refused.
  listing->name = *entity.value[0].stringValue;
  for (size_t i = 1; i < entity.value.size(); ++i) {
    ZMPRuntimeEntity& part = entity.value[i];
    if (isStatement(part, "setup")) {
      // A second setup part replaces the first, and the same goes for event.
      listing->setup = std::move(part.value);
    } else if (isStatement(part, "event")) {
      listing->event = std::move(part.value);
    } else if ((isStatement(part, "expect") || isStatement(part, "setup-expect")) && !part.value.empty() &&
               part.value.back().numberValue) {
      auto code = static_cast<int64_t>(*part.value.back().numberValue);
      // The domain depends on the optional first operand: (expect "editing" 8) gives code 8 in
      // kZMPEditingErrorDomain, and (expect 18) gives code 18 in kZMPErrorDomain.
      bool editing = part.value.size() == 2 && part.value[0].stringValue == "editing";
      Error& expected = isStatement(part, "expect") ? listing->expected : listing->setupExpected;
      // Code 0 leaves the field as it was, which by default has no domain and so means no error.
      if (code != 0) expected = Error(editing ? kZMPEditingErrorDomain : kZMPErrorDomain, code);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<ZMPProgramText::Listing>> ZMPProgramText::listingsFromText(std::string_view text,
                                                                                     Error* error) {
  std::optional<std::vector<ZMPRuntimeEntity>> entities = entitiesFromText(text, error);
  if (!entities) return std::nullopt;
  std::vector<Listing> listings;
  for (auto& entity : *entities) {
    Listing listing;
    // One listing of the wrong form fails the whole text, including the listings already read.
    if (!readListing(entity, &listing)) {
      std::string name = entity.value.empty() ? "" : entity.value[0].stringValue.value_or("");
      setError(error, Error::withDescription(kCocoaErrorDomain, kPropertyListReadCorruptError,
                                             "Program listing \"" + name +
                                                 "\" is not (program \"name\" (expect ...) "
                                                 "(setup ...) (event ...))"));
      return std::nullopt;
    }
    listings.push_back(std::move(listing));
  }
  return listings;
}

std::optional<std::vector<ZMPProgramText::Listing>> ZMPProgramText::listingsFromFile(const std::string& path,
                                                                                     Error* error) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // For a file that does not open the text is empty, so the result is an empty list and not
  // nullopt; a caller that needs programs must check for that.
  return listingsFromText(text.str(), error);
}
