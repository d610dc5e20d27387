// Routing of engine log lines to the installed sink or the console.
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"

#include <cstdio>
#include <mutex>

#include "platform/foundation/SystemLog.h"

namespace {

std::mutex gSinkMutex;
ZIDLogSink& sinkSlot() {
  static ZIDLogSink sink;
  return sink;
}

const char* monitorLevelName(int level) {
  if (level <= 2) return "ERROR";
  if (level <= 5) return "WARNING";
  if (level == 6) return "NOTICE";
  return "DEBUG";
}

const char* utilitiesLevelName(int level) {
  switch (static_cast<ZIDUtilitiesLogLevel>(level)) {
    case ZIDUtilitiesLogLevel::Error: return "ERROR";
    case ZIDUtilitiesLogLevel::Warning: return "WARNING";
    case ZIDUtilitiesLogLevel::Info: return "INFO";
  }
  return "INFO";
}

void deliver(const ZIDLogLine& line) {
  ZIDLogSink sink;
  {
    std::lock_guard lock(gSinkMutex);
    sink = sinkSlot();
  }
  if (sink) {
    sink(line);
    return;
  }
  std::string text;
  if (line.channel == ZIDLogChannel::Monitor) {
    text = std::string("Measurement ") + monitorLevelName(line.level) + " " + std::to_string(line.code) + ": " +
           line.message;
    for (const auto& context : line.contexts) text += ", " + context;
  } else {
    text = line.service + "[" + line.messageCode + "] " + utilitiesLevelName(line.level) + ": " + line.message;
  }
  SystemLog::log(text);
}

}  // namespace

ZIDLogSink ZIDSetLogSink(ZIDLogSink sink) {
  std::lock_guard lock(gSinkMutex);
  ZIDLogSink previous = std::move(sinkSlot());
  sinkSlot() = std::move(sink);
  return previous;
}

void ZIDMonitorLog(int level, int64_t code, const std::string& message, std::vector<std::string> contexts) {
  ZIDLogLine line;
  line.channel = ZIDLogChannel::Monitor;
  line.level = level;
  line.code = code;
  line.message = message;
  line.contexts = std::move(contexts);
  deliver(line);
}

std::string ZIDMessageCode(int64_t code) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "I-ACS%06ld", static_cast<long>(code));
  return buffer;
}

void ZIDUtilitiesLog(ZIDUtilitiesLogLevel level, int64_t code, const std::string& message) {
  ZIDLogLine line;
  line.channel = ZIDLogChannel::Utilities;
  line.level = static_cast<int>(level);
  line.code = code;
  line.message = message;
  line.service = kZIDLoggerService;
  line.messageCode = ZIDMessageCode(code);
  deliver(line);
}
