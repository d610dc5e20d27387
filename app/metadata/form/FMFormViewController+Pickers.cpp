// The form editor's inline date, time and shift pickers and its map place picker.
#include <any>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/display/CLLocation+Corvantis.h"
#include "app/metadata/form/FMFormField.h"
#include "app/metadata/form/FMFormViewController.h"
#include "app/metadata/form/FMTextFieldCell.h"
#include "app/metadata/form/FormCollaborators.h"
#include "app/metadata/store/MetadataObject.h"
#include "platform/foundation/TimeZone.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/location/CLLocation.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UITableViewCell.h"

namespace {

// The two layouts need identifiers of their own, because a dequeued row keeps its subviews and a
// shift row has no date picker or segments. pickerCell() also compares them to tell whether the
// remembered row fits the current type.
constexpr const char* kDatePickerIdentifier = "datePicker";
constexpr const char* kShiftPickerIdentifier = "shiftPicker";
// Seconds per unit, indexed by the row of the shift wheel's second component. The titles below and
// the 4 in wheelRows() must keep the same order and length.
constexpr int64_t kShiftUnits[] = {1, 60, 3600, 86400};
constexpr const char* kShiftUnitTitles[] = {"seconds", "minutes", "hours", "days"};

// Rows per component of each wheel, by the wheel's tag.
const std::vector<long>* wheelRows(long tag) {
  // Hours, minutes, seconds and AM/PM, then amounts 1 to 999, four units and two directions.
  // Static storage keeps the returned pointers valid after the call; an unknown tag gives null,
  // which the row count method answers with zero rows.
  static const std::vector<long> kTime{12, 60, 60, 2};
  static const std::vector<long> kShift{999, 4, 2};
  if (tag == kFMTimeWheelTag) return &kTime;
  if (tag == kFMShiftWheelTag) return &kShift;
  return nullptr;
}

// Sets a's attribute equal to b's plus the constant, so right and bottom insets are negative: a
// right edge pinned with -10 ends 10 points inside the content.
std::shared_ptr<NSLayoutConstraint> pin(UIView* a, NSLayoutAttribute aAttribute, UIView* b,
                                        NSLayoutAttribute bAttribute, double constant) {
  return NSLayoutConstraint::constraintWithItem(a, aAttribute, NSLayoutRelationEqual, b, bAttribute, 1, constant);
}

// A fixed size has no second view, hence the null item with NSLayoutAttributeNotAnAttribute; the
// constant alone is the width or height.
std::shared_ptr<NSLayoutConstraint> size(UIView* a, NSLayoutAttribute attribute, double constant) {
  return NSLayoutConstraint::constraintWithItem(a, attribute, NSLayoutRelationEqual, nullptr,
                                                NSLayoutAttributeNotAnAttribute, 1, constant);
}

// The action must be one of the names registered in registerActions(). The autoresizing mask is
// switched off because it would otherwise turn into constraints that conflict with those of
// pinClearButton().
std::shared_ptr<UIButton> clearButton(const std::weak_ptr<UIResponder>& target, const std::string& action) {
  auto button = UIButton::buttonWithType(UIButtonTypeSystem);
  button->setTitle(PKAssetsPickerLocalizedString("Clear"), UIControlStateNormal);
  button->titleLabel()->setTextAlignment(NSTextAlignmentCenter);
  button->setTitleColor(UIColor::redColor(), UIControlStateNormal);
  button->addTarget(target, action, UIControlEventTouchUpInside);
  button->setTranslatesAutoresizingMaskIntoConstraints(false);
  return button;
}

// The clear button's place at the top of a picker row.
void pinClearButton(UIView* content, UIView* button) {
  // The button must already be a subview of content, since a constraint may only be added to a
  // view that holds both its items.
  content->addConstraint(pin(button, NSLayoutAttributeLeft, content, NSLayoutAttributeLeft, 10));
  content->addConstraint(pin(button, NSLayoutAttributeRight, content, NSLayoutAttributeRight, -10));
  content->addConstraint(pin(button, NSLayoutAttributeTop, content, NSLayoutAttributeTop, 10));
  content->addConstraint(size(button, NSLayoutAttributeHeight, 20));
}

// The date's calendar day with the given time of day, in the device's time zone.
Date dateWithTime(Date base, int hour, int minute, int second) {
  // The day is written out as text, the time is appended and the whole is read back, so the base's
  // own time of day drops out. Hour 15, minute 4 and second 9 append " 15:04:09".
  DateFormatter day;
  day.setDateFormat("yyyy-MM-dd");
  DateFormatter full;
  full.setDateFormat("yyyy-MM-dd HH:mm:ss");
  char time[40];  // room for any int, though the wheels give two digits each
  std::snprintf(time, sizeof time, " %02d:%02d:%02d", hour, minute, second);
  auto parsed = full.dateFromString(day.stringFromDate(base) + time);
  // Text that the formatter cannot read leaves the base date as it was, with its old time of day.
  return parsed ? *parsed : base;
}

}  // namespace

// ---- Showing and closing the picker row ----

FMTextFieldCell* FMFormViewController::pickerOwnerCell() const {
  // The picker row sits directly under the field it edits: a picker at row 3 belongs to field 2.
  // Rows above the picker have the same number in the table as in sections_, so no further shift
  // is needed. The result is null when no picker is open.
  if (!pickerIndexPath_) return nullptr;
  return textCellAt(pickerIndexPath_->section(), pickerIndexPath_->row() - 1);
}

// The Video and PNG sections use the ISO 8601 formatter; other sections, and an index out of
// range, use the image one. Reading and writing a date text must both go through this choice, or a
// text written in one format would not be read back in the other.
const DateFormatter& FMFormViewController::dateFormatterForSection(long section) const {
  if (section >= 0 && section < static_cast<long>(sectionTitles_.size())) {
    const std::string& title = sectionTitles_[section];
    if (title == PKAssetsPickerLocalizedString("Video") || title == kCGImagePropertyPNGDictionary)
      return iso8601DateFormatter_;
  }
  return imgDateFormatter_;
}

// Opens the picker under the tapped row, moves it there from another row, or closes it if the
// tapped row already owns it. The caller sets pickerType_ first, because the table builds the new
// row from it. One picker at most is open at a time.
void FMFormViewController::displayInlinePickerForRowAtIndexPath(const NSIndexPath& indexPath, std::optional<Date> date,
                                                                std::optional<int64_t> seconds) {
  if (!tableView_) return;
  // Worked out before pickerIndexPath_ changes, because the translation from table row to field
  // depends on where the old picker stands.
  auto tapped = fieldPositionForIndexPath(indexPath);
  tableView_->beginUpdates();

  // With a picker at row 3, a tap on row 2 sets same, since that row owns the picker, and a tap on
  // row 5 sets above.
  bool above = false, same = false;
  if (pickerIndexPath_ && pickerIndexPath_->section() == indexPath.section()) {
    above = pickerIndexPath_->row() < indexPath.row();
    same = pickerIndexPath_->row() - 1 == indexPath.row();
  }

  if (pickerIndexPath_) {
    // The old owner's label leaves its highlighted state: gray over a filled field, moved back
    // into an empty one. This has to precede the reset below, as pickerOwnerCell() works from
    // pickerIndexPath_.
    if (auto* owner = pickerOwnerCell()) {
      if (!owner->textField()->text().empty()) owner->setPlaceholderColor(UIColor::lightGrayColor());
      else owner->animatePlaceholderBack();
    }
    tableView_->deleteRowsAtIndexPaths({*pickerIndexPath_}, UITableViewRowAnimationFade);
    // tableViewNumberOfRowsInSection() counts the picker through this path, so it must change
    // together with the deleted row. UITableView raises an exception at endUpdates() when the
    // counts disagree.
    pickerIndexPath_.reset();
    // On a move the type stays, because the tap has already set it for the row about to open.
    if (same) pickerType_ = FMPickerTypeNone;
  }

  if (!same) {
    // Closes the keyboard of a text row still being edited before the wheels take over.
    tableView_->endEditing(true);
    if (tapped) {
      if (auto* cell = textCellAt(tapped->first, tapped->second)) {
        if (cell->placeholderIsAbove()) cell->setPlaceholderColor(UIColor::blueColor());
        else cell->animatePlaceholderAbove(true);
      }
    }
    // Insertion rows count as they stand after the batch's deletion. With the old picker at row 3,
    // a tap on row 5 means field 4, so the new picker goes to row 5; with no picker above it would
    // go to row 6.
    NSIndexPath pickerRow(indexPath.section(), above ? indexPath.row() : indexPath.row() + 1);
    pickerIndexPath_ = pickerRow;
    tableView_->insertRowsAtIndexPaths({pickerRow}, UITableViewRowAnimationFade);
  }

  tableView_->deselectRowAtIndexPath(indexPath, true);
  tableView_->endUpdates();

  // The wheels can be set only once endUpdates() has let the table build the row. After a close
  // there is no row, pickerCell() gives null and both calls do nothing.
  if (date) updateDatePickerWithDate(*date);
  if (seconds) updateShiftPickerWithSeconds(*seconds);
}

// Prefers the row that the table shows and falls back to the last one built, for a row the table
// does not show. The fallback must match pickerType_, so that a leftover row of the other layout
// is not taken for the current one.
std::shared_ptr<UITableViewCell> FMFormViewController::pickerCell() const {
  if (!pickerIndexPath_) return nullptr;
  if (tableView_)
    if (auto shown = tableView_->cellForRowAtIndexPath(*pickerIndexPath_)) return shown;
  const char* identifier = pickerType_ == FMPickerTypeShift ? kShiftPickerIdentifier : kDatePickerIdentifier;
  if (pickerCell_ && pickerCell_->reuseIdentifier() == identifier) return pickerCell_;
  return nullptr;
}

// Takes a row from the reuse queue, with its subviews, targets and constraints in place, or builds
// one. Other methods find the date picker and the wheels by tag, so the tags set here are what
// connects them.
std::shared_ptr<UITableViewCell> FMFormViewController::makePickerCell(unsigned long type) {
  const char* identifier = type == FMPickerTypeShift ? kShiftPickerIdentifier : kDatePickerIdentifier;
  if (tableView_) {
    if (auto reused = tableView_->dequeueReusableCellWithIdentifier(identifier)) {
      // A date picker row opens on its date, as a new one does, whatever a field before it left
      // it showing (the time wheel).
      if (type != FMPickerTypeShift) showDateSegment(*reused);
      return reused;
    }
  }

  auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, identifier);
  cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
  UIView* content = cell->contentView().get();
  // The controls get a weak target: the controller holds this cell in pickerCell_, and a strong
  // reference back would keep both alive for good.
  auto target = weakAs<UIResponder>();

  if (type == FMPickerTypeShift) {
    auto button = clearButton(target, "clearShiftPicker:");
    auto wheel = std::make_shared<UIPickerView>();
    // The data source chooses its answers by this tag, so it is set before the wheel can ask for
    // components or rows.
    wheel->setTag(kFMShiftWheelTag);
    wheel->setDataSource(weakAs<UIPickerViewDataSource>());
    wheel->setDelegate(weakAs<UIPickerViewDelegate>());
    wheel->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(button);
    content->addSubview(wheel);
    wheel->selectRow(0, 0, false);
    pinClearButton(content, button.get());
    // Button, wheel and bottom edge form one vertical chain. In a row of 260 points, 10 + 20 + 10
    // above and 12 below leave the wheel about 208.
    content->addConstraint(pin(wheel.get(), NSLayoutAttributeTop, button.get(), NSLayoutAttributeBottom, 10));
    content->addConstraint(pin(wheel.get(), NSLayoutAttributeBottom, content, NSLayoutAttributeBottom, -12));
    content->addConstraint(pin(wheel.get(), NSLayoutAttributeCenterX, content, NSLayoutAttributeCenterX, 0));
    return cell;
  }

  auto segmented = std::make_shared<UISegmentedControl>(std::vector<std::string>{"Date", "Time"});
  // Segment 0 is the date, and the starting state has to agree with it: the date picker is visible
  // and the time wheel hidden.
  segmented->setSelectedSegmentIndex(0);
  segmented->addTarget(target, "segmentedControlSelected:", UIControlEventValueChanged);
  segmented->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto button = clearButton(target, "clearDatePicker:");
  auto wheel = std::make_shared<UIPickerView>();
  wheel->setTag(kFMTimeWheelTag);
  wheel->setHidden(true);
  wheel->setDataSource(weakAs<UIPickerViewDataSource>());
  wheel->setDelegate(weakAs<UIPickerViewDelegate>());
  wheel->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto datePicker = std::make_shared<UIDatePicker>();
  datePicker->setTag(kFMDatePickerTag);
  // UIDatePicker offers no seconds; the separate wheel does, and it supplies the time of day.
  datePicker->setDatePickerMode(UIDatePickerModeDate);
  datePicker->setPreferredDatePickerStyle(UIDatePickerStyleWheels);
  // The event comes from the user's turning, not from a date set in code, so updating the picker
  // does not write back into the field.
  datePicker->addTarget(target, "dateAction:", UIControlEventValueChanged);
  datePicker->setTranslatesAutoresizingMaskIntoConstraints(false);
  // All four views are added before the constraints, which tie siblings together and need their
  // common superview in place.
  for (const std::shared_ptr<UIView>& view : std::vector<std::shared_ptr<UIView>>{segmented, button, wheel, datePicker})
    content->addSubview(view);

  pinClearButton(content, button.get());
  UIView* date = datePicker.get();
  // The fixed parts of this chain take 10 + 20 + 10 + 10 + 24 + 12 = 86 points, which leaves about
  // 174 of a 260 point row for the date picker.
  content->addConstraint(pin(date, NSLayoutAttributeTop, button.get(), NSLayoutAttributeBottom, 10));
  content->addConstraint(pin(date, NSLayoutAttributeBottom, segmented.get(), NSLayoutAttributeTop, -10));
  content->addConstraint(pin(date, NSLayoutAttributeLeft, content, NSLayoutAttributeLeft, 10));
  content->addConstraint(pin(date, NSLayoutAttributeRight, content, NSLayoutAttributeRight, -10));
  // The wheel covers exactly the date picker's area, so changing segments only hides one and shows
  // the other, with no new layout.
  for (NSLayoutAttribute edge :
       {NSLayoutAttributeLeft, NSLayoutAttributeRight, NSLayoutAttributeTop, NSLayoutAttributeBottom})
    content->addConstraint(pin(wheel.get(), edge, date, edge, 0));
  content->addConstraint(pin(segmented.get(), NSLayoutAttributeBottom, content, NSLayoutAttributeBottom, -12));
  content->addConstraint(pin(segmented.get(), NSLayoutAttributeCenterX, content, NSLayoutAttributeCenterX, 0));
  content->addConstraint(size(segmented.get(), NSLayoutAttributeWidth, 300));
  content->addConstraint(size(segmented.get(), NSLayoutAttributeHeight, 24));
  return cell;
}

// ---- Dates ----

void FMFormViewController::showDateSegment(UITableViewCell& cell) {
  // The segmented control has no tag and is found by its type. Setting its index in code sends no
  // event, so the picker and the wheel are switched by hand below.
  for (const auto& view : cell.contentView()->subviews())
    if (auto* segmented = dynamic_cast<UISegmentedControl*>(view.get())) segmented->setSelectedSegmentIndex(0);
  if (auto* picker = dynamic_cast<UIDatePicker*>(cell.viewWithTag(kFMDatePickerTag))) {
    picker->setDatePickerMode(UIDatePickerModeDate);
    picker->setHidden(false);
  }
  if (auto* wheel = cell.viewWithTag(kFMTimeWheelTag)) wheel->setHidden(true);
}

// Shows the date on both controls and leaves the field's text alone: the date picker takes it
// whole, the wheel gets the local time of day split into rows.
void FMFormViewController::updateDatePickerWithDate(Date date) {
  auto cell = pickerCell();
  if (!cell) return;
  if (auto* picker = dynamic_cast<UIDatePicker*>(cell->viewWithTag(kFMDatePickerTag)))
    picker->setDateAnimated(date, false);
  auto* wheel = dynamic_cast<UIPickerView*>(cell->viewWithTag(kFMTimeWheelTag));
  if (!wheel) return;
  // The offset is asked for this very date, so that daylight saving counts as it applied then.
  double local = date.timeIntervalSince1970() + TimeZone::defaultTimeZone().secondsFromGMTForDate(date);
  // Rounding down keeps the result within 0 to 86399 before 1970 as well: a local time of -3600
  // gives -3600 + 86400 = 82800, which is 23:00.
  auto secondOfDay = static_cast<long>(local - 86400.0 * std::floor(local / 86400.0));
  long hour = secondOfDay / 3600, minute = secondOfDay / 60 % 60, second = secondOfDay % 60;
  // Rows 0 to 10 show 1 to 11 and row 11 shows 12, so midnight and noon share row 11 and differ in
  // the AM/PM component. Hour 15 gives row 2 with PM, hour 9 gives row 8 with AM.
  long hourRow = hour == 0 || hour == 12 ? 11 : hour < 12 ? hour - 1 : hour - 13;
  wheel->selectRow(hourRow, 0, false);
  wheel->selectRow(minute, 1, false);
  wheel->selectRow(second, 2, false);
  wheel->selectRow(hour >= 12 ? 1 : 0, 3, false);
}

// The field's text is where a chosen date lives until updateCurrentObjectWithCellData() copies it
// to the object. A non-null owner also means that pickerIndexPath_ is set, so it can be
// dereferenced.
void FMFormViewController::dateAction(UIDatePicker& sender) {
  auto* owner = pickerOwnerCell();
  if (!owner) return;
  owner->textField()->setText(dateFormatterForSection(pickerIndexPath_->section()).stringFromDate(sender.date()));
}

// Takes the day from the field's text, not from the date picker, and replaces only the time of
// day.
void FMFormViewController::applyTimeWheel(UIPickerView* wheel) {
  auto* owner = pickerOwnerCell();
  if (!owner) return;
  long h = wheel->selectedRowInComponent(0);
  long p = wheel->selectedRowInComponent(3);
  // The reverse of the mapping in updateDatePickerWithDate(): row 2 with PM gives 2 + 13 = 15, and
  // row 11 gives 0 with AM or 12 with PM.
  int hour = p == 0 ? (h == 11 ? 0 : static_cast<int>(h) + 1) : (h == 11 ? 12 : static_cast<int>(h) + 13);
  const DateFormatter& format = dateFormatterForSection(pickerIndexPath_->section());
  const std::string& text = owner->textField()->text();
  // A text that does not read as a date counts as empty: the time goes onto today.
  std::optional<Date> base = text.empty() ? std::nullopt : format.dateFromString(text);
  Date result = dateWithTime(base ? *base : Date::now(), hour, static_cast<int>(wheel->selectedRowInComponent(1)),
                             static_cast<int>(wheel->selectedRowInComponent(2)));
  owner->textField()->setText(format.stringFromDate(result));
}

void FMFormViewController::segmentedControlSelected(UISegmentedControl& sender) {
  auto cell = pickerCell();
  if (!cell) return;
  auto* picker = dynamic_cast<UIDatePicker*>(cell->viewWithTag(kFMDatePickerTag));
  auto* wheel = cell->viewWithTag(kFMTimeWheelTag);
  if (sender.selectedSegmentIndex() == 0) {
    if (picker) {
      // The date is read from the field again, because the time wheel writes only there: the
      // picker still holds the earlier time and would bring it back at its next turn. An empty or
      // unreadable text gives the present moment.
      Date date = Date::now();
      if (auto* owner = pickerOwnerCell(); owner && !owner->textField()->text().empty())
        if (auto parsed =
                dateFormatterForSection(pickerIndexPath_->section()).dateFromString(owner->textField()->text()))
          date = *parsed;
      picker->setDate(date);
      picker->setDatePickerMode(UIDatePickerModeDate);
      picker->setHidden(false);
    }
    if (wheel) wheel->setHidden(true);
  } else {
    if (picker) picker->setHidden(true);
    if (wheel) wheel->setHidden(false);
  }
}

// The wheels must show some date, so they go to the present moment while the text stays empty.
// Setting them in code calls neither dateAction() nor the wheel's delegate, so nothing is filled
// in again.
void FMFormViewController::clearDatePicker() {
  if (auto* owner = pickerOwnerCell()) owner->textField()->setText("");
  updateDatePickerWithDate(Date::now());
}

// ---- Shifts ----

std::string FMFormViewController::shiftTextForSeconds(int64_t seconds) {
  // Uses the largest unit that divides the amount without remainder, so nothing is rounded: 7200
  // reads as 2 hours, 5400 as 90 minutes, -86400 as 1 day back. Zero gives an empty text.
  if (seconds == 0) return "";
  int64_t a = seconds < 0 ? -seconds : seconds;
  static const std::pair<int64_t, const char*> kUnits[] = {
      {86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  for (const auto& [unit, word] : kUnits) {
    if (a % unit != 0) continue;
    int64_t n = a / unit;
    std::string key = std::string(word) + (n >= 2 ? "s" : "");
    return std::to_string(n) + " " + PKAssetsPickerLocalizedString(key) + " " +
           PKAssetsPickerLocalizedString(seconds < 0 ? "back" : "forward");
  }
  return "";
}

// Splits the amount as shiftTextForSeconds() does, so that wheel and text agree: -7200 gives unit
// row 2 (hours), amount row 1 (shown as 2) and direction row 1 (back). Amounts start at 1, so zero
// has no row of its own and shows as 1 second forward.
void FMFormViewController::updateShiftPickerWithSeconds(int64_t seconds) {
  auto cell = pickerCell();
  if (!cell) return;
  auto* wheel = dynamic_cast<UIPickerView*>(cell->viewWithTag(kFMShiftWheelTag));
  if (!wheel) return;
  int64_t a = seconds < 0 ? -seconds : seconds;
  long amountRow = 0, unitRow = 0;
  if (seconds != 0) {
    for (long unit = 3; unit >= 0; --unit) {
      if (a % kShiftUnits[unit] == 0) {
        amountRow = static_cast<long>(a / kShiftUnits[unit] - 1);
        unitRow = unit;
        break;
      }
    }
  }
  wheel->selectRow(amountRow, 0, false);
  wheel->selectRow(unitRow, 1, false);
  wheel->selectRow(seconds < 0 ? 1 : 0, 2, false);
}

// The seconds in the extras are what gets saved; the text is only shown and is not parsed back, so
// both are set together. Amount row 89 with minutes gives 90 * 60 = 5400.
void FMFormViewController::applyShiftWheel(UIPickerView* wheel) {
  auto* owner = pickerOwnerCell();
  if (!owner) return;
  long unitRow = wheel->selectedRowInComponent(1);
  // A component without a selection reports -1, which must not index the unit table; seconds are
  // used instead.
  if (unitRow < 0 || unitRow > 3) unitRow = 0;
  int64_t shift = (wheel->selectedRowInComponent(0) + 1) * kShiftUnits[unitRow];
  if (wheel->selectedRowInComponent(2) == 1) shift = -shift;
  owner->setExtras(Value::dictionary({{"value", Value(shift)}}));
  owner->textField()->setText(shiftTextForSeconds(shift));
}

// The extras get the number 0, not null, so copying the cells back overwrites a stored shift with
// 0.
void FMFormViewController::clearShiftPicker() {
  if (auto* owner = pickerOwnerCell()) {
    owner->textField()->setText("");
    owner->setExtras(Value::dictionary({{"value", Value(0)}}));
  }
  updateShiftPickerWithSeconds(0);
}

// ---- Wheels ----

long FMFormViewController::numberOfComponentsInPickerView(UIPickerView* pickerView) {
  // These counts have to equal the lengths of the lists in wheelRows().
  return pickerView && pickerView->tag() == kFMShiftWheelTag ? 3 : 4;
}

long FMFormViewController::pickerViewNumberOfRowsInComponent(UIPickerView* pickerView, long component) {
  const auto* rows = pickerView ? wheelRows(pickerView->tag()) : nullptr;
  if (!rows || component < 0 || component >= static_cast<long>(rows->size())) return 0;
  return (*rows)[component];
}

// The titles follow the numbering that the apply methods read back: hours and amounts show one
// more than their row, while minutes and seconds show the row itself in two digits, 7 as 07.
std::string FMFormViewController::pickerViewTitleForRowForComponent(UIPickerView* pickerView, long row,
                                                                    long component) {
  if (!pickerView) return "";
  char text[32];
  if (pickerView->tag() == kFMShiftWheelTag) {
    if (component == 0) return std::to_string(row + 1);
    if (component == 1 && row >= 0 && row < 4) return PKAssetsPickerLocalizedString(kShiftUnitTitles[row]);
    if (component == 2) return PKAssetsPickerLocalizedString(row == 0 ? "forward" : "back");
    return "";
  }
  if (component == 0) return std::to_string(row + 1);
  if (component == 1 || component == 2) {
    std::snprintf(text, sizeof text, "%02ld", row);
    return text;
  }
  if (component == 3) return row == 0 ? "AM" : "PM";
  return "";
}

double FMFormViewController::pickerViewWidthForComponent(UIPickerView* pickerView, long component) {
  if (pickerView && pickerView->tag() == kFMShiftWheelTag) return component == 0 ? 60 : 130;
  return 65;
}

// The turned row and component are ignored, because the value depends on the whole wheel; the
// apply methods read each component themselves.
void FMFormViewController::pickerViewDidSelectRowInComponent(UIPickerView* pickerView, long, long) {
  if (!pickerView) return;
  if (pickerView->tag() == kFMTimeWheelTag) applyTimeWheel(pickerView);
  else if (pickerView->tag() == kFMShiftWheelTag) applyShiftWheel(pickerView);
}

// ---- Place picker ----

void FMFormViewController::openPlacePickerForRowAtIndexPath(const NSIndexPath& indexPath) {
  // Text still only in the cells goes to the object first: the picker starts from the object's
  // values, and choosing a place ends in rebuildForm(), which refills the cells from it.
  updateCurrentObjectWithCellData();
  FormPlacePickerRequest request;
  long section = indexPath.section();
  if (section >= 0 && section < static_cast<long>(sectionTitles_.size()) &&
      sectionTitles_[section] == PKAssetsPickerLocalizedString("Video")) {
    request.locationType = 1;
    request.videoLocation = currentObject_->valueForKey("video_location").stringValue();
    placePickerStart_ = CLLocationCorvantis::locationForIso6709String(request.videoLocation).coordinate();
  } else {
    // The object holds the amounts without sign and the hemisphere as a letter, so the sign is put
    // back here: 33.5 with S becomes -33.5. Any other letter, or none, counts as north or east.
    double latitude = currentObject_->valueForKey("gps_latitude").doubleValue();
    double longitude = currentObject_->valueForKey("gps_longitude").doubleValue();
    if (currentObject_->valueForKey("gps_latitude_ref").stringValue() == "S") latitude = -latitude;
    if (currentObject_->valueForKey("gps_longitude_ref").stringValue() == "W") longitude = -longitude;
    request.locationType = 0;
    request.location = CLLocation(latitude, longitude);
    placePickerStart_ = request.location.coordinate();
  }
  if (const auto& make = FormCollaborators::placePickerMaker()) {
    if (auto picker = make(request, sharedAs<FMFormViewController>())) {
      placePicker_ = picker;
      // Kept because the answer brings only a place, and the type decides which attributes it is
      // written to.
      placePickerLocationType_ = request.locationType;
      auto wrapper = std::make_shared<UINavigationController>(picker);
      if (auto* navigation = navigationController()) navigation->presentViewController(wrapper, true);
      else presentViewController(wrapper, true);
    }
  }
  if (tableView_) tableView_->deselectRowAtIndexPath(indexPath, true);
}

void FMFormViewController::placePickerDidSelectPlace(const std::shared_ptr<CLLocation>& place) {
  // The pin handed back where it started is no edit: writing it would add what the asset never
  // had (a movie's altitude of 0 m, a place at 0, 0).
  const bool unmoved = place && placePickerStart_ && place->coordinate() == *placePickerStart_;
  // The start counts for one answer only, so it is cleared ahead of the early return, once unmoved
  // has been worked out from it.
  placePickerStart_.reset();
  if (!place || !currentObject_ || unmoved) return;
  const CLLocation& location = *place;
  CLLocationCoordinate2D c = location.coordinate();
  if (placePickerLocationType_ == 1) {
    char text[96];
    // ISO 6709 text with two digits before the point for latitude and three for longitude. The
    // widths 8 and 9 include sign, point and decimals: 8.5, -70.25 and 12 m give
    // +08.5000-070.2500+12.000/.
    std::snprintf(text, sizeof text, "%+08.4f%+09.4f%+.3f/", c.latitude, c.longitude, location.altitude());
    currentObject_->setValue(std::string(text), "video_location");
  } else {
    // The reverse of the signs applied when the picker was opened: -33.5 is stored as 33.5 with S.
    // Zero counts as N and E.
    currentObject_->setValue(std::fabs(c.latitude), "gps_latitude");
    currentObject_->setValue(std::fabs(c.longitude), "gps_longitude");
    currentObject_->setValue(c.longitude < 0 ? "W" : "E", "gps_longitude_ref");
    currentObject_->setValue(c.latitude < 0 ? "S" : "N", "gps_latitude_ref");
  }
  // The cells still show the old place, and the next copy from cells to object would write it
  // back.
  rebuildForm();
}
