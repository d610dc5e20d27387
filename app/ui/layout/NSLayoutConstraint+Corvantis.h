// Constraint creation blocks (collect instead of install, a priority or identifier for all made
// inside), one constraint's install, remove and identify, and the attribute maps the layout
// operations share. Main thread only: the class-wide stacks are plain statics without locks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/NSLayoutAttribute.h"
#include "platform/uikit/NSLayoutConstraint.h"

// The layout choices are the platform's attribute numbers.
using ALEdge = NSLayoutAttribute;        // 1 left, 2 right, 3 top, 4 bottom, 5 leading, 6 trailing
using ALDimension = NSLayoutAttribute;   // 7 width, 8 height
using ALAxis = NSLayoutAttribute;        // 9 vertical (centre X), 10 horizontal (centre Y), 11, 12 baselines
using ALMargin = NSLayoutAttribute;      // 13 to 18
using ALMarginAxis = NSLayoutAttribute;  // 19, 20
using ALAttribute = NSLayoutAttribute;   // any of 1 to 20

inline constexpr ALEdge ALEdgeLeft = NSLayoutAttributeLeft;
inline constexpr ALEdge ALEdgeRight = NSLayoutAttributeRight;
inline constexpr ALEdge ALEdgeTop = NSLayoutAttributeTop;
inline constexpr ALEdge ALEdgeBottom = NSLayoutAttributeBottom;
inline constexpr ALEdge ALEdgeLeading = NSLayoutAttributeLeading;
inline constexpr ALEdge ALEdgeTrailing = NSLayoutAttributeTrailing;
inline constexpr ALDimension ALDimensionWidth = NSLayoutAttributeWidth;
inline constexpr ALDimension ALDimensionHeight = NSLayoutAttributeHeight;
inline constexpr ALAxis ALAxisVertical = NSLayoutAttributeCenterX;
inline constexpr ALAxis ALAxisHorizontal = NSLayoutAttributeCenterY;
inline constexpr ALAxis ALAxisLastBaseline = NSLayoutAttributeLastBaseline;
inline constexpr ALAxis ALAxisFirstBaseline = NSLayoutAttributeFirstBaseline;

using ALConstraintsBlock = std::function<void()>;

// Class side. An empty block gives nullopt (creation) or does nothing (priority, identifier).
// Runs the block collecting what it makes, then activates the collected constraints.
std::optional<NSLayoutConstraint::List> autoCreateAndInstallConstraints(const ALConstraintsBlock& block);
// Runs the block collecting what it makes; the constraints stay inactive.
std::optional<NSLayoutConstraint::List> autoCreateConstraintsWithoutInstalling(const ALConstraintsBlock& block);
// Every constraint made (or installed) inside the block takes the priority.
void autoSetPriorityForConstraints(UILayoutPriority priority, const ALConstraintsBlock& block);
// Every constraint made inside the block takes the identifier; nullopt runs the block alone.
void autoSetIdentifierForConstraints(const std::optional<std::string>& identifier, const ALConstraintsBlock& block);

// Instance side.
// Applies the current priority and identifier, then collects the constraint into the running
// creation block or activates it.
void autoInstall(const std::shared_ptr<NSLayoutConstraint>& constraint);
void autoRemove(const std::shared_ptr<NSLayoutConstraint>& constraint);
std::shared_ptr<NSLayoutConstraint> autoIdentify(const std::shared_ptr<NSLayoutConstraint>& constraint,
                                                 const std::string& identifier);

// Shared internals.
bool al_preventAutomaticConstraintInstallation();
NSLayoutConstraint::List* al_currentArrayOfCreatedConstraints();
bool al_isExecutingPriorityConstraintsBlock();
UILayoutPriority al_currentGlobalConstraintPriority();
std::optional<std::string> al_currentGlobalConstraintIdentifier();
void al_applyGlobalStateToConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
// 1 to 20 stay; anything else is 0 (no attribute).
NSLayoutAttribute al_layoutAttributeForAttribute(long attribute);
// 9 is vertical (1); everything else horizontal (0).
UILayoutConstraintAxis al_constraintAxisForAxis(ALAxis axis);
// Edges 2 to 6 give their margin (14 to 18); anything else the left margin (13).
ALMargin al_marginForEdge(ALEdge edge);
// 10 gives centre Y within margins (20); anything else centre X within margins (19).
ALMarginAxis al_marginAxisForAxis(ALAxis axis);
// Right, bottom and trailing: pinned to a superview they take negated insets and swapped relations.
bool al_isFarEdge(ALEdge edge);
NSLayoutRelation al_swappedRelation(NSLayoutRelation relation);
