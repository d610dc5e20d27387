// The budget of one read of outside text (JSON or a property list): how deep, how many values, how
// long a string and how much built text the reader may make of it before it refuses the text.
// Every read has one, and the defaults scale with the text's size, so that a document read back
// from a cache or downloaded can never cost many times its own size.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

struct ReadingLimits {
  static constexpr size_t kMaximumDepth = 512;
  static constexpr size_t kDefaultMaximumBytes = size_t(64) << 20;
  static constexpr size_t kDefaultMaximumElements = size_t(2) << 20;
  static constexpr size_t kDefaultMaximumStringLength = size_t(16) << 20;

  // Nesting of arrays and dictionaries, so that hostile input cannot exhaust the stack.
  size_t maximumDepth = kMaximumDepth;
  // Bytes of the text itself.
  size_t maximumBytes = kDefaultMaximumBytes;
  // Values of every kind, containers and dictionary entries included. A decoded value costs some
  // 40 to 90 bytes, far more than the 2 to 6 bytes of text it may take. Unset: one value per 4
  // bytes of the text, 4096 at least and kDefaultMaximumElements at most.
  std::optional<size_t> maximumElements;
  // Bytes of one string, key or data value.
  size_t maximumStringLength = kDefaultMaximumStringLength;
  // The reader's total work beyond the values: bytes of strings, keys and data built, a value
  // shared within the text (a binary property list's references) counted each time it is built.
  // Unset: twice the text and 64 KiB.
  std::optional<size_t> maximumWork;
  // Asked every few thousand values; true abandons the read (nothing half-built is returned).
  std::function<bool()> shouldStop;

  size_t elementsFor(size_t textBytes) const;
  size_t workFor(size_t textBytes) const;

  // No bound but the depth. A caller that reads text of its own making, whose size it holds
  // itself, may choose it by this name; nothing read from outside the process does.
  static ReadingLimits unbounded();
};

// What one read has built so far, against its limits; the first bound passed is the read's failure.
class ReadingBudget {
 public:
  ReadingBudget(const ReadingLimits& limits, size_t textBytes);

  // The text's own size, checked before anything is read.
  bool admitText();
  // One value about to be built at this depth (containers count as they open). Inline: the
  // readers ask it for every value.
  bool value(size_t depth) {
    if (depth > limits_.maximumDepth) return failDepth();
    if (++elements_ > maximumElements_) return failElements();
    return (elements_ & 4095) != 0 || !limits_.shouldStop || mayGoOn();
  }
  // A string, key or data of this many bytes about to be built.
  bool text(size_t bytes) {
    if (bytes > limits_.maximumStringLength || bytes > maximumWork_ - work_) return failText(bytes);
    work_ += bytes;
    return true;
  }
  bool fail(std::string reason);
  const std::string& failure() const { return failure_; }

 private:
  bool failDepth();
  bool failElements();
  bool failText(size_t bytes);
  bool mayGoOn();

  const ReadingLimits& limits_;
  size_t textBytes_;
  size_t maximumElements_;
  size_t maximumWork_;
  size_t elements_ = 0;
  size_t work_ = 0;
  std::string failure_;
};
