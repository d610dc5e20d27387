// What the slide animation and the pan-driven slide need of the sliding container: its view,
// where the top view sits, and the three moves. The container also serves as their transition
// context and coordinator context.
#pragma once

#include <memory>

class UIView;

// Where the top view sits.
using SLViewControllerTopViewPosition = long;
inline constexpr SLViewControllerTopViewPosition SLViewControllerTopViewPositionAnchoredLeft = 0;
inline constexpr SLViewControllerTopViewPosition SLViewControllerTopViewPositionAnchoredRight = 1;
inline constexpr SLViewControllerTopViewPosition SLViewControllerTopViewPositionCentered = 2;

inline constexpr const char* SLTransitionContextTopViewControllerKey = "SLTransitionContextTopViewControllerKey";
inline constexpr const char* SLTransitionContextUnderLeftControllerKey = "SLTransitionContextUnderLeftControllerKey";
inline constexpr const char* SLTransitionContextUnderRightControllerKey = "SLTransitionContextUnderRightControllerKey";

class SLSlidingTransitionHost {
 public:
  virtual ~SLSlidingTransitionHost() = default;
  // The container's view, in which pans are measured.
  virtual std::shared_ptr<UIView> slidingContainerView() = 0;
  virtual SLViewControllerTopViewPosition currentTopViewPosition() const = 0;
  virtual void anchorTopViewToRightAnimated(bool animated) = 0;
  virtual void anchorTopViewToLeftAnimated(bool animated) = 0;
  virtual void resetTopViewAnimated(bool animated) = 0;
};
