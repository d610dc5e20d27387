// Timer dispatch sources on the platform clock.
//
//   auto timer = DispatchSourceTimer::makeTimerSource(queue);
//   timer->schedule(DispatchTime::now() + 0.5, 30.0, 1.0);   // first fire, interval, leeway
//   timer->setEventHandler([] { ... });
//   timer->setCancelHandler([] { ... });
//   timer->resume();                                          // sources start suspended
//   timer->cancel();
//
// A fire that comes while the previous handler call is still queued is merged into it (data()
// counts the fires a handler call stands for). Fires missed while suspended are delivered as one
// on resume. An interval of 0 or infinity makes a one-shot timer. Leeway is kept but fires are
// never delayed on purpose. cancel() drops the event handler (so a handler that holds the source
// does not keep it alive) and submits the cancel handler to the queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/DispatchTime.h"

class DispatchQueue;

class DispatchSourceTimer : public std::enable_shared_from_this<DispatchSourceTimer> {
 public:
  // A nullptr queue means the default global queue.
  static std::shared_ptr<DispatchSourceTimer> makeTimerSource(std::shared_ptr<DispatchQueue> queue = nullptr);

  void schedule(DispatchTime deadline, double repeatingInterval = 0, double leeway = 0);
  void setEventHandler(std::function<void()> handler);
  void setCancelHandler(std::function<void()> handler);
  void resume();  // throws Exception when not suspended
  void suspend();
  void cancel();
  bool isCancelled() const;
  // In the event handler: how many fires this call stands for.
  unsigned long data() const;
  double interval() const;
  double leeway() const;

  struct Token {};
  DispatchSourceTimer(Token, std::shared_ptr<DispatchQueue> queue);

 private:
  void armLocked();
  std::function<void()> fire(unsigned long generation);

  mutable std::mutex mutex_;
  std::shared_ptr<DispatchQueue> queue_;
  std::function<void()> handler_;
  std::function<void()> cancelHandler_;
  double deadline_ = 0;
  double interval_ = 0;
  double leeway_ = 0;
  bool scheduled_ = false;
  bool cancelled_ = false;
  bool handlerQueued_ = false;
  int suspended_ = 1;
  unsigned long generation_ = 0;
  unsigned long pending_ = 0;
  unsigned long data_ = 0;
};
