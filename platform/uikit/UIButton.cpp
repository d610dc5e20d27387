// Button state tables, the image view and the measure of a button.
#include "platform/uikit/UIButton.h"

#include <algorithm>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

namespace {
// Finds the entry for the exact state, then the one for normal, then gives null. A null stored for
// a state counts as missing, so setting a nil highlighted image brings the normal image back.
template <class Map> typename Map::mapped_type lookup(const Map& m, UIControlState s) {
  auto it = m.find(s);
  if (it != m.end() && it->second) return it->second;
  // Disabled, highlighted and selected fall back to normal, as the platform does.
  it = m.find(UIControlStateNormal);
  return it != m.end() ? it->second : typename Map::mapped_type{};
}
}  // namespace

UIButton::UIButton() : UIButton(CGRectZero) {}
// A button does not fill its whole frame, so it must not be treated as opaque.
UIButton::UIButton(CGRect frame) : UIControl(frame) { setOpaque(false); }

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
  auto b = std::make_shared<UIButton>();
  b->type_ = type;
  // Stored for normal alone; other states reach it through the fallback in lookup until they get a
  // colour of their own.
  if (type == UIButtonTypeSystem) b->setTitleColor(UIColor::systemBlueColor(), UIControlStateNormal);
  return b;
}

void UIButton::setTitle(std::string title, UIControlState state) {
  titles_[state] = std::move(title);
  refresh();
  // Title and image affect intrinsicContentSize, so both setters invalidate it; colours and
  // background images do not.
  invalidateIntrinsicContentSize();
}

std::string UIButton::titleForState(UIControlState state) const {
  auto it = titles_.find(state);
  // Unlike lookup, an empty string counts as an entry: setTitle("", UIControlStateSelected) shows
  // no title while selected, where a missing entry would show the normal one.
  if (it != titles_.end()) return it->second;
  it = titles_.find(UIControlStateNormal);
  return it != titles_.end() ? it->second : std::string();
}

void UIButton::setTitleColor(std::shared_ptr<UIColor> color, UIControlState state) {
  titleColors_[state] = std::move(color);
  refresh();
}
std::shared_ptr<UIColor> UIButton::titleColorForState(UIControlState state) const {
  return lookup(titleColors_, state);
}

void UIButton::setImage(std::shared_ptr<UIImage> image, UIControlState state) {
  images_[state] = std::move(image);
  refresh();
  invalidateIntrinsicContentSize();
}
std::shared_ptr<UIImage> UIButton::imageForState(UIControlState state) const { return lookup(images_, state); }

void UIButton::setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state) {
  backgrounds_[state] = std::move(image);
}
std::shared_ptr<UIImage> UIButton::backgroundImageForState(UIControlState state) const {
  return lookup(backgrounds_, state);
}

const std::shared_ptr<UILabel>& UIButton::titleLabel() {
  // The label is made on first request, so a button that is never asked for one has no label
  // subview. The font depends on the type at that moment, and refresh then fills in the title and
  // colour set earlier.
  if (!titleLabel_) {
    titleLabel_ = std::make_shared<UILabel>();
    titleLabel_->setFont(UIFont::systemFontOfSize(type_ == UIButtonTypeSystem ? 17 : 15));
    addSubview(titleLabel_);
    refresh();
  }
  return titleLabel_;
}

const std::shared_ptr<UIImageView>& UIButton::imageView() {
  if (!imageView_) {
    imageView_ = std::make_shared<UIImageView>();
    addSubview(imageView_);
    refresh();
  }
  return imageView_;
}

// Copies title, colour and image for the current state into the subviews that exist. It tests the
// members rather than calling the accessors, which would create the views and call back here.
void UIButton::refresh() {
  if (titleLabel_) {
    titleLabel_->setText(currentTitle());
    // With no colour for the state or for normal, the label keeps the one it has.
    if (auto c = titleColorForState(state())) titleLabel_->setTextColor(c);
  }
  if (imageView_) imageView_->setImage(currentImage());
}

void UIButton::setEnabled(bool e) {
  // The base setter runs first because refresh chooses its values by state(). The selected and
  // highlighted setters follow the same order.
  UIControl::setEnabled(e);
  refresh();
}
void UIButton::setSelected(bool s) {
  UIControl::setSelected(s);
  refresh();
}
void UIButton::setHighlighted(bool h) {
  UIControl::setHighlighted(h);
  refresh();
}

CGSize UIButton::intrinsicContentSize() const {
  std::string t = titleForState(state());
  auto img = imageForState(state());
  // Without content the size is zero, whatever the insets are.
  if (t.empty() && !img) return {0, 0};
  CGSize s;
  if (!t.empty()) {
    // A temporary label does the measuring, since a const method cannot create titleLabel_. It
    // borrows the real label's font if there is one.
    UILabel measure;
    measure.setText(t);
    if (titleLabel_) measure.setFont(titleLabel_->font());
    s = measure.intrinsicContentSize();
  }
  if (img) {
    // Image and title sit side by side: widths add up and the taller one sets the height. A 40 by
    // 20 title with a 24 by 24 image and insets of 5 gives 74 by 34.
    s.width += img->size().width;
    s.height = std::max(s.height, img->size().height);
  }
  s.width += contentEdgeInsets_.left + contentEdgeInsets_.right;
  s.height += contentEdgeInsets_.top + contentEdgeInsets_.bottom;
  return s;
}

std::string UIButton::dumpDescription() const {
  std::string t = titleForState(state());
  std::string s = "\"" + (t.empty() ? accessibilityLabel() : t) + "\"";
  if (!isEnabled()) s += " disabled";
  if (isSelected()) s += " selected";
  return s;
}

// ---- image view

UIImageView::UIImageView() : UIImageView(CGRectZero) {}
// As in UIKit, image views take no touches unless the caller turns them on.
UIImageView::UIImageView(CGRect frame) : UIView(frame) { setUserInteractionEnabled(false); }
UIImageView::UIImageView(std::shared_ptr<UIImage> image)
    : UIImageView(CGRect{{0, 0}, image ? image->size() : CGSizeZero}) {
  // The delegated constructor has already read the image's size, so moving the pointer is fine
  // from here on.
  image_ = std::move(image);
}

void UIImageView::setImage(std::shared_ptr<UIImage> image) {
  image_ = std::move(image);
  invalidateIntrinsicContentSize();
}

// -1 is UIKit's mark for no intrinsic size in that direction, which differs from a size of zero.
CGSize UIImageView::intrinsicContentSize() const { return image_ ? image_->size() : CGSize{-1, -1}; }

std::string UIImageView::dumpDescription() const {
  return image_ && !image_->name().empty() ? "image \"" + image_->name() + "\"" : "";
}
