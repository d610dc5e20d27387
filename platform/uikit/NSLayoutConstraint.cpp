// Constraint objects, activation on the closest common ancestor, anchors and layout items.
#include "platform/uikit/NSLayoutConstraint.h"

#include <cstdio>

#include "platform/foundation/Exception.h"
#include "platform/uikit/NSLayoutAnchor.h"
#include "platform/uikit/UILayoutGuide.h"
#include "platform/uikit/UIView.h"

// Creates constraints, finds the view that should hold them, and supplies the anchors that serve
// as a shorter way to build them. An item makes an anchor, the anchor's methods go through make()
// to constraintWithItem, and setActive then passes the constraint to a host view. Constraints
// refer to their items through weak lifetime tokens, so they may outlive them. Whether a
// constraint is active follows from installedOn_, which the code here reads but does not set.
NSLayoutConstraint::NSLayoutConstraint(UILayoutItem* firstItem, NSLayoutAttribute a1, NSLayoutRelation relation,
                                       UILayoutItem* secondItem, NSLayoutAttribute a2, double multiplier,
                                       double constant)
    : firstAttribute_(a1), secondAttribute_(a2), relation_(relation), multiplier_(multiplier), constant_(constant) {
  // A null item leaves the weak token empty, so the accessor later returns null for that side.
  if (firstItem) first_ = firstItem->lifetimeToken();
  if (secondItem) second_ = secondItem->lifetimeToken();
}

NSLayoutConstraint::~NSLayoutConstraint() = default;

std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(UILayoutItem* v1, NSLayoutAttribute a1,
                                                                           NSLayoutRelation r, UILayoutItem* v2,
                                                                           NSLayoutAttribute a2, double m, double c) {
  // The first item is mandatory because activation starts its search for a host from that item's
  // view.
  if (!v1)
    throw Exception(kInvalidArgumentException,
                    "NSLayoutConstraint for (null): Constraint items must each be a view or layout guide.");
  // An attribute without an item has nothing to be read from. One-item constraints must pass
  // NSLayoutAttributeNotAnAttribute, as make() does.
  if (!v2 && a2 != NSLayoutAttributeNotAnAttribute) {
    throw Exception(kInvalidArgumentException,
                    "NSLayoutConstraint: a constraint with no second item cannot have a second attribute.");
  }
  // Shared ownership is required, since setActive calls shared_from_this(). The new constraint is
  // inactive and has required priority.
  return std::make_shared<NSLayoutConstraint>(v1, a1, r, v2, a2, m, c);
}

UILayoutItem* NSLayoutConstraint::firstItem() const {
  auto t = first_.lock();
  // Null arises in two ways: the token itself is gone, or something still holds it but the item's
  // destructor has cleared the pointer inside.
  return t ? *t : nullptr;
}

UILayoutItem* NSLayoutConstraint::secondItem() const {
  auto t = second_.lock();
  return t ? *t : nullptr;
}

bool NSLayoutConstraint::involves(const UILayoutItem* item) const {
  // Without the null test, a null argument would match every constraint that has no second item.
  return item && (firstItem() == item || secondItem() == item);
}

void NSLayoutConstraint::setConstant(double c) {
  constant_ = c;
  // An installed constraint has to ask its host for a new layout pass, while an inactive one just
  // keeps the number until it is activated.
  if (installedOn_) installedOn_->setNeedsLayout();
}

void NSLayoutConstraint::setPriority(UILayoutPriority p) {
  // Only a crossing of the required boundary is refused: on an installed constraint 750 to 250
  // passes, but 1000 to 750 throws and leaves the old priority in place.
  if (installedOn_ && ((p == UILayoutPriorityRequired) != (priority_ == UILayoutPriorityRequired))) {
    throw Exception(
        kInternalInconsistencyException,
        "Mutating a priority from required to not on an installed constraint (or vice-versa) is not supported.");
  }
  priority_ = p;
}

void NSLayoutConstraint::setActive(bool active) {
  // Repeated calls do nothing, and past this point a deactivation can rely on installedOn_ being
  // non-null.
  if (active == isActive()) return;
  if (!active) {
    // Holds a reference during removal, so the constraint stays alive even if the host's reference
    // was the last other one.
    auto keep = shared_from_this();
    installedOn_->removeConstraint(keep);
    return;
  }
  UIView* a = firstItem() ? firstItem()->layoutOwnerView() : nullptr;
  UIView* b = secondItem() ? secondItem()->layoutOwnerView() : nullptr;
  UIView* host = nullptr;
  // With one item, such as a fixed width, the item's own view is the host.
  if (a && !secondItem()) host = a;
  else if (a && b) {
    // Climbs from the first view and stops at the first one that contains the second, which makes
    // it the closest common ancestor. For two buttons in one row the result is the row; if b lies
    // inside a, it is a itself.
    for (UIView* v = a; v; v = v->superview()) {
      if (b->isDescendantOfView(v)) {
        host = v;
        break;
      }
    }
  }
  // Reached when the first item is gone, when an item has no owner view, or when the views share
  // no ancestor. The throw comes before anything is added, so the constraint stays inactive.
  if (!host) {
    throw Exception(kGenericException, "Unable to activate constraint " + description() +
                                           " because they have no common ancestor. Does the constraint or its anchors "
                                           "reference items in different view hierarchies?");
  }
  host->addConstraint(shared_from_this());
}

void NSLayoutConstraint::activateConstraints(const List& cs) {
  // Goes in list order and skips null entries. If one activation throws, those before it remain
  // active and the rest are not tried.
  for (auto& c : cs)
    if (c) c->setActive(true);
}

void NSLayoutConstraint::deactivateConstraints(const List& cs) {
  for (auto& c : cs)
    if (c) c->setActive(false);
}

// Gives text such as "a.left == 1*b.right + 8 @1000", or "a.width == 44 @1000" with no second
// item. setActive puts it in its exception message, so it also has to work when items are gone;
// they print as "nil".
std::string NSLayoutConstraint::description() const {
  // The order must match the NSLayoutAttribute values, because the attribute is the index: 7 is
  // "width".
  static const char* names[] = {"notAnAttribute",
                                "left",
                                "right",
                                "top",
                                "bottom",
                                "leading",
                                "trailing",
                                "width",
                                "height",
                                "centerX",
                                "centerY",
                                "lastBaseline",
                                "firstBaseline",
                                "leftMargin",
                                "rightMargin",
                                "topMargin",
                                "bottomMargin",
                                "leadingMargin",
                                "trailingMargin",
                                "centerXWithinMargins",
                                "centerYWithinMargins"};
  auto name = [](NSLayoutAttribute a) { return (a >= 0 && a <= 20) ? names[a] : "?"; };
  auto itemName = [](UILayoutItem* i) { return i ? i->layoutItemName() : std::string("nil"); };
  const char* rel = relation_ < 0 ? "<=" : relation_ > 0 ? ">=" : "==";
  // snprintf cuts longer text to fit the buffer. The identifier is appended to the string
  // afterwards, so it is kept whole.
  char buf[256];
  if (secondItem()) {
    // The strings returned by itemName are temporaries that live until the end of this statement,
    // so their c_str() pointers are valid during the call.
    std::snprintf(buf, sizeof buf, "%s.%s %s %g*%s.%s + %g @%g", itemName(firstItem()).c_str(), name(firstAttribute_),
                  rel, multiplier_, itemName(secondItem()).c_str(), name(secondAttribute_), constant_,
                  static_cast<double>(priority_));
  } else {
    std::snprintf(buf, sizeof buf, "%s.%s %s %g @%g", itemName(firstItem()).c_str(), name(firstAttribute_), rel,
                  constant_, static_cast<double>(priority_));
  }
  std::string s = buf;
  if (!identifier_.empty()) s += " '" + identifier_ + "'";
  return s;
}

// ---- anchors

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::make(NSLayoutRelation r, const NSLayoutAnchor* other, double m,
                                                         double c) const {
  if (!other)
    return NSLayoutConstraint::constraintWithItem(item_, attribute_, r, nullptr, NSLayoutAttributeNotAnAttribute, m, c);
  return NSLayoutConstraint::constraintWithItem(item_, attribute_, r, other->item_, other->attribute_, m, c);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintEqualToAnchor(const std::shared_ptr<NSLayoutAnchor>& a) const {
  return make(NSLayoutRelationEqual, a.get(), 1, 0);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintEqualToAnchorConstant(const std::shared_ptr<NSLayoutAnchor>& a, double c) const {
  return make(NSLayoutRelationEqual, a.get(), 1, c);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintGreaterThanOrEqualToAnchor(const std::shared_ptr<NSLayoutAnchor>& a) const {
  return make(NSLayoutRelationGreaterThanOrEqual, a.get(), 1, 0);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintGreaterThanOrEqualToAnchorConstant(const std::shared_ptr<NSLayoutAnchor>& a, double c) const {
  return make(NSLayoutRelationGreaterThanOrEqual, a.get(), 1, c);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintLessThanOrEqualToAnchor(const std::shared_ptr<NSLayoutAnchor>& a) const {
  return make(NSLayoutRelationLessThanOrEqual, a.get(), 1, 0);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutAnchor::constraintLessThanOrEqualToAnchorConstant(const std::shared_ptr<NSLayoutAnchor>& a, double c) const {
  return make(NSLayoutRelationLessThanOrEqual, a.get(), 1, c);
}
std::shared_ptr<NSLayoutConstraint> NSLayoutDimension::constraintEqualToConstant(double c) const {
  // There is no second attribute to scale, so the multiplier is 0 and the constant alone is the
  // size.
  return make(NSLayoutRelationEqual, nullptr, 0, c);
}
std::shared_ptr<NSLayoutConstraint> NSLayoutDimension::constraintGreaterThanOrEqualToConstant(double c) const {
  return make(NSLayoutRelationGreaterThanOrEqual, nullptr, 0, c);
}
std::shared_ptr<NSLayoutConstraint> NSLayoutDimension::constraintLessThanOrEqualToConstant(double c) const {
  return make(NSLayoutRelationLessThanOrEqual, nullptr, 0, c);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutDimension::constraintEqualToAnchorMultiplier(const std::shared_ptr<NSLayoutAnchor>& a, double m) const {
  return make(NSLayoutRelationEqual, a.get(), m, 0);
}
std::shared_ptr<NSLayoutConstraint>
NSLayoutDimension::constraintEqualToAnchorMultiplierConstant(const std::shared_ptr<NSLayoutAnchor>& a, double m,
                                                             double c) const {
  return make(NSLayoutRelationEqual, a.get(), m, c);
}

// ---- layout items and guides

UILayoutItem::UILayoutItem() : token_(std::make_shared<UILayoutItem*>(this)) {}
// Clears the shared pointer cell before the token is released, so a holder of the token sees null
// and not a destroyed item.
UILayoutItem::~UILayoutItem() { *token_ = nullptr; }

// Each call makes a new anchor holding a raw pointer to this item, so the anchor must be used
// while the item lives. The constraint built from it holds a weak token and has no such limit.
std::shared_ptr<NSLayoutXAxisAnchor> UILayoutItem::leftAnchor() {
  return std::make_shared<NSLayoutXAxisAnchor>(this, NSLayoutAttributeLeft);
}
std::shared_ptr<NSLayoutXAxisAnchor> UILayoutItem::rightAnchor() {
  return std::make_shared<NSLayoutXAxisAnchor>(this, NSLayoutAttributeRight);
}
std::shared_ptr<NSLayoutXAxisAnchor> UILayoutItem::leadingAnchor() {
  return std::make_shared<NSLayoutXAxisAnchor>(this, NSLayoutAttributeLeading);
}
std::shared_ptr<NSLayoutXAxisAnchor> UILayoutItem::trailingAnchor() {
  return std::make_shared<NSLayoutXAxisAnchor>(this, NSLayoutAttributeTrailing);
}
std::shared_ptr<NSLayoutXAxisAnchor> UILayoutItem::centerXAnchor() {
  return std::make_shared<NSLayoutXAxisAnchor>(this, NSLayoutAttributeCenterX);
}
std::shared_ptr<NSLayoutYAxisAnchor> UILayoutItem::topAnchor() {
  return std::make_shared<NSLayoutYAxisAnchor>(this, NSLayoutAttributeTop);
}
std::shared_ptr<NSLayoutYAxisAnchor> UILayoutItem::bottomAnchor() {
  return std::make_shared<NSLayoutYAxisAnchor>(this, NSLayoutAttributeBottom);
}
std::shared_ptr<NSLayoutYAxisAnchor> UILayoutItem::centerYAnchor() {
  return std::make_shared<NSLayoutYAxisAnchor>(this, NSLayoutAttributeCenterY);
}
std::shared_ptr<NSLayoutYAxisAnchor> UILayoutItem::firstBaselineAnchor() {
  return std::make_shared<NSLayoutYAxisAnchor>(this, NSLayoutAttributeFirstBaseline);
}
std::shared_ptr<NSLayoutYAxisAnchor> UILayoutItem::lastBaselineAnchor() {
  return std::make_shared<NSLayoutYAxisAnchor>(this, NSLayoutAttributeLastBaseline);
}
// Returning NSLayoutDimension is what gives width and height the constant and multiplier forms.
std::shared_ptr<NSLayoutDimension> UILayoutItem::widthAnchor() {
  return std::make_shared<NSLayoutDimension>(this, NSLayoutAttributeWidth);
}
std::shared_ptr<NSLayoutDimension> UILayoutItem::heightAnchor() {
  return std::make_shared<NSLayoutDimension>(this, NSLayoutAttributeHeight);
}

// Kind 1 follows the owner's safe area and kind 2 its layout margins, both worked out from the
// current bounds on every call. Bounds of 320 by 480 at the origin with a top inset of 20 give y
// 20 and height 460. Other kinds, and guides without an owner, use the stored frame.
CGRect UILayoutGuide::layoutFrame() const {
  if (!owningView_) return frame_;
  if (kind_ == 1) return UIEdgeInsetsInsetRect(owningView_->bounds(), owningView_->safeAreaInsets());
  if (kind_ == 2) return UIEdgeInsetsInsetRect(owningView_->bounds(), owningView_->layoutMargins());
  return frame_;
}

// This name stands for the guide in constraint descriptions, so setting an identifier makes those
// messages easier to trace.
std::string UILayoutGuide::layoutItemName() const { return identifier_.empty() ? "UILayoutGuide" : identifier_; }
