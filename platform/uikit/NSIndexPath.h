// Index paths of tables and collections (section, row or item), and index sets.
#pragma once

#include <compare>
#include <set>
#include <string>
#include <vector>

// Holds two small value types for addressing table and collection content: a section and row pair,
// and an ordered set of numbers. Both compare by value. Paths also sort by section first and then
// by row, so 0.9 comes before 1.0.
class NSIndexPath {
 public:
  NSIndexPath() = default;
  NSIndexPath(long section, long row) : section_(section), row_(row) {}
  // The row comes first here but second in the constructor: indexPathForRow(3, 1) is section 1,
  // row 3, described as "1.3".
  static NSIndexPath indexPathForRow(long row, long section) { return {section, row}; }
  static NSIndexPath indexPathForItem(long item, long section) { return {section, item}; }

  long section() const { return section_; }
  long row() const { return row_; }
  long item() const { return row_; }
  auto operator<=>(const NSIndexPath&) const = default;
  bool operator==(const NSIndexPath&) const = default;
  std::string description() const { return std::to_string(section_) + "." + std::to_string(row_); }

 private:
  long section_ = 0;
  // Rows and items share this field, so row 2 and item 2 of one section are equal paths.
  long row_ = 0;
};

class NSIndexSet {
 public:
  NSIndexSet() = default;
  NSIndexSet(std::initializer_list<long> indexes) : indexes_(indexes) {}
  static NSIndexSet indexSetWithIndex(long i) { return NSIndexSet{i}; }
  // The end is exclusive: (2, 3) gives 2, 3 and 4, and a length of zero or less gives an empty
  // set.
  static NSIndexSet indexSetWithIndexesInRange(long location, long length) {
    NSIndexSet s;
    for (long i = location; i < location + length; ++i) s.addIndex(i);
    return s;
  }
  void addIndex(long i) { indexes_.insert(i); }
  void removeIndex(long i) { indexes_.erase(i); }
  bool containsIndex(long i) const { return indexes_.count(i) > 0; }
  size_t count() const { return indexes_.size(); }
  // Returns -1 for an empty set, since begin() has nothing to point at; otherwise the set's
  // ascending order puts the smallest index first.
  long firstIndex() const { return indexes_.empty() ? -1 : *indexes_.begin(); }
  long lastIndex() const { return indexes_.empty() ? -1 : *indexes_.rbegin(); }
  std::vector<long> indexes() const { return {indexes_.begin(), indexes_.end()}; }
  auto begin() const { return indexes_.begin(); }
  auto end() const { return indexes_.end(); }
  bool operator==(const NSIndexSet&) const = default;

 private:
  std::set<long> indexes_;
};
