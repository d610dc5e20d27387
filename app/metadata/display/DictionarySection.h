// One titled section of the metadata table with its rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/metadata/display/DictionaryRow.h"

// Groups shared rows under one title, the position in the vector being the row's position in the
// section. Copying a section copies the pointers only, so both copies then show a change made to a
// row.
class DictionarySection {
 public:
  DictionarySection() = default;
  explicit DictionarySection(std::string title) : title_(std::move(title)) {}
  static std::shared_ptr<DictionarySection> initWithTitle(std::string title) {
    return std::make_shared<DictionarySection>(std::move(title));
  }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  // This overload lets callers append and reorder rows in place.
  std::vector<std::shared_ptr<DictionaryRow>>& rows() { return rows_; }
  const std::vector<std::shared_ptr<DictionaryRow>>& rows() const { return rows_; }
  void setRows(std::vector<std::shared_ptr<DictionaryRow>> rows) { rows_ = std::move(rows); }

 private:
  std::string title_;
  std::vector<std::shared_ptr<DictionaryRow>> rows_;
};
