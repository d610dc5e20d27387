// The on-screen keyboard: its notifications and their user-info keys; rectangles travel in
// user info as a four-number array (x, y, width, height).
#pragma once

#include "platform/coregraphics/CGGeometry.h"
#include "platform/foundation/Value.h"

inline constexpr const char* UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* UIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* UIKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr const char* UIKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
inline constexpr const char* UIKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* UIKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* UIKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

// NSValue's CGRect boxing in a Value.
Value NSValueWithCGRect(CGRect r);
CGRect CGRectValue(const Value& v);

class UIKeyboard {
 public:
  // The keyboard's frame in screen coordinates while shown (zero height while hidden).
  static CGRect frame();
  static bool isVisible();
  // Posts the show (or hide) notifications with the keyboard's frames, duration 0.25 and curve 7.
  static void show();
  static void hide();
};
