// Segments with titles; choosing one sends value-changed.
#pragma once

#include <string>
#include <vector>

#include "platform/uikit/UIControl.h"

// Holds a row of titled segments and the index of the chosen one, where a negative index, which no
// segment can have, stands for no choice.
inline constexpr long UISegmentedControlNoSegment = -1;

class UISegmentedControl : public UIControl {
 public:
  UISegmentedControl() = default;
  explicit UISegmentedControl(std::vector<std::string> items);

  // Signed, so that it compares correctly with indexes that may be -1; against an unsigned size,
  // -1 would turn into a huge number.
  long numberOfSegments() const { return static_cast<long>(titles_.size()); }
  std::string titleForSegmentAtIndex(long i) const;
  void setTitle(std::string title, long i);
  void insertSegmentWithTitle(std::string title, long i, bool animated);
  void removeSegmentAtIndex(long i, bool animated);
  void removeAllSegments();
  long selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(long i);
  bool isEnabledForSegmentAtIndex(long i) const;
  void setEnabledForSegmentAtIndex(bool enabled, long i);
  bool isMomentary() const { return momentary_; }
  void setMomentary(bool m) { momentary_ = m; }
  // What a user's tap on a segment does: select it and send value-changed (disabled: nothing).
  bool chooseSegmentByUser(long i);
  std::string dumpDescription() const override;

 private:
  std::vector<std::string> titles_;
  std::vector<bool> enabled_;
  // A new control starts with nothing chosen, even when it is built with items.
  long selected_ = UISegmentedControlNoSegment;
  bool momentary_ = false;
};
