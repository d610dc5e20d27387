// A one-line text field: text traits, the delegate's editing flow, input and accessory views.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UILabel.h"

// Declares a text field, the delegate that can veto its edits, and the notifications it posts.
// User input arrives through insertText, deleteBackward, clearByUser and returnKeyByUser, which
// consult the delegate first, while setText writes directly. The delegate's "should" methods
// default to true and its "did" methods do nothing, so an implementer overrides only what matters.
// Gaining and losing first responder status switches the editing flag. Traits such as the keyboard
// type are plain stored values.
class UITextField;
class UIFont;
class UIColor;

// Each is posted with the field as its object, right after the matching control event has been
// sent.
inline constexpr const char* UITextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* UITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
inline constexpr const char* UITextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";

// A range in UTF-16 units, as the platform counts text.
struct NSRange {
  // Zero length marks an insertion point: typing after "ab" reports {2, 0}, while deleting the "b"
  // reports {1, 1}.
  size_t location = 0;
  size_t length = 0;
  bool operator==(const NSRange&) const = default;
};

// Calls arrive synchronously from within the field's own methods, so an implementation sees the
// field partway through a change.
class UITextFieldDelegate {
 public:
  virtual ~UITextFieldDelegate() = default;
  // Asked before the field takes first responder status; false makes becomeFirstResponder return
  // false with nothing changed.
  virtual bool textFieldShouldBeginEditing(UITextField* f) {
    (void)f;
    return true;
  }
  virtual void textFieldDidBeginEditing(UITextField* f) { (void)f; }
  // False keeps the field first responder, and neither the end callback nor the end notification
  // follows.
  virtual bool textFieldShouldEndEditing(UITextField* f) {
    (void)f;
    return true;
  }
  // Runs before the keyboard is hidden and before the control event and notification go out.
  virtual void textFieldDidEndEditing(UITextField* f) { (void)f; }
  // Called once per code point typed, or once per deletion with an empty string. The field still
  // holds the old text during the call, so a length check must work out the result from range and
  // s.
  virtual bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField* f, NSRange range,
                                                                       const std::string& s) {
    (void)f;
    (void)range;
    (void)s;
    return true;
  }
  virtual void textFieldDidChangeSelection(UITextField* f) { (void)f; }
  // Asked while the text is still present; false leaves it in place and sends no change event.
  virtual bool textFieldShouldClear(UITextField* f) {
    (void)f;
    return true;
  }
  // False suppresses the did-end-on-exit event. To dismiss the keyboard, the delegate or an event
  // handler must call resignFirstResponder itself.
  virtual bool textFieldShouldReturn(UITextField* f) {
    (void)f;
    return true;
  }
};

using UIKeyboardType = long;
using UIReturnKeyType = long;
using UITextAutocapitalizationType = long;
using UITextAutocorrectionType = long;
using UITextBorderStyle = long;
using UITextFieldViewMode = long;
inline constexpr UIKeyboardType UIKeyboardTypeDefault = 0;
inline constexpr UIKeyboardType UIKeyboardTypeNumberPad = 4;
inline constexpr UIKeyboardType UIKeyboardTypeDecimalPad = 8;
inline constexpr UIReturnKeyType UIReturnKeyDefault = 0;
inline constexpr UIReturnKeyType UIReturnKeyDone = 9;
inline constexpr UITextBorderStyle UITextBorderStyleNone = 0;
inline constexpr UITextBorderStyle UITextBorderStyleRoundedRect = 3;
// Never is zero, the same value the left and right view modes start with.
inline constexpr UITextFieldViewMode UITextFieldViewModeNever = 0;
inline constexpr UITextFieldViewMode UITextFieldViewModeWhileEditing = 1;
inline constexpr UITextFieldViewMode UITextFieldViewModeAlways = 3;

class UITextField : public UIControl {
 public:
  UITextField();
  explicit UITextField(CGRect frame);

  const std::string& text() const { return text_; }
  void setText(std::string t);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  const std::shared_ptr<UIFont>& font() const { return font_; }
  void setFont(std::shared_ptr<UIFont> f) { font_ = std::move(f); }
  const std::shared_ptr<UIColor>& textColor() const { return textColor_; }
  void setTextColor(std::shared_ptr<UIColor> c) { textColor_ = std::move(c); }
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment a) { alignment_ = a; }
  UITextBorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(UITextBorderStyle s) { borderStyle_ = s; }
  UITextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
  void setClearButtonMode(UITextFieldViewMode m) { clearButtonMode_ = m; }
  bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
  void setClearsOnBeginEditing(bool c) { clearsOnBeginEditing_ = c; }
  UIKeyboardType keyboardType() const { return keyboardType_; }
  void setKeyboardType(UIKeyboardType t) { keyboardType_ = t; }
  UIReturnKeyType returnKeyType() const { return returnKeyType_; }
  void setReturnKeyType(UIReturnKeyType t) { returnKeyType_ = t; }
  UITextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
  void setAutocapitalizationType(UITextAutocapitalizationType t) { autocapitalization_ = t; }
  UITextAutocorrectionType autocorrectionType() const { return autocorrection_; }
  void setAutocorrectionType(UITextAutocorrectionType t) { autocorrection_ = t; }
  bool isSecureTextEntry() const { return secure_; }
  // In this class the flag changes only what dumpDescription prints; text() still returns the real
  // characters.
  void setSecureTextEntry(bool s) { secure_ = s; }
  bool enablesReturnKeyAutomatically() const { return enablesReturnKey_; }
  void setEnablesReturnKeyAutomatically(bool e) { enablesReturnKey_ = e; }
  const std::shared_ptr<UIView>& inputView() const { return inputView_; }
  void setInputView(std::shared_ptr<UIView> v) { inputView_ = std::move(v); }
  std::shared_ptr<UIView> inputAccessoryView() const override { return inputAccessoryView_; }
  void setInputAccessoryView(std::shared_ptr<UIView> v) { inputAccessoryView_ = std::move(v); }
  const std::shared_ptr<UIView>& leftView() const { return leftView_; }
  void setLeftView(std::shared_ptr<UIView> v) { leftView_ = std::move(v); }
  UITextFieldViewMode leftViewMode() const { return leftViewMode_; }
  void setLeftViewMode(UITextFieldViewMode m) { leftViewMode_ = m; }
  const std::shared_ptr<UIView>& rightView() const { return rightView_; }
  void setRightView(std::shared_ptr<UIView> v) { rightView_ = std::move(v); }
  UITextFieldViewMode rightViewMode() const { return rightViewMode_; }
  void setRightViewMode(UITextFieldViewMode m) { rightViewMode_ = m; }
  // Null if no delegate was set or it has been destroyed. The temporary lock ends on return, so
  // the pointer does not keep the delegate alive: fetch it again for each use, as the editing
  // methods do, and do not store it.
  UITextFieldDelegate* delegate() const { return delegate_.lock().get(); }
  // Held weakly, as the platform does.
  void setDelegate(std::weak_ptr<UITextFieldDelegate> d) { delegate_ = std::move(d); }
  bool isEditing() const { return editing_; }

  // A disabled field refuses to begin editing, since becomeFirstResponder checks this before
  // asking the delegate.
  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  // Typing as the keyboard does: each character asks the delegate, then the text changes and
  // editing-changed is sent. Returns the number of characters accepted.
  size_t insertText(const std::string& text);
  // Removes the last code point, not the last byte, if the delegate agrees. Empty text returns at
  // once without asking.
  void deleteBackward();
  // The clear button.
  void clearByUser();
  // The return key: asks the delegate and sends editing-did-end-on-exit.
  bool returnKeyByUser();

  std::string dumpDescription() const override;

 private:
  void textChanged();
  // Text is kept as UTF-8, so its size() is a byte count and differs from NSRange units once
  // non-ASCII text is present.
  std::string text_, placeholder_;
  std::shared_ptr<UIFont> font_;
  std::shared_ptr<UIColor> textColor_;
  NSTextAlignment alignment_ = NSTextAlignmentNatural;
  UITextBorderStyle borderStyle_ = UITextBorderStyleNone;
  UITextFieldViewMode clearButtonMode_ = UITextFieldViewModeNever;
  bool clearsOnBeginEditing_ = false;
  UIKeyboardType keyboardType_ = 0;
  UIReturnKeyType returnKeyType_ = 0;
  UITextAutocapitalizationType autocapitalization_ = 2;
  UITextAutocorrectionType autocorrection_ = 0;
  bool secure_ = false;
  bool enablesReturnKey_ = false;
  std::shared_ptr<UIView> inputView_, inputAccessoryView_, leftView_, rightView_;
  UITextFieldViewMode leftViewMode_ = 0, rightViewMode_ = 0;
  // Weak, so a controller that owns the field and is also its delegate does not form an ownership
  // cycle.
  std::weak_ptr<UITextFieldDelegate> delegate_;
  // Written only by becomeFirstResponder and resignFirstResponder, after the base class has
  // accepted the change.
  bool editing_ = false;
};
