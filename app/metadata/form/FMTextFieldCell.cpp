// The form's text row: field-type traits, floating placeholder, toolbar, phone formatting.
#include "app/metadata/form/FMTextFieldCell.h"

#include <any>

#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/form/FMFormField.h"
#include "app/metadata/form/FMFormViewController.h"
#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIToolbar.h"

namespace {

// The platform's trait values that the stand-in's header does not name.
constexpr UITextAutocapitalizationType kCapitalizeNone = 0;
// Like its neighbours, this number goes straight to the text field through the Traits table, so it
// must keep the platform's numbering.
constexpr UITextAutocapitalizationType kCapitalizeWords = 1;
constexpr UITextAutocapitalizationType kCapitalizeSentences = 2;
constexpr UITextAutocapitalizationType kCapitalizeAllCharacters = 3;
constexpr UITextAutocorrectionType kCorrectionNo = 1;
constexpr UITextAutocorrectionType kCorrectionYes = 2;
constexpr UIKeyboardType kKeyboardURL = 3;
constexpr UIKeyboardType kKeyboardEmailAddress = 7;
constexpr UIReturnKeyType kReturnKeyNext = 4;

// Seconds. Floating up and sinking back share it, so both directions take the same time.
constexpr double kPlaceholderAnimationDuration = 0.3;

// One row of the table in traitsForType; configureTextField applies its three values together.
struct Traits {
  UITextAutocapitalizationType capitalization;
  UITextAutocorrectionType correction;
  UIKeyboardType keyboard;
};

// Number and decimal pads have no return key, so for these types configureTextField puts Done or
// Next on a bar above the keyboard. They are the same types that traitsForType gives such a pad; a
// type moved to a pad there belongs here too.
bool isToolbarType(unsigned long type) {
  switch (type) {
    case FMFieldTypePhone:
    case FMFieldTypeShortNumber:
    case FMFieldTypeInteger:
    case FMFieldTypeDecimal:
    case FMFieldTypeDate:
    case FMFieldTypeDateShift: return true;
    default: return false;
  }
}

// The traits of types 0 to 11 and 15; the others keep the text field's own.
const Traits* traitsForType(unsigned long type) {
  // The type number is the row index. A row inserted in the middle would shift the traits of each
  // type after it.
  static const Traits kTraits[] = {
      {kCapitalizeSentences, kCorrectionYes, UIKeyboardTypeDefault},     // 0 free text
      {kCapitalizeWords, kCorrectionNo, UIKeyboardTypeDefault},          // 1 text
      {kCapitalizeNone, kCorrectionNo, UIKeyboardTypeNumberPad},         // 2 phone
      {kCapitalizeNone, kCorrectionNo, kKeyboardEmailAddress},           // 3 e-mail
      {kCapitalizeWords, kCorrectionYes, UIKeyboardTypeDefault},         // 4 text
      {kCapitalizeAllCharacters, kCorrectionNo, UIKeyboardTypeDefault},  // 5 short code
      {kCapitalizeNone, kCorrectionNo, UIKeyboardTypeNumberPad},         // 6 short number
      {kCapitalizeNone, kCorrectionNo, UIKeyboardTypeNumberPad},         // 7 integer
      {kCapitalizeNone, kCorrectionNo, UIKeyboardTypeDecimalPad},        // 8 decimal
      {kCapitalizeNone, kCorrectionNo, UIKeyboardTypeNumberPad},         // 9 date
      {kCapitalizeNone, kCorrectionNo, UIKeyboardTypeDefault},           // 10 secret
      {kCapitalizeNone, kCorrectionNo, kKeyboardURL},                    // 11 web address
  };
  // Kept outside the table because rows are found by position: as type 15 it would need filler
  // rows for 12 to 14, which must return null.
  static const Traits kShift{kCapitalizeNone, kCorrectionNo, UIKeyboardTypeNumberPad};
  // With twelve rows, type 11 gets the last one and type 12 falls through.
  if (type < sizeof(kTraits) / sizeof(kTraits[0])) return &kTraits[type];
  if (type == FMFieldTypeDateShift) return &kShift;
  return nullptr;
}

}  // namespace

// Leaves textField_ null; configureTextField must run before a method that uses it. An empty
// handler is replaced because calling an empty std::function throws, and the cell calls
// actionHandler_ without testing it.
FMTextFieldCell::FMTextFieldCell(unsigned long fieldType, unsigned long action, bool animatePlaceholder,
                                 ActionHandler actionHandler)
    : UITableViewCell(UITableViewCellStyleDefault, ""), type_(fieldType), action_(action),
      actionHandler_(actionHandler ? std::move(actionHandler) : ActionHandler([] {})),
      animatePlaceholder_(animatePlaceholder) {
  setSelectionStyle(UITableViewCellSelectionStyleNone);
  // These names must match the action strings given to the bar button and to addTarget below;
  // change both sides together.
  registerAction("handleToolbarButtonPressed", [this](const std::any&) { handleToolbarButtonPressed(); });
  registerAction("formatPhoneNumber", [this](const std::any&) { formatPhoneNumber(); });
}

std::shared_ptr<FMTextFieldCell> FMTextFieldCell::cellWithFieldType(unsigned long fieldType, unsigned long action,
                                                                    bool animatePlaceholder,
                                                                    ActionHandler actionHandler) {
  // configureTextField hands out shared and weak references to the cell, which need an owning
  // shared_ptr. That is why it runs here and not in the constructor.
  auto cell = std::make_shared<FMTextFieldCell>(fieldType, action, animatePlaceholder, std::move(actionHandler));
  cell->configureTextField();
  return cell;
}

// Computed from the current content view on each call, so it follows a resized row. A 320 by 44
// content view gives origin (10, 7) and size 300 by 30.
CGRect FMTextFieldCell::restingPlaceholderFrame() const {
  CGRect content = contentView()->frame();
  return CGRect{{10, 7}, {content.size.width - 20, content.size.height - 14}};
}

// Meant to run once per cell, as cellWithFieldType does, since each call creates a text field and
// adds it to the content view.
void FMTextFieldCell::configureTextField() {
  CGRect content = contentView()->frame();
  double w = content.size.width, h = content.size.height;
  // A floating label needs room at the top, so the field then starts a third of the way down: for
  // a height of 44, y is 14.52 and the height 29.04. Otherwise the field fills the label's resting
  // frame.
  CGRect frame = animatePlaceholder_ ? CGRect{{10, 0.33 * h}, {w - 20, 0.66 * h}} : CGRect{{10, 7}, {w - 20, h - 14}};
  textField_ = std::make_shared<UITextField>(frame);
  textField_->setDelegate(std::weak_ptr<UITextFieldDelegate>(sharedAs<FMTextFieldCell>()));
  textField_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  contentView()->addSubview(textField_);

  // Null means the type has no row, and the field keeps its default traits.
  if (const Traits* traits = traitsForType(type_)) {
    textField_->setAutocapitalizationType(traits->capitalization);
    textField_->setAutocorrectionType(traits->correction);
    textField_->setKeyboardType(traits->keyboard);
  }
  // This event comes after the text has changed, so formatPhoneNumber sees the new text, while
  // shouldAttemptFormat_ was set just before by the delegate's change method.
  if (type_ == FMFieldTypePhone)
    textField_->addTarget(weakAs<UIResponder>(), "formatPhoneNumber", UIControlEventEditingChanged);
  if (type_ == FMFieldTypeSecret) textField_->setSecureTextEntry(true);
  if (type_ == FMFieldTypeReadOnly) textField_->setEnabled(false);

  bool toolbar = isToolbarType(type_);
  switch (action_) {
    case FMTextFieldCellActionDone:
      if (toolbar) setupToolbarWithButtonTitle(PKAssetsPickerLocalizedString("Done"));
      else textField_->setReturnKeyType(UIReturnKeyDone);
      break;
    case FMTextFieldCellActionNext:
      if (toolbar) setupToolbarWithButtonTitle(PKAssetsPickerLocalizedString("Next"));
      else textField_->setReturnKeyType(kReturnKeyNext);
      break;
    // Number-pad types get no bar here. Where the keyboard has a return key, it still runs
    // actionHandler_ through textFieldShouldReturn.
    case FMTextFieldCellActionNone: textField_->setReturnKeyType(UIReturnKeyDefault); break;
    default: break;
  }
}

void FMTextFieldCell::setupToolbarWithButtonTitle(const std::string& title) {
  auto toolbar = std::make_shared<UIToolbar>(CGRect{{0, 0}, {contentView()->frame().size.width, 50}});
  // The flexible space takes up the free width and so pushes the button to the trailing edge. It
  // has no target because it is never tapped.
  auto space = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemFlexibleSpace, std::weak_ptr<UIResponder>(), "");
  auto button = std::make_shared<UIBarButtonItem>(title, UIBarButtonItemStylePlain, weakAs<UIResponder>(),
                                                  "handleToolbarButtonPressed");
  toolbar->setItems({space, button});
  textField_->setInputAccessoryView(toolbar);
}

// Runs the same handler as textFieldShouldReturn, for keyboards without a return key.
void FMTextFieldCell::handleToolbarButtonPressed() { actionHandler_(); }

void FMTextFieldCell::setInitialValue(const std::optional<std::string>& value, const std::string& placeholder) {
  // Set first, because animatePlaceholderAbove copies the label's text from the field's
  // placeholder.
  textField_->setPlaceholder(placeholder);
  if (!value) return;
  textField_->setText(*value);
  // Text set from code does not pass through the delegate's change method, so the label has to be
  // floated here.
  if (!value->empty()) animatePlaceholderAbove(false);
}

// Creates a new label on each call, transparent and at the resting frame, then moves it up while
// it fades in. The change method calls it only while placeholderLabel_ is null.
void FMTextFieldCell::animatePlaceholderAbove(bool highlighted) {
  auto label = std::make_shared<UILabel>(restingPlaceholderFrame());
  label->setText(textField_->placeholder());
  label->setFont(UIFont::systemFontOfSize(14));
  label->setTextColor(UIColor::lightGrayColor());
  label->setAlpha(0);
  contentView()->addSubview(label);
  // Stored before the animation starts, so the next keystroke finds a label and does not create a
  // second one.
  placeholderLabel_ = label;
  UIView::animateWithDurationAnimations(kPlaceholderAnimationDuration, [label, highlighted] {
    CGRect frame = label->frame();
    // From the resting y of 7 the label rises to 3, and its height becomes 18.
    label->setFrame(CGRect{{frame.origin.x, frame.origin.y - 4}, {frame.size.width, 18}});
    if (highlighted) label->setTextColor(UIColor::blueColor());
    label->setAlpha(1);
  });
}

void FMTextFieldCell::animatePlaceholderBack() {
  auto label = placeholderLabel_;
  if (!label) return;
  CGRect resting = restingPlaceholderFrame();
  // Weak, so that a pending animation does not keep a discarded cell alive; the label itself is
  // held by the blocks.
  std::weak_ptr<FMTextFieldCell> weakSelf = sharedAs<FMTextFieldCell>();
  UIView::animateWithDurationAnimationsCompletion(
      kPlaceholderAnimationDuration,
      [label, resting] {
        label->setFrame(resting);
        label->setTextColor(UIColor::lightGrayColor());
        label->setAlpha(0);
      },
      [label, weakSelf](bool) {
        label->removeFromSuperview();
        // A label floated again meanwhile is a new one and stays.
        if (auto self = weakSelf.lock(); self && self->placeholderLabel_ == label) self->placeholderLabel_.reset();
      });
}

// Still true while the label is sinking back, because only the completion block takes it out of
// the content view.
bool FMTextFieldCell::placeholderIsAbove() const {
  return placeholderLabel_ && placeholderLabel_->superview() == contentView().get();
}

// Without a label the colour is dropped; a later float starts from light gray again.
void FMTextFieldCell::setPlaceholderColor(std::shared_ptr<UIColor> color) {
  if (placeholderLabel_) placeholderLabel_->setTextColor(std::move(color));
}

bool FMTextFieldCell::textFieldShouldReturn(UITextField*) {
  actionHandler_();
  // Refuses the field's default return handling; what happens next, such as moving the focus, is
  // up to the handler.
  return false;
}

bool FMTextFieldCell::textFieldShouldBeginEditing(UITextField*) {
  // Covers a label that was already floating when editing began; one created while typing is
  // turned blue by animatePlaceholderAbove(true).
  if (placeholderLabel_) placeholderLabel_->setTextColor(UIColor::blueColor());
  return true;
}

bool FMTextFieldCell::textFieldShouldEndEditing(UITextField*) {
  if (placeholderLabel_) placeholderLabel_->setTextColor(UIColor::lightGrayColor());
  return true;
}

// Runs before the edit is applied, so the field still holds the old text and the result has to be
// worked out here. Returning false refuses the whole edit, and a paste that is too long is not
// shortened.
bool FMTextFieldCell::textFieldShouldChangeCharactersInRangeReplacementString(UITextField* textField, NSRange range,
                                                                              const std::string& string) {
  const std::string& current = textField->text();
  // Replacing one character at position 1 of "AB" with "C" gives "A" + "C" + "" = "AC".
  std::string newText = Text::substringToIndex(current, range.location) + string +
                        Text::substringFromIndex(current, range.location + range.length);
  size_t newLength = Text::length(newText);
  if (type_ == FMFieldTypeShortCode && newLength > 2) return false;
  // Allows up to five characters. Both limits come before the steps below, so a refused edit
  // neither marks the form nor moves the label.
  if (type_ == FMFieldTypeShortNumber && newLength >= 6) return false;
  // Format only when the text grows. Deleting the space from "(555) " leaves the digits 555, and
  // formatting would put the space straight back, so the user could never delete past it.
  if (type_ == FMFieldTypePhone) shouldAttemptFormat_ = newLength > Text::length(current);

  if (auto form = delegate_.lock()) form->markFormHasBeenEdited();

  if (animatePlaceholder_) {
    // Decided on the text after the edit: the first character floats the label, and removing the
    // last one sends it back.
    if (!placeholderLabel_ && !newText.empty()) animatePlaceholderAbove(true);
    else if (placeholderLabel_ && newText.empty()) animatePlaceholderBack();
  }
  return true;
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::string FMTextFieldCell::phoneNumberText(const std::string& text) {
  // Only the digits survive, so text that is already formatted can be passed in again: "(555)
  // 123-4" becomes 5551234 and is then laid out afresh.
  std::string d;
  for (char c : text)
    if (c >= '0' && c <= '9') d += c;
  size_t n = d.size();
  if (n == 0) return "";
  if (n <= 2) return "(" + d;
  // A separator is added as soon as its group is full: 555 gives "(555) ", and 555123 gives "(555)
  // 123-" below.
  if (n == 3) return "(" + d + ") ";
  if (n <= 5) return "(" + d.substr(0, 3) + ") " + d.substr(3);
  if (n == 6) return "(" + d.substr(0, 3) + ") " + d.substr(3) + "-";
  if (n <= 10) return "(" + d.substr(0, 3) + ") " + d.substr(3, 3) + "-" + d.substr(6);
  // Digits after the tenth become the extension: 555123456789 gives "(555) 123-4567 x89".
  return "(" + d.substr(0, 3) + ") " + d.substr(3, 3) + "-" + d.substr(6, 4) + " x" + d.substr(10);
}
CORV_GCC_FALSE_POSITIVE_END

void FMTextFieldCell::formatPhoneNumber() {
  if (!shouldAttemptFormat_) return;
  textField_->setText(phoneNumberText(textField_->text()));
}
