// Query-string helpers: a dictionary to "key=value&..." and back.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Keys and values as text, percent-encoded with the URL-query set, in the dictionary's order.
std::string zid_queryString(const Value::Dictionary& dictionary);
// The first occurrence of a key wins; a pair without "=" gives the key with an empty value.
Value::Dictionary zid_dictionaryWithHttpArgumentsString(std::string_view string);
