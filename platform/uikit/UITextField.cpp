// The text field's editing flow: begin, per-character changes, return, end.
#include "platform/uikit/UITextField.h"

#include "platform/dispatch/NotificationCenter.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIKeyboard.h"

namespace {
// UTF-16 length of UTF-8 text.
size_t utf16Length(const std::string& s) {
  // Code points that take four UTF-8 bytes lie above U+FFFF and need a surrogate pair, so they
  // count as two. One ASCII letter plus one such character is 5 bytes but 3 units.
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. An unexpected byte
    // counts as one, which keeps the loop advancing.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}
// Splits UTF-8 text into characters (code points).
std::vector<std::string> codePoints(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Must use the same length rule as utf16Length, or ranges and removed text would disagree.
    // substr shortens a sequence cut off at the end.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}
}  // namespace

UITextField::UITextField() : UITextField(CGRectZero) {}
UITextField::UITextField(CGRect frame)
    : UIControl(frame), font_(UIFont::systemFontOfSize(17)), textColor_(UIColor::labelColor()) {}

void UITextField::setText(std::string t) { text_ = std::move(t); }

// The checks that can refuse come first, so a refusal leaves the text and the editing flag as they
// were. A field that already has the status returns true without repeating any callback.
bool UITextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  if (auto* d = delegate(); d && !d->textFieldShouldBeginEditing(this)) return false;
  if (!UIResponder::becomeFirstResponder()) return false;
  editing_ = true;
  // Cleared before the delegate hears of the start, and without an editing-changed event.
  if (clearsOnBeginEditing_) text_.clear();
  if (auto* d = delegate()) d->textFieldDidBeginEditing(this);
  if (window()) UIKeyboard::show();
  sendActionsForControlEvents(UIControlEventEditingDidBegin);
  NotificationCenter::defaultCenter()->postNotificationName(UITextFieldTextDidBeginEditingNotification, this);
  return true;
}

bool UITextField::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  if (auto* d = delegate(); d && !d->textFieldShouldEndEditing(this)) return false;
  if (!UIResponder::resignFirstResponder()) return false;
  // Dropped before the callback, so isEditing() is already false inside textFieldDidEndEditing.
  editing_ = false;
  if (auto* d = delegate()) d->textFieldDidEndEditing(this);
  UIKeyboard::hide();
  sendActionsForControlEvents(UIControlEventEditingDidEnd);
  NotificationCenter::defaultCenter()->postNotificationName(UITextFieldTextDidEndEditingNotification, this);
  return true;
}

// Shared by typing, deleting and clearing; setText bypasses it, so changes made by the program are
// not announced.
void UITextField::textChanged() {
  sendActionsForControlEvents(UIControlEventEditingChanged);
  NotificationCenter::defaultCenter()->postNotificationName(UITextFieldTextDidChangeNotification, this);
}

size_t UITextField::insertText(const std::string& text) {
  size_t accepted = 0;
  for (auto& ch : codePoints(text)) {
    // Typing goes at the end of the text. The position is recomputed for each character because an
    // accepted one moves it.
    NSRange range{utf16Length(text_), 0};
    // A refused character is skipped and the rest still tried: "1a2" with a digits-only delegate
    // leaves "12" and returns 2.
    if (auto* d = delegate(); d && !d->textFieldShouldChangeCharactersInRangeReplacementString(this, range, ch))
      continue;
    text_ += ch;
    ++accepted;
    textChanged();
  }
  return accepted;
}

void UITextField::deleteBackward() {
  if (text_.empty()) return;
  auto cps = codePoints(text_);
  // The delegate's range is in UTF-16 units but the resize below is in bytes. For "hi" plus a
  // four-byte character the range is {2, 2}, and four bytes go.
  size_t lastLen = utf16Length(cps.back());
  NSRange range{utf16Length(text_) - lastLen, lastLen};
  if (auto* d = delegate(); d && !d->textFieldShouldChangeCharactersInRangeReplacementString(this, range, "")) return;
  text_.resize(text_.size() - cps.back().size());
  textChanged();
}

void UITextField::clearByUser() {
  if (auto* d = delegate(); d && !d->textFieldShouldClear(this)) return;
  text_.clear();
  textChanged();
}

bool UITextField::returnKeyByUser() {
  bool ok = true;
  // Without a delegate the answer is yes. First responder status is not given up here.
  if (auto* d = delegate()) ok = d->textFieldShouldReturn(this);
  if (ok) sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
  return ok;
}

std::string UITextField::dumpDescription() const {
  // One asterisk per UTF-16 unit, so the dump shows a secure field's length but not its text.
  std::string shown = secure_ ? std::string(utf16Length(text_), '*') : text_;
  std::string s = "text \"" + shown + "\"";
  if (!placeholder_.empty()) s += " placeholder \"" + placeholder_ + "\"";
  if (editing_) s += " editing";
  return s;
}
