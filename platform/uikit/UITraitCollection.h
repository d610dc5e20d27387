// The traits a view is laid out for: idiom, size classes, display scale, layout direction.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIView.h"

using UIUserInterfaceIdiom = long;
// Unspecified is -1 here because 0 already means phone; the size classes below can use 0.
inline constexpr UIUserInterfaceIdiom UIUserInterfaceIdiomUnspecified = -1;
inline constexpr UIUserInterfaceIdiom UIUserInterfaceIdiomPhone = 0;
inline constexpr UIUserInterfaceIdiom UIUserInterfaceIdiomPad = 1;

using UIUserInterfaceSizeClass = long;
inline constexpr UIUserInterfaceSizeClass UIUserInterfaceSizeClassUnspecified = 0;
inline constexpr UIUserInterfaceSizeClass UIUserInterfaceSizeClassCompact = 1;
inline constexpr UIUserInterfaceSizeClass UIUserInterfaceSizeClassRegular = 2;

// A value without setters: a collection gets its traits from the constructor or from a factory,
// which writes the private fields before handing it out, so holders of a shared collection do not
// see it change.
class UITraitCollection {
 public:
  UITraitCollection() = default;
  // Takes the traits except the content size category, which keeps its default.
  UITraitCollection(UIUserInterfaceIdiom idiom, UIUserInterfaceSizeClass horizontal, UIUserInterfaceSizeClass vertical,
                    double scale, UIUserInterfaceLayoutDirection direction)
      : idiom_(idiom), horizontal_(horizontal), vertical_(vertical), scale_(scale), direction_(direction) {}

  static std::shared_ptr<UITraitCollection> traitCollectionWithUserInterfaceIdiom(UIUserInterfaceIdiom idiom);
  static std::shared_ptr<UITraitCollection> traitCollectionWithHorizontalSizeClass(UIUserInterfaceSizeClass c);
  static std::shared_ptr<UITraitCollection> traitCollectionWithVerticalSizeClass(UIUserInterfaceSizeClass c);
  static std::shared_ptr<UITraitCollection> traitCollectionWithDisplayScale(double scale);
  // The current traits (those of the main screen).
  static std::shared_ptr<UITraitCollection> currentTraitCollection();

  UIUserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
  UIUserInterfaceSizeClass horizontalSizeClass() const { return horizontal_; }
  UIUserInterfaceSizeClass verticalSizeClass() const { return vertical_; }
  double displayScale() const { return scale_; }
  UIUserInterfaceLayoutDirection layoutDirection() const { return direction_; }
  const std::string& preferredContentSizeCategory() const { return contentSize_; }
  bool isEqual(const UITraitCollection& o) const;
  // A one-way test: it asks whether this collection has the traits that o specifies, so swapping
  // the two can change the answer.
  bool containsTraitsInCollection(const UITraitCollection& o) const;

 private:
  // These defaults must stay equal to the values that containsTraitsInCollection treats as
  // unspecified, or a partial collection would start to demand traits nobody set.
  UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiomUnspecified;
  UIUserInterfaceSizeClass horizontal_ = 0, vertical_ = 0;
  double scale_ = 0;
  // -1 stands for no direction given.
  UIUserInterfaceLayoutDirection direction_ = -1;
  std::string contentSize_ = "UICTContentSizeCategoryL";
};
