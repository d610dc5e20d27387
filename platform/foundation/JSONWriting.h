// JSON text appended to a caller's buffer: for writers of many small documents, which keep one
// buffer and write their values without first copying them into a Value.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Each appends the JSON text of its value to out as JSONSerialization writes it with the same
// options (JSONWritingFragmentsAllowed is implied). On failure out is left as it was, the reason
// goes to failure when one is given, and the answer is false.
bool JSONAppendValue(std::string& out, const Value& value, unsigned options = 0, std::string* failure = nullptr);
bool JSONAppendDictionary(std::string& out, const Value::Dictionary& dictionary, unsigned options = 0,
                          std::string* failure = nullptr);
// A string value, quoted and escaped; false (out unchanged) when the text is not UTF-8.
bool JSONAppendString(std::string& out, std::string_view text, unsigned options = 0);
