// Table cells and header/footer views.
#include "platform/uikit/UITableViewCell.h"

#include "platform/foundation/CompilerQuirks.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

// Builds a table cell from subviews and positions them by hand. Labels and image view are created
// inside the content view when their getters are first called, while accessory and background
// views are direct children of the cell, so the content view can be narrowed to make room for the
// accessory. layoutSubviews then gives frames to whatever exists at that moment. The header/footer
// view repeats the content view and late label without a layout of its own.
UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UIView(CGRect{{0, 0}, {320, 44}}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)),
      contentView_(std::make_shared<UIView>(CGRect{{0, 0}, {320, 44}})) {
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
}

const std::shared_ptr<UILabel>& UITableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<UILabel>();
    contentView_->addSubview(textLabel_);
  }
  return textLabel_;
}

const std::shared_ptr<UILabel>& UITableViewCell::detailTextLabel() {
  // For the default style this falls through and returns a reference to an empty pointer, so
  // callers must test the result.
  if (!detailTextLabel_ && style_ != UITableViewCellStyleDefault) {
    detailTextLabel_ = std::make_shared<UILabel>();
    contentView_->addSubview(detailTextLabel_);
  }
  return detailTextLabel_;
}

const std::shared_ptr<UIImageView>& UITableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = std::make_shared<UIImageView>();
    contentView_->addSubview(imageView_);
  }
  return imageView_;
}

void UITableViewCell::setAccessoryView(std::shared_ptr<UIView> v) {
  // Detach the old view while the field still points to it. Passing null therefore just removes
  // the current accessory.
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(v);
  if (accessoryView_) addSubview(accessoryView_);
}

void UITableViewCell::setBackgroundView(std::shared_ptr<UIView> v) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  if (backgroundView_) {
    backgroundView_->setFrame(bounds());
    // Index 0 puts the background behind the content view.
    insertSubviewAtIndex(backgroundView_, 0);
  }
}

void UITableViewCell::setSelectedAnimated(bool s, bool) { selected_ = s; }
void UITableViewCell::setHighlightedAnimated(bool h, bool) { highlighted_ = h; }

void UITableViewCell::layoutSubviews() {
  UIView::layoutSubviews();
  CGRect b = bounds();
  // A custom view takes precedence over the accessory type. In a 320-wide cell a 20-wide view
  // takes 36 and leaves 284 for content; a type alone takes 34 and leaves 286.
  double accessoryWidth = accessoryView_ ? accessoryView_->frame().size.width + 16 : (accessoryType_ ? 34 : 0);
  contentView_->setFrame({{0, 0}, {b.size.width - accessoryWidth, b.size.height}});
  if (accessoryView_) {
    CGSize s = accessoryView_->frame().size;
    accessoryView_->setFrame({{b.size.width - s.width - 16, (b.size.height - s.height) / 2}, s});
  }
  if (backgroundView_) backgroundView_->setFrame(b);
  // x is the running left edge: with a 30-wide image it moves from 16 to 62. An image view without
  // an image takes no room.
  double x = 16;
  double w = contentView_->bounds().size.width;
  if (imageView_ && imageView_->image()) {
    CGSize s = imageView_->intrinsicContentSize();
    imageView_->setFrame({{x, (b.size.height - s.height) / 2}, s});
    x += s.width + 16;
  }
  if (textLabel_) {
    CGSize s = textLabel_->intrinsicContentSize();
    double y = (style_ == UITableViewCellStyleSubtitle && detailTextLabel_) ? 6 : (b.size.height - s.height) / 2;
    // The text is cut to the space left: w = 320 and x = 62 allow at most 242. The outer max stops
    // a very narrow cell from producing a negative width.
    textLabel_->setFrame({{x, y}, {std::max(0.0, std::min(s.width, w - x - 16)), s.height}});
  }
  if (detailTextLabel_) {
    CGSize s = detailTextLabel_->intrinsicContentSize();
    // Value1 puts the detail at the right end of the content view; other styles, Value2 included,
    // put it 6 above the bottom edge, aligned with the title.
    if (style_ == UITableViewCellStyleValue1)
      detailTextLabel_->setFrame({{w - 16 - s.width, (b.size.height - s.height) / 2}, s});
    else detailTextLabel_->setFrame({{x, b.size.height - s.height - 6}, s});
  }
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::string UITableViewCell::dumpDescription() const {
  // Reads the fields, not the getters, because a getter would create a missing label. A typical
  // result is "Title" detail "Info" >.
  std::string s;
  if (textLabel_ && !textLabel_->text().empty()) s += "\"" + textLabel_->text() + "\"";
  if (detailTextLabel_ && !detailTextLabel_->text().empty())
    s += (s.empty() ? "" : " ") + std::string("detail \"") + detailTextLabel_->text() + "\"";
  if (accessoryType_ == UITableViewCellAccessoryCheckmark) s += " checkmark";
  if (accessoryType_ == UITableViewCellAccessoryDisclosureIndicator) s += " >";
  if (selected_) s += " selected";
  return s;
}
CORV_GCC_FALSE_POSITIVE_END

UITableViewHeaderFooterView::UITableViewHeaderFooterView(std::string reuseIdentifier)
    : reuseIdentifier_(std::move(reuseIdentifier)), contentView_(std::make_shared<UIView>()) {
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
}

const std::shared_ptr<UILabel>& UITableViewHeaderFooterView::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<UILabel>();
    contentView_->addSubview(textLabel_);
  }
  return textLabel_;
}
