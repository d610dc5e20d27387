// Keyboard notifications, sent when text input begins and ends.
#include "platform/uikit/UIKeyboard.h"

#include "platform/dispatch/NotificationCenter.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"

namespace {
// Keeps one process-wide flag for whether the keyboard is up and posts notifications when it
// flips. Frames are computed from the current screen and device on each call, not stored, so they
// follow a change of either. Showing and hiding post the same four steps with begin and end frames
// swapped.
bool& visible() {
  static bool v = false;
  return v;
}
CGRect shownFrame() {
  CGRect s = UIScreen::mainScreen()->bounds();
  double h = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad ? 398 : 336;
  return {{0, s.size.height - h}, {s.size.width, h}};
}
// Same size as the shown frame, moved just below the screen: on a 390 x 844 phone the top goes
// from 508 to 844.
CGRect hiddenFrame() {
  CGRect s = UIScreen::mainScreen()->bounds();
  CGRect f = shownFrame();
  return {{0, s.size.height}, f.size};
}
void post(const char* name, CGRect begin, CGRect end) {
  Value::Dictionary info{{UIKeyboardFrameBeginUserInfoKey, NSValueWithCGRect(begin)},
                         {UIKeyboardFrameEndUserInfoKey, NSValueWithCGRect(end)},
                         {UIKeyboardAnimationDurationUserInfoKey, 0.25},
                         {UIKeyboardAnimationCurveUserInfoKey, 7}};
  NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, std::move(info));
}
}  // namespace

Value NSValueWithCGRect(CGRect r) { return Value(Value::Array{r.origin.x, r.origin.y, r.size.width, r.size.height}); }

// An array without exactly four numbers gives CGRectZero.
CGRect CGRectValue(const Value& v) {
  const auto& a = v.asArray();
  if (a.size() != 4) return CGRectZero;
  return {{a[0].doubleValue(), a[1].doubleValue()}, {a[2].doubleValue(), a[3].doubleValue()}};
}

CGRect UIKeyboard::frame() {
  return visible() ? shownFrame() : CGRect{hiddenFrame().origin, {hiddenFrame().size.width, 0}};
}
bool UIKeyboard::isVisible() { return visible(); }

void UIKeyboard::show() {
  if (visible()) return;
  // Set before posting, so observers already see the new state and a nested show() returns at
  // once.
  visible() = true;
  post(UIKeyboardWillShowNotification, hiddenFrame(), shownFrame());
  post(UIKeyboardWillChangeFrameNotification, hiddenFrame(), shownFrame());
  post(UIKeyboardDidShowNotification, hiddenFrame(), shownFrame());
  post(UIKeyboardDidChangeFrameNotification, hiddenFrame(), shownFrame());
}

void UIKeyboard::hide() {
  if (!visible()) return;
  visible() = false;
  // The will notifications go out before the did ones, all synchronously within this call as far
  // as the order here goes.
  post(UIKeyboardWillHideNotification, shownFrame(), hiddenFrame());
  post(UIKeyboardWillChangeFrameNotification, shownFrame(), hiddenFrame());
  post(UIKeyboardDidHideNotification, shownFrame(), hiddenFrame());
  post(UIKeyboardDidChangeFrameNotification, shownFrame(), hiddenFrame());
}
