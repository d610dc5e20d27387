// The view: geometry, hierarchy, window, layer, layout and constraint passes, gestures,
// accessibility, and the block animations that complete on the platform clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/NSLayoutAttribute.h"
#include "platform/uikit/UILayoutItem.h"
#include "platform/uikit/UIResponder.h"

// Declares the view class and the option, mask and trait values it works with. A view keeps its
// geometry, child list, constraints and guides in private fields, and marks outstanding layout,
// display and constraint work with flags that separate passes consume. Setters whose bodies stand
// here store a value and request nothing, while the ones defined elsewhere may do more. The static
// animation methods run a caller's block, and each animated property change made during it leaves
// a record on the layer of the view concerned. The completion then depends on those records and on
// the layers' own time.
class CALayer;
class UIColor;
class UIWindow;
class UIViewController;
class UIGestureRecognizer;
class UIMotionEffect;
class UILayoutGuide;
class NSLayoutConstraint;
class UITraitCollection;
class UIEvent;

using UIViewAutoresizing = unsigned long;
// The flags from FlexibleLeftMargin to FlexibleBottomMargin are single bits, joined with | and
// tested with &. Flexible width and height together give 2 | 16 = 18. None is 0, so compare with
// == to find an empty mask.
inline constexpr UIViewAutoresizing UIViewAutoresizingNone = 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleLeftMargin = 1;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleWidth = 2;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleRightMargin = 4;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleTopMargin = 8;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleHeight = 16;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleBottomMargin = 32;

using UIViewContentMode = long;
// These are consecutive numbers, not bits, so a view has one mode at a time. Joining AspectFit and
// AspectFill with | would give 1 | 2 = 3, which reads as Redraw.
inline constexpr UIViewContentMode UIViewContentModeScaleToFill = 0;
inline constexpr UIViewContentMode UIViewContentModeScaleAspectFit = 1;
inline constexpr UIViewContentMode UIViewContentModeScaleAspectFill = 2;
inline constexpr UIViewContentMode UIViewContentModeRedraw = 3;
inline constexpr UIViewContentMode UIViewContentModeCenter = 4;

using UIViewAnimationOptions = unsigned long;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionBeginFromCurrentState = 4;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionAllowUserInteraction = 2;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseInOut = 0;
// The curve options share a two-bit field starting at bit 16 and can't be combined with each
// other: EaseIn | EaseOut is 3 << 16, which is Linear. EaseInOut is 0, so an options value with no
// curve bits means ease in and out.
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseIn = 1 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseOut = 2 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveLinear = 3 << 16;
// 5 << 20 sets bits 20 and 22, clear of the curve field at bits 16 and 17, so a transition and a
// curve fit in one options value.
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionCrossDissolve = 5 << 20;

using UIViewAnimationCurve = long;
inline constexpr UIViewAnimationCurve UIViewAnimationCurveEaseInOut = 0;
// Matches the number in the curve field of the options: UIViewAnimationOptionCurveLinear is this 3
// shifted left by 16.
inline constexpr UIViewAnimationCurve UIViewAnimationCurveLinear = 3;

using UISemanticContentAttribute = long;
using UIUserInterfaceLayoutDirection = long;
inline constexpr UIUserInterfaceLayoutDirection UIUserInterfaceLayoutDirectionLeftToRight = 0;
inline constexpr UIUserInterfaceLayoutDirection UIUserInterfaceLayoutDirectionRightToLeft = 1;

using UIAccessibilityTraits = unsigned long long;
// Traits are bits and add up: a selected button is 1 | 8 = 9. The 64-bit type leaves room for far
// higher bits than the ones named here.
inline constexpr UIAccessibilityTraits UIAccessibilityTraitNone = 0;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitButton = 1;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitImage = 4;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitSelected = 8;
inline constexpr UIAccessibilityTraits UIAccessibilityTraitStaticText = 64;

// Ownership runs downwards: a view holds its subviews through shared pointers, while a subview
// points back with a raw pointer. Views should therefore be created as shared objects, since the
// hierarchy methods take a Ptr.
class UIView : public UIResponder, public UILayoutItem {
 public:
  using Ptr = std::shared_ptr<UIView>;

  UIView();
  explicit UIView(CGRect frame);
  ~UIView() override;

  // Geometry. The frame is derived from center, bounds and transform.
  CGRect frame() const;
  virtual void setFrame(CGRect frame);
  CGRect bounds() const { return bounds_; }
  virtual void setBounds(CGRect bounds);
  CGPoint center() const { return center_; }
  void setCenter(CGPoint center);
  CGAffineTransform transform() const { return transform_; }
  void setTransform(CGAffineTransform t);

  double alpha() const { return alpha_; }
  void setAlpha(double a);
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool h);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }
  long tag() const { return tag_; }
  void setTag(long t) { tag_ = t; }
  const std::shared_ptr<UIColor>& backgroundColor() const { return backgroundColor_; }
  virtual void setBackgroundColor(std::shared_ptr<UIColor> c);
  // A view without its own tint takes its superview's (system blue at the top).
  std::shared_ptr<UIColor> tintColor() const;
  virtual void setTintColor(std::shared_ptr<UIColor> c);
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool e) { userInteractionEnabled_ = e; }
  bool isMultipleTouchEnabled() const { return multipleTouch_; }
  void setMultipleTouchEnabled(bool e) { multipleTouch_ = e; }
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool c) { clipsToBounds_ = c; }
  UIViewContentMode contentMode() const { return contentMode_; }
  void setContentMode(UIViewContentMode m) { contentMode_ = m; }
  UIViewAutoresizing autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(UIViewAutoresizing m) { autoresizingMask_ = m; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
  // Unretained; the view's own shared pointer keeps the layer alive. Animation groups hold it
  // weakly, so a layer destroyed in mid-animation counts as having no record left, and a group
  // with no other records finishes with false.
  CALayer* layer() const { return layer_.get(); }

  // Hierarchy. The superview is unretained (it owns this view).
  UIView* superview() const { return superview_; }
  // Returns the live list, not a copy. Adding or removing subviews while looping over it
  // invalidates the iterators, so copy the vector first if the loop body can change the hierarchy.
  const std::vector<Ptr>& subviews() const { return subviews_; }
  void addSubview(const Ptr& view);
  void insertSubviewAtIndex(const Ptr& view, long index);
  void insertSubviewAboveSubview(const Ptr& view, const UIView* sibling);
  void insertSubviewBelowSubview(const Ptr& view, const UIView* sibling);
  // The superview's list may hold the last reference to this view. A caller that goes on using the
  // view afterwards, to move it elsewhere for example, must hold a Ptr across the call.
  void removeFromSuperview();
  void bringSubviewToFront(const UIView* view);
  void sendSubviewToBack(const UIView* view);
  void exchangeSubviewAtIndexWithSubviewAtIndex(long a, long b);
  bool isDescendantOfView(const UIView* view) const;
  UIView* viewWithTag(long tag);
  // The window that holds this view, or null.
  virtual UIWindow* window() const;
  Ptr sharedView() { return sharedAs<UIView>(); }

  // This hook and the five after it have empty bodies, so an override loses no behaviour of this
  // class if it doesn't call the base version. The casts to void just silence warnings about
  // unused parameters.
  virtual void willMoveToSuperview(UIView* newSuperview) { (void)newSuperview; }
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(UIWindow* newWindow) { (void)newWindow; }
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(UIView* subview) { (void)subview; }
  virtual void willRemoveSubview(UIView* subview) { (void)subview; }

  // Coordinates.
  CGPoint convertPointToView(CGPoint p, const UIView* view) const;
  CGPoint convertPointFromView(CGPoint p, const UIView* view) const;
  CGRect convertRectToView(CGRect r, const UIView* view) const;
  CGRect convertRectFromView(CGRect r, const UIView* view) const;
  virtual bool pointInside(CGPoint p, UIEvent* event) const;
  // The deepest visible, interactive view under the point (in this view's coordinates).
  virtual UIView* hitTest(CGPoint p, UIEvent* event);

  // Layout.
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSubviews();
  void setNeedsDisplay();
  void setNeedsDisplayInRect(CGRect r) {
    (void)r;
    // The rectangle is dropped because there is one pending flag and no record of dirty areas:
    // asking for a 1 by 1 corner marks the whole view.
    setNeedsDisplay();
  }
  int displayCount() const { return displayCount_; }
  // Runs drawRect: into a recording context of the bounds' size when a display is pending.
  void displayIfNeeded();
  virtual void drawRect(CGRect rect) { (void)rect; }
  virtual CGSize sizeThatFits(CGSize size) const;
  void sizeToFit();
  virtual CGSize intrinsicContentSize() const;
  // No intrinsic size is stored in this class, so there is no cached value to throw away.
  // Requesting layout is enough to let the next pass ask intrinsicContentSize() again.
  void invalidateIntrinsicContentSize() { setNeedsLayout(); }
  UIEdgeInsets layoutMargins() const { return layoutMargins_; }
  void setLayoutMargins(UIEdgeInsets m);
  bool preservesSuperviewLayoutMargins() const { return preservesSuperviewLayoutMargins_; }
  void setPreservesSuperviewLayoutMargins(bool p) { preservesSuperviewLayoutMargins_ = p; }
  // Set by windows and view controllers; ordinary views inherit the overlap with their superview's.
  UIEdgeInsets safeAreaInsets() const;
  // Stores the insets and sets the flag, which tells an explicit inset of zero from none having
  // been set. It neither requests layout nor calls safeAreaInsetsDidChange(), so a caller that
  // needs either must see to it.
  void setSafeAreaInsetsForLayout(UIEdgeInsets insets) {
    ownSafeArea_ = insets;
    hasOwnSafeArea_ = true;
  }
  virtual void safeAreaInsetsDidChange() {}
  UILayoutGuide* safeAreaLayoutGuide();
  UILayoutGuide* layoutMarginsGuide();
  const std::vector<std::shared_ptr<UILayoutGuide>>& layoutGuides() const { return guides_; }
  void addLayoutGuide(const std::shared_ptr<UILayoutGuide>& guide);

  // Constraints.
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizing_; }
  // Stores the choice without requesting a layout or constraint pass.
  void setTranslatesAutoresizingMaskIntoConstraints(bool t) { translatesAutoresizing_ = t; }
  const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }
  void addConstraint(const std::shared_ptr<NSLayoutConstraint>& c);
  void addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs);
  void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& c);
  void removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs);
  // Every active constraint in this view's subtree and on its ancestors that involves this view.
  std::vector<std::shared_ptr<NSLayoutConstraint>> constraintsAffectingLayout() const;
  void setNeedsUpdateConstraints();
  bool needsUpdateConstraints() const { return needsUpdateConstraints_; }
  // Runs updateConstraints, children first, where it is pending in this subtree.
  void updateConstraintsIfNeeded();
  // The base version keeps the count that updateConstraintsCount() reports, so an override has to
  // call it or its passes go uncounted.
  virtual void updateConstraints();
  // Number of updateConstraints passes run on this view (the base implementation counts).
  int updateConstraintsCount() const { return updateConstraintsCount_; }
  UILayoutPriority contentHuggingPriorityForAxis(UILayoutConstraintAxis axis) const;
  void setContentHuggingPriority(UILayoutPriority p, UILayoutConstraintAxis axis);
  UILayoutPriority contentCompressionResistancePriorityForAxis(UILayoutConstraintAxis axis) const;
  void setContentCompressionResistancePriority(UILayoutPriority p, UILayoutConstraintAxis axis);
  // Static, so not virtual: a subclass can hide it with its own version, but a call written as
  // UIView::requiresConstraintBasedLayout() still gives false.
  static bool requiresConstraintBasedLayout() { return false; }

  // Traits and direction.
  virtual std::shared_ptr<UITraitCollection> traitCollection() const;
  UISemanticContentAttribute semanticContentAttribute() const { return semanticContentAttribute_; }
  void setSemanticContentAttribute(UISemanticContentAttribute a) { semanticContentAttribute_ = a; }
  UIUserInterfaceLayoutDirection effectiveUserInterfaceLayoutDirection() const;

  // Gestures and motion effects.
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return gestures_; }
  void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& g);
  // Takes a plain pointer because it just identifies the entry. The view's list may have been the
  // last owner, so don't use the pointer after the call unless a shared pointer is held elsewhere.
  void removeGestureRecognizer(const UIGestureRecognizer* g);
  const std::vector<std::shared_ptr<UIMotionEffect>>& motionEffects() const { return motionEffects_; }
  void addMotionEffect(const std::shared_ptr<UIMotionEffect>& e);
  void removeMotionEffect(const UIMotionEffect* e);

  // Editing: resigns the first responder inside this view.
  bool endEditing(bool force);

  // Accessibility.
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string l) { accessibilityLabel_ = std::move(l); }
  const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
  void setAccessibilityIdentifier(std::string l) { accessibilityIdentifier_ = std::move(l); }
  const std::string& accessibilityHint() const { return accessibilityHint_; }
  void setAccessibilityHint(std::string l) { accessibilityHint_ = std::move(l); }
  bool isAccessibilityElement() const { return accessibilityElement_; }
  void setIsAccessibilityElement(bool e) { accessibilityElement_ = e; }
  UIAccessibilityTraits accessibilityTraits() const { return accessibilityTraits_; }
  void setAccessibilityTraits(UIAccessibilityTraits t) { accessibilityTraits_ = t; }

  // The controller whose root view this is (unretained), or null.
  UIViewController* viewDelegate() const { return viewDelegate_; }
  // The view doesn't keep the controller alive, so the controller has to withdraw itself before it
  // goes away. UIViewController does this in its destructor and when setView replaces the view.
  void setViewDelegate(UIViewController* vc) { viewDelegate_ = vc; }
  UIResponder* nextResponder() const override;

  // The class name shown by the screen dump and matched by the driver's class search.
  std::string className() const;
  // The one-line text of this view in a screen dump ("" leaves only the class name).
  virtual std::string dumpDescription() const { return ""; }
  // Whether the driver counts the view as visible: in a window, not hidden, alpha above 0,
  // and the same for every ancestor.
  bool isVisibleOnScreen() const;

  // Block animations. The animation block runs at once (its end state is applied); the
  // completion runs with finished = true when the platform clock passes delay + duration.
  static void animateWithDurationAnimations(double duration, std::function<void()> animations);
  // The completion gets true when the time has run through, and false when every record the block
  // made has gone from its layer before that. With a duration of 0 or animations disabled, the
  // block still runs at once and the completion goes to the scheduler with a wait of 0 and the
  // value true.
  static void animateWithDurationAnimationsCompletion(double duration, std::function<void()> animations,
                                                      std::function<void(bool)> completion);
  // The delay holds back the completion, not the block. Time is counted on each touched layer:
  // with duration 0.3 and delay 0.2 the total is 0.5, so a layer running at speed 0.5 needs 0.5 /
  // 0.5 = 1 second. At speed 0 the group waits until a timing change causes another check. If the
  // block changed no animated property, the completion simply follows after 0.5 seconds of clock
  // time.
  static void animateWithDurationDelayOptionsAnimationsCompletion(double duration, double delay,
                                                                  UIViewAnimationOptions options,
                                                                  std::function<void()> animations,
                                                                  std::function<void(bool)> completion);
  // Takes the same path as the delayed form above: duration and delay alone decide when the
  // completion is due.
  static void animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptionsAnimationsCompletion(
      double duration, double delay, double damping, double velocity, UIViewAnimationOptions options,
      std::function<void()> animations, std::function<void(bool)> completion);
  // Has no delay. The records come from the views that the block changes, so passing a view here
  // doesn't by itself create a record for it.
  static void transitionWithView(UIView* view, double duration, UIViewAnimationOptions options,
                                 std::function<void()> animations, std::function<void(bool)> completion);
  // Turns the enabled flag off and sets aside the stack of open animation blocks while the actions
  // run, then puts both back. The stack has to go too: noteAnimatedChange looks at the stack and
  // not at the flag, so inside an open block the flag alone wouldn't stop changes from being
  // recorded.
  static void performWithoutAnimation(std::function<void()> actions);
  static bool areAnimationsEnabled();
  // One flag shared by all views. An animation block reads it once, when it starts, so switching
  // it off inside a block affects blocks started later and not the one already open.
  static void setAnimationsEnabled(bool enabled);
  static void setAnimationCurve(UIViewAnimationCurve curve);
  // The duration of the innermost running animation block, 0 outside one.
  static double inheritedAnimationDuration();

 protected:
  // Called when the bounds size changed (marks layout needed and lays out autoresizing subviews).
  virtual void boundsSizeDidChange(CGSize oldSize);

 private:
  // The index is unsigned here but a signed long in insertSubviewAtIndex, so negative values must
  // be dealt with before this call: -1 would turn into the largest size_t.
  void attachSubview(const Ptr& view, size_t index);
  void notifyWindowChange(UIWindow* oldWindow, UIWindow* newWindow);
  void removeConstraintsInvolvingSubtree(UIView* root);
  void scheduleWindowLayout();
  void layoutPass();
  // Inside an animation block, records an animation of the key path on the layer.
  void noteAnimatedChange(const char* keyPath);

  // Bounds, center and transform are the stored geometry. There is no frame field that could go
  // stale when one of them changes, and a new frame has to be turned back into these.
  CGRect bounds_;
  CGPoint center_;
  CGAffineTransform transform_;
  double alpha_ = 1;
  bool hidden_ = false;
  bool opaque_ = true;
  long tag_ = 0;
  std::shared_ptr<UIColor> backgroundColor_;
  // Null means the view has no tint of its own, which sends tintColor() up to the superview.
  std::shared_ptr<UIColor> tintColor_;
  bool userInteractionEnabled_ = true;
  bool multipleTouch_ = false;
  bool clipsToBounds_ = false;
  UIViewContentMode contentMode_ = UIViewContentModeScaleToFill;
  UIViewAutoresizing autoresizingMask_ = UIViewAutoresizingNone;
  bool autoresizesSubviews_ = true;
  // Must be set for the whole life of the view, because noteAnimatedChange uses it without a null
  // check. It is shared so that animation groups can watch it through weak pointers.
  std::shared_ptr<CALayer> layer_;
  // Raw on purpose: a shared pointer here and one in the superview's list would form a cycle that
  // is never freed. It has to be cleared when the superview lets go of this view, or it would
  // dangle.
  UIView* superview_ = nullptr;
  std::vector<Ptr> subviews_;
  // Starts true, so a new view is due for layout without anyone requesting it. The display and
  // constraint flags start false and wait for a request.
  bool needsLayout_ = true;
  bool needsDisplay_ = false;
  int displayCount_ = 0;
  bool needsUpdateConstraints_ = false;
  int updateConstraintsCount_ = 0;
  bool inUpdateConstraints_ = false;
  // With 8 on each side, a view 100 wide has 100 - 8 - 8 = 84 between its margins.
  UIEdgeInsets layoutMargins_{8, 8, 8, 8};
  bool preservesSuperviewLayoutMargins_ = false;
  UIEdgeInsets ownSafeArea_;
  bool hasOwnSafeArea_ = false;
  std::vector<std::shared_ptr<UILayoutGuide>> guides_;
  // This pointer and marginsGuide_ keep no guide alive. Each is valid just as long as another
  // owner holds the guide, so dropping that owner means resetting the pointer.
  UILayoutGuide* safeAreaGuide_ = nullptr;
  UILayoutGuide* marginsGuide_ = nullptr;
  // Under UIKit's rules, true turns the frame and mask into constraints. A view positioned by
  // explicit constraints needs false, or the two sets can conflict.
  bool translatesAutoresizing_ = true;
  std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
  // One slot per axis, as in compression_. With the defaults, a width constraint of priority 500
  // beats hugging at 250 and may stretch the view, but loses to compression resistance at 750 and
  // can't squeeze it below its content size.
  UILayoutPriority hugging_[2] = {250, 250};
  UILayoutPriority compression_[2] = {750, 750};
  UISemanticContentAttribute semanticContentAttribute_ = 0;
  std::vector<std::shared_ptr<UIGestureRecognizer>> gestures_;
  std::vector<std::shared_ptr<UIMotionEffect>> motionEffects_;
  std::string accessibilityLabel_, accessibilityIdentifier_, accessibilityHint_;
  bool accessibilityElement_ = false;
  UIAccessibilityTraits accessibilityTraits_ = 0;
  UIViewController* viewDelegate_ = nullptr;

 public:
  // UILayoutItem
  UIView* layoutOwnerView() const override { return const_cast<UIView*>(this); }
  // Expressed in the superview's coordinates, like any frame, so items under different superviews
  // need converting before they are compared.
  CGRect layoutItemFrame() const override { return frame(); }
  std::string layoutItemName() const override;
};
