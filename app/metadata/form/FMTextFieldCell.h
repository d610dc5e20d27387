// The form's text-entry row: one text field set up by field type, a floating placeholder label,
// an input toolbar for number pads, phone formatting and length limits.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"

class FMFormViewController;
class UIColor;
class UILabel;

// What the return key or the toolbar button does.
enum FMTextFieldCellAction : unsigned long {
  FMTextFieldCellActionNone = 0,
  FMTextFieldCellActionNext = 1,
  FMTextFieldCellActionDone = 2,
};

class FMTextFieldCell : public UITableViewCell, public UITextFieldDelegate {
 public:
  using ActionHandler = std::function<void()>;

  // Use cellWithFieldType: the text field needs the cell as its (weakly held) delegate.
  FMTextFieldCell(unsigned long fieldType, unsigned long action, bool animatePlaceholder, ActionHandler actionHandler);
  // initWithFieldType:action:animatePlaceholder:actionHandler: a configured cell. A nil handler
  // becomes one that does nothing.
  static std::shared_ptr<FMTextFieldCell> cellWithFieldType(unsigned long fieldType, unsigned long action,
                                                            bool animatePlaceholder, ActionHandler actionHandler);

  // The form the cell reports edits to (weak: the form owns its cells).
  std::shared_ptr<FMFormViewController> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<FMFormViewController> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<UITextField>& textField() const { return textField_; }
  // Data the form keeps with the cell: { "value": shift seconds } for a creation-date shift row.
  const Value& extras() const { return extras_; }
  void setExtras(Value extras) { extras_ = std::move(extras); }

  unsigned long fieldType() const { return type_; }
  unsigned long action() const { return action_; }

  // Builds the text field and applies the field type's traits, return key or toolbar.
  void configureTextField();
  // A nil value leaves the text as it is; a non-empty one floats the label (not highlighted).
  void setInitialValue(const std::optional<std::string>& value, const std::string& placeholder);
  void animatePlaceholderAbove(bool highlighted);
  void animatePlaceholderBack();
  bool placeholderIsAbove() const;
  void setPlaceholderColor(std::shared_ptr<UIColor> color);
  const std::shared_ptr<UILabel>& placeholderLabel() const { return placeholderLabel_; }
  void setupToolbarWithButtonTitle(const std::string& title);
  void handleToolbarButtonPressed();
  void formatPhoneNumber();

  bool textFieldShouldReturn(UITextField* textField) override;
  bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField* textField, NSRange range,
                                                               const std::string& string) override;
  bool textFieldShouldBeginEditing(UITextField* textField) override;
  bool textFieldShouldEndEditing(UITextField* textField) override;

  // The text of a phone field for the digits in text: "(555) 123-4567", "(555) 123-4567 x8".
  static std::string phoneNumberText(const std::string& text);

 private:
  CGRect restingPlaceholderFrame() const;

  std::weak_ptr<FMFormViewController> delegate_;
  std::shared_ptr<UITextField> textField_;
  Value extras_;
  unsigned long type_;
  unsigned long action_;
  bool shouldAttemptFormat_ = true;
  ActionHandler actionHandler_;
  std::shared_ptr<UILabel> placeholderLabel_;
  bool animatePlaceholder_;
};
