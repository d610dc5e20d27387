// Controls: state flags and target-action per control event.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIView.h"

using UIControlEvents = unsigned long;
inline constexpr UIControlEvents UIControlEventTouchDown = 1 << 0;
inline constexpr UIControlEvents UIControlEventTouchDownRepeat = 1 << 1;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1 << 6;
inline constexpr UIControlEvents UIControlEventTouchUpOutside = 1 << 7;
inline constexpr UIControlEvents UIControlEventTouchCancel = 1 << 8;
inline constexpr UIControlEvents UIControlEventValueChanged = 1 << 12;
inline constexpr UIControlEvents UIControlEventPrimaryActionTriggered = 1 << 13;
inline constexpr UIControlEvents UIControlEventEditingDidBegin = 1 << 16;
inline constexpr UIControlEvents UIControlEventEditingChanged = 1 << 17;
inline constexpr UIControlEvents UIControlEventEditingDidEnd = 1 << 18;
inline constexpr UIControlEvents UIControlEventEditingDidEndOnExit = 1 << 19;
inline constexpr UIControlEvents UIControlEventAllEvents = 0xFFFFFFFF;

using UIControlState = unsigned long;
inline constexpr UIControlState UIControlStateNormal = 0;
inline constexpr UIControlState UIControlStateHighlighted = 1;
inline constexpr UIControlState UIControlStateDisabled = 2;
inline constexpr UIControlState UIControlStateSelected = 4;

using UIControlContentHorizontalAlignment = long;

class UIControl : public UIView {
 public:
  using Handler = std::function<void(UIControl& sender)>;
  using UIView::UIView;

  // The target is held weakly (unretained by the platform); a null target sends the action
  // along the responder chain from this control.
  void addTarget(std::weak_ptr<UIResponder> target, std::string action, UIControlEvents events);
  void addAction(Handler handler, UIControlEvents events);
  // Removes the pairs of the target (null: all) with the action (empty: all) for the events.
  void removeTarget(const UIResponder* target, const std::string& action, UIControlEvents events);
  void removeAllActions() { entries_.clear(); }
  UIControlEvents allControlEvents() const;
  // Runs every action registered for any of the events, in registration order.
  void sendActionsForControlEvents(UIControlEvents events);
  size_t actionCount() const { return entries_.size(); }

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool e) { enabled_ = e; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h) { highlighted_ = h; }
  UIControlState state() const;
  UIControlContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
  void setContentHorizontalAlignment(UIControlContentHorizontalAlignment a) { hAlign_ = a; }

  // A touch that ends inside sends touch-up-inside.
  void touchesBegan(const std::vector<std::shared_ptr<UITouch>>& touches, UIEvent* event) override;
  void touchesEnded(const std::vector<std::shared_ptr<UITouch>>& touches, UIEvent* event) override;

 private:
  struct Entry {
    std::weak_ptr<UIResponder> target;
    bool hasTarget;
    const UIResponder* targetId;
    std::string action;
    Handler handler;
    UIControlEvents events;
  };
  std::vector<Entry> entries_;
  bool enabled_ = true, selected_ = false, highlighted_ = false;
  UIControlContentHorizontalAlignment hAlign_ = 0;
};
