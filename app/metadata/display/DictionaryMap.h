// A record of the rows that one dictionary of the metadata table spans.
#pragma once

#include <cstdint>
#include <string>

class DictionaryMap {
 public:
  int32_t firstRowIdx() const { return firstRowIdx_; }
  void setFirstRowIdx(int32_t index) { firstRowIdx_ = index; }
  int32_t lastRowIdx() const { return lastRowIdx_; }
  void setLastRowIdx(int32_t index) { lastRowIdx_ = index; }
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& key() const { return key_; }
  void setKey(std::string key) { key_ = std::move(key); }

 private:
  int32_t firstRowIdx_ = 0;
  int32_t lastRowIdx_ = 0;
  std::string title_;
  std::string key_;
};
