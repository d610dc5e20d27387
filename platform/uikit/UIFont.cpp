// System fonts and text-style sizes of the default content size category.
#include "platform/uikit/UIFont.h"

// Makes fonts by choosing a name, size and weight; each call returns a new object. A text style
// first becomes a font, and its descriptor is taken from that font, so both routes share one size
// table.
std::shared_ptr<UIFont> UIFont::systemFontOfSize(double size) {
  return std::make_shared<UIFont>(".SFUI-Regular", size, UIFontWeightRegular);
}
std::shared_ptr<UIFont> UIFont::systemFontOfSizeWeight(double size, UIFontWeight weight) {
  // The name has three steps while the exact weight is kept: semibold (0.3) gets the medium name,
  // 0.4 and above bold, 0 and below regular.
  return std::make_shared<UIFont>(weight >= UIFontWeightBold ? ".SFUI-Bold"
                                  : weight > 0               ? ".SFUI-Medium"
                                                             : ".SFUI-Regular",
                                  size, weight);
}
std::shared_ptr<UIFont> UIFont::boldSystemFontOfSize(double size) {
  return std::make_shared<UIFont>(".SFUI-Bold", size, UIFontWeightBold);
}
std::shared_ptr<UIFont> UIFont::italicSystemFontOfSize(double size) {
  // Italic lives only in the name; the weight stays regular.
  return std::make_shared<UIFont>(".SFUI-Italic", size, UIFontWeightRegular);
}
std::shared_ptr<UIFont> UIFont::fontWithName(const std::string& name, double size) {
  // The weight is regular even when the name says bold, and the name is not checked.
  return std::make_shared<UIFont>(name, size, UIFontWeightRegular);
}
std::shared_ptr<UIFont> UIFont::preferredFontForTextStyle(const std::string& style) {
  if (style == UIFontTextStyleHeadline) return std::make_shared<UIFont>(".SFUI-Semibold", 17, UIFontWeightSemibold);
  if (style == UIFontTextStyleSubheadline) return systemFontOfSize(15);
  if (style == UIFontTextStyleFootnote) return systemFontOfSize(13);
  if (style == UIFontTextStyleCaption1) return systemFontOfSize(12);
  if (style == UIFontTextStyleCaption2) return systemFontOfSize(11);
  // Body and unknown or empty styles end here.
  return systemFontOfSize(17);
}

std::shared_ptr<UIFontDescriptor> UIFontDescriptor::preferredFontDescriptorWithTextStyle(const std::string& style) {
  return UIFont::preferredFontForTextStyle(style)->fontDescriptor();
}

std::shared_ptr<UIFont> UIFont::fontWithDescriptor(const UIFontDescriptor& d, double size) {
  // A negative size also falls back to the descriptor's: with 17 stored, 0 gives 17 and 20 gives
  // 20.
  return std::make_shared<UIFont>(d.fontName(), size > 0 ? size : d.pointSize(), d.weight());
}
