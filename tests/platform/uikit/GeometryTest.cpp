// Geometry helpers and view coordinate conversion.
#include <gtest/gtest.h>

#include "platform/coregraphics/CGGeometry.h"

// Pins edge cases of rectangle insets and rounding, and the order in which affine transforms
// combine.
TEST(Geometry, InsetIntegralAndTransforms) {
  EXPECT_EQ(CGRectInset(CGRectMake(0, 0, 100, 50), 10, -25), CGRectMake(10, -25, 80, 100));
  // Taking 6 off both sides of a width of 10 leaves -2, hence the null rectangle.
  EXPECT_TRUE(CGRectIsNull(CGRectInset(CGRectMake(0, 0, 10, 10), 6, 0)));
  EXPECT_EQ(CGRectIntegral(CGRectMake(0.5, 0.5, 1, 1)), CGRectMake(0, 0, 2, 2));
  CGPoint p = CGPointApplyAffineTransform({1, 0}, CGAffineTransformMakeScale(2, 3));
  EXPECT_EQ(p, CGPointMake(2, 0));
  // The scale acts first: (1, 1) becomes (2, 2), then (7, 2).
  auto t = CGAffineTransformConcat(CGAffineTransformMakeScale(2, 2), CGAffineTransformMakeTranslation(5, 0));
  EXPECT_EQ(CGPointApplyAffineTransform({1, 1}, t), CGPointMake(7, 2));
  EXPECT_EQ(CGPointApplyAffineTransform(CGPointApplyAffineTransform({3, 4}, t), CGAffineTransformInvert(t)),
            CGPointMake(3, 4));
}
