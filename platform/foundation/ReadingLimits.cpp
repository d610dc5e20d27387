// The budget every reader of JSON and property lists holds a read to.
#include "platform/foundation/ReadingLimits.h"

#include <algorithm>
#include <cstdint>

// Works out how much one read may build from the size of its text, and words the refusal when a
// bound is passed. ReadingBudget fixes its bounds when made, and its failing checks end in fail(),
// whose false the reader can return directly. A text of 1000 bytes may hold 1000 / 4 + 4096 = 4346
// values unless the caller set a number.
size_t ReadingLimits::elementsFor(size_t textBytes) const {
  if (maximumElements) return *maximumElements;
  return std::min(textBytes / 4 + 4096, kDefaultMaximumElements);
}

size_t ReadingLimits::workFor(size_t textBytes) const {
  if (maximumWork) return *maximumWork;
  // The comparison keeps the sum from wrapping round to a small bound; 1000 bytes allow 67536.
  return textBytes > (SIZE_MAX - 65536) / 2 ? SIZE_MAX : 2 * textBytes + 65536;
}

ReadingLimits ReadingLimits::unbounded() {
  ReadingLimits limits;
  limits.maximumBytes = SIZE_MAX;
  limits.maximumElements = SIZE_MAX;
  limits.maximumStringLength = SIZE_MAX;
  limits.maximumWork = SIZE_MAX;
  return limits;
}

// The limits are held by reference and must outlive the budget.
ReadingBudget::ReadingBudget(const ReadingLimits& limits, size_t textBytes)
    : limits_(limits), textBytes_(textBytes), maximumElements_(limits.elementsFor(textBytes)),
      maximumWork_(limits.workFor(textBytes)) {}

bool ReadingBudget::admitText() {
  if (textBytes_ <= limits_.maximumBytes) return true;
  return fail("The text is " + std::to_string(textBytes_) + " bytes long, more than the " +
              std::to_string(limits_.maximumBytes) + " bytes a read takes.");
}

bool ReadingBudget::failDepth() { return fail("Too many nested arrays or dictionaries."); }

bool ReadingBudget::failElements() {
  return fail("The text holds more than " + std::to_string(maximumElements_) +
              " values, more than its size allows to decode.");
}

// value() calls this at every 4096th value, and only when shouldStop is set.
bool ReadingBudget::mayGoOn() {
  if (!limits_.shouldStop()) return true;
  return fail("Reading was abandoned before the end of the text.");
}

bool ReadingBudget::failText(size_t bytes) {
  if (bytes > limits_.maximumStringLength)
    return fail("The text holds a string of " + std::to_string(bytes) + " bytes, more than the " +
                std::to_string(limits_.maximumStringLength) + " a read takes.");
  return fail("The text builds more than " + std::to_string(maximumWork_) +
              " bytes of strings and data, more than its size allows to decode.");
}

bool ReadingBudget::fail(std::string reason) {
  // The first reason stays, so a later refusal cannot hide the cause.
  if (failure_.empty()) failure_ = std::move(reason);
  return false;
}
