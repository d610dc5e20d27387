// A display-link stand-in (CADisplayLink): calls its target at 60 Hz on the main run loop, on
// the platform clock.
//
//   auto link = DisplayLink::displayLinkWithTarget([](DisplayLink& l) { step(l.duration()); });
//   link->addToRunLoop(RunLoop::main(), kRunLoopDefaultMode);
//   link->invalidate();
//
// The run loop keeps the link alive until invalidate(), as on the platform.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class RunLoop;
class Timer;

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
 public:
  using Action = std::function<void(DisplayLink&)>;
  static constexpr double kFrameDuration = 1.0 / 60.0;

  static std::shared_ptr<DisplayLink> displayLinkWithTarget(Action action);

  void addToRunLoop(RunLoop& runLoop, const std::string& mode);
  void removeFromRunLoop(RunLoop& runLoop, const std::string& mode);
  void invalidate();
  bool isPaused() const;
  void setPaused(bool paused);
  // Uptime of the frame being shown and of the next one; the frame duration.
  double timestamp() const;
  double targetTimestamp() const;
  double duration() const { return kFrameDuration; }

  struct Token {};
  DisplayLink(Token, Action action);

 private:
  void frame();

  mutable std::mutex mutex_;
  Action action_;
  std::shared_ptr<Timer> timer_;
  bool paused_ = false;
  bool invalidated_ = false;
  double timestamp_ = 0;
};
