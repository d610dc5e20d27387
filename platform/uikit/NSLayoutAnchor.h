// Anchors: the factory of constraints between two items' like attributes.
#pragma once

#include <memory>

#include "platform/uikit/NSLayoutAttribute.h"

// Pairs a layout item with one of its attributes and turns such pairs into constraints. Each
// factory method picks a relation, multiplier and constant and hands them to make(), which builds
// the constraint. The result is not yet installed, so the caller has to activate it. The
// subclasses mark the kind of attribute, and the dimension one adds sizes against a plain number
// and multipliers.
class UILayoutItem;
class NSLayoutConstraint;

class NSLayoutAnchor {
 public:
  NSLayoutAnchor(UILayoutItem* item, NSLayoutAttribute attribute) : item_(item), attribute_(attribute) {}
  virtual ~NSLayoutAnchor() = default;

  UILayoutItem* item() const { return item_; }
  NSLayoutAttribute attribute() const { return attribute_; }

  std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const std::shared_ptr<NSLayoutAnchor>& anchor) const;
  std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchorConstant(const std::shared_ptr<NSLayoutAnchor>& anchor,
                                                                      double c) const;
  std::shared_ptr<NSLayoutConstraint>
  constraintGreaterThanOrEqualToAnchor(const std::shared_ptr<NSLayoutAnchor>& anchor) const;
  std::shared_ptr<NSLayoutConstraint>
  constraintGreaterThanOrEqualToAnchorConstant(const std::shared_ptr<NSLayoutAnchor>& anchor, double c) const;
  std::shared_ptr<NSLayoutConstraint>
  constraintLessThanOrEqualToAnchor(const std::shared_ptr<NSLayoutAnchor>& anchor) const;
  std::shared_ptr<NSLayoutConstraint>
  constraintLessThanOrEqualToAnchorConstant(const std::shared_ptr<NSLayoutAnchor>& anchor, double c) const;

 protected:
  // The shared path of the factory methods. A null other gives a constraint with no second item,
  // which is how the constant forms of NSLayoutDimension are made.
  std::shared_ptr<NSLayoutConstraint> make(NSLayoutRelation r, const NSLayoutAnchor* other, double m, double c) const;

 private:
  UILayoutItem* item_;  // unretained: anchors are made on demand and used at once
  NSLayoutAttribute attribute_;
};

class NSLayoutXAxisAnchor : public NSLayoutAnchor {
 public:
  using NSLayoutAnchor::NSLayoutAnchor;
};

class NSLayoutYAxisAnchor : public NSLayoutAnchor {
 public:
  using NSLayoutAnchor::NSLayoutAnchor;
};

// Width and height make sense as bare numbers, unlike an edge position, so comparing with a
// constant alone is offered here and not on the base class.
class NSLayoutDimension : public NSLayoutAnchor {
 public:
  using NSLayoutAnchor::NSLayoutAnchor;
  std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(double c) const;
  std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualToConstant(double c) const;
  std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToConstant(double c) const;
  std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchorMultiplier(const std::shared_ptr<NSLayoutAnchor>& anchor,
                                                                        double m) const;
  std::shared_ptr<NSLayoutConstraint>
  constraintEqualToAnchorMultiplierConstant(const std::shared_ptr<NSLayoutAnchor>& anchor, double m, double c) const;
};
