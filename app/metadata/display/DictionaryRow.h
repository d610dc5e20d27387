// One title/value row of the metadata table.
#pragma once

#include <memory>
#include <string>

// Carries one title and its value, both as finished text, so any formatting has to happen before a
// row is made. The factories return shared pointers, which lets a section reorder its rows by
// moving pointers and not strings.
class DictionaryRow {
 public:
  DictionaryRow() = default;
  explicit DictionaryRow(std::string title) : title_(std::move(title)) {}
  DictionaryRow(std::string title, std::string value) : title_(std::move(title)), value_(std::move(value)) {}
  // The value stays empty until setValue is called.
  static std::shared_ptr<DictionaryRow> initWithTitle(std::string title) {
    return std::make_shared<DictionaryRow>(std::move(title));
  }
  static std::shared_ptr<DictionaryRow> initWithTitleValue(std::string title, std::string value) {
    return std::make_shared<DictionaryRow>(std::move(title), std::move(value));
  }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& value() const { return value_; }
  void setValue(std::string value) { value_ = std::move(value); }

 private:
  std::string title_;
  std::string value_;
};
