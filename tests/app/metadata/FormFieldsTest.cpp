// The form's field model and text row: traits by field type, length limits, phone formatting,
// return key and toolbar, the floating placeholder label.
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIToolbar.h"
#include "tests/app/metadata/FormTestSupport.h"
#include "tests/support/TestWait.h"

using formtest::FormTest;

namespace {

// These tests build FMTextFieldCell rows from a field type, an action code, a floating-label flag
// and a callback, then drive the row's text field as a keyboard would and check what the field
// shows. The field asks the cell before an edit, and the cell may refuse it, reformat the text or
// move its placeholder label. When a form is set as the cell's delegate, accepted edits also reach
// it and mark it as changed. Tests that need a form or the virtual clock run on the FormTest
// fixture; the others need no set-up.
std::shared_ptr<UIToolbar> toolbarOf(const FMTextFieldCell& cell) {
  return std::dynamic_pointer_cast<UIToolbar>(cell.textField()->inputAccessoryView());
}

}  // namespace

TEST(FormField, FactorySetsEveryProperty) {
  auto field = FMFormField::fieldWithKey("gps_altitude", 8, "12.5", true, "Altitude", true);
  EXPECT_EQ(field->key(), "gps_altitude");
  EXPECT_EQ(field->fieldType(), 8u);
  EXPECT_EQ(field->stringValue(), "12.5");
  EXPECT_TRUE(field->boolValue());
  EXPECT_EQ(field->placeholder(), "Altitude");
  EXPECT_TRUE(field->required());
}

TEST(FormTextFieldCell, TraitsFollowTheFieldType) {
  struct Case {
    unsigned long type;
    long capitalization, correction, keyboard;
    bool toolbar;
  };
  // Capitalization: 0 none, 1 words, 2 sentences, 3 all; correction: 1 no, 2 yes; keyboards:
  // 0 default, 3 URL, 4 number pad, 7 e-mail, 8 decimal pad.
  const Case cases[] = {{0, 2, 2, 0, false}, {1, 1, 1, 0, false}, {2, 0, 1, 4, true},   {3, 0, 1, 7, false},
                        {4, 1, 2, 0, false}, {5, 3, 1, 0, false}, {6, 0, 1, 4, true},   {7, 0, 1, 4, true},
                        {8, 0, 1, 8, true},  {9, 0, 1, 4, true},  {10, 0, 1, 0, false}, {11, 0, 1, 3, false},
                        {15, 0, 1, 4, true}};
  // The toolbar column follows the keyboard column: the pads, 4 and 8, have no return key, so
  // these types can only offer Next through a button above the keyboard. A new type that uses a
  // pad needs the toolbar as well.
  for (const auto& c : cases) {
    auto cell = FMTextFieldCell::cellWithFieldType(c.type, FMTextFieldCellActionNext, true, nullptr);
    auto field = cell->textField();
    EXPECT_EQ(field->autocapitalizationType(), c.capitalization) << c.type;
    EXPECT_EQ(field->autocorrectionType(), c.correction) << c.type;
    EXPECT_EQ(field->keyboardType(), c.keyboard) << c.type;
    EXPECT_EQ(toolbarOf(*cell) != nullptr, c.toolbar) << c.type;
    // Next: a toolbar button for toolbar types, else the return key Next (4).
    EXPECT_EQ(field->returnKeyType(), c.toolbar ? 0 : 4) << c.type;
    EXPECT_EQ(field->isSecureTextEntry(), c.type == 10) << c.type;
    EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
  }
  // Type 12 is the one whose field is disabled here. With the flag false the field is centred in
  // the row: 7 + 30 + 7 = 44.
  auto readOnly = FMTextFieldCell::cellWithFieldType(12, FMTextFieldCellActionNone, false, nullptr);
  EXPECT_FALSE(readOnly->textField()->isEnabled());
  EXPECT_EQ(readOnly->textField()->frame(), (CGRect{{10, 7}, {300, 30}}));  // 320 x 44 content, no floating label
  auto floating = FMTextFieldCell::cellWithFieldType(0, FMTextFieldCellActionNone, true, nullptr);
  // With the flag true the field starts a third of the way down, at 14.52 instead of 7, which
  // leaves room for the label above it. The tolerance absorbs floating-point rounding.
  EXPECT_NEAR(floating->textField()->frame().origin.y, 0.33 * 44, 1e-9);
}

TEST(FormTextFieldCell, DoneAndNextGiveToolbarOrReturnKey) {
  int runs = 0;
  // The callback counts in runs, which the text row below shares, so the expected totals are 1
  // after the toolbar button and 2 after the return key.
  auto decimal = FMTextFieldCell::cellWithFieldType(8, FMTextFieldCellActionDone, true, [&] { ++runs; });
  auto toolbar = toolbarOf(*decimal);
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(toolbar->frame(), (CGRect{{0, 0}, {320, 50}}));
  // The space item has to come first: it takes up the left side and leaves Done at the right.
  ASSERT_EQ(toolbar->items().size(), 2u);
  EXPECT_TRUE(toolbar->items()[0]->isSpace());
  EXPECT_EQ(toolbar->items()[1]->title(), "Done");
  EXPECT_EQ(decimal->textField()->returnKeyType(), UIReturnKeyDefault);
  toolbar->items()[1]->sendAction();
  EXPECT_EQ(runs, 1);

  auto text = FMTextFieldCell::cellWithFieldType(0, FMTextFieldCellActionDone, true, [&] { ++runs; });
  EXPECT_EQ(text->textField()->returnKeyType(), UIReturnKeyDone);
  EXPECT_FALSE(text->textFieldShouldReturn(text->textField().get()));  // never a line break
  EXPECT_EQ(runs, 2);

  // The callback may be null: Return must then still answer false and call nothing.
  auto silent = FMTextFieldCell::cellWithFieldType(0, FMTextFieldCellActionNone, true, nullptr);
  EXPECT_FALSE(silent->textFieldShouldReturn(silent->textField().get()));
  EXPECT_EQ(silent->textField()->returnKeyType(), UIReturnKeyDefault);
  // Type 8 does get a toolbar for Done and Next, so its absence here comes from the action code 7
  // alone.
  auto odd = FMTextFieldCell::cellWithFieldType(8, 7, true, nullptr);  // unknown action: nothing set
  EXPECT_FALSE(toolbarOf(*odd));
}

TEST_F(FormTest, LengthLimitsRefuseEditsWithoutMarkingTheForm) {
  auto form = std::make_shared<FMFormViewController>();
  auto code = FMTextFieldCell::cellWithFieldType(5, FMTextFieldCellActionNone, false, nullptr);
  code->setDelegate(form);
  // insertText returns how many characters were accepted. Type 5 holds two, so A and B go in and C
  // is refused.
  EXPECT_EQ(code->textField()->insertText("ABC"), 2u);
  EXPECT_EQ(code->textField()->text(), "AB");
  EXPECT_TRUE(form->hasUnsavedChanges());

  // The first form is already marked as changed and could not show the difference, so a fresh one
  // takes over as delegate. The cell is still full with "AB", and a refused edit must leave the
  // new form unmarked.
  auto refused = std::make_shared<FMFormViewController>();
  code->setDelegate(refused);
  EXPECT_EQ(code->textField()->insertText("C"), 0u);
  EXPECT_FALSE(refused->hasUnsavedChanges());

  // Type 6 stops at five characters, so 6 and 7 are dropped and the earlier digits stay.
  auto number = FMTextFieldCell::cellWithFieldType(6, FMTextFieldCellActionNone, false, nullptr);
  EXPECT_EQ(number->textField()->insertText("1234567"), 5u);
  EXPECT_EQ(number->textField()->text(), "12345");
  // Limits count characters as the platform does (UTF-16 units), not bytes.
  EXPECT_EQ(code->textField()->text(), "AB");
  auto accented = FMTextFieldCell::cellWithFieldType(5, FMTextFieldCellActionNone, false, nullptr);
  // É alone takes two bytes in UTF-8, so a byte count would stop after one letter. Counted in
  // UTF-16 units, É and Ü are one each and only X is refused.
  EXPECT_EQ(accented->textField()->insertText("ÉÜX"), 2u);
}

TEST(FormTextFieldCell, PhoneNumbersFormatWhileTyping) {
  // Separators are added as soon as a group is full, after the third and sixth digits, and digits
  // past the tenth go behind " x". Characters that are not digits are dropped first: "(555) 12a3"
  // is read as 555123 and gives "(555) 123-".
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"5", "(5"},
                                                       {"55", "(55"},
                                                       {"555", "(555) "},
                                                       {"5551", "(555) 1"},
                                                       {"555123", "(555) 123-"},
                                                       {"5551234567", "(555) 123-4567"},
                                                       {"55512345678", "(555) 123-4567 x8"},
                                                       {"(555) 12a3", "(555) 123-"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(FMTextFieldCell::phoneNumberText(in), out) << in;

  auto cell = FMTextFieldCell::cellWithFieldType(2, FMTextFieldCellActionNext, true, nullptr);
  auto field = cell->textField();
  // One digit at a time, so that each step reformats text that already holds brackets and spaces.
  // This works only because the digits are extracted again on each edit.
  for (char digit : std::string("5551234567")) field->insertText(std::string(1, digit));
  EXPECT_EQ(field->text(), "(555) 123-4567");
  field->insertText("8");
  EXPECT_EQ(field->text(), "(555) 123-4567 x8");
  // Deleting is never reformatted.
  field->setText("(555) ");
  // This removes just the trailing space. Formatting the remaining digits 555 would put the space
  // straight back, and the user could never delete past it.
  field->deleteBackward();
  EXPECT_EQ(field->text(), "(555)");
  // A paste that makes the text longer is formatted from its digits.
  std::string pasted = "555-98";
  // This repeats the order of a real paste: first the question to the cell, then the new text,
  // then the change event. The range {5, 0} is an insertion at the end of "(555)". Setting the
  // text in code sends no change event in UIKit, so the test sends it itself.
  ASSERT_TRUE(cell->textFieldShouldChangeCharactersInRangeReplacementString(field.get(), {5, 0}, pasted));
  field->setText("(555)" + pasted);
  field->sendActionsForControlEvents(UIControlEventEditingChanged);
  EXPECT_EQ(field->text(), "(555) 555-98");
}

TEST_F(FormTest, PlaceholderFloatsWithTextAndFallsBackWhenCleared) {
  auto cell = FMTextFieldCell::cellWithFieldType(0, FMTextFieldCellActionNone, true, nullptr);
  // An empty value leaves the name inside the field as its ordinary placeholder, and no label is
  // floated.
  cell->setInitialValue(std::string(), "Artist");
  EXPECT_EQ(cell->textField()->placeholder(), "Artist");
  EXPECT_FALSE(cell->placeholderIsAbove());

  cell->setInitialValue(std::string("x"), "Artist");
  ASSERT_TRUE(cell->placeholderIsAbove());
  auto label = cell->placeholderLabel();
  EXPECT_EQ(label->text(), "Artist");
  EXPECT_EQ(label->frame(), (CGRect{{10, 3}, {300, 18}}));
  EXPECT_EQ(label->alpha(), 1.0);
  EXPECT_TRUE(UIColorEqual(label->textColor(), UIColor::lightGrayColor()));  // set up, not highlighted

  // The colour follows editing, not the text: blue from the start of editing, light gray again at
  // its end.
  EXPECT_TRUE(cell->textFieldShouldBeginEditing(cell->textField().get()));
  EXPECT_TRUE(UIColorEqual(label->textColor(), UIColor::blueColor()));
  EXPECT_TRUE(cell->textFieldShouldEndEditing(cell->textField().get()));
  EXPECT_TRUE(UIColorEqual(label->textColor(), UIColor::lightGrayColor()));

  // Deleting the only character starts the fall. The label takes its final frame at once, the one
  // a field without a floating label has, but it counts as above until the fall is over.
  cell->textField()->deleteBackward();
  EXPECT_EQ(cell->textField()->text(), "");
  EXPECT_TRUE(cell->placeholderIsAbove());  // still falling back
  EXPECT_EQ(label->frame(), (CGRect{{10, 7}, {300, 30}}));
  // The virtual clock has to be moved past the animation by hand. The main run loop must then run
  // for the label to be removed, and the time limit keeps a label that stays from hanging the
  // test.
  clock_.advance(0.31);
  RunLoop::main().runUntil([&] { return !cell->placeholderIsAbove(); }, kTestWaitSeconds);
  EXPECT_FALSE(cell->placeholderIsAbove());
  EXPECT_FALSE(cell->placeholderLabel());

  // Typing floats it up highlighted.
  cell->textField()->insertText("y");
  // The label was removed after the fall, so typing has to create a new one. It is fetched again
  // because the variable above still holds the old label.
  ASSERT_TRUE(cell->placeholderLabel());
  EXPECT_TRUE(UIColorEqual(cell->placeholderLabel()->textColor(), UIColor::blueColor()));
}
