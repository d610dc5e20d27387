// Points, sizes, rectangles, edge insets and affine transforms, with the platform's helper functions.
#pragma once

#include <cmath>
#include <limits>

using CGFloat = double;

// Plain value with exact, memberwise comparison and no tolerance: points computed along different
// paths may differ in the last bit and compare unequal.
struct CGPoint {
  CGFloat x = 0, y = 0;
  bool operator==(const CGPoint&) const = default;
};

struct CGSize {
  CGFloat width = 0, height = 0;
  bool operator==(const CGSize&) const = default;
};

struct CGVector {
  CGFloat dx = 0, dy = 0;
  bool operator==(const CGVector&) const = default;
};

// The size may be negative, and == compares the stored numbers without standardizing. {{10, 10},
// {-4, -6}} and {{6, 4}, {4, 6}} cover the same area yet are unequal here.
struct CGRect {
  CGPoint origin;
  CGSize size;
  bool operator==(const CGRect&) const = default;
};

// Brace initialisation goes by position: top, left, bottom, right. This differs from a rectangle,
// whose horizontal value comes first.
struct UIEdgeInsets {
  CGFloat top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const UIEdgeInsets&) const = default;
};

// The defaults form the identity, not a zero matrix, so members left out of an initialiser keep
// the identity's values: {2} gives a = 2 with d still 1, which stretches x only.
struct CGAffineTransform {
  CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const CGAffineTransform&) const = default;
};

inline constexpr CGPoint CGPointZero{};
inline constexpr CGSize CGSizeZero{};
inline constexpr CGRect CGRectZero{};
inline constexpr UIEdgeInsets UIEdgeInsetsZero{};
inline constexpr CGAffineTransform CGAffineTransformIdentity{};
// The platform's infinite rectangle: origin at -max/2, size max.
inline constexpr CGRect CGRectInfinite{{-8.98846567431158e307, -8.98846567431158e307},
                                       {1.7976931348623157e308, 1.7976931348623157e308}};
// Differs from CGRectZero only in its origin: zero is an empty rectangle at a real position, while
// null lies at no position. Infinity equals itself, so == still recognises a null rectangle.
inline constexpr CGRect CGRectNull{{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
                                   {0, 0}};

inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
inline CGSize CGSizeMake(CGFloat w, CGFloat h) { return {w, h}; }
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return {{x, y}, {w, h}}; }
inline UIEdgeInsets UIEdgeInsetsMake(CGFloat t, CGFloat l, CGFloat b, CGFloat r) { return {t, l, b, r}; }

bool CGRectIsNull(CGRect r);
bool CGRectIsEmpty(CGRect r);
bool CGRectIsInfinite(CGRect r);
// Every rectangle helper standardizes first, as the platform does: negative sizes flip the origin.
CGRect CGRectStandardize(CGRect r);
CGFloat CGRectGetMinX(CGRect r);
CGFloat CGRectGetMidX(CGRect r);
CGFloat CGRectGetMaxX(CGRect r);
CGFloat CGRectGetMinY(CGRect r);
CGFloat CGRectGetMidY(CGRect r);
CGFloat CGRectGetMaxY(CGRect r);
CGFloat CGRectGetWidth(CGRect r);
CGFloat CGRectGetHeight(CGRect r);
CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy);
CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy);
CGRect CGRectIntegral(CGRect r);
CGRect CGRectUnion(CGRect a, CGRect b);
CGRect CGRectIntersection(CGRect a, CGRect b);
bool CGRectIntersectsRect(CGRect a, CGRect b);
bool CGRectContainsPoint(CGRect r, CGPoint p);
bool CGRectContainsRect(CGRect outer, CGRect inner);
bool CGRectEqualToRect(CGRect a, CGRect b);
CGRect UIEdgeInsetsInsetRect(CGRect r, UIEdgeInsets insets);

CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle);
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy);
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty);
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle);
// Order matters, as on the platform: t1 is applied first and t2 to its result. Scaling by 2 and
// then translating by 10 takes x = 3 to 16; the other order gives 26.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);
bool CGAffineTransformIsIdentity(CGAffineTransform t);
bool CGAffineTransformEqualToTransform(CGAffineTransform a, CGAffineTransform b);
CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t);
CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t);
CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t);

// The smallest rectangle that holds the points (count > 0).
CGRect CGRectBoundingBoxOfPoints(const CGPoint* points, int count);
// The smallest rectangle that holds the rectangle's four corners, each mapped by map (CGPoint to
// CGPoint): where a transformed or converted rectangle lies.
template <class Map> CGRect CGRectBoundingBoxOfMappedCorners(CGRect r, Map&& map) {
  // With {{10, 10}, {-4, -6}} this gives {{6, 4}, {4, 6}}, so the corners span x 6 to 10 and y 4
  // to 10.
  r = CGRectStandardize(r);
  // Two opposite corners would not do once map rotates or skews. A 2 by 2 square at the origin
  // turned by 45 degrees sends (0, 0) and (2, 2) to x = 0, while the other two reach x = 1.41 and
  // -1.41. The map is called four times, so it is not forwarded as an rvalue.
  const CGPoint corners[4] = {
      map(CGPoint{CGRectGetMinX(r), CGRectGetMinY(r)}), map(CGPoint{CGRectGetMaxX(r), CGRectGetMinY(r)}),
      map(CGPoint{CGRectGetMinX(r), CGRectGetMaxY(r)}), map(CGPoint{CGRectGetMaxX(r), CGRectGetMaxY(r)})};
  return CGRectBoundingBoxOfPoints(corners, 4);
}
