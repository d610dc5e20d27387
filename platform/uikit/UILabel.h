// A label: text, font, colour, alignment, lines; its size follows a simple text measure.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIView.h"

class UIFont;
class UIColor;

using NSTextAlignment = long;
inline constexpr NSTextAlignment NSTextAlignmentLeft = 0;
inline constexpr NSTextAlignment NSTextAlignmentCenter = 1;
inline constexpr NSTextAlignment NSTextAlignmentRight = 2;
inline constexpr NSTextAlignment NSTextAlignmentJustified = 3;
inline constexpr NSTextAlignment NSTextAlignmentNatural = 4;

using NSLineBreakMode = long;

// Text, font and line count feed the measure, so their setters invalidate the intrinsic size.
// Colour, alignment, line break mode, font shrinking and the enabled flag are only stored here and
// leave the measure unchanged.
class UILabel : public UIView {
 public:
  UILabel();
  explicit UILabel(CGRect frame);

  const std::string& text() const { return text_; }
  void setText(std::string t);
  const std::shared_ptr<UIFont>& font() const { return font_; }
  void setFont(std::shared_ptr<UIFont> f);
  const std::shared_ptr<UIColor>& textColor() const { return textColor_; }
  // Null restores the standard label colour, so textColor() does not return null.
  void setTextColor(std::shared_ptr<UIColor> c);
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment a) { alignment_ = a; }
  long numberOfLines() const { return lines_; }
  // 1 turns wrapping off, a larger number caps the wrapped lines, and zero or less removes the
  // cap.
  void setNumberOfLines(long n) {
    lines_ = n;
    invalidateIntrinsicContentSize();
  }
  NSLineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(NSLineBreakMode m) { lineBreak_ = m; }
  bool adjustsFontSizeToFitWidth() const { return adjusts_; }
  void setAdjustsFontSizeToFitWidth(bool a) { adjusts_ = a; }
  double minimumScaleFactor() const { return minimumScale_; }
  void setMinimumScaleFactor(double s) { minimumScale_ = s; }
  double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
  // Stands in as the wrapping width when sizeThatFits gets no positive width, which is how
  // intrinsicContentSize calls it; 0 means no limit.
  void setPreferredMaxLayoutWidth(double w) { preferredMaxLayoutWidth_ = w; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }

  // Size of the text: 0.55 x point size per character (UTF-8 lead bytes), lines of 1.2 x size.
  CGSize intrinsicContentSize() const override;
  // Only the width of the argument is used: the height returned may exceed the height passed in.
  // Empty text measures 0 by 0, without even one line's height.
  CGSize sizeThatFits(CGSize size) const override;
  std::string dumpDescription() const override;

 private:
  std::string text_;
  // Not null after construction, since the constructor and setFont both supply a font.
  std::shared_ptr<UIFont> font_;
  std::shared_ptr<UIColor> textColor_;
  NSTextAlignment alignment_ = NSTextAlignmentNatural;
  long lines_ = 1;
  NSLineBreakMode lineBreak_ = 4;
  bool adjusts_ = false;
  double minimumScale_ = 0;
  double preferredMaxLayoutWidth_ = 0;
  bool enabled_ = true;
};
