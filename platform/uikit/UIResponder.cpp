// First-responder bookkeeping and action lookup along the chain.
#include "platform/uikit/UIResponder.h"

namespace {
// Keeps one first responder for the whole process and passes actions and touches along the chain.
// The pointer is returned by reference so that the functions below can both read and replace it.
// It does not own the responder, which is why the destructor clears it.
UIResponder*& current() {
  static UIResponder* r = nullptr;
  return r;
}
}  // namespace

UIResponder::~UIResponder() {
  if (current() == this) current() = nullptr;
}

UIResponder* UIResponder::firstResponder() { return current(); }

bool UIResponder::becomeFirstResponder() {
  if (current() == this) return true;
  // Asked before the current holder resigns, so a responder that cannot take over does not cost
  // the holder its place.
  if (!canBecomeFirstResponder()) return false;
  // A holder that refuses to resign keeps its status and the takeover fails.
  if (current() && !current()->resignFirstResponder()) return false;
  current() = this;
  return true;
}

bool UIResponder::resignFirstResponder() {
  // Not being first responder counts as success, with nothing to give up.
  if (current() != this) return true;
  if (!canResignFirstResponder()) return false;
  current() = nullptr;
  return true;
}

bool UIResponder::canPerformAction(const std::string& action) const { return actions_.count(action) > 0; }

bool UIResponder::performAction(const std::string& action, const std::any& sender) {
  auto it = actions_.find(action);
  if (it == actions_.end()) return false;
  auto handler = it->second;  // the handler may replace the table
  handler(sender);
  return true;
}

UIResponder* UIResponder::targetForAction(const std::string& action) {
  // Starts with this responder itself, then moves outward until one answers.
  for (UIResponder* r = this; r; r = r->nextResponder()) {
    if (r->canPerformAction(action)) return r;
  }
  return nullptr;
}

void UIResponder::registerAction(const std::string& action, std::function<void(const std::any&)> handler) {
  // A second registration under the same name replaces the first.
  actions_[action] = std::move(handler);
}

// The default handling passes touches on unchanged; an override that does not call it ends their
// journey.
void UIResponder::touchesBegan(const std::vector<std::shared_ptr<UITouch>>& t, UIEvent* e) {
  if (auto* n = nextResponder()) n->touchesBegan(t, e);
}
void UIResponder::touchesMoved(const std::vector<std::shared_ptr<UITouch>>& t, UIEvent* e) {
  if (auto* n = nextResponder()) n->touchesMoved(t, e);
}
void UIResponder::touchesEnded(const std::vector<std::shared_ptr<UITouch>>& t, UIEvent* e) {
  if (auto* n = nextResponder()) n->touchesEnded(t, e);
}
void UIResponder::touchesCancelled(const std::vector<std::shared_ptr<UITouch>>& t, UIEvent* e) {
  if (auto* n = nextResponder()) n->touchesCancelled(t, e);
}
