// Masking of secrets (auth tokens, API keys, authorization headers, passwords) in log text.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kZUTRedactedValue = "<redacted>";

// The text with the value after every secret-bearing name ("Authorization:", "api-key=",
// "\"refreshToken\": \"...\"", "password=", a "key=" query parameter...) replaced by "<redacted>".
// An authorization scheme word ("Bearer", "ZIS_v2"...) before the value is kept so the line still
// says what kind of credential it was. A value that already reads "<redacted>" is left alone, so
// masking twice gives the same text as masking once.
std::string ZUTRedactSecrets(std::string_view text);
