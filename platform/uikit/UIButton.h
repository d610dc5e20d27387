// A button: titles, colours and images per state, a title label and an image view.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/uikit/UIControl.h"

// Declares a button that keeps titles, colours and images in tables keyed by control state. The
// current... accessors read those tables with state(), and refresh copies the result into a label
// and an image view that are created on first request. Setters that change the measured size also
// invalidate the intrinsic size.
class UILabel;
class UIImageView;
class UIImage;
class UIColor;

using UIButtonType = long;
inline constexpr UIButtonType UIButtonTypeCustom = 0;
inline constexpr UIButtonType UIButtonTypeSystem = 1;
inline constexpr UIButtonType UIButtonTypeDetailDisclosure = 2;
inline constexpr UIButtonType UIButtonTypeClose = 7;

class UIButton : public UIControl {
 public:
  UIButton();
  explicit UIButton(CGRect frame);
  // buttonWithType: a subclass can pass its own instance through make_shared and setButtonType.
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);

  UIButtonType buttonType() const { return type_; }
  // Just stores the type. The system title colour comes from buttonWithType, and a label that
  // already exists keeps its font.
  void setButtonType(UIButtonType t) { type_ = t; }
  void setTitle(std::string title, UIControlState state);
  std::string titleForState(UIControlState state) const;
  std::string currentTitle() const { return titleForState(state()); }
  virtual void setTitleColor(std::shared_ptr<UIColor> color, UIControlState state);
  std::shared_ptr<UIColor> titleColorForState(UIControlState state) const;
  void setImage(std::shared_ptr<UIImage> image, UIControlState state);
  std::shared_ptr<UIImage> imageForState(UIControlState state) const;
  std::shared_ptr<UIImage> currentImage() const { return imageForState(state()); }
  void setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state);
  std::shared_ptr<UIImage> backgroundImageForState(UIControlState state) const;
  const std::shared_ptr<UILabel>& titleLabel();
  const std::shared_ptr<UIImageView>& imageView();
  UIEdgeInsets contentEdgeInsets() const { return contentEdgeInsets_; }
  // The insets are added around the content by intrinsicContentSize, so a change means a new
  // measure.
  void setContentEdgeInsets(UIEdgeInsets i) {
    contentEdgeInsets_ = i;
    invalidateIntrinsicContentSize();
  }

  void setEnabled(bool e) override;
  void setSelected(bool s) override;
  void setHighlighted(bool h) override;
  CGSize intrinsicContentSize() const override;
  std::string dumpDescription() const override;

 private:
  // Must run after a change to the state, titles, colours or images, or the subviews keep showing
  // old values.
  void refresh();
  UIButtonType type_ = UIButtonTypeCustom;
  // Keyed by the exact state value, so a combined state such as selected and highlighted needs its
  // own entry or uses normal.
  std::map<UIControlState, std::string> titles_;
  std::map<UIControlState, std::shared_ptr<UIColor>> titleColors_;
  std::map<UIControlState, std::shared_ptr<UIImage>> images_, backgrounds_;
  // Null until titleLabel() is first called; the same goes for imageView_ and its accessor.
  std::shared_ptr<UILabel> titleLabel_;
  std::shared_ptr<UIImageView> imageView_;
  UIEdgeInsets contentEdgeInsets_;
};
