// The class-wide creation, priority and identifier stacks and the install path of every
// constraint the layout operations make.
#include <vector>

#include "app/ui/layout/NSArray+Corvantis.h"
#include "app/ui/layout/NSLayoutConstraint+Corvantis.h"

namespace {
// Nested blocks push an entry on one of three shared stacks, run, and pop it, so the innermost
// entry is the one in force. A constraint passed to autoInstall first takes the current priority
// and identifier, then goes into the innermost open list or becomes active. The installing flag
// overrides the open lists while a finished list is being activated. Pushes and pops must stay
// paired, or later constraints pick up leftover state.
struct ALState {
  std::vector<NSLayoutConstraint::List> createdConstraints;
  std::vector<UILayoutPriority> priorities;
  std::vector<std::string> identifiers;
  bool installing = false;
};

// Created on first use and never freed, as the platform's class-wide arrays.
ALState& al_state() {
  static ALState* state = new ALState;
  return *state;
}
}  // namespace

// The flag is tested before the stack, so a create-and-install block nested in a collecting block
// still activates its constraints instead of handing them to the outer list.
bool al_preventAutomaticConstraintInstallation() {
  auto& s = al_state();
  if (s.installing) return false;
  return !s.createdConstraints.empty();
}

// The pointer leads into the stack itself and holds only until the next creation block pushes or
// pops a list.
NSLayoutConstraint::List* al_currentArrayOfCreatedConstraints() {
  auto& s = al_state();
  return s.createdConstraints.empty() ? nullptr : &s.createdConstraints.back();
}

bool al_isExecutingPriorityConstraintsBlock() { return !al_state().priorities.empty(); }

// With 750 outside and 250 inside, the inner block gives 250, and 750 is back once it ends.
UILayoutPriority al_currentGlobalConstraintPriority() {
  auto& s = al_state();
  return s.priorities.empty() ? UILayoutPriorityRequired : s.priorities.back();
}

std::optional<std::string> al_currentGlobalConstraintIdentifier() {
  auto& s = al_state();
  if (s.identifiers.empty()) return std::nullopt;
  return s.identifiers.back();
}

void al_applyGlobalStateToConstraint(const std::shared_ptr<NSLayoutConstraint>& c) {
  if (!c) return;
  // Outside a priority block the constraint keeps the priority it already has; the required
  // fallback is not written over it.
  if (al_isExecutingPriorityConstraintsBlock()) c->setPriority(al_currentGlobalConstraintPriority());
  if (auto id = al_currentGlobalConstraintIdentifier()) autoIdentify(c, *id);
}

std::optional<NSLayoutConstraint::List> autoCreateConstraintsWithoutInstalling(const ALConstraintsBlock& block) {
  if (!block) return std::nullopt;
  auto& s = al_state();
  // A fresh list for each block keeps nested blocks from mixing their constraints.
  s.createdConstraints.emplace_back();
  block();
  // A block that throws leaves its entry behind, as nothing catches on the platform either.
  NSLayoutConstraint::List made = std::move(s.createdConstraints.back());
  // Makes the enclosing block's list, if there is one, the collector again.
  s.createdConstraints.pop_back();
  return made;
}

std::optional<NSLayoutConstraint::List> autoCreateAndInstallConstraints(const ALConstraintsBlock& block) {
  auto made = autoCreateConstraintsWithoutInstalling(block);
  auto& s = al_state();
  // Set only after the block has run, so constraints made inside it were collected first.
  s.installing = true;
  if (made) autoInstallConstraints(*made);
  s.installing = false;
  return made;
}

void autoSetPriorityForConstraints(UILayoutPriority priority, const ALConstraintsBlock& block) {
  if (!block) return;
  auto& s = al_state();
  s.priorities.push_back(priority);
  block();
  s.priorities.pop_back();
}

void autoSetIdentifierForConstraints(const std::optional<std::string>& identifier, const ALConstraintsBlock& block) {
  if (!block) return;
  if (!identifier) {
    // Nothing is pushed, so the identifier of an enclosing block still applies.
    block();
    return;
  }
  auto& s = al_state();
  s.identifiers.push_back(*identifier);
  block();
  s.identifiers.pop_back();
}

void autoInstall(const std::shared_ptr<NSLayoutConstraint>& c) {
  if (!c) return;
  // Comes before activation because UIKit objects to an installed constraint changing between
  // required and optional.
  al_applyGlobalStateToConstraint(c);
  if (al_preventAutomaticConstraintInstallation()) {
    al_currentArrayOfCreatedConstraints()->push_back(c);
  } else {
    c->setActive(true);
  }
}

void autoRemove(const std::shared_ptr<NSLayoutConstraint>& c) {
  if (c) c->setActive(false);
}

std::shared_ptr<NSLayoutConstraint> autoIdentify(const std::shared_ptr<NSLayoutConstraint>& c,
                                                 const std::string& identifier) {
  if (c) c->setIdentifier(identifier);
  return c;
}

NSLayoutAttribute al_layoutAttributeForAttribute(long attribute) {
  return (attribute >= 1 && attribute <= 20) ? attribute : NSLayoutAttributeNotAnAttribute;
}

UILayoutConstraintAxis al_constraintAxisForAxis(ALAxis axis) {
  return axis == ALAxisVertical ? UILayoutConstraintAxisVertical : UILayoutConstraintAxisHorizontal;
}

ALMargin al_marginForEdge(ALEdge edge) {
  // Margin numbers follow the edges in the same order, 12 higher: top 3 becomes 15.
  if (edge >= ALEdgeRight && edge <= ALEdgeTrailing) return edge + 12;
  return NSLayoutAttributeLeftMargin;
}

ALMarginAxis al_marginAxisForAxis(ALAxis axis) {
  return axis == ALAxisHorizontal ? NSLayoutAttributeCenterYWithinMargins : NSLayoutAttributeCenterXWithinMargins;
}

bool al_isFarEdge(ALEdge edge) { return edge == ALEdgeRight || edge == ALEdgeBottom || edge == ALEdgeTrailing; }

// Needed when an inset is negated: "at least 8 from the right" means right <= superview right - 8.
// Equality stays as it is.
NSLayoutRelation al_swappedRelation(NSLayoutRelation r) {
  if (r == NSLayoutRelationLessThanOrEqual) return NSLayoutRelationGreaterThanOrEqual;
  if (r == NSLayoutRelationGreaterThanOrEqual) return NSLayoutRelationLessThanOrEqual;
  return r;
}
