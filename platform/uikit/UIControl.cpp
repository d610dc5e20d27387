// Control events and their targets.
#include "platform/uikit/UIControl.h"

#include <algorithm>
#include <any>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UITouch.h"

// Keeps a list of registrations, each with an event mask, and dispatches events to them. Touches
// update the highlight and then call sendActionsForControlEvents, which picks the entries whose
// mask overlaps. An entry runs its handler, calls its own target, or goes through the application
// when it was added without one.
void UIControl::addTarget(std::weak_ptr<UIResponder> target, std::string action, UIControlEvents events) {
  auto locked = target.lock();
  // hasTarget remembers that a target existed, so an entry whose target later dies is skipped and
  // not sent along the responder chain. targetId is only compared, not dereferenced.
  entries_.push_back({target, locked != nullptr, locked.get(), std::move(action), nullptr, events});
}

void UIControl::addAction(Handler handler, UIControlEvents events) {
  if (handler) entries_.push_back({{}, false, nullptr, "", std::move(handler), events});
}

void UIControl::removeTarget(const UIResponder* target, const std::string& action, UIControlEvents events) {
  for (auto& e : entries_) {
    if (target && e.targetId != target) continue;
    if (!action.empty() && e.action != action) continue;
    // Clears only the named bits: an entry for touch-down and touch-up-inside (1 | 64) keeps 1
    // when 64 is removed. Entries left with no bits are erased below.
    e.events &= ~events;
  }
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.events == 0; }),
                 entries_.end());
}

UIControlEvents UIControl::allControlEvents() const {
  UIControlEvents all = 0;
  for (auto& e : entries_) all |= e.events;
  return all;
}

void UIControl::sendActionsForControlEvents(UIControlEvents events) {
  auto keep = sharedAs<UIControl>();
  // Actions may add or remove entries while this runs; the loop uses the list as it was at the
  // start.
  auto copy = entries_;
  std::any sender = keep;
  for (auto& e : copy) {
    // Any shared bit is enough, and an entry runs once even when several bits match.
    if (!(e.events & events)) continue;
    if (e.handler) {
      e.handler(*this);
    } else if (e.hasTarget) {
      if (auto t = e.target.lock()) t->performAction(e.action, sender);
    } else {
      UIApplication::sharedApplication()->sendAction(e.action, nullptr, sender, this);
    }
  }
}

UIControlState UIControl::state() const {
  // Flags combine: disabled and selected gives 2 | 4 = 6.
  UIControlState s = UIControlStateNormal;
  if (highlighted_) s |= UIControlStateHighlighted;
  if (!enabled_) s |= UIControlStateDisabled;
  if (selected_) s |= UIControlStateSelected;
  return s;
}

void UIControl::touchesBegan(const std::vector<std::shared_ptr<UITouch>>&, UIEvent*) {
  if (!enabled_) return;
  setHighlighted(true);
  sendActionsForControlEvents(UIControlEventTouchDown);
}

void UIControl::touchesEnded(const std::vector<std::shared_ptr<UITouch>>& touches, UIEvent*) {
  if (!enabled_) return;
  // Cleared before the actions run, so they see the control without its highlight.
  setHighlighted(false);
  // Only the first touch decides; an empty list counts as outside.
  bool inside = !touches.empty() && pointInside(touches.front()->locationInView(this), nullptr);
  sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}
