// Layout attributes, relations, priorities and axes by the platform's numbers.
#pragma once

using NSLayoutAttribute = long;
// Zero marks the absent second side of a one-item constraint. The values 0 to 20 run without gaps
// because NSLayoutConstraint::description() uses them as indexes into its name table; a new or
// renumbered value needs the table and its range check changed too.
inline constexpr NSLayoutAttribute NSLayoutAttributeNotAnAttribute = 0;
inline constexpr NSLayoutAttribute NSLayoutAttributeLeft = 1;
inline constexpr NSLayoutAttribute NSLayoutAttributeRight = 2;
inline constexpr NSLayoutAttribute NSLayoutAttributeTop = 3;
inline constexpr NSLayoutAttribute NSLayoutAttributeBottom = 4;
inline constexpr NSLayoutAttribute NSLayoutAttributeLeading = 5;
inline constexpr NSLayoutAttribute NSLayoutAttributeTrailing = 6;
inline constexpr NSLayoutAttribute NSLayoutAttributeWidth = 7;
inline constexpr NSLayoutAttribute NSLayoutAttributeHeight = 8;
inline constexpr NSLayoutAttribute NSLayoutAttributeCenterX = 9;
inline constexpr NSLayoutAttribute NSLayoutAttributeCenterY = 10;
inline constexpr NSLayoutAttribute NSLayoutAttributeLastBaseline = 11;
inline constexpr NSLayoutAttribute NSLayoutAttributeFirstBaseline = 12;
// The anchor factories in NSLayoutConstraint.cpp cover 1 to 12; the margin attributes from here on
// are passed to constraintWithItem by number.
inline constexpr NSLayoutAttribute NSLayoutAttributeLeftMargin = 13;
inline constexpr NSLayoutAttribute NSLayoutAttributeRightMargin = 14;
inline constexpr NSLayoutAttribute NSLayoutAttributeTopMargin = 15;
inline constexpr NSLayoutAttribute NSLayoutAttributeBottomMargin = 16;
inline constexpr NSLayoutAttribute NSLayoutAttributeLeadingMargin = 17;
inline constexpr NSLayoutAttribute NSLayoutAttributeTrailingMargin = 18;
inline constexpr NSLayoutAttribute NSLayoutAttributeCenterXWithinMargins = 19;
inline constexpr NSLayoutAttribute NSLayoutAttributeCenterYWithinMargins = 20;

using NSLayoutRelation = long;
// The sign carries the meaning: description() prints "<=" for any negative relation, ">=" for any
// positive one and "==" for zero.
inline constexpr NSLayoutRelation NSLayoutRelationLessThanOrEqual = -1;
inline constexpr NSLayoutRelation NSLayoutRelationEqual = 0;
inline constexpr NSLayoutRelation NSLayoutRelationGreaterThanOrEqual = 1;

using UILayoutPriority = float;
// New constraints start at this priority. NSLayoutConstraint::setPriority compares with it
// exactly, so 999 already counts as optional, and an installed constraint cannot cross between the
// two.
inline constexpr UILayoutPriority UILayoutPriorityRequired = 1000;
inline constexpr UILayoutPriority UILayoutPriorityDefaultHigh = 750;
inline constexpr UILayoutPriority UILayoutPriorityDefaultLow = 250;
inline constexpr UILayoutPriority UILayoutPriorityFittingSizeLevel = 50;

using UILayoutConstraintAxis = long;
inline constexpr UILayoutConstraintAxis UILayoutConstraintAxisHorizontal = 0;
inline constexpr UILayoutConstraintAxis UILayoutConstraintAxisVertical = 1;

using NSLayoutFormatOptions = unsigned long;
