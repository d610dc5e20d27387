// What a constraint can relate: a view or a layout guide. Holds the lifetime token through
// which constraints see whether their items still exist, and makes the item's anchors.
#pragma once

#include <memory>
#include <string>

#include "platform/coregraphics/CGGeometry.h"

class UIView;
class NSLayoutXAxisAnchor;
class NSLayoutYAxisAnchor;
class NSLayoutDimension;

class UILayoutItem {
 public:
  UILayoutItem();
  UILayoutItem(const UILayoutItem&) = delete;
  UILayoutItem& operator=(const UILayoutItem&) = delete;
  virtual ~UILayoutItem();

  // The view in whose hierarchy the item lives: the view itself, or a guide's owning view.
  virtual UIView* layoutOwnerView() const = 0;
  // The item's frame in its owner's superview (views) or owner's bounds (guides).
  virtual CGRect layoutItemFrame() const = 0;
  virtual std::string layoutItemName() const = 0;

  // Token cleared when the item dies; constraints hold a weak reference to it.
  std::weak_ptr<UILayoutItem*> lifetimeToken() const { return token_; }

  std::shared_ptr<NSLayoutXAxisAnchor> leftAnchor();
  std::shared_ptr<NSLayoutXAxisAnchor> rightAnchor();
  std::shared_ptr<NSLayoutXAxisAnchor> leadingAnchor();
  std::shared_ptr<NSLayoutXAxisAnchor> trailingAnchor();
  std::shared_ptr<NSLayoutXAxisAnchor> centerXAnchor();
  std::shared_ptr<NSLayoutYAxisAnchor> topAnchor();
  std::shared_ptr<NSLayoutYAxisAnchor> bottomAnchor();
  std::shared_ptr<NSLayoutYAxisAnchor> centerYAnchor();
  std::shared_ptr<NSLayoutYAxisAnchor> firstBaselineAnchor();
  std::shared_ptr<NSLayoutYAxisAnchor> lastBaselineAnchor();
  std::shared_ptr<NSLayoutDimension> widthAnchor();
  std::shared_ptr<NSLayoutDimension> heightAnchor();

 private:
  std::shared_ptr<UILayoutItem*> token_;
};
