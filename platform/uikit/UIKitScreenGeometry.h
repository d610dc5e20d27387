// What the user sees of a view: whether it lies inside the screen and the scroll views around it,
// and whether another screen or an opaque view lies over it. The driver's finding and its dump
// share these rules.
#pragma once

#include "platform/coregraphics/CGGeometry.h"

class UIView;
class UIViewController;

class UIKitScreenGeometry {
 public:
  // The controller whose view holds view (the nearest one up the hierarchy), or nullptr.
  static UIViewController* owningController(UIView* view);
  // The part of the window in which view's content can show: the window's bounds cut by every
  // scroll view and clipping view that view lies in (window coordinates).
  static CGRect visibleRect(UIView* view);
  // Whether a laid-out view lies wholly outside visibleRect. A view that layout has not sized yet
  // is not counted as off screen.
  static bool isOffScreen(UIView* view);
  // Whether above, a later sibling of below, hides below wholly: it is opaque (an opaque background,
  // or the view of a screen, which the platform always draws opaque) and its frame holds below's.
  // Alerts, action sheets and the share sheet leave the screen under them in sight.
  static bool coversWhole(UIView* above, UIView* below);
  // Whether a later sibling of view covers it whole.
  static bool isCoveredBySibling(UIView* view);
  // Whether a later sibling of view or of any view around it covers it whole.
  static bool isCovered(UIView* view);
};
