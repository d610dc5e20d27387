// The one exit for log lines of the measurement engine's storage and state classes, so that the
// measurement monitor and the utilities' leveled logger can take them over (and tests can read them).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class ZIDLogChannel {
  Monitor,    // measurement monitor: numeric code and level (0-2 error, 3-5 warning, 6 notice, 7-8 debug)
  Utilities,  // the utilities' leveled logger: service tag and "I-ACS%06ld" message code
};

// Levels of the utilities' logger.
enum class ZIDUtilitiesLogLevel { Error, Warning, Info };

struct ZIDLogLine {
  ZIDLogChannel channel = ZIDLogChannel::Monitor;
  int level = 0;  // monitor level; for the utilities' logger the ZIDUtilitiesLogLevel value
  int64_t code = 0;
  std::string message;
  std::vector<std::string> contexts;  // monitor contexts as text
  std::string service;                // utilities' logger only
  std::string messageCode;            // utilities' logger only, e.g. "I-ACS043000"
};

using ZIDLogSink = std::function<void(const ZIDLogLine& line)>;

// Replaces the sink and returns the previous one; an empty sink restores the default: monitor lines
// go through the measurement monitor, the utilities' lines to the console. The new sink sees the
// next store failure of each kind whatever came before.
ZIDLogSink ZIDSetLogSink(ZIDLogSink sink);

// The monitor's logWithLevel:messageCode:message:[contexts:]. The failures and data losses of the
// stores, which repeat for every event while their cause lasts (a full disk, an event store at its
// limit), go out at most once a minute per code, the first one after a quiet minute with the count
// of those held back as its last context; what is held back when the run ends goes out then.
void ZIDMonitorLog(int level, int64_t code, const std::string& message, std::vector<std::string> contexts = {});
// A store failure whose one context is a count (events lost): the lines held back add their counts,
// so that the line that goes out gives the total since the last one.
void ZIDMonitorLogCount(int level, int64_t code, const std::string& message, uint64_t count);
// Sends what is still held back of each store failure (the last line held back, with the total)
// and the last count of each spell not yet sent, so that a run that ends within the minute still
// reports it. Runs by itself once the process's
// queues have drained at its end.
void ZIDMonitorLogHeldBackNow();
// A spell of repeated refusals whose lines carry a count that rises through the spell (the first
// of a spell and every thousandth go out, say): a line with `now` goes out, any other is kept as the
// spell's last count, which goes out when the caller ends the spell (ZIDMonitorLogSpellEnded) or at
// the end of the run, unless a line with as high a count went out already.
void ZIDMonitorLogSpell(int level, int64_t code, const std::string& message, std::vector<std::string> contexts,
                        uint64_t count, bool now);
void ZIDMonitorLogSpellEnded(int64_t code);
// Whether a ZIDMonitorLog line of the level would reach the sink or the monitor at all: a line
// whose contexts cost work to make (an event's parameters) is made only then.
bool ZIDMonitorLogIsHeard(int level);

// The service tag and message-code form the measurement SDK uses with the utilities' logger.
inline constexpr const char* kZIDLoggerService = "<RuvEvavivadoda>";
std::string ZIDMessageCode(int64_t code);  // "I-ACS%06ld"
void ZIDUtilitiesLog(ZIDUtilitiesLogLevel level, int64_t code, const std::string& message);
