// Holds back the repeats of a log line whose cause lasts (a full disk fails every write): the first
// line of a kind goes out at once, the next ones of that kind within the interval are only counted,
// and the first one after it goes out with the count of those held back. Time is the platform
// clock's uptime. Safe from any thread.
//
//   static LogLimiter limiter;                 // one minute
//   uint64_t heldBack = 0;
//   if (limiter.shouldLog(path, &heldBack)) SystemLog::log(line + LogLimiter::heldBackText(heldBack));
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class LogLimiter {
 public:
  explicit LogLimiter(double intervalSeconds = 60.0) : interval_(intervalSeconds) {}

  // Whether a line of this kind goes out now; when it does, heldBack (if given) receives how many
  // lines of the kind were held back since the last one that went out.
  bool shouldLog(const std::string& kind, uint64_t* heldBack = nullptr);
  // Forgets every kind: the next line of each goes out.
  void reset();
  // " (N more since the last report)", or "" for none.
  static std::string heldBackText(uint64_t heldBack);

 private:
  struct Kind {
    double lastLogged = 0;
    uint64_t heldBack = 0;
  };
  const double interval_;
  std::mutex mutex_;
  std::map<std::string, Kind> kinds_;
};
