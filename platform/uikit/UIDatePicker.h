// A date picker: date, mode, limits; a user change sends value-changed.
#pragma once

#include <optional>

#include "platform/foundation/Date.h"
#include "platform/uikit/UIControl.h"

using UIDatePickerMode = long;
inline constexpr UIDatePickerMode UIDatePickerModeTime = 0;
inline constexpr UIDatePickerMode UIDatePickerModeDate = 1;
inline constexpr UIDatePickerMode UIDatePickerModeDateAndTime = 2;
inline constexpr UIDatePickerMode UIDatePickerModeCountDownTimer = 3;

using UIDatePickerStyle = long;
// Modes and styles are both plain long values, so the compiler does not stop one being passed for
// the other: 0 is the time mode and also the automatic style.
inline constexpr UIDatePickerStyle UIDatePickerStyleAutomatic = 0;
inline constexpr UIDatePickerStyle UIDatePickerStyleWheels = 1;
inline constexpr UIDatePickerStyle UIDatePickerStyleCompact = 2;
inline constexpr UIDatePickerStyle UIDatePickerStyleInline = 3;

class UIDatePicker : public UIControl {
 public:
  UIDatePicker();
  explicit UIDatePicker(CGRect frame);

  Date date() const { return date_; }
  // Kept inside the minimum and maximum dates.
  void setDate(Date d);
  // The flag changes nothing; the date takes the same path as in setDate, limits included.
  void setDateAnimated(Date d, bool animated) {
    (void)animated;
    setDate(d);
  }
  UIDatePickerMode datePickerMode() const { return mode_; }
  // Only the mode changes; date_ keeps its full value, whichever parts the new mode is about.
  void setDatePickerMode(UIDatePickerMode m) { mode_ = m; }
  UIDatePickerStyle preferredDatePickerStyle() const { return style_; }
  void setPreferredDatePickerStyle(UIDatePickerStyle s) { style_ = s; }
  std::optional<Date> minimumDate() const { return minimumDate_; }
  // An empty optional removes the lower limit. Storing a limit leaves date_ as it is, so a caller
  // that needs the current date inside the new range has to call setDate again.
  void setMinimumDate(std::optional<Date> d) { minimumDate_ = d; }
  std::optional<Date> maximumDate() const { return maximumDate_; }
  void setMaximumDate(std::optional<Date> d) { maximumDate_ = d; }
  long minuteInterval() const { return minuteInterval_; }
  // Stored as given; date_ is not rounded here.
  void setMinuteInterval(long m) { minuteInterval_ = m; }
  // What a user's spin does: set the date and send value-changed.
  void pickDateByUser(Date d);
  std::string dumpDescription() const override;

 private:
  Date date_;
  UIDatePickerMode mode_ = UIDatePickerModeDateAndTime;
  UIDatePickerStyle style_ = UIDatePickerStyleAutomatic;
  // Each limit is independent, and empty means that side is open.
  std::optional<Date> minimumDate_, maximumDate_;
  long minuteInterval_ = 1;
};
