// The scripted session: reading the steps and running them through the driver.
#include "platform/uikit/UIKitScript.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "platform/foundation/Date.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/TimeZone.h"
#include "platform/uikit/UIAlertAction.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITextField.h"

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// One argument: a double-quoted string (with \" and \\) or the bare text as it stands.
bool unquote(const std::string& text, std::string* out, std::string* error) {
  std::string t = trim(text);
  if (t.empty() || t.front() != '"') {
    *out = t;
    return true;
  }
  std::string r;
  for (size_t i = 1; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\\' && i + 1 < t.size()) {
      r += t[++i];
    } else if (c == '"') {
      if (!trim(t.substr(i + 1)).empty()) {
        *error = "text after the closing quote";
        return false;
      }
      *out = r;
      return true;
    } else {
      r += c;
    }
  }
  *error = "a quote is not closed";
  return false;
}

// Splits "A into B" at the keyword outside quotes (the last one, so that A may contain it).
bool splitAt(const std::string& text, const std::string& keyword, std::string* left, std::string* right) {
  std::string k = " " + keyword + " ";
  bool quoted = false;
  size_t found = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && quoted) {
      ++i;
      continue;
    }
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && text.compare(i, k.size(), k) == 0) found = i;
  }
  if (found == std::string::npos) return false;
  *left = text.substr(0, found);
  *right = text.substr(found + k.size());
  return true;
}

// Splits "A, B, C" at the commas outside quotes.
std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && quoted && i + 1 < text.size()) {
      parts.back() += c;
      parts.back() += text[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

struct Verb {
  const char* name;
  int minArgs, maxArgs;
};
// In the order the help lists them; a two-word name before the one-word name it starts with
// ("scroll to" before "scroll"), which the parser tries in this order.
const Verb kVerbs[] = {
    {"tap", 1, 1},    {"long press", 1, 1}, {"type", 1, 2},   {"clear", 0, 1},     {"return", 0, 0},
    {"choose", 1, 1}, {"answer", 1, 1},     {"switch", 2, 2}, {"pick date", 1, 1}, {"spin", 1, 64},
    {"delete", 1, 1}, {"scroll to", 1, 1},  {"scroll", 1, 1}, {"swipe", 1, 1},     {"zoom", 0, 0},
    {"back", 0, 0},   {"wait", 0, 0},       {"dump", 0, 0},   {"expect no", 1, 1}, {"expect", 1, 1},
};

// Where the text stops being text a person wrote: a byte that is not UTF-8, or a control
// character other than a tab, a carriage return or a line feed. npos when it is text.
size_t firstNonTextByte(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) return i;
      ++i;
      continue;
    }
    size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return i;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return i;
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8 either.
    auto next = static_cast<unsigned char>(text[i + 1]);
    if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next > 0x9f) || (c == 0xf0 && next < 0x90) ||
        (c == 0xf4 && next > 0x8f))
      return i;
    i += length;
  }
  return std::string::npos;
}

// "2024-05-01", "2024-05-01 13:45" or "2024-05-01 13:45:30" in the local time zone.
bool parseDate(const std::string& text, Date* out) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  char tail;
  int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail);
  if (n != 3 && n != 5 && n != 6) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return false;
  DateFormatter formatter;
  formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
  formatter.setTimeZone(TimeZone::localTimeZone());
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  auto date = formatter.dateFromString(buffer);
  if (!date) return false;
  *out = *date;
  return true;
}

// Not named quoted: for a std::string argument, lookup would also find std::quoted wherever a file
// batched before this one includes <iomanip>, and prefer it for a non-const string.
std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::vector<std::string> UIKitScript::stepNames() {
  std::vector<std::string> names;
  for (const auto& verb : kVerbs) names.emplace_back(verb.name);
  return names;
}

bool UIKitScript::parse(const std::string& text, std::vector<Step>* steps, std::string* error) {
  steps->clear();
  // A byte-order mark that an editor put at the start is no part of the first step.
  const std::string kByteOrderMark = "\xEF\xBB\xBF";
  const std::string source =
      text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0 ? text.substr(kByteOrderMark.size()) : text;
  if (size_t bad = firstNonTextByte(source); bad != std::string::npos) {
    // Its bytes are not echoed: they may be anything.
    int lineOfBad = 1 + static_cast<int>(std::count(source.begin(), source.begin() + static_cast<long>(bad), '\n'));
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(source[bad]));
    *error = "line " + std::to_string(lineOfBad) + ": the script is not text (the byte " + byte +
             " is not UTF-8 text); a script is a text file of steps, one per line";
    return false;
  }
  // Nothing of a script with a mistake is kept.
  struct ClearOnFailure {
    std::vector<Step>* steps;
    bool ok = false;
    ~ClearOnFailure() {
      if (!ok) steps->clear();
    }
  } guard{steps};
  int lineNumber = 0;
  size_t start = 0;
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    std::string text = trim(source.substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    if (text.empty() || text.front() == '#') continue;
    const Verb* verb = nullptr;
    for (const auto& v : kVerbs) {
      size_t n = std::strlen(v.name);
      if (text.compare(0, n, v.name) == 0 && (text.size() == n || std::isspace(static_cast<unsigned char>(text[n])))) {
        verb = &v;
        break;
      }
    }
    if (!verb) {
      std::string word = text.substr(0, text.find_first_of(" \t"));
      *error = "line " + std::to_string(lineNumber) + ": unknown step \"" + word + "\" in: " + text;
      return false;
    }
    Step step;
    step.line = lineNumber;
    step.source = text;
    step.verb = verb->name;
    std::string rest = trim(text.substr(std::strlen(verb->name)));
    std::vector<std::string> raw;
    if (!rest.empty()) {
      std::string left, right;
      if (step.verb == "type" && splitAt(rest, "into", &left, &right)) {
        raw = {left, right};
      } else if (step.verb == "spin") {
        raw = splitAtCommas(rest);
      } else if (step.verb == "switch") {
        size_t space = rest.find_last_of(" \t");
        if (space != std::string::npos) raw = {rest.substr(0, space), rest.substr(space + 1)};
        else raw = {rest};
      } else {
        // "tap LABEL if shown": a screen that may or may not come (a question asked only once).
        const std::string kIfShown = " if shown";
        if (step.verb == "tap" && rest.size() > kIfShown.size() &&
            rest.compare(rest.size() - kIfShown.size(), kIfShown.size(), kIfShown) == 0) {
          step.verb = "tap if shown";
          rest = trim(rest.substr(0, rest.size() - kIfShown.size()));
        }
        raw = {rest};
      }
    }
    for (const auto& r : raw) {
      std::string arg, why;
      if (!unquote(r, &arg, &why)) {
        *error = "line " + std::to_string(lineNumber) + ": " + why + " in: " + text;
        return false;
      }
      step.args.push_back(arg);
    }
    bool ok =
        static_cast<int>(step.args.size()) >= verb->minArgs && static_cast<int>(step.args.size()) <= verb->maxArgs;
    if (ok && step.verb == "switch") ok = step.args[1] == "on" || step.args[1] == "off";
    if (ok && step.verb == "swipe") ok = step.args[0] == "left" || step.args[0] == "right";
    if (ok && step.verb == "scroll")
      ok = step.args[0] == "up" || step.args[0] == "down" || step.args[0] == "top" || step.args[0] == "bottom";
    Date date;
    if (ok && step.verb == "pick date") ok = parseDate(step.args[0], &date);
    if (ok && step.verb == "spin") {
      // An empty part leaves its wheel as it is; at least one turns.
      ok = std::any_of(step.args.begin(), step.args.end(), [](const std::string& a) { return !a.empty(); });
    } else if (ok) {
      for (const auto& a : step.args) ok = ok && !a.empty();
    }
    if (!ok) {
      *error = "line " + std::to_string(lineNumber) + ": the step \"" + step.verb +
               "\" cannot read its arguments in: " + text;
      return false;
    }
    steps->push_back(std::move(step));
  }
  guard.ok = true;
  return true;
}

bool UIKitScript::run(const std::vector<Step>& steps) {
  failure_.clear();
  failedLine_ = 0;
  for (const auto& step : steps) {
    // Before each step the user waits until the screen has done what the last step (or the
    // launch) started: loads, saves, transitions, a question on its way. What the wait could not
    // settle shows in the report of a step that then fails.
    bool idle = driver_.waitUntilIdle(busy_, stepQuiet_, maxWait_);
    std::string problem = runStep(step);
    if (!problem.empty() && !idle) problem += " (the screen was still busy after " + waitBound() + ")";
    if (!problem.empty()) {
      failedLine_ = step.line;
      failure_ = "line " + std::to_string(step.line) + ": " + step.source + ": " + problem + "\nThe screen:\n" +
                 driver_.dumpScreen();
      return false;
    }
    if (trace_) out_ << "--- line " << step.line << ": " << step.source << "\n" << driver_.dumpScreen();
    out_.flush();
  }
  return true;
}

std::string UIKitScript::waitBound() const { return std::to_string(static_cast<int>(maxWait_)) + " s"; }

std::string UIKitScript::runStep(const Step& step) {
  const std::string& v = step.verb;
  const std::string arg = step.args.empty() ? "" : step.args[0];
  if (v == "tap if shown") {
    driver_.tapLabel(arg, 0);
    return "";
  }
  if (v == "tap" || v == "long press") {
    if (!driver_.tapLabel(arg, v == "long press" ? 0.6 : 0)) return "nothing to " + v + " shows " + inQuotes(arg);
    return "";
  }
  if (v == "type" || v == "clear") {
    std::string fieldLabel = v == "type" ? (step.args.size() > 1 ? step.args[1] : "") : arg;
    UIView* field = fieldLabel.empty() ? driver_.editingTextField() : driver_.findTextField(fieldLabel);
    if (!field && !fieldLabel.empty() && driver_.revealLabel(fieldLabel)) field = driver_.findTextField(fieldLabel);
    if (!field) return fieldLabel.empty() ? "no field is being edited" : "no text field " + inQuotes(fieldLabel);
    bool ok = v == "type" ? driver_.typeText(field, arg) : driver_.clearText(field);
    if (!ok) return "the field " + inQuotes(fieldLabel) + " takes no text";
    return "";
  }
  if (v == "return") {
    UIView* field = driver_.editingTextField();
    if (!field) return "no field is being edited";
    driver_.pressReturn(field);
    return "";
  }
  if (v == "choose" || v == "answer") {
    if (driver_.visibleAlert()) {
      if (!driver_.answerAlert(arg)) return "the alert has no action " + inQuotes(arg);
      return "";
    }
    if (v == "answer") return "no alert or action sheet is shown (looked for " + inQuotes(arg) + ")";
    if (!driver_.pickRowWithText(arg) && !(driver_.revealLabel(arg) && driver_.pickRowWithText(arg)))
      return "no alert, sheet or menu row " + inQuotes(arg);
    return "";
  }
  if (v == "switch") {
    UIView* control = driver_.findSwitch(arg);
    if (!control && driver_.revealLabel(arg)) control = driver_.findSwitch(arg);
    if (!control) return "no switch " + inQuotes(arg);
    if (!driver_.setSwitch(control, step.args[1] == "on")) return "the switch " + inQuotes(arg) + " cannot be changed";
    return "";
  }
  if (v == "pick date" || v == "spin") {
    // A picker opened in a row further down a form is scrolled to, as the user would.
    const char* kind = v == "spin" ? "UIPickerView" : "UIDatePicker";
    auto isPicker = [kind](UIView* x) { return x->className() == kind; };
    auto shownPicker = [&]() -> UIView* {
      for (auto* x : driver_.findViews(isPicker))
        if (UIKitDriver::acceptsTouches(x)) return x;
      return nullptr;
    };
    UIView* picker = shownPicker();
    if (!picker && driver_.revealView(isPicker)) picker = shownPicker();
    if (v == "spin") {
      if (!picker) return "no wheel is shown";
      std::string problem;
      if (!driver_.spinPicker(picker, step.args, &problem)) return problem;
      return "";
    }
    if (!picker) return "no date picker is shown";
    Date date;
    parseDate(arg, &date);
    if (!driver_.pickDate(picker, date.timeIntervalSince1970())) return "the date picker takes no date";
    return "";
  }
  if (v == "swipe") {
    if (!driver_.swipePage(arg == "left")) return "no page to swipe " + arg + " to";
    return "";
  }
  if (v == "back") {
    // On an alert or action sheet the way back is its cancel action.
    if (UIAlertController* alert = driver_.visibleAlert()) {
      for (const auto& action : alert->actions()) {
        if (action->style() == UIAlertActionStyleCancel) {
          if (!driver_.answerAlert(action->title()))
            return "the alert's " + inQuotes(action->title()) + " does nothing";
          return "";
        }
      }
      return "the alert " + inQuotes(alert->title().empty() ? alert->message() : alert->title()) +
             " has no cancel action: answer it";
    }
    if (!driver_.hasBackButton()) return "nothing to go back from: no back button is shown";
    // The screen may stay and ask first (an alert): that is its answer, not a failure.
    driver_.tapBackButton();
    return "";
  }
  if (v == "scroll to") {
    if (!driver_.revealLabel(arg))
      return "nothing on screen, nor further along its lists, grids or pages, shows " + inQuotes(arg);
    return "";
  }
  if (v == "scroll") {
    UIKitDriver::ScrollDirection direction = arg == "up"     ? UIKitDriver::ScrollDirection::up
                                             : arg == "down" ? UIKitDriver::ScrollDirection::down
                                             : arg == "top"  ? UIKitDriver::ScrollDirection::top
                                                             : UIKitDriver::ScrollDirection::bottom;
    if (!driver_.scrollFrontMost(direction)) return "nothing on screen scrolls " + arg;
    return "";
  }
  if (v == "zoom") {
    switch (driver_.doubleTapZoomable()) {
      case UIKitDriver::ZoomOutcome::zoomed: return "";
      case UIKitDriver::ZoomOutcome::doesNotZoom:
        return "the viewer on screen does not zoom (it shows a video, or a picture with one zoom scale)";
      case UIKitDriver::ZoomOutcome::nothing: break;
    }
    return "nothing on screen zooms: no picture viewer is shown";
  }
  if (v == "delete") {
    if (!driver_.deleteRowShowing(arg)) return "no row that can be deleted shows " + inQuotes(arg);
    return "";
  }
  if (v == "wait") {
    if (!driver_.waitUntilIdle(busy_, quiet_, maxWait_)) return "still busy after " + waitBound();
    return "";
  }
  if (v == "dump") {
    out_ << driver_.dumpScreen();
    return "";
  }
  if (v == "expect" || v == "expect no") {
    bool shown = driver_.dumpScreen().find(arg) != std::string::npos;
    if (v == "expect" && !shown) return "the screen does not show " + inQuotes(arg);
    if (v == "expect no" && shown) return "the screen shows " + inQuotes(arg);
    return "";
  }
  return "unknown step";
}
