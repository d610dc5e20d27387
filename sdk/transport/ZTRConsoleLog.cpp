// The event transport's console log function.
#include "sdk/transport/ZTRConsoleLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/foundation/SystemLog.h"
#include "sdk/foundation/logger/ZUTLogRedaction.h"

// Turns printf-style messages into one tagged line for the system log. ZTRLogMessage first drops
// what lies below the threshold, then formats the text, passes it through ZUTRedactSecrets and has
// ZTRLogLine add tag and code; code 1005 reads I-ZTR001005.
std::string ZTRMessageCodeText(long code) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "I-ZTR%06ld", code);
  return buffer;
}

std::string ZTRLogLine(long code, const std::string& text) {
  return std::string(kZTRServiceTag) + "[" + ZTRMessageCodeText(code) + "] " + text;
}

void ZTRLogMessage(long code, int level, const char* format, ...) {
  if (level < kZTRLogThreshold || !format) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // A va_list cannot be read twice, so the measuring pass uses a copy.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
  SystemLog::log(ZTRLogLine(code, ZUTRedactSecrets(text)));
}
