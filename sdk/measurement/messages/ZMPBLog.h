// The one place where the message layer's failure lines leave it, so tests and the SDK logger can take them.
#pragma once

#include <functional>
#include <string>

enum class ZMPBLogChannel {
  Standard,  // lines the low-level and per-message functions print
  System,    // lines the typed accessors log through the platform log
  Monitor,   // messages of the experiment-flag helpers, for the experiment monitor
};

struct ZMPBLogLine {
  ZMPBLogChannel channel = ZMPBLogChannel::Standard;
  std::string text;     // without a trailing newline
  bool newline = true;  // whether the original line ends with one
  int level = 0;        // monitor level (Monitor channel only)
  int code = 0;         // monitor code (Monitor channel only)
  std::string context;  // monitor context (Monitor channel only)
};

using ZMPBLogSink = std::function<void(const ZMPBLogLine& line)>;

// Replaces the sink; an empty sink restores the default (Standard to stdout, the rest to stderr).
void ZMPBSetLogSink(ZMPBLogSink sink);
void ZMPBLog(const ZMPBLogLine& line);
void ZMPBPrint(const std::string& text, bool newline = true);
void ZMPBSystemLog(const std::string& text);
// printf-style formatting for the lines above.
std::string zmpbFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
