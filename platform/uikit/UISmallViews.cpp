// Progress, spinner, picker, date picker, effect views and appearance proxies.
#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIAppearance.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UIProgressView.h"
#include "platform/uikit/UIVisualEffectView.h"

// Holds the state and rules of several small views and describes some of them as text. The spinner
// takes its colour from the appearance rules when it enters a window. The picker checks its
// selection against the counts its data source gives, and the date picker holds its date within
// optional limits. In both, the ByUser methods go through the same setters as the program and then
// notify, while the setters alone stay silent.
std::string UIProgressView::dumpDescription() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f%%", progress_ * 100.0);
  return buf;
}

// ---- spinner

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style) : style_(style) {
  // Reads style_, which the initializer list has already set; the frame is then 37 or 20 points
  // square.
  CGSize s = intrinsicContentSize();
  setFrame({{0, 0}, s});
  setHidden(true);
  color_ = style == UIActivityIndicatorViewStyleGray ? UIColor::grayColor() : UIColor::whiteColor();
}

void UIActivityIndicatorView::startAnimating() {
  animating_ = true;
  setHidden(false);
}

void UIActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void UIActivityIndicatorView::setHidesWhenStopped(bool h) {
  hidesWhenStopped_ = h;
  // A running spinner stays visible and the flag takes effect in stopAnimating. A stopped one
  // follows at once, so passing false shows it.
  if (!animating_) setHidden(h);
}

CGSize UIActivityIndicatorView::intrinsicContentSize() const {
  return (style_ == UIActivityIndicatorViewStyleWhiteLarge || style_ == UIActivityIndicatorViewStyleLarge)
             ? CGSize{37, 37}
             : CGSize{20, 20};
}

void UIActivityIndicatorView::didMoveToWindow() {
  // The view may also have left its window, and then there is nothing to look up.
  if (!window()) return;
  // A matching rule replaces the colour the spinner had, while no match leaves it alone.
  if (auto c = UIAppearance::colorForView(this, typeid(UIActivityIndicatorView), "color")) color_ = c;
}

// ---- appearance

namespace {
// View, container and key together identify a rule. The container typeid(void) marks the general
// rule that colorForView falls back on.
struct Rule {
  std::type_index view;
  std::type_index container;
  UIAppearance::ContainerTest test;
  std::string key;
  std::shared_ptr<UIColor> color;
};
std::vector<Rule>& rules() {
  static std::vector<Rule> r;
  return r;
}
}  // namespace

void UIAppearance::setColor(std::type_index view, std::type_index container, ContainerTest test, const std::string& key,
                            std::shared_ptr<UIColor> color) {
  for (auto& r : rules()) {
    if (r.view == view && r.container == container && r.key == key) {
      // Setting a rule again changes just its colour: it keeps its first test and its place in the
      // list, which decides between rules matching the same ancestor.
      r.color = std::move(color);
      return;
    }
  }
  rules().push_back({view, container, std::move(test), key, std::move(color)});
}

std::shared_ptr<UIColor> UIAppearance::color(std::type_index view, std::type_index container, const std::string& key) {
  for (auto& r : rules())
    if (r.view == view && r.container == container && r.key == key) return r.color;
  return nullptr;
}

std::shared_ptr<UIColor> UIAppearance::colorForView(const UIView* view, std::type_index viewType,
                                                    const std::string& key) {
  // The walk starts at the superview, so the nearest matching ancestor wins over farther ones and
  // the view itself is not tested. Rules with a null colour are passed over, and the search goes
  // on.
  for (const UIView* a = view ? view->superview() : nullptr; a; a = a->superview()) {
    for (auto& r : rules()) {
      if (r.view == viewType && r.key == key && r.test && r.color && r.test(a)) return r.color;
    }
  }
  return color(viewType, typeid(void), key);
}

void UIAppearance::reset() { rules().clear(); }

// ---- picker

long UIPickerView::numberOfComponents() const {
  auto* ds = dataSource();
  return ds ? ds->numberOfComponentsInPickerView(const_cast<UIPickerView*>(this)) : 0;
}

long UIPickerView::numberOfRowsInComponent(long c) const {
  auto* ds = dataSource();
  if (!ds || c < 0 || c >= numberOfComponents()) return 0;
  return ds->pickerViewNumberOfRowsInComponent(const_cast<UIPickerView*>(this), c);
}

void UIPickerView::reloadAllComponents() {
  long n = numberOfComponents();
  // A negative count is raised to 0, as it would otherwise become a huge size_t. Added components
  // start at row 0 and the kept ones retain their rows.
  selected_.resize(static_cast<size_t>(std::max(0L, n)), 0);
  for (long c = 0; c < n; ++c) {
    long rows = numberOfRowsInComponent(c);
    // A selection past the end moves to the last row: row 5 of a component that now has 3 rows
    // becomes 2. With no rows it is stored as 0, though selectedRowInComponent reports -1.
    if (selected_[c] >= rows) selected_[c] = rows > 0 ? rows - 1 : 0;
  }
}

// Reloading everything is harmless to the other components, since selections that are still in
// range do not change.
void UIPickerView::reloadComponent(long) { reloadAllComponents(); }

long UIPickerView::selectedRowInComponent(long c) const {
  if (c < 0 || c >= numberOfComponents()) return -1;
  if (numberOfRowsInComponent(c) == 0) return -1;
  // Until a reload or selectRow has sized the list, a component without an entry counts as being
  // on row 0.
  return c < static_cast<long>(selected_.size()) ? selected_[c] : 0;
}

void UIPickerView::selectRow(long row, long c, bool) {
  if (c < 0 || c >= numberOfComponents() || row < 0 || row >= numberOfRowsInComponent(c)) return;
  if (static_cast<long>(selected_.size()) <= c) selected_.resize(c + 1, 0);
  selected_[c] = row;
}

std::string UIPickerView::titleForRowInComponent(long row, long c) {
  auto* d = delegate();
  return d ? d->pickerViewTitleForRowForComponent(this, row, c) : std::string();
}

bool UIPickerView::pickRowByUser(long row, long c) {
  // selectRow makes the same check but returns nothing, so it is repeated here to report failure
  // and keep the delegate from hearing of a row that was not selected.
  if (c < 0 || c >= numberOfComponents() || row < 0 || row >= numberOfRowsInComponent(c)) return false;
  selectRow(row, c, true);
  if (auto* d = delegate()) d->pickerViewDidSelectRowInComponent(this, row, c);
  return true;
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::string UIPickerView::dumpDescription() const {
  std::string s;
  auto* self = const_cast<UIPickerView*>(this);
  for (long c = 0; c < numberOfComponents(); ++c) {
    if (c) s += " | ";
    long r = selectedRowInComponent(c);
    s += r >= 0 ? "\"" + self->titleForRowInComponent(r, c) + "\"" : "-";
  }
  return s;
}
CORV_GCC_FALSE_POSITIVE_END

// ---- date picker

UIDatePicker::UIDatePicker() : UIDatePicker(CGRectZero) {}
UIDatePicker::UIDatePicker(CGRect frame) : UIControl(frame), date_(Date::now()) {}

void UIDatePicker::setDate(Date d) {
  if (minimumDate_ && d.timeIntervalSince1970() < minimumDate_->timeIntervalSince1970()) d = *minimumDate_;
  // Tested last, so the maximum wins if the two limits are out of order.
  if (maximumDate_ && d.timeIntervalSince1970() > maximumDate_->timeIntervalSince1970()) d = *maximumDate_;
  date_ = d;
}

void UIDatePicker::pickDateByUser(Date d) {
  if (!isEnabled()) return;
  setDate(d);
  // Sent even when the limits changed the picked date or it equals the old one; listeners should
  // read the date back from the control.
  sendActionsForControlEvents(UIControlEventValueChanged);
}

std::string UIDatePicker::dumpDescription() const {
  // As a user reads it: the local date and time, in the form the driver's scripts write dates.
  DateFormatter formatter;
  formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
  formatter.setTimeZone(TimeZone::localTimeZone());
  return "date " + formatter.stringFromDate(date_);
}

// ---- visual effect view

UIVisualEffectView::UIVisualEffectView(std::shared_ptr<UIVisualEffect> effect)
    : effect_(std::move(effect)), contentView_(std::make_shared<UIView>()) {
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
}

void UIVisualEffectView::layoutSubviews() {
  UIView::layoutSubviews();
  // Uses the bounds, whose size is in this view's own coordinates, so the content covers the whole
  // view wherever it is placed.
  contentView_->setFrame(bounds());
}
