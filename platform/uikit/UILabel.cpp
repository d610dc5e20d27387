// Label text and its measure.
#include "platform/uikit/UILabel.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"

namespace {
// Counts code points by skipping UTF-8 continuation bytes, so a two-byte "é" counts once; newlines
// count too.
size_t characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
}  // namespace

UILabel::UILabel() : UILabel(CGRectZero) {}

UILabel::UILabel(CGRect frame) : UIView(frame), font_(UIFont::systemFontOfSize(17)), textColor_(UIColor::labelColor()) {
  setUserInteractionEnabled(false);
  setOpaque(false);
}

void UILabel::setText(std::string t) {
  text_ = std::move(t);
  invalidateIntrinsicContentSize();
}

void UILabel::setFont(std::shared_ptr<UIFont> f) {
  // Null falls back to the 17-point system font, which lets sizeThatFits use font_ without a
  // check.
  font_ = f ? std::move(f) : UIFont::systemFontOfSize(17);
  invalidateIntrinsicContentSize();
}

void UILabel::setTextColor(std::shared_ptr<UIColor> c) { textColor_ = c ? std::move(c) : UIColor::labelColor(); }

CGSize UILabel::sizeThatFits(CGSize size) const {
  if (text_.empty()) return {0, 0};
  double charWidth = font_->pointSize() * 0.55;
  double lineHeight = std::ceil(font_->lineHeight());
  // Lines of the text itself, then wrapping inside the available width.
  size_t hardLines = 1 + static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n'));
  size_t longest = 0, current = 0;
  for (unsigned char c : text_) {
    if (c == '\n') {
      longest = std::max(longest, current);
      current = 0;
      continue;
    }
    if ((c & 0xC0) != 0x80) ++current;
  }
  longest = std::max(longest, current);
  double width = std::ceil(longest * charWidth);
  // Without a positive width from the caller the preferred width applies; if that is not positive
  // either, the text is not wrapped.
  double limit = size.width > 0 ? size.width : preferredMaxLayoutWidth_;
  double lines = static_cast<double>(hardLines);
  // Wrapping is estimated from the character count, not from word breaks. At 17 points a character
  // is 9.35 wide, so 40 characters without a newline need 374; in a limit of 100 that gives
  // ceil(3.74) = 4 lines.
  if (limit > 0 && width > limit && lines_ != 1) {
    lines = std::ceil(characters(text_) * charWidth / limit);
    width = limit;
  }
  if (lines_ > 0) lines = std::min(lines, static_cast<double>(lines_));
  // A one-line label skips the wrapping above, so its width is cut to the limit here.
  if (limit > 0) width = std::min(width, limit);
  return {width, lines * lineHeight};
}

CGSize UILabel::intrinsicContentSize() const { return sizeThatFits({0, 0}); }

std::string UILabel::dumpDescription() const { return "\"" + text_ + "\""; }
