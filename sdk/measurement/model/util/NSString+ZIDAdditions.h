// String helpers of the measurement SDK: bit strings, MD5 text, URL-argument unescaping and the
// UTF-32 lengths in which measurement names and values are measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// YES when index (in UTF-16 units) lies within the string and the character there is "1".
bool isBitEnabledAtIndex(std::string_view string, long long index);
// 32 lower-case hexadecimal digits of the MD5 of the UTF-8 bytes; nullopt for malformed UTF-8.
std::optional<std::string> zid_MD5String(std::string_view string);
// "+" becomes a blank, then percent-decoding; nullopt when that fails.
std::optional<std::string> zid_stringByUnescapingFromURLArgument(std::string_view string);
// Code points, not UTF-16 units.
size_t zid_UTF32Length(std::string_view string);
// Copies whole code points of the string's UTF-32 little-endian form, from its start, into buffer
// (at most maxBytes); no terminator. false for malformed UTF-8, which cannot convert without loss.
bool zid_getUTF32Bytes(std::string_view string, void* buffer, size_t maxBytes, size_t* usedBytes = nullptr);
