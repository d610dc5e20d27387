// A table row's view: content view, text and detail labels, image view, accessory, selection.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIView.h"

// Holds a cell's state and hands out its subviews by shared pointer. Some setters, such as the one
// for the accessory type, only store a value, whereas those for the accessory and background views
// also change the view tree. Selection and highlighting pass through virtual two-argument setters,
// which gives subclasses one place to react. Forward declarations are enough for the label and
// image view because only shared pointers to them appear here.
class UILabel;
class UIImageView;

using UITableViewCellStyle = long;
// The style decides whether a detail label can exist, and layoutSubviews tests it for Value1 and
// Subtitle when placing the labels.
inline constexpr UITableViewCellStyle UITableViewCellStyleDefault = 0;
inline constexpr UITableViewCellStyle UITableViewCellStyleValue1 = 1;
inline constexpr UITableViewCellStyle UITableViewCellStyleValue2 = 2;
inline constexpr UITableViewCellStyle UITableViewCellStyleSubtitle = 3;

using UITableViewCellAccessoryType = long;
// None must stay zero: layoutSubviews uses the type as a truth value and reserves 34 points for
// any other one.
inline constexpr UITableViewCellAccessoryType UITableViewCellAccessoryNone = 0;
inline constexpr UITableViewCellAccessoryType UITableViewCellAccessoryDisclosureIndicator = 1;
inline constexpr UITableViewCellAccessoryType UITableViewCellAccessoryDetailDisclosureButton = 2;
inline constexpr UITableViewCellAccessoryType UITableViewCellAccessoryCheckmark = 3;

using UITableViewCellSelectionStyle = long;
inline constexpr UITableViewCellSelectionStyle UITableViewCellSelectionStyleNone = 0;
inline constexpr UITableViewCellSelectionStyle UITableViewCellSelectionStyleDefault = 3;

class UITableViewCell : public UIView {
 public:
  UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier);
  // Delegates so that a cell made without arguments also gets its content view.
  UITableViewCell() : UITableViewCell(UITableViewCellStyleDefault, "") {}

  UITableViewCellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }
  const std::shared_ptr<UIView>& contentView() const { return contentView_; }
  // Made on first use, inside the content view.
  const std::shared_ptr<UILabel>& textLabel();
  // Null for the default style, as on the platform.
  const std::shared_ptr<UILabel>& detailTextLabel();
  // Made on first use as well. Merely asking for it adds an image view to the content view, so
  // test for an image rather than for the view.
  const std::shared_ptr<UIImageView>& imageView();
  UITableViewCellAccessoryType accessoryType() const { return accessoryType_; }
  // Stores the value without starting a layout; the content width follows at the next
  // layoutSubviews.
  void setAccessoryType(UITableViewCellAccessoryType t) { accessoryType_ = t; }
  const std::shared_ptr<UIView>& accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<UIView> v);
  UITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(UITableViewCellSelectionStyle s) { selectionStyle_ = s; }
  const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<UIView> v);
  const std::shared_ptr<UIView>& selectedBackgroundView() const { return selectedBackgroundView_; }
  void setSelectedBackgroundView(std::shared_ptr<UIView> v) { selectedBackgroundView_ = std::move(v); }
  UIEdgeInsets separatorInset() const { return separatorInset_; }
  void setSeparatorInset(UIEdgeInsets i) { separatorInset_ = i; }

  bool isSelected() const { return selected_; }
  // Forwards to the virtual form, so a subclass that overrides only that one also sees plain
  // calls.
  void setSelected(bool s) { setSelectedAnimated(s, false); }
  virtual void setSelectedAnimated(bool selected, bool animated);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { setHighlightedAnimated(h, false); }
  virtual void setHighlightedAnimated(bool highlighted, bool animated);
  // The base version resets nothing: text, image and accessory keep their old values unless a
  // subclass or the table's owner changes them.
  virtual void prepareForReuse() {}
  void layoutSubviews() override;

  std::string dumpDescription() const override;

 private:
  // Has no setter, so whether a detail label is allowed is settled at construction.
  UITableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  // Null until the matching getter is first called, which is why layout and dump test them.
  std::shared_ptr<UILabel> textLabel_, detailTextLabel_;
  std::shared_ptr<UIImageView> imageView_;
  UITableViewCellAccessoryType accessoryType_ = UITableViewCellAccessoryNone;
  std::shared_ptr<UIView> accessoryView_, backgroundView_, selectedBackgroundView_;
  UITableViewCellSelectionStyle selectionStyle_ = UITableViewCellSelectionStyleDefault;
  // The 16 equals the left margin at which layoutSubviews starts the row's content.
  UIEdgeInsets separatorInset_{0, 16, 0, 0};
  bool selected_ = false, highlighted_ = false;
};

class UITableViewHeaderFooterView : public UIView {
 public:
  explicit UITableViewHeaderFooterView(std::string reuseIdentifier = "");
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  const std::shared_ptr<UIView>& contentView() const { return contentView_; }
  const std::shared_ptr<UILabel>& textLabel();
  virtual void prepareForReuse() {}

 private:
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  std::shared_ptr<UILabel> textLabel_;
};
