// Switch and segmented-control behaviour.
#include "platform/uikit/UISwitch.h"

#include "platform/uikit/UISegmentedControl.h"

// Applies user input to a switch and a segmented control, and prints both as text. User actions
// check the enabled state, change the value and only then send value-changed, so a handler reads
// the new state; the setters here send nothing. The segmented control keeps titles and enabled
// flags as parallel lists, and moves its selected index along when segments are inserted or
// removed.
void UISwitch::toggleByUser() {
  if (!isEnabled()) return;
  on_ = !on_;
  sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISwitch::touchesEnded(const std::vector<std::shared_ptr<UITouch>>& touches, UIEvent* event) {
  UIControl::touchesEnded(touches, event);
  toggleByUser();
}

std::string UISwitch::dumpDescription() const {
  std::string s = on_ ? "on" : "off";
  if (!accessibilityLabel().empty()) s = "\"" + accessibilityLabel() + "\" " + s;
  if (!isEnabled()) s += " disabled";
  return s;
}

// enabled_ takes its size from titles_, so titles_ must be declared first in the class.
UISegmentedControl::UISegmentedControl(std::vector<std::string> items)
    : titles_(std::move(items)), enabled_(titles_.size(), true) {}

std::string UISegmentedControl::titleForSegmentAtIndex(long i) const {
  return (i >= 0 && i < numberOfSegments()) ? titles_[i] : std::string();
}

void UISegmentedControl::setTitle(std::string title, long i) {
  if (i >= 0 && i < numberOfSegments()) titles_[i] = std::move(title);
}

void UISegmentedControl::insertSegmentWithTitle(std::string title, long i, bool) {
  if (i < 0) i = 0;
  if (i > numberOfSegments()) i = numberOfSegments();
  titles_.insert(titles_.begin() + i, std::move(title));
  enabled_.insert(enabled_.begin() + i, true);
  // With segment 1 selected, inserting at 0 or 1 moves the selection to 2, while inserting at 2
  // leaves it at 1.
  if (selected_ >= i) ++selected_;
}

void UISegmentedControl::removeSegmentAtIndex(long i, bool) {
  if (i < 0 || i >= numberOfSegments()) return;
  titles_.erase(titles_.begin() + i);
  enabled_.erase(enabled_.begin() + i);
  // Removing the selected segment clears the selection; removing an earlier one shifts it, for
  // example from 2 to 1.
  if (selected_ == i) selected_ = UISegmentedControlNoSegment;
  else if (selected_ > i) --selected_;
}

void UISegmentedControl::removeAllSegments() {
  titles_.clear();
  enabled_.clear();
  selected_ = UISegmentedControlNoSegment;
}

void UISegmentedControl::setSelectedSegmentIndex(long i) {
  // An index out of range clears the selection instead of being clamped.
  selected_ = (i >= 0 && i < numberOfSegments()) ? i : UISegmentedControlNoSegment;
}

bool UISegmentedControl::isEnabledForSegmentAtIndex(long i) const {
  return i >= 0 && i < numberOfSegments() && enabled_[i];
}

void UISegmentedControl::setEnabledForSegmentAtIndex(bool e, long i) {
  if (i >= 0 && i < numberOfSegments()) enabled_[i] = e;
}

bool UISegmentedControl::chooseSegmentByUser(long i) {
  if (!isEnabled() || !isEnabledForSegmentAtIndex(i)) return false;
  selected_ = i;
  sendActionsForControlEvents(UIControlEventValueChanged);
  // Cleared only after the send, so actions run by it can still read the chosen index.
  if (momentary_) selected_ = UISegmentedControlNoSegment;
  return true;
}

std::string UISegmentedControl::dumpDescription() const {
  std::string s;
  for (long i = 0; i < numberOfSegments(); ++i) {
    if (i) s += " | ";
    s += (i == selected_ ? "[" + titles_[i] + "]" : titles_[i]);
  }
  return s;
}
