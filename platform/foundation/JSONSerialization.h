// JSON text to and from values (the platform's NSJSONSerialization): integers, reals and
// booleans keep their kind, dictionaries keep their key order, failures are errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/ReadingLimits.h"
#include "platform/foundation/Value.h"

enum JSONReadingOptions : unsigned {
  JSONReadingMutableContainers = 1 << 0,  // accepted; values are always mutable here
  JSONReadingMutableLeaves = 1 << 1,      // accepted; values are always mutable here
  JSONReadingFragmentsAllowed = 1 << 2,   // a top level other than an array or object
};

enum JSONWritingOptions : unsigned {
  JSONWritingPrettyPrinted = 1 << 0,
  JSONWritingSortedKeys = 1 << 1,
  JSONWritingFragmentsAllowed = 1 << 2,
  JSONWritingWithoutEscapingSlashes = 1 << 3,
};

class JSONEvents;  // JSONReading.h

class JSONSerialization {
 public:
  // Nesting deeper than this is refused on reading and writing, so hostile input cannot
  // exhaust the stack.
  static constexpr size_t kMaximumDepth = 512;

  // Every read holds to a budget (ReadingLimits.h): the defaults scale with the text's size; a
  // caller that needs another says so by passing its own.
  using ReadingLimits = ::ReadingLimits;
  // The budget of an answer of answerBytes read under a cap of capBytes: one value per 4 bytes
  // of the answer (a few thousand at least), and never more than one per 8 bytes of the cap, so
  // that what is decoded stays within about 20 times the answer and 10 times the cap.
  static ReadingLimits limitsForAnswer(size_t answerBytes, size_t capBytes);

  // nullopt with an error of kCocoaErrorDomain / 3840 when the text is not JSON (or not UTF-8,
  // or a fragment without JSONReadingFragmentsAllowed) or passes the default budget of its size.
  // JSON null reads as a null Value.
  static std::optional<Value> JSONObjectWithData(const Data& data, unsigned options = 0, Error* error = nullptr);
  static std::optional<Value> JSONObjectWithString(std::string_view text, unsigned options = 0, Error* error = nullptr);
  // The same within limits: past one, nullopt with an error of kCocoaErrorDomain / 3840 that says
  // which.
  static std::optional<Value> JSONObjectWithData(const Data& data, unsigned options, const ReadingLimits& limits,
                                                 Error* error = nullptr);
  static std::optional<Value> JSONObjectWithString(std::string_view text, unsigned options, const ReadingLimits& limits,
                                                   Error* error = nullptr);
  // The text read as JSONObjectWithString reads it (a leading byte-order mark allowed, the same
  // checks and limits), its values handed to events as they are read instead of built into a value
  // of the whole, for a reader that keeps only what it needs: false with the same error for a text
  // that reading refuses (events may have had part of it by then). Any top level is handed on.
  static bool readJSONEvents(std::string_view text, JSONEvents& events, const ReadingLimits& limits = ReadingLimits(),
                             Error* error = nullptr);

  // nullopt with an error of kCocoaErrorDomain / kPropertyListWriteInvalidError when the value
  // holds a date, data, an object, a non-finite number or text that is not UTF-8, or when the
  // top level is not an array or dictionary without JSONWritingFragmentsAllowed.
  static std::optional<Data> dataWithJSONObject(const Value& object, unsigned options = 0, Error* error = nullptr);
  static std::optional<std::string> stringWithJSONObject(const Value& object, unsigned options = 0,
                                                         Error* error = nullptr);

  // Whether dataWithJSONObject would succeed without options.
  static bool isValidJSONObject(const Value& object);
};
