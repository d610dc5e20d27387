// Fonts by family, size and weight; text styles map to the platform's default sizes.
#pragma once

#include <memory>
#include <string>

using UIFontWeight = double;
// Weights are ordered around regular at 0; systemFontOfSizeWeight tests against 0 and the bold
// value, so moving either changes which name a weight gets.
inline constexpr UIFontWeight UIFontWeightRegular = 0.0;
inline constexpr UIFontWeight UIFontWeightMedium = 0.23;
inline constexpr UIFontWeight UIFontWeightSemibold = 0.3;
inline constexpr UIFontWeight UIFontWeightBold = 0.4;

// These are C strings, so == between two of them compares addresses. The style lookup works
// because its argument is a std::string, which compares the text.
inline constexpr const char* UIFontTextStyleBody = "UICTFontTextStyleBody";
inline constexpr const char* UIFontTextStyleHeadline = "UICTFontTextStyleHeadline";
// The text ends in Subhead, unlike the constant's name, so use the constant and do not spell the
// string by hand.
inline constexpr const char* UIFontTextStyleSubheadline = "UICTFontTextStyleSubhead";
inline constexpr const char* UIFontTextStyleFootnote = "UICTFontTextStyleFootnote";
inline constexpr const char* UIFontTextStyleCaption1 = "UICTFontTextStyleCaption1";
inline constexpr const char* UIFontTextStyleCaption2 = "UICTFontTextStyleCaption2";

inline constexpr const char* UIContentSizeCategoryDidChangeNotification = "UIContentSizeCategoryDidChangeNotification";

// What a font is made from: family name, weight and point size.
class UIFontDescriptor {
 public:
  UIFontDescriptor(std::string name, double pointSize, double weight)
      : name_(std::move(name)), pointSize_(pointSize), weight_(weight) {}
  static std::shared_ptr<UIFontDescriptor> preferredFontDescriptorWithTextStyle(const std::string& style);
  // The reference is valid only while the descriptor lives; copy it when the descriptor is a
  // temporary, as in font->fontDescriptor()->fontName().
  const std::string& fontName() const { return name_; }
  double pointSize() const { return pointSize_; }
  double weight() const { return weight_; }

 private:
  std::string name_;
  double pointSize_;
  double weight_;
};

// A font's name, size and weight are fixed at construction, so one object can be shared between
// holders; another size means another font.
class UIFont {
 public:
  UIFont(std::string name, double pointSize, UIFontWeight weight)
      : name_(std::move(name)), pointSize_(pointSize), weight_(weight) {}

  static std::shared_ptr<UIFont> systemFontOfSize(double size);
  static std::shared_ptr<UIFont> systemFontOfSizeWeight(double size, UIFontWeight weight);
  static std::shared_ptr<UIFont> boldSystemFontOfSize(double size);
  static std::shared_ptr<UIFont> italicSystemFontOfSize(double size);
  static std::shared_ptr<UIFont> preferredFontForTextStyle(const std::string& style);
  static std::shared_ptr<UIFont> fontWithName(const std::string& name, double size);
  // Size 0 keeps the descriptor's size.
  static std::shared_ptr<UIFont> fontWithDescriptor(const UIFontDescriptor& descriptor, double size);
  // Builds a new descriptor on each call. Passing it to fontWithDescriptor with size 0 gives a
  // font that isEqual to this one.
  std::shared_ptr<UIFontDescriptor> fontDescriptor() const {
    return std::make_shared<UIFontDescriptor>(name_, pointSize_, weight_);
  }

  const std::string& fontName() const { return name_; }
  double pointSize() const { return pointSize_; }
  UIFontWeight weight() const { return weight_; }
  // Line height used by the headless text measure: 1.2 x point size.
  double lineHeight() const { return pointSize_ * 1.2; }
  // The name counts as well as the numbers: the headline font and systemFontOfSizeWeight(17,
  // UIFontWeightSemibold) agree in size and weight but differ in name, so they are unequal.
  bool isEqual(const UIFont& o) const { return name_ == o.name_ && pointSize_ == o.pointSize_ && weight_ == o.weight_; }

 private:
  std::string name_;
  double pointSize_;
  UIFontWeight weight_;
};
