// Pages of controllers, one shown at a time; the data source supplies neighbours and the
// delegate hears transitions. A user swipe asks the data source as the platform does.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIViewController.h"

// Declares a container that shows controllers as pages, and the two interfaces it talks to. Code
// can set the pages directly, or a swipe can ask the data source for the neighbour of the current
// page and report the change to the delegate. Both routes go through one private method that
// updates the page list, the child controllers and their views. The container owns its pages but
// not its data source or delegate, so somebody else must keep those two alive.
class UIPageViewController;

using UIPageViewControllerTransitionStyle = long;
inline constexpr UIPageViewControllerTransitionStyle UIPageViewControllerTransitionStylePageCurl = 0;
inline constexpr UIPageViewControllerTransitionStyle UIPageViewControllerTransitionStyleScroll = 1;
using UIPageViewControllerNavigationOrientation = long;
inline constexpr UIPageViewControllerNavigationOrientation UIPageViewControllerNavigationOrientationHorizontal = 0;
inline constexpr UIPageViewControllerNavigationOrientation UIPageViewControllerNavigationOrientationVertical = 1;
using UIPageViewControllerNavigationDirection = long;
inline constexpr UIPageViewControllerNavigationDirection UIPageViewControllerNavigationDirectionForward = 0;
inline constexpr UIPageViewControllerNavigationDirection UIPageViewControllerNavigationDirectionReverse = 1;
// The key that interPageSpacing looks up in the options given to the constructor.
inline constexpr const char* UIPageViewControllerOptionInterPageSpacingKey =
    "UIPageViewControllerOptionInterPageSpacingKey";
inline constexpr const char* UIPageViewControllerOptionSpineLocationKey = "UIPageViewControllerOptionSpineLocationKey";

// Both methods must be implemented. Each gets the page now in front and returns the one beside it,
// or null where the pages end, which makes the swipe return false and change nothing.
class UIPageViewControllerDataSource {
 public:
  virtual ~UIPageViewControllerDataSource() = default;
  virtual std::shared_ptr<UIViewController>
  pageViewControllerViewControllerBeforeViewController(UIPageViewController* p, UIViewController* vc) = 0;
  virtual std::shared_ptr<UIViewController>
  pageViewControllerViewControllerAfterViewController(UIPageViewController* p, UIViewController* vc) = 0;
};

// Both callbacks default to doing nothing. A swipe from A to B passes {B} as pending before the
// change and {A} as previous after it, with finished and completed both true.
class UIPageViewControllerDelegate {
 public:
  virtual ~UIPageViewControllerDelegate() = default;
  virtual void
  pageViewControllerWillTransitionToViewControllers(UIPageViewController* p,
                                                    const std::vector<std::shared_ptr<UIViewController>>& pending) {
    (void)p;
    (void)pending;
  }
  virtual void pageViewControllerDidFinishAnimatingPreviousViewControllersTransitionCompleted(
      UIPageViewController* p, bool finished, const std::vector<std::shared_ptr<UIViewController>>& previous,
      bool completed) {
    (void)p;
    (void)finished;
    (void)previous;
    (void)completed;
  }
};

class UIPageViewController : public UIViewController {
 public:
  UIPageViewController(UIPageViewControllerTransitionStyle style, UIPageViewControllerNavigationOrientation orientation,
                       Value::Dictionary options = {});

  UIPageViewControllerTransitionStyle transitionStyle() const { return style_; }
  UIPageViewControllerNavigationOrientation navigationOrientation() const { return orientation_; }
  double interPageSpacing() const;
  // Null when none was set or its owner has released it. The raw pointer does not keep the object
  // alive, so fetch it for each use and do not store it.
  UIPageViewControllerDataSource* dataSource() const { return dataSource_.lock().get(); }
  // Held weakly, as the platform does.
  void setDataSource(std::weak_ptr<UIPageViewControllerDataSource> d) { dataSource_ = std::move(d); }
  UIPageViewControllerDelegate* delegate() const { return delegate_.lock().get(); }
  void setDelegate(std::weak_ptr<UIPageViewControllerDelegate> d) { delegate_ = std::move(d); }

  // Refers to the live list, so the contents change with the next page change; copy it to remember
  // the earlier pages.
  const std::vector<Ptr>& viewControllers() const { return pages_; }
  // Shows the controllers (one for the scroll style). The delegate is not told, as on the platform.
  void setViewControllers(std::vector<Ptr> vcs, UIPageViewControllerNavigationDirection direction, bool animated,
                          std::function<void(bool)> completion);
  // What a user's swipe does: asks the data source for the neighbour, tells the delegate before
  // and after. Returns false at either end.
  bool swipeByUser(bool forward);

  // Attaches the pages that were set before the view existed.
  void viewDidLoad() override;
  // Returns unowned pointers to the current pages, in page order.
  std::vector<UIViewController*> childrenForAppearanceForwarding() const override;

 private:
  // Takes the complete new list: a current page missing from it is removed from the container.
  void show(std::vector<Ptr> vcs);
  UIPageViewControllerTransitionStyle style_;
  UIPageViewControllerNavigationOrientation orientation_;
  Value::Dictionary options_;
  std::weak_ptr<UIPageViewControllerDataSource> dataSource_;
  std::weak_ptr<UIPageViewControllerDelegate> delegate_;
  // The pages now shown, owned here; filled even while the view is not loaded.
  std::vector<Ptr> pages_;
};
