// The HUD's views, indicator, constraints, timers and show/hide animation.
#include "app/ui/hud/PRProgressHUD.h"

#include <algorithm>

#include "app/ui/hud/PRBarProgressView.h"
#include "app/ui/hud/PRProgressHUDRoundedButton.h"
#include "app/ui/hud/PRRoundProgressView.h"
#include "platform/dispatch/ActivityTracker.h"
#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DisplayLink.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Progress.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIAppearance.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIMotionEffect.h"

namespace {
// Runs a progress card from show to hide. The mode picks the indicator in updateIndicators, and a
// bezel holds it with the labels and button under constraints that are rebuilt when the content or
// layout settings change. showAnimated and hideAnimated record what is wanted in finished_ and
// useAnimation_, and the grace and minimum-time timers may put off the visible step. A hide ends
// in done, which removes the view, tells the callers and ends the activity. Timers and the display
// link refer to the HUD weakly, while a hide animation or a running block keeps it alive.
constexpr double kDefaultPadding = 4.0;
constexpr double kDefaultLabelFontSize = 16.0;
constexpr double kDefaultDetailsLabelFontSize = 12.0;

// Used both to set the dimming and to recognise it, so dimBackground compares with exactly the
// value that setDimBackground stored.
std::shared_ptr<UIColor> dimColor() { return UIColor::colorWithWhite(0.0, static_cast<double>(0.2f)); }

// Empty views get no padding. The two spacers are hidden and so count as empty, though they still
// take part in the layout.
bool isEmptyView(const UIView* view) { return view->isHidden() || view->intrinsicContentSize() == CGSize{0, 0}; }

std::shared_ptr<NSLayoutConstraint> relate(UIView* a, NSLayoutAttribute aa, NSLayoutRelation r, UIView* b,
                                           NSLayoutAttribute ba, double m, double c) {
  return NSLayoutConstraint::constraintWithItem(a, aa, r, b, ba, m, c);
}
}  // namespace

PRProgressHUD::PRProgressHUD(CGRect frame) : UIView(frame) {
  contentColor_ = UIColor::colorWithWhite(0.0, static_cast<double>(0.7f));
  setOpaque(false);
  setBackgroundColor(UIColor::clearColor());
  // Invisible until showUsingAnimation raises the alpha, so a HUD waiting out its grace time can
  // already sit in its superview.
  setAlpha(0.0);
  setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  layer()->setAllowsGroupOpacity(false);
  // The views must exist first: updateIndicators adds the indicator to the bezel and colours the
  // labels and button.
  setupViews();
  updateIndicators();
  // The observer holds a bare this, so the destructor has to remove it.
  NotificationCenter::defaultCenter()->addObserver(
      this, [this](const Notification&) { updateForCurrentOrientation(); },
      UIApplicationDidChangeStatusBarOrientationNotification, nullptr);
}

PRProgressHUD::~PRProgressHUD() {
  NotificationCenter::defaultCenter()->removeObserver(this);
  // The members are weak and a timer may outlive the HUD in its run loop, so each one still
  // pending is stopped here.
  for (auto* w : {&graceTimer_, &minShowTimer_, &hideDelayTimer_}) {
    if (auto t = w->lock()) t->invalidate();
  }
  if (auto link = progressObjectDisplayLink_.lock()) link->invalidate();
}

std::shared_ptr<PRProgressHUD> PRProgressHUD::initWithView(UIView* view) {
  return std::make_shared<PRProgressHUD>(view ? view->bounds() : CGRectZero);
}

// ---- class methods

std::shared_ptr<PRProgressHUD> PRProgressHUD::showHUDAddedTo(UIView* view, bool animated) {
  auto hud = initWithView(view);
  hud->setRemoveFromSuperViewOnHide(true);
  if (view) view->addSubview(hud);
  hud->showAnimated(animated);
  return hud;
}

bool PRProgressHUD::hideHUDForView(UIView* view, bool animated) {
  auto hud = HUDForView(view);
  if (!hud) return false;
  hud->setRemoveFromSuperViewOnHide(true);
  hud->hideAnimated(animated);
  return true;
}

// Searches from the topmost subview down. A HUD whose hide has been asked for is skipped even
// while it still fades, so a second hideHUDForView reaches the next one below.
std::shared_ptr<PRProgressHUD> PRProgressHUD::HUDForView(UIView* view) {
  if (!view) return nullptr;
  const auto& subviews = view->subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    auto hud = std::dynamic_pointer_cast<PRProgressHUD>(*it);
    if (hud && !hud->finished_) return hud;
  }
  return nullptr;
}

std::vector<std::shared_ptr<PRProgressHUD>> PRProgressHUD::allHUDsForView(UIView* view) {
  std::vector<std::shared_ptr<PRProgressHUD>> out;
  if (!view) return out;
  for (auto& v : view->subviews()) {
    if (auto hud = std::dynamic_pointer_cast<PRProgressHUD>(v)) out.push_back(hud);
  }
  return out;
}

unsigned long PRProgressHUD::hideAllHUDsForView(UIView* view, bool animated) {
  // Works on a separate list that holds each HUD, because an unanimated hide can take it out of
  // the view's subviews during the loop. The count includes HUDs that were already hiding.
  auto huds = allHUDsForView(view);
  for (auto& hud : huds) {
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hideAnimated(animated);
  }
  return huds.size();
}

// ---- views

void PRProgressHUD::setupViews() {
  backgroundView_ = std::make_shared<PRBackgroundView>(bounds());
  backgroundView_->setStyle(PRProgressHUDBackgroundStyleSolidColor);
  // Must follow setStyle, which paints the default grey; this clears what is drawn and leaves the
  // stored color_ alone.
  backgroundView_->setBackgroundColor(UIColor::clearColor());
  backgroundView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  backgroundView_->setAlpha(0.0);
  addSubview(backgroundView_);

  bezelView_ = std::make_shared<PRBackgroundView>();
  bezelView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  bezelView_->layer()->setCornerRadius(5.0);
  // animateIn takes alpha 0 to mean that the bezel is not on screen yet, and only then gives it a
  // starting scale.
  bezelView_->setAlpha(0.0);
  addSubview(bezelView_);
  updateBezelMotionEffects();

  auto makeLabel = [this](double fontSize) {
    auto label = std::make_shared<UILabel>();
    label->setAdjustsFontSizeToFitWidth(false);
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setTextColor(contentColor_);
    label->setFont(UIFont::boldSystemFontOfSize(fontSize));
    label->setOpaque(false);
    label->setBackgroundColor(UIColor::clearColor());
    return label;
  };
  label_ = makeLabel(kDefaultLabelFontSize);
  detailsLabel_ = makeLabel(kDefaultDetailsLabelFontSize);
  // Zero lines means no limit, so long details wrap.
  detailsLabel_->setNumberOfLines(0);

  button_ = PRProgressHUDRoundedButton::buttonWithType(UIButtonTypeCustom);
  button_->titleLabel()->setTextAlignment(NSTextAlignmentCenter);
  button_->titleLabel()->setFont(UIFont::boldSystemFontOfSize(kDefaultDetailsLabelFontSize));
  button_->setTitleColor(contentColor_, UIControlStateNormal);

  for (UIView::Ptr view : {UIView::Ptr(label_), UIView::Ptr(detailsLabel_), UIView::Ptr(button_)}) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    // 998 is below the 999 of the outer margins in updateConstraints: long text is squeezed or cut
    // before the bezel runs over the HUD's edge.
    view->setContentCompressionResistancePriority(998, UILayoutConstraintAxisHorizontal);
    view->setContentCompressionResistancePriority(998, UILayoutConstraintAxisVertical);
    bezelView_->addSubview(view);
  }

  // The spacers take up spare height above and below the content when a minimum size or the square
  // shape makes the bezel taller than it needs, which keeps the content in the middle.
  topSpacer_ = std::make_shared<UIView>();
  topSpacer_->setTranslatesAutoresizingMaskIntoConstraints(false);
  topSpacer_->setHidden(true);
  bezelView_->addSubview(topSpacer_);
  bottomSpacer_ = std::make_shared<UIView>();
  bottomSpacer_->setTranslatesAutoresizingMaskIntoConstraints(false);
  bottomSpacer_->setHidden(true);
  bezelView_->addSubview(bottomSpacer_);
}

std::shared_ptr<UIButton> PRProgressHUD::button() const { return button_; }

void PRProgressHUD::updateIndicators() {
  std::shared_ptr<UIView> indicator = indicator_;
  // Takes the old indicator out before adding the new one, so the bezel never holds two. A null
  // view just leaves it without an indicator.
  auto replaceWith = [&](std::shared_ptr<UIView> fresh) {
    if (indicator) indicator->removeFromSuperview();
    indicator = std::move(fresh);
    if (indicator) bezelView_->addSubview(indicator);
  };
  switch (mode_) {
    case PRProgressHUDModeIndeterminate:
      if (!std::dynamic_pointer_cast<UIActivityIndicatorView>(indicator)) {
        auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhiteLarge);
        spinner->startAnimating();
        replaceWith(spinner);
      }
      break;
    case PRProgressHUDModeDeterminate:
    // Both round modes share one view class, so switching between them keeps the view that is
    // there.
    case PRProgressHUDModeAnnularDeterminate:
      if (!std::dynamic_pointer_cast<PRRoundProgressView>(indicator))
        replaceWith(std::make_shared<PRRoundProgressView>());
      if (mode_ == PRProgressHUDModeAnnularDeterminate)
        std::static_pointer_cast<PRRoundProgressView>(indicator)->setAnnular(true);
      break;
    case PRProgressHUDModeDeterminateHorizontalBar: replaceWith(std::make_shared<PRBarProgressView>()); break;
    case PRProgressHUDModeCustomView:
      // A null customView_ removes the previous indicator and puts nothing in its place.
      if (customView_ != indicator) replaceWith(customView_);
      break;
    case PRProgressHUDModeText: replaceWith(nullptr); break;
    default: break;
  }
  if (indicator) indicator->setTranslatesAutoresizingMaskIntoConstraints(false);
  // Has to be stored before updateViewsForColor below, which colours whatever indicator_ points
  // to.
  indicator_ = indicator;
  // A fresh indicator knows nothing of earlier setProgress calls, so it is given the stored value.
  if (auto round = std::dynamic_pointer_cast<PRRoundProgressView>(indicator)) round->setProgress(progress_);
  if (auto bar = std::dynamic_pointer_cast<PRBarProgressView>(indicator)) bar->setProgress(progress_);
  if (indicator) {
    indicator->setContentCompressionResistancePriority(998, UILayoutConstraintAxisHorizontal);
    indicator->setContentCompressionResistancePriority(998, UILayoutConstraintAxisVertical);
  }
  updateViewsForColor(contentColor_);
  // The stack of views may have changed, and constraints that name the old indicator have to be
  // replaced.
  setNeedsUpdateConstraints();
}

// Runs for a new content colour and at the end of each updateIndicators, so it also replaces label
// and button colours set one by one before that. A null colour changes nothing.
void PRProgressHUD::updateViewsForColor(const std::shared_ptr<UIColor>& color) {
  if (!color) return;
  label_->setTextColor(color);
  detailsLabel_->setTextColor(color);
  button_->setTitleColor(color, UIControlStateNormal);

  // The indicator's own colour, when set, wins over the content colour for every kind of
  // indicator.
  auto indicatorColor = activityIndicatorColor_ ? activityIndicatorColor_ : color;
  // A colour set through the appearance proxy for views inside the HUD stays in force.
  if (auto spinner = std::dynamic_pointer_cast<UIActivityIndicatorView>(indicator_)) {
    if (!UIAppearance::colorWhenContainedIn<UIActivityIndicatorView, PRProgressHUD>("color"))
      spinner->setColor(indicatorColor);
  } else if (auto round = std::dynamic_pointer_cast<PRRoundProgressView>(indicator_)) {
    if (!UIAppearance::colorWhenContainedIn<PRRoundProgressView, PRProgressHUD>("progressTintColor")) {
      round->setProgressTintColor(indicatorColor);
    }
    if (!UIAppearance::colorWhenContainedIn<PRRoundProgressView, PRProgressHUD>("backgroundTintColor")) {
      // The track is the same colour at a tenth of full opacity, so the progress stands out
      // against it.
      round->setBackgroundTintColor(indicatorColor->colorWithAlphaComponent(0.1));
    }
  } else if (auto bar = std::dynamic_pointer_cast<PRBarProgressView>(indicator_)) {
    if (!UIAppearance::colorWhenContainedIn<PRBarProgressView, PRProgressHUD>("progressColor"))
      bar->setProgressColor(indicatorColor);
    if (!UIAppearance::colorWhenContainedIn<PRBarProgressView, PRProgressHUD>("lineColor"))
      bar->setLineColor(indicatorColor);
  } else if (indicator_) {
    indicator_->setTintColor(indicatorColor);
  }
}

// Lets the bezel drift up to 10 points each way as the device tilts. Each enabling call adds
// another group, so it must run only on a real change, which the setter's early return ensures.
void PRProgressHUD::updateBezelMotionEffects() {
  if (defaultMotionEffectsEnabled_) {
    auto x = std::make_shared<UIInterpolatingMotionEffect>("center.x",
                                                           UIInterpolatingMotionEffectTypeTiltAlongHorizontalAxis);
    x->setMinimumRelativeValue(-10.0);
    x->setMaximumRelativeValue(10.0);
    auto y =
        std::make_shared<UIInterpolatingMotionEffect>("center.y", UIInterpolatingMotionEffectTypeTiltAlongVerticalAxis);
    y->setMinimumRelativeValue(-10.0);
    y->setMaximumRelativeValue(10.0);
    auto group = std::make_shared<UIMotionEffectGroup>();
    group->setMotionEffects({x, y});
    bezelView_->addMotionEffect(group);
  } else {
    // A copy of the list, since removing effects changes the original.
    auto effects = bezelView_->motionEffects();
    for (auto& e : effects) bezelView_->removeMotionEffect(e.get());
  }
}

// ---- properties

void PRProgressHUD::setMode(PRProgressHUDMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  updateIndicators();
}

// In another mode the view is only kept, and is shown once the mode becomes custom view.
void PRProgressHUD::setCustomView(std::shared_ptr<UIView> view) {
  if (view == customView_) return;
  customView_ = std::move(view);
  if (mode_ == PRProgressHUDModeCustomView) updateIndicators();
}

// Like margin, minimum size and square, the offset is read only in updateConstraints, so a change
// has to ask for a rebuild.
void PRProgressHUD::setOffset(CGPoint offset) {
  if (offset == offset_) return;
  offset_ = offset;
  setNeedsUpdateConstraints();
}

void PRProgressHUD::setMargin(double margin) {
  if (margin == margin_) return;
  margin_ = margin;
  setNeedsUpdateConstraints();
}

void PRProgressHUD::setMinSize(CGSize size) {
  if (size == minSize_) return;
  minSize_ = size;
  setNeedsUpdateConstraints();
}

void PRProgressHUD::setSquare(bool square) {
  if (square == square_) return;
  square_ = square;
  setNeedsUpdateConstraints();
}

// The value is kept even when the current indicator cannot show it, and updateIndicators hands it
// to the next round or bar view.
void PRProgressHUD::setProgress(float progress) {
  if (progress == progress_) return;
  progress_ = progress;
  if (auto round = std::dynamic_pointer_cast<PRRoundProgressView>(indicator_)) round->setProgress(progress);
  if (auto bar = std::dynamic_pointer_cast<PRBarProgressView>(indicator_)) bar->setProgress(progress);
}

void PRProgressHUD::setProgressObject(std::shared_ptr<Progress> progress) {
  if (progress == progressObject_) return;
  progressObject_ = std::move(progress);
  // A null progress object stops the display link despite the true. A replaced one keeps the
  // running link, whose callback reads progressObject_ afresh each time.
  setProgressDisplayLinkEnabled(true);
}

void PRProgressHUD::setContentColor(std::shared_ptr<UIColor> color) {
  if (UIColorEqual(color, contentColor_)) return;
  contentColor_ = std::move(color);
  updateViewsForColor(contentColor_);
}

void PRProgressHUD::setDefaultMotionEffectsEnabled(bool enabled) {
  if (enabled == defaultMotionEffectsEnabled_) return;
  defaultMotionEffectsEnabled_ = enabled;
  updateBezelMotionEffects();
}

// Only a spinner changes at once; a round or bar indicator takes the colour at the next
// updateViewsForColor.
void PRProgressHUD::setActivityIndicatorColor(std::shared_ptr<UIColor> color) {
  if (color == activityIndicatorColor_) return;
  activityIndicatorColor_ = std::move(color);
  if (auto spinner = std::dynamic_pointer_cast<UIActivityIndicatorView>(indicator_))
    spinner->setColor(activityIndicatorColor_);
}

std::string PRProgressHUD::dumpDescription() const { return "progress \"" + label_->text() + "\""; }

std::string PRProgressHUD::labelText() const { return label_->text(); }
void PRProgressHUD::setLabelText(std::string text) { label_->setText(std::move(text)); }
std::shared_ptr<UIFont> PRProgressHUD::labelFont() const { return label_->font(); }
void PRProgressHUD::setLabelFont(std::shared_ptr<UIFont> font) { label_->setFont(std::move(font)); }
std::shared_ptr<UIColor> PRProgressHUD::labelColor() const { return label_->textColor(); }
void PRProgressHUD::setLabelColor(std::shared_ptr<UIColor> color) { label_->setTextColor(std::move(color)); }
std::string PRProgressHUD::detailsLabelText() const { return detailsLabel_->text(); }
void PRProgressHUD::setDetailsLabelText(std::string text) { detailsLabel_->setText(std::move(text)); }
std::shared_ptr<UIFont> PRProgressHUD::detailsLabelFont() const { return detailsLabel_->font(); }
void PRProgressHUD::setDetailsLabelFont(std::shared_ptr<UIFont> font) { detailsLabel_->setFont(std::move(font)); }
std::shared_ptr<UIColor> PRProgressHUD::detailsLabelColor() const { return detailsLabel_->textColor(); }
void PRProgressHUD::setDetailsLabelColor(std::shared_ptr<UIColor> color) {
  detailsLabel_->setTextColor(std::move(color));
}
std::shared_ptr<UIColor> PRProgressHUD::color() const { return bezelView_->color(); }
void PRProgressHUD::setColor(std::shared_ptr<UIColor> color) { bezelView_->setColor(std::move(color)); }
double PRProgressHUD::cornerRadius() const { return bezelView_->layer()->cornerRadius(); }
void PRProgressHUD::setCornerRadius(double radius) { bezelView_->layer()->setCornerRadius(radius); }
// Follows from the constraints, so it is meaningful only after a layout pass.
CGSize PRProgressHUD::size() const { return bezelView_->frame().size; }

bool PRProgressHUD::dimBackground() const {
  return backgroundView_->style() == PRProgressHUDBackgroundStyleSolidColor &&
         UIColorEqual(backgroundView_->color(), dimColor());
}

void PRProgressHUD::setDimBackground(bool dim) {
  // dimBackground requires the solid style as well as the colour, so both are set here.
  backgroundView_->setStyle(PRProgressHUDBackgroundStyleSolidColor);
  backgroundView_->setColor(dim ? dimColor() : UIColor::clearColor());
}

// ---- constraints and layout

void PRProgressHUD::updateConstraints() {
  UIView* bezel = bezelView_.get();
  // The order is the order on screen from top to bottom. The indicator, when there is one, goes
  // between the top spacer and the label.
  std::vector<UIView*> stack{topSpacer_.get(), label_.get(), detailsLabel_.get(), button_.get(), bottomSpacer_.get()};
  if (indicator_) stack.insert(stack.begin() + 1, indicator_.get());

  removeConstraints(constraints());
  topSpacer_->removeConstraints(topSpacer_->constraints());
  bottomSpacer_->removeConstraints(bottomSpacer_->constraints());
  if (hasBezelConstraints_) {
    // Only the constraints this method added are taken off the bezel; others placed on it stay.
    bezel->removeConstraints(bezelConstraints_);
    bezelConstraints_.clear();
    hasBezelConstraints_ = false;
  }

  std::map<std::string, double> metrics{{"margin", margin_}};

  NSLayoutConstraint::List centering{
      relate(bezel, NSLayoutAttributeCenterX, NSLayoutRelationEqual, this, NSLayoutAttributeCenterX, 1, offset_.x),
      relate(bezel, NSLayoutAttributeCenterY, NSLayoutRelationEqual, this, NSLayoutAttributeCenterY, 1, offset_.y)};
  // Centring gives way to the 999 margins. In a HUD 320 wide with margin 20, a bezel staying 100
  // wide with offset 200 would want its centre at 360, but its right edge stops at 300 and the
  // centre at 250.
  for (auto& c : centering) c->setPriority(998);
  addConstraints(centering);

  NSLayoutConstraint::List sideConstraints;
  for (const char* format : {"|-(>=margin)-[bezel]-(>=margin)-|", "V:|-(>=margin)-[bezel]-(>=margin)-|"}) {
    for (auto& c : NSLayoutConstraint::constraintsWithVisualFormat(format, 0, metrics, {{"bezel", bezel}}))
      sideConstraints.push_back(c);
  }
  for (auto& c : sideConstraints) c->setPriority(999);
  addConstraints(sideConstraints);

  NSLayoutConstraint::List bezelList;
  if (!(minSize_ == CGSize{0, 0})) {
    NSLayoutConstraint::List minimum{relate(bezel, NSLayoutAttributeWidth, NSLayoutRelationGreaterThanOrEqual, nullptr,
                                            NSLayoutAttributeNotAnAttribute, 1, minSize_.width),
                                     relate(bezel, NSLayoutAttributeHeight, NSLayoutRelationGreaterThanOrEqual, nullptr,
                                            NSLayoutAttributeNotAnAttribute, 1, minSize_.height)};
    for (auto& c : minimum) {
      // Weakest of the set: the minimum size yields to the margins and to the content's resistance
      // to being squeezed.
      c->setPriority(997);
      bezelList.push_back(c);
    }
  }
  if (square_) {
    // Content that needs 140 by 90 gives a bezel of 140 by 140, with the spacers taking up the
    // extra 50 of height, 25 each.
    auto c = relate(bezel, NSLayoutAttributeHeight, NSLayoutRelationEqual, bezel, NSLayoutAttributeWidth, 1, 0);
    c->setPriority(997);
    bezelList.push_back(c);
  }

  topSpacer_->addConstraint(relate(topSpacer_.get(), NSLayoutAttributeHeight, NSLayoutRelationGreaterThanOrEqual,
                                   nullptr, NSLayoutAttributeNotAnAttribute, 1, margin_));
  bottomSpacer_->addConstraint(relate(bottomSpacer_.get(), NSLayoutAttributeHeight, NSLayoutRelationGreaterThanOrEqual,
                                      nullptr, NSLayoutAttributeNotAnAttribute, 1, margin_));
  bezelList.push_back(relate(topSpacer_.get(), NSLayoutAttributeHeight, NSLayoutRelationEqual, bottomSpacer_.get(),
                             NSLayoutAttributeHeight, 1, 0));

  NSLayoutConstraint::List padding;
  // Each view is centred across and kept inside the margins, and its top is tied to the bottom of
  // the one before. With the first tied to the bezel's top and the last to its bottom, the chain
  // sets the bezel's height.
  for (size_t i = 0; i < stack.size(); ++i) {
    UIView* view = stack[i];
    bezelList.push_back(
        relate(view, NSLayoutAttributeCenterX, NSLayoutRelationEqual, bezel, NSLayoutAttributeCenterX, 1, 0));
    for (auto& c : NSLayoutConstraint::constraintsWithVisualFormat("|-(>=margin)-[view]-(>=margin)-|", 0, metrics,
                                                                   {{"view", view}})) {
      bezelList.push_back(c);
    }
    if (i == 0)
      bezelList.push_back(relate(view, NSLayoutAttributeTop, NSLayoutRelationEqual, bezel, NSLayoutAttributeTop, 1, 0));
    if (i == stack.size() - 1) {
      bezelList.push_back(
          relate(view, NSLayoutAttributeBottom, NSLayoutRelationEqual, bezel, NSLayoutAttributeBottom, 1, 0));
    }
    if (i > 0) {
      auto c = relate(view, NSLayoutAttributeTop, NSLayoutRelationEqual, stack[i - 1], NSLayoutAttributeBottom, 1, 0);
      bezelList.push_back(c);
      // Kept apart so that updatePaddingConstraints can change the gaps later without a rebuild.
      // The list must stay in top to bottom order, which that method relies on.
      padding.push_back(c);
    }
  }
  bezel->addConstraints(bezelList);
  bezelConstraints_ = bezelList;
  hasBezelConstraints_ = true;
  paddingConstraints_ = padding;
  updatePaddingConstraints();
  UIView::updateConstraints();
}

// Puts one gap of 4 before each visible view except the first. With an indicator, an empty label
// and visible details, the gaps are 0 above the indicator, 0 above the label and 4 above the
// details: the label is empty, but seenVisible is already true from the indicator.
void PRProgressHUD::updatePaddingConstraints() {
  bool seenVisible = false;
  for (auto& c : paddingConstraints_) {
    auto* lower = dynamic_cast<UIView*>(c->firstItem());
    auto* upper = dynamic_cast<UIView*>(c->secondItem());
    if (!lower || !upper) continue;
    bool lowerEmpty = isEmptyView(lower), upperEmpty = isEmptyView(upper);
    if (lowerEmpty) c->setConstant(0.0);
    else if (!upperEmpty) c->setConstant(kDefaultPadding);
    else c->setConstant(seenVisible ? kDefaultPadding : 0.0);
    if (!upperEmpty) seenVisible = true;
  }
}

void PRProgressHUD::layoutSubviews() {
  // Text that came or went changes which views are empty, so the gaps are set again before layout.
  // With a rebuild pending, updateConstraints does this itself.
  if (!needsUpdateConstraints()) updatePaddingConstraints();
  UIView::layoutSubviews();
}

void PRProgressHUD::didMoveToSuperview() { updateForCurrentOrientation(); }

void PRProgressHUD::updateForCurrentOrientation() {
  // On removal there is no superview and the frame stays as it was.
  if (UIView* s = superview()) setFrame(s->bounds());
}

// ---- progress object

void PRProgressHUD::setProgressDisplayLinkEnabled(bool enabled) {
  // Enabling also needs a progress object; without one the link is dropped, so callers can pass
  // true without checking.
  if (enabled && progressObject_) {
    if (!progressObjectDisplayLink_.lock()) {
      // The run loop keeps the link alive, and a strong capture would keep the HUD alive with it.
      auto weak = weakAs<PRProgressHUD>();
      setProgressObjectDisplayLink(DisplayLink::displayLinkWithTarget([weak](DisplayLink&) {
        if (auto self = weak.lock()) self->updateProgressFromProgressObject();
      }));
    }
  } else {
    setProgressObjectDisplayLink(nullptr);
  }
}

void PRProgressHUD::setProgressObjectDisplayLink(const std::shared_ptr<DisplayLink>& link) {
  auto current = progressObjectDisplayLink_.lock();
  if (link == current) return;
  if (current) current->invalidate();
  // The member is weak, so the run loop has to take the link below before the caller's pointer
  // goes away.
  progressObjectDisplayLink_ = link;
  if (link) link->addToRunLoop(RunLoop::main(), kRunLoopDefaultMode);
}

void PRProgressHUD::updateProgressFromProgressObject() {
  if (progressObject_) setProgress(static_cast<float>(progressObject_->fractionCompleted()));
}

// ---- showing and hiding

std::shared_ptr<Timer> PRProgressHUD::scheduleTimer(double interval, void (PRProgressHUD::*handler)(Timer&),
                                                    bool userInfo) {
  // Builds a one-shot timer that does nothing once the HUD is gone. The run loop owns it and
  // callers keep only a weak pointer; userInfo carries the animated flag for handleHideTimer.
  auto weak = weakAs<PRProgressHUD>();
  auto timer = Timer::timerWithTimeInterval(
      interval, false,
      [weak, handler](Timer& t) {
        if (auto self = weak.lock()) ((*self).*handler)(t);
      },
      Value(userInfo));
  // Common modes let the timer fire while the user is scrolling too.
  RunLoop::current().addTimer(timer, kRunLoopCommonModes);
  return timer;
}

void PRProgressHUD::showAnimated(bool animated) {
  // A hide still waiting for the minimum show time must not close the HUD that is being shown
  // again.
  if (auto t = minShowTimer_.lock()) t->invalidate();
  useAnimation_ = animated;
  finished_ = false;
  // Showing again before done has ended the activity keeps the one already held, so a HUD never
  // counts twice.
  if (!activity_) activity_ = ActivityTracker::begin("progress card");
  // With a grace time nothing appears yet; a hide that comes first cancels the timer, and short
  // work never flashes a card.
  if (graceTime_ > 0.0) {
    graceTimer_ = scheduleTimer(graceTime_, &PRProgressHUD::handleGraceTimer);
  } else {
    showUsingAnimation(useAnimation_);
  }
}

void PRProgressHUD::hideAnimated(bool animated) {
  if (auto t = graceTimer_.lock()) t->invalidate();
  useAnimation_ = animated;
  // Set before any waiting, so HUDForView skips this HUD and a late grace timer does not show it.
  finished_ = true;
  if (minShowTime_ > 0.0 && hasShowStarted()) {
    double shown = Date::now().timeIntervalSince1970() - showStarted_;
    if (shown < minShowTime_) {
      // Waits out the rest: with a minimum of 2 seconds and 0.5 shown, the hide runs 1.5 seconds
      // from now.
      minShowTimer_ = scheduleTimer(minShowTime_ - shown, &PRProgressHUD::handleMinShowTimer);
      return;
    }
  }
  hideUsingAnimation(useAnimation_);
}

void PRProgressHUD::hideAnimatedAfterDelay(bool animated, double delay) {
  // A new delay replaces the earlier one, so only the last request counts.
  if (auto t = hideDelayTimer_.lock()) t->invalidate();
  hideDelayTimer_ = scheduleTimer(delay, &PRProgressHUD::handleHideTimer, animated);
}

void PRProgressHUD::handleGraceTimer(Timer&) {
  if (!finished_) showUsingAnimation(useAnimation_);
}

void PRProgressHUD::handleMinShowTimer(Timer&) { hideUsingAnimation(useAnimation_); }

void PRProgressHUD::handleHideTimer(Timer& timer) { hideAnimated(timer.userInfo().boolValue()); }

void PRProgressHUD::showUsingAnimation(bool animated) {
  // Cuts short a fade-out that is still running. finished_ is false by now, so the done of that
  // fade neither hides nor removes the HUD.
  bezelView_->layer()->removeAllAnimations();
  backgroundView_->layer()->removeAllAnimations();
  // A delayed hide requested before this point is dropped, also one made during the grace time.
  if (auto t = hideDelayTimer_.lock()) t->invalidate();
  showStarted_ = Date::now().timeIntervalSince1970();
  setAlpha(1.0);
  // done stops the link, so a HUD shown again has to restart it.
  setProgressDisplayLinkEnabled(true);
  if (animated) {
    animateIn(true, animationType_, nullptr);
  } else {
    bezelView_->setAlpha(opacity_);
    backgroundView_->setAlpha(1.0);
  }
}

void PRProgressHUD::hideUsingAnimation(bool animated) {
  // A HUD that never appeared, such as one hidden during its grace time, has nothing to fade and
  // goes straight to done.
  if (animated && hasShowStarted()) {
    showStarted_ = -1;
    // The animation holds the HUD until it has finished, as the platform's block does.
    auto self = sharedAs<PRProgressHUD>();
    animateIn(false, animationType_, [self](bool) {
      if (self) self->done();
    });
  } else {
    showStarted_ = -1;
    bezelView_->setAlpha(0.0);
    backgroundView_->setAlpha(1.0);
    done();
  }
}

// Serves both directions. Plain zoom becomes zoom-in on showing and zoom-out on hiding, so the
// bezel grows from 0.5 to 1 and later shrinks back to 0.5; an explicit zoom-in leaves by growing
// to 1.5 instead.
void PRProgressHUD::animateIn(bool animatingIn, PRProgressHUDAnimation type, std::function<void(bool)> completion) {
  if (type == PRProgressHUDAnimationZoom)
    type = animatingIn ? PRProgressHUDAnimationZoomIn : PRProgressHUDAnimationZoomOut;
  CGAffineTransform small = CGAffineTransformMakeScale(0.5, 0.5);
  CGAffineTransform large = CGAffineTransformMakeScale(1.5, 1.5);
  auto bezel = bezelView_;
  // A bezel caught in mid-fade keeps its present scale, since a new starting scale would make it
  // jump.
  if (animatingIn && bezel->alpha() == 0.0) {
    if (type == PRProgressHUDAnimationZoomIn) bezel->setTransform(small);
    else if (type == PRProgressHUDAnimationZoomOut) bezel->setTransform(large);
  }
  auto background = backgroundView_;
  double opacity = opacity_;
  // Captures by value, so the block owns both views and does not depend on the HUD.
  auto animations = [=] {
    if (animatingIn) {
      bezel->setTransform(CGAffineTransformIdentity);
    } else if (type == PRProgressHUDAnimationZoomIn) {
      bezel->setTransform(large);
    } else if (type == PRProgressHUDAnimationZoomOut) {
      bezel->setTransform(small);
    }
    bezel->setAlpha(animatingIn ? opacity : 0.0);
    background->setAlpha(animatingIn ? 1.0 : 0.0);
  };
  // Full damping means no bounce, and starting from the current state lets a show take over
  // smoothly from a hide.
  UIView::animateWithDurationDelayUsingSpringWithDampingInitialSpringVelocityOptionsAnimationsCompletion(
      0.3, 0.0, 1.0, 0.0, UIViewAnimationOptionBeginFromCurrentState, animations, std::move(completion));
}

void PRProgressHUD::done() {
  // Removal from the superview may drop the last owner while this runs.
  auto keep = sharedAs<PRProgressHUD>();
  if (auto t = hideDelayTimer_.lock()) t->invalidate();
  setProgressDisplayLinkEnabled(false);
  // False when the HUD was shown again during the fade; it then stays visible in its superview.
  if (finished_) {
    setAlpha(0.0);
    if (removeFromSuperViewOnHide_) removeFromSuperview();
  }
  // Calls a copy, so the block may set another completion block while it runs.
  if (auto block = completionBlock_) block();
  if (auto d = delegate_.lock()) d->hudWasHidden(this);
  // Comes last, so the activity covers the callbacks. finished_ is read again because a callback
  // may have shown the HUD anew, which still needs the activity.
  if (finished_) activity_.reset();
}

// ---- old-style block execution

void PRProgressHUD::showAnimatedWhileExecutingBlock(bool animated, std::function<void()> block,
                                                    std::shared_ptr<DispatchQueue> queue, CompletionBlock completion) {
  if (!queue) queue = DispatchQueue::global();
  taskInProgress_ = true;
  // Takes the place of any completion block set before.
  completionBlock_ = std::move(completion);
  // The task holds the HUD until it has been cleaned up, as the block on the platform does.
  auto self = sharedAs<PRProgressHUD>();
  queue->async([self, block = std::move(block)] {
    if (block) block();
    // Hiding touches views and belongs on the main queue. When this method is called there, even a
    // block that ends at once cannot hide the HUD before showAnimated below has run.
    DispatchQueue::main()->async([self] { self->cleanUp(); });
  });
  showAnimated(animated);
}

void PRProgressHUD::cleanUp() {
  taskInProgress_ = false;
  // Hides the way the HUD was last shown or hidden, and still honours the minimum show time.
  hideAnimated(useAnimation_);
}
