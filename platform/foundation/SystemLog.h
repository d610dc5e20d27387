// The console log: one line per message, to standard error unless a sink is installed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SystemLog {
 public:
  using Sink = std::function<void(const std::string& line)>;

  // Writes message as one line: to the installed sink as it is, or to standard error prefixed
  // with the time and "<process name>[<pid>]". Safe from any thread; lines never interleave.
  static void log(const std::string& message);
  // printf-style convenience.
  static void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // Installs a sink (nullptr restores standard error) and returns the previous one.
  static Sink setSink(Sink sink);

  // Collects the lines logged while it lives (tests); restores the previous sink when destroyed.
  class Capture {
   public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<std::string> lines() const;
    bool contains(const std::string& fragment) const;

   private:
    struct State;
    std::shared_ptr<State> state_;
    Sink previous_;
  };
};
