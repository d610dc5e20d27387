// Trait collections and their comparison.
#include "platform/uikit/UITraitCollection.h"

#include "platform/uikit/UIScreen.h"

// Builds collections that set a single trait and compares collections. The factories start from
// defaults whose idiom, size classes, scale and direction mean unspecified, and fill in one field;
// such a partial collection can serve as the pattern passed to containsTraitsInCollection.
std::shared_ptr<UITraitCollection>
UITraitCollection::traitCollectionWithUserInterfaceIdiom(UIUserInterfaceIdiom idiom) {
  auto t = std::make_shared<UITraitCollection>();
  t->idiom_ = idiom;
  return t;
}
std::shared_ptr<UITraitCollection>
UITraitCollection::traitCollectionWithHorizontalSizeClass(UIUserInterfaceSizeClass c) {
  auto t = std::make_shared<UITraitCollection>();
  t->horizontal_ = c;
  return t;
}
std::shared_ptr<UITraitCollection> UITraitCollection::traitCollectionWithVerticalSizeClass(UIUserInterfaceSizeClass c) {
  auto t = std::make_shared<UITraitCollection>();
  t->vertical_ = c;
  return t;
}
std::shared_ptr<UITraitCollection> UITraitCollection::traitCollectionWithDisplayScale(double scale) {
  auto t = std::make_shared<UITraitCollection>();
  t->scale_ = scale;
  return t;
}
std::shared_ptr<UITraitCollection> UITraitCollection::currentTraitCollection() {
  return UIScreen::mainScreen()->traitCollection();
}

// Unspecified is compared as a value like the others, so a partial collection differs from a full
// one.
bool UITraitCollection::isEqual(const UITraitCollection& o) const {
  return idiom_ == o.idiom_ && horizontal_ == o.horizontal_ && vertical_ == o.vertical_ && scale_ == o.scale_ &&
         direction_ == o.direction_ && contentSize_ == o.contentSize_;
}

// A trait left unspecified in o matches whatever is here. A pattern with only a compact horizontal
// class checks 1 against horizontal_ and skips the idiom (-1), vertical class (0), scale (0) and
// direction (-1).
bool UITraitCollection::containsTraitsInCollection(const UITraitCollection& o) const {
  if (o.idiom_ != UIUserInterfaceIdiomUnspecified && o.idiom_ != idiom_) return false;
  if (o.horizontal_ != 0 && o.horizontal_ != horizontal_) return false;
  if (o.vertical_ != 0 && o.vertical_ != vertical_) return false;
  if (o.scale_ != 0 && o.scale_ != scale_) return false;
  if (o.direction_ != -1 && o.direction_ != direction_) return false;
  return true;
}
