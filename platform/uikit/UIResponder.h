// The responder chain: first responder, named actions that travel the chain, touch callbacks.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class UITouch;
class UIEvent;
class UIView;

class UIResponder : public std::enable_shared_from_this<UIResponder> {
 public:
  UIResponder() = default;
  UIResponder(const UIResponder&) = delete;
  UIResponder& operator=(const UIResponder&) = delete;
  virtual ~UIResponder();

  virtual UIResponder* nextResponder() const { return nullptr; }

  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool canResignFirstResponder() const { return true; }
  virtual bool resignFirstResponder();
  bool isFirstResponder() const { return firstResponder() == this; }
  static UIResponder* firstResponder();

  // Named actions (the platform's selectors). A responder answers the names registered with
  // registerAction or handled by an override of performAction. The sender travels as a std::any
  // holding the sender's shared pointer by its UIKit class: std::shared_ptr<UIControl> from
  // controls, std::shared_ptr<UIBarButtonItem> from bar items, std::shared_ptr<UIGestureRecognizer>
  // from recognizers (empty when sent without a sender).
  virtual bool canPerformAction(const std::string& action) const;
  // Runs the action when this responder answers it; returns whether it did.
  virtual bool performAction(const std::string& action, const std::any& sender);
  // The first responder of the chain starting here that answers the action, or null.
  UIResponder* targetForAction(const std::string& action);

  virtual void touchesBegan(const std::vector<std::shared_ptr<UITouch>>& touches, UIEvent* event);
  virtual void touchesMoved(const std::vector<std::shared_ptr<UITouch>>& touches, UIEvent* event);
  virtual void touchesEnded(const std::vector<std::shared_ptr<UITouch>>& touches, UIEvent* event);
  virtual void touchesCancelled(const std::vector<std::shared_ptr<UITouch>>& touches, UIEvent* event);

  virtual std::shared_ptr<UIView> inputAccessoryView() const { return nullptr; }

  template <class T> std::shared_ptr<T> sharedAs() { return std::dynamic_pointer_cast<T>(weak_from_this().lock()); }
  template <class T> std::weak_ptr<T> weakAs() { return sharedAs<T>(); }

 protected:
  void registerAction(const std::string& action, std::function<void(const std::any& sender)> handler);

 private:
  std::map<std::string, std::function<void(const std::any&)>> actions_;
};
