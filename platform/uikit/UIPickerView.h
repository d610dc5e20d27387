// A picker of rows in components, driven by its data source and delegate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIView.h"

// Declares a picker that asks a data source for its counts and a delegate for titles, sizes and
// reactions to a choice. Both are held weakly, so their owner must keep them alive as long as the
// picker should use them. Rows and components are addressed by number, with the row first and the
// component second.
class UIPickerView;

// Both counts are pure virtual: a picker has no built-in fallback content to offer in this
// interface.
class UIPickerViewDataSource {
 public:
  virtual ~UIPickerViewDataSource() = default;
  virtual long numberOfComponentsInPickerView(UIPickerView* p) = 0;
  virtual long pickerViewNumberOfRowsInComponent(UIPickerView* p, long component) = 0;
};

// Every callback has a default, so a delegate may override just some: titles are empty, rows 32
// high, and selections ignored.
class UIPickerViewDelegate {
 public:
  virtual ~UIPickerViewDelegate() = default;
  virtual std::string pickerViewTitleForRowForComponent(UIPickerView* p, long row, long component) {
    (void)p;
    (void)row;
    (void)component;
    return "";
  }
  virtual void pickerViewDidSelectRowInComponent(UIPickerView* p, long row, long component) {
    (void)p;
    (void)row;
    (void)component;
  }
  virtual double pickerViewRowHeightForComponent(UIPickerView* p, long component) {
    (void)p;
    (void)component;
    return 32;
  }
  virtual double pickerViewWidthForComponent(UIPickerView* p, long component) {
    (void)p;
    (void)component;
    // Zero is the answer of a delegate that states no width of its own.
    return 0;
  }
};

class UIPickerView : public UIView {
 public:
  using UIView::UIView;
  // Null once the data source's owner has let it go; the returned pointer does not extend its
  // life.
  UIPickerViewDataSource* dataSource() const { return dataSource_.lock().get(); }
  void setDataSource(std::weak_ptr<UIPickerViewDataSource> d) { dataSource_ = std::move(d); }
  UIPickerViewDelegate* delegate() const { return delegate_.lock().get(); }
  void setDelegate(std::weak_ptr<UIPickerViewDelegate> d) { delegate_ = std::move(d); }

  long numberOfComponents() const;
  long numberOfRowsInComponent(long component) const;
  void reloadAllComponents();
  void reloadComponent(long component);
  long selectedRowInComponent(long component) const;
  void selectRow(long row, long component, bool animated);
  std::string titleForRowInComponent(long row, long component);
  // What a user's spin does: select the row and tell the delegate.
  bool pickRowByUser(long row, long component);
  std::string dumpDescription() const override;

 private:
  std::weak_ptr<UIPickerViewDataSource> dataSource_;
  std::weak_ptr<UIPickerViewDelegate> delegate_;
  std::vector<long> selected_;
};
