// The shared part of bar items: title, image, enabled state, tag, text attributes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/coregraphics/CGGeometry.h"

// Holds the state that bar items have in common and hands it out through plain accessors. The
// setters just store: nothing here redraws or notifies a bar. Text attributes are kept per control
// state and read back by titleTextAttributesForState.
class UIImage;
class UIColor;
class UIFont;

using UIControlState = unsigned long;

// The text attributes the platform keys by NSForegroundColorAttributeName and NSFontAttributeName.
struct UITextAttributes {
  std::shared_ptr<UIColor> foregroundColor;
  std::shared_ptr<UIFont> font;
};

// Shared ownership lets an item pass itself on as the sender of its action, so items should be
// created with make_shared.
class UIBarItem : public std::enable_shared_from_this<UIBarItem> {
 public:
  virtual ~UIBarItem() = default;

  const std::string& title() const { return title_; }
  // Virtual, unlike the other setters, so a subclass can react to a new title.
  virtual void setTitle(std::string t) { title_ = std::move(t); }
  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> i) { image_ = std::move(i); }
  const std::shared_ptr<UIImage>& landscapeImagePhone() const { return landscapeImagePhone_; }
  void setLandscapeImagePhone(std::shared_ptr<UIImage> i) { landscapeImagePhone_ = std::move(i); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  long tag() const { return tag_; }
  void setTag(long t) { tag_ = t; }
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string l) { accessibilityLabel_ = std::move(l); }
  // Replaces the whole set for that exact state; a null colour or font does not keep the earlier
  // one.
  void setTitleTextAttributes(UITextAttributes attributes, UIControlState state) {
    attributes_[state] = std::move(attributes);
  }
  UITextAttributes titleTextAttributesForState(UIControlState state) const;

 private:
  std::string title_;
  std::shared_ptr<UIImage> image_, landscapeImagePhone_;
  bool enabled_ = true;
  long tag_ = 0;
  std::string accessibilityLabel_;
  std::map<UIControlState, UITextAttributes> attributes_;
};
