// The visual format language: orientation, superview edges, gaps with relations, metrics and
// priorities, and view sizes.
#include <cctype>

#include "platform/foundation/Exception.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIView.h"

namespace {
// Turns a visual format string into layout constraints in one left-to-right pass. parse() walks
// the elements and carries forward the previous view or superview edge and the gap read since
// then. The helpers read names, numbers and predicates, and move the shared position pos_ past
// what they used. A view's size constraints are emitted first, then those tying it to what came
// before. A syntax error or unknown name throws, so the caller gets no partial list.
constexpr double kStandardSpacing = 8;
constexpr double kStandardEdgeSpacing = 20;

// The defaults mean "equal to 0 at required priority", which lets an untouched Predicate stand for
// elements that touch with no gap.
struct Predicate {
  NSLayoutRelation relation = NSLayoutRelationEqual;
  double constant = 0;
  UILayoutPriority priority = UILayoutPriorityRequired;
  std::string viewName;  // a predicate against another view ([a(==b)])
};

class Parser {
 public:
  Parser(const std::string& f, const std::map<std::string, double>& m, const std::map<std::string, UIView*>& v)
      : s_(f), metrics_(m), views_(v) {}

  NSLayoutConstraint::List parse() {
    bool vertical = false;
    // compare() clamps to the string's length, so an empty or one-character format is valid input
    // here. Without a prefix the layout is horizontal.
    if (s_.compare(0, 2, "V:") == 0) {
      vertical = true;
      pos_ = 2;
    } else if (s_.compare(0, 2, "H:") == 0) pos_ = 2;
    NSLayoutAttribute lead = vertical ? NSLayoutAttributeTop : NSLayoutAttributeLeading;
    NSLayoutAttribute trail = vertical ? NSLayoutAttributeBottom : NSLayoutAttributeTrailing;
    NSLayoutAttribute size = vertical ? NSLayoutAttributeHeight : NSLayoutAttributeWidth;

    NSLayoutConstraint::List out;
    bool prevSuper = false;
    UIView* prev = nullptr;
    if (peek() == '|') {
      ++pos_;
      prevSuper = true;
    }
    std::vector<Predicate> gap;
    bool haveGap = false;
    while (pos_ < s_.size()) {
      char c = peek();
      if (c == '-') {
        ++pos_;
        if (peek() == '[' || peek() == '|') {
          Predicate standard;
          // A dash with no number takes a standard gap: "|-[a]" gives 20 because prevSuper is
          // still set, "[a]-[b]" gives 8.
          standard.constant = prevSuper ? kStandardEdgeSpacing : kStandardSpacing;
          gap = {standard};
        } else {
          // In "[a]-10-[b]" the first dash is already consumed, predicateList() reads 10, and the
          // closing dash is then required.
          gap = predicateList();
          expect('-');
        }
        haveGap = true;
      } else if (c == '[') {
        ++pos_;
        std::string name = identifier();
        UIView* v = view(name);
        if (peek() == '(') {
          ++pos_;
          auto preds = predicates();
          expect(')');
          // Each predicate becomes its own constraint, so "[a(>=50,<=100)]" yields two size
          // constraints. A predicate naming a view compares the same dimension of both views;
          // otherwise the size is compared with a plain constant.
          for (auto& p : preds) {
            std::shared_ptr<NSLayoutConstraint> k;
            if (!p.viewName.empty())
              k = NSLayoutConstraint::constraintWithItem(v, size, p.relation, view(p.viewName), size, 1, p.constant);
            else
              k = NSLayoutConstraint::constraintWithItem(v, size, p.relation, nullptr, NSLayoutAttributeNotAnAttribute,
                                                         0, p.constant);
            k->setPriority(p.priority);
            out.push_back(k);
          }
        }
        expect(']');
        if (prev || prevSuper) {
          // With no dash in between, "[a][b]" gets one default predicate: b's leading edge equals
          // a's trailing edge plus 0.
          auto preds = haveGap ? gap : std::vector<Predicate>{Predicate{}};
          for (auto& p : preds) {
            std::shared_ptr<NSLayoutConstraint> k;
            if (prevSuper)
              k = NSLayoutConstraint::constraintWithItem(v, lead, p.relation, v->superview(), lead, 1, p.constant);
            else k = NSLayoutConstraint::constraintWithItem(v, lead, p.relation, prev, trail, 1, p.constant);
            k->setPriority(p.priority);
            out.push_back(k);
          }
        }
        prev = v;
        // Must be cleared here: the branch above tests prevSuper before prev, so a stale true
        // would pin later views to the superview.
        prevSuper = false;
        haveGap = false;
      } else if (c == '|') {
        ++pos_;
        if (!prev) fail("a superview edge needs a view before it");
        auto preds = haveGap ? gap : std::vector<Predicate>{Predicate{}};
        for (auto& p : preds) {
          // superview.trailing - view.trailing (relation) constant
          auto rel = p.relation;
          // The superview is the first item so that the constant counts inwards: "[a]-10-|" means
          // superview.trailing = a.trailing + 10.
          auto k = NSLayoutConstraint::constraintWithItem(prev->superview(), trail, rel, prev, trail, 1, p.constant);
          k->setPriority(p.priority);
          out.push_back(k);
        }
        haveGap = false;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        // Spaces are skipped only between elements. After a dash or inside parentheses they reach
        // number(), which fails.
        ++pos_;
      } else {
        fail(std::string("unexpected '") + c + "'");
      }
    }
    return out;
  }

 private:
  // Returns '\0' at the end, so callers can compare characters without a bounds check and expect()
  // reports a truncated format.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }
  [[noreturn]] void fail(const std::string& why) const {
    throw Exception(kInvalidArgumentException, "Unable to parse constraint format: " + why + "\n" + s_);
  }
  std::string identifier() {
    size_t b = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
    if (b == pos_) fail("expected a name");
    return s_.substr(b, pos_ - b);
  }
  // A key mapped to a null view is rejected like a missing key, so callers can use the result
  // without a check.
  UIView* view(const std::string& name) const {
    auto it = views_.find(name);
    if (it == views_.end() || !it->second) fail(name + " is not a key in the views dictionary");
    return it->second;
  }
  double number() {
    if (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '_') {
      std::string name = identifier();
      auto it = metrics_.find(name);
      if (it == metrics_.end()) fail(name + " is not a key in the metrics dictionary");
      return it->second;
    }
    size_t b = pos_;
    if (peek() == '-' || peek() == '+') ++pos_;
    while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) ++pos_;
    if (b == pos_) fail("expected a number");
    return std::stod(s_.substr(b, pos_ - b));
  }
  Predicate predicate() {
    Predicate p;
    if (s_.compare(pos_, 2, ">=") == 0) {
      p.relation = NSLayoutRelationGreaterThanOrEqual;
      pos_ += 2;
    } else if (s_.compare(pos_, 2, "<=") == 0) {
      p.relation = NSLayoutRelationLessThanOrEqual;
      pos_ += 2;
    } else if (s_.compare(pos_, 2, "==") == 0) pos_ += 2;
    // A name found in both maps counts as a metric. A name in neither goes to number(), whose
    // error then speaks of the metrics dictionary.
    if (std::isalpha(static_cast<unsigned char>(peek())) && views_.count(peekIdentifier()) &&
        !metrics_.count(peekIdentifier())) {
      p.viewName = identifier();
    } else {
      p.constant = number();
    }
    if (peek() == '@') {
      ++pos_;
      p.priority = static_cast<UILayoutPriority>(number());
    }
    return p;
  }
  std::string peekIdentifier() const {
    size_t e = pos_;
    while (e < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[e])) || s_[e] == '_')) ++e;
    return s_.substr(pos_, e - pos_);
  }
  std::vector<Predicate> predicates() {
    std::vector<Predicate> out{predicate()};
    while (peek() == ',') {
      ++pos_;
      out.push_back(predicate());
    }
    return out;
  }
  // A gap: a bare number or metric, or a parenthesised list.
  std::vector<Predicate> predicateList() {
    if (peek() == '(') {
      ++pos_;
      auto p = predicates();
      expect(')');
      return p;
    }
    // A bare gap carries no relation or priority: "-10@500-" fails because a dash is expected
    // where '@' stands, while "-(10@500)-" parses.
    Predicate p;
    p.constant = number();
    return {p};
  }

  // These refer to the caller's arguments, so a Parser must not outlive them. The one use creates
  // it and parses in the same expression.
  const std::string& s_;
  const std::map<std::string, double>& metrics_;
  const std::map<std::string, UIView*>& views_;
  size_t pos_ = 0;
};
}  // namespace

NSLayoutConstraint::List NSLayoutConstraint::constraintsWithVisualFormat(const std::string& format,
                                                                         NSLayoutFormatOptions,
                                                                         const std::map<std::string, double>& metrics,
                                                                         const std::map<std::string, UIView*>& views) {
  return Parser(format, metrics, views).parse();
}
