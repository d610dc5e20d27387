// Routing of the message layer's failure lines.
#include "sdk/measurement/messages/ZMPBLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Passes each failure line to the installed sink, or to stdout or stderr while none is set. The
// setter and ZMPBLog share one sink under one mutex. Both are built on first use, so logging
// during static initialisation works.
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

ZMPBLogSink& sinkStorage() {
  static ZMPBLogSink sink;
  return sink;
}

void defaultSink(const ZMPBLogLine& line) {
  FILE* out = line.channel == ZMPBLogChannel::Standard ? stdout : stderr;
  std::string text = line.text;
  if (line.channel == ZMPBLogChannel::Monitor) {
    // Level 4 and code 42 give "[4] I-ZMPB000042 " before the text.
    text = zmpbFormat("[%d] I-ZMPB%06d %s", line.level, line.code, line.text.c_str());
    if (!line.context.empty()) text += " " + line.context;
  }
  fputs(text.c_str(), out);
  if (line.newline) fputc('\n', out);
}

}  // namespace

void ZMPBSetLogSink(ZMPBLogSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkStorage() = std::move(sink);
}

void ZMPBLog(const ZMPBLogLine& line) {
  ZMPBLogSink sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    // Called from a copy after unlocking, so a sink may itself log or replace the sink without
    // deadlock.
    sink = sinkStorage();
  }
  if (sink) {
    sink(line);
  } else {
    defaultSink(line);
  }
}

void ZMPBPrint(const std::string& text, bool newline) {
  ZMPBLogLine line;
  line.text = text;
  line.newline = newline;
  ZMPBLog(line);
}

void ZMPBSystemLog(const std::string& text) {
  ZMPBLogLine line;
  line.channel = ZMPBLogChannel::System;
  line.text = text;
  ZMPBLog(line);
}

std::string zmpbFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measuring consumes its va_list, so it runs on the copy.
  int needed = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    // Room for the terminator, then trimmed: "abc" takes 4, ends at 3.
    out.resize(static_cast<size_t>(needed) + 1);
    vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  return out;
}
