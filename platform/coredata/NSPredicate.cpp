// Parsing and in-memory evaluation of single-comparison predicates.
#include "platform/coredata/NSPredicate.h"

#include <cctype>

#include "platform/coredata/NSManagedObject.h"
#include "platform/foundation/Exception.h"

namespace {

// Turns a format string and its arguments into either a constant or a comparison of one key with
// one value, and evaluates the result against an object in memory. An empty key_ is what marks a
// constant, so the parser stores a key only after isKeyText has refused empty text. A failed check
// leaves through unparsable, which raises, so the code after it can rely on the check.
[[noreturn]] void unparsable(const std::string& format) {
  Exception::raise(kInvalidArgumentException, "Unable to parse the format string \"" + format + "\"");
}

std::string trimmed(const std::string& s) {
  size_t begin = 0, end = s.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  return s.substr(begin, end - begin);
}

// ASCII or locale letters, digits and underscores, not starting with a digit; a dot fails, so key
// paths are refused.
bool isKeyText(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return !std::isdigit(static_cast<unsigned char>(s[0]));
}

}  // namespace

std::shared_ptr<NSPredicate> NSPredicate::predicateWithValue(bool value) {
  auto predicate = std::make_shared<NSPredicate>();
  predicate->constant_ = value;
  return predicate;
}

std::shared_ptr<NSPredicate> NSPredicate::predicateWithFormat(const std::string& format, std::vector<Value> arguments) {
  std::string text = trimmed(format);
  if (text == "TRUEPREDICATE") return predicateWithValue(true);
  if (text == "FALSEPREDICATE") return predicateWithValue(false);

  struct Op {
    const char* text;
    Operator op;
  };
  static const Op kOps[] = {
      {"==", Operator::Equal}, {"!=", Operator::NotEqual}, {"<>", Operator::NotEqual}, {"=", Operator::Equal}};
  size_t at = std::string::npos, length = 0;
  Operator op = Operator::Equal;
  // Table order decides, not position in the text: "==" and "!=" must be tried before "=", which
  // both contain. "a == %@" splits into "a" and "%@"; matching "=" first would leave "= %@" on the
  // right and be refused.
  for (const auto& candidate : kOps) {
    size_t found = text.find(candidate.text);
    if (found != std::string::npos) {
      at = found;
      length = std::string(candidate.text).size();
      op = candidate.op;
      break;
    }
  }
  if (at == std::string::npos) unparsable(format);
  std::string left = trimmed(text.substr(0, at));
  std::string right = trimmed(text.substr(at + length));
  if (right != "%@") unparsable(format);

  size_t next = 0;
  auto predicate = std::make_shared<NSPredicate>();
  if (left == "%K") {
    if (next >= arguments.size() || !arguments[next].isString()) unparsable(format);
    left = arguments[next++].asString();
  }
  // Runs after the %K substitution, so a key from the arguments obeys the same rule as one written
  // in the format.
  if (!isKeyText(left)) unparsable(format);
  // With %K the value is arguments[1], otherwise arguments[0]; surplus arguments are ignored.
  if (next >= arguments.size())
    Exception::raise(kInvalidArgumentException, "Insufficient arguments for the format \"" + format + "\"");
  predicate->key_ = left;
  predicate->operator_ = op;
  predicate->value_ = arguments[next];
  return predicate;
}

bool NSPredicate::evaluateWithObject(const NSManagedObject& object) const {
  if (isConstant()) return constant_;
  bool equal = object.valueForKey(key_) == value_;
  return operator_ == Operator::Equal ? equal : !equal;
}

std::string NSPredicate::predicateFormat() const {
  if (isConstant()) return constant_ ? "TRUEPREDICATE" : "FALSEPREDICATE";
  // The value itself is printed, so a comparison's text cannot go back through
  // predicateWithFormat, which accepts only %@ there.
  std::string value = value_.isString() ? "\"" + value_.asString() + "\"" : value_.description();
  return key_ + (operator_ == Operator::Equal ? " == " : " != ") + value;
}
