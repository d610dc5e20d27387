// Decides when uploads happen: a repeating timer while in the foreground, forced uploads of a
// target, and the life-cycle starts and stops of the timer.
#pragma once

#include <memory>
#include <vector>

#include "sdk/transport/ZTRLifecycleProtocol.h"
#include "sdk/transport/ZTRTarget.h"

class DispatchQueue;
class DispatchSourceTimer;
class ZTRApplicationProtocol;
class ZTRRegistrar;

class ZTRUploadCoordinator : public ZTRLifecycleProtocol, public std::enable_shared_from_this<ZTRUploadCoordinator> {
 public:
  static constexpr double kTimerFirstFire = 0.5;
  static constexpr double kTimerInterval = 30.0;
  static constexpr double kTimerLeeway = 5.0;

  // The shared coordinator; creating it starts the timer.
  static std::shared_ptr<ZTRUploadCoordinator> sharedInstance();
  // The shared registrar and application unless others are given; the timer is not started.
  explicit ZTRUploadCoordinator(std::shared_ptr<ZTRRegistrar> registrar = nullptr,
                                std::shared_ptr<ZTRApplicationProtocol> application = nullptr);
  ~ZTRUploadCoordinator() override;

  void startTimer();
  // On the coordination queue.
  void stopTimer();
  void forceUploadForTarget(ZTRTarget target);
  void uploadTargets(const std::vector<ZTRTarget>& targets, ZTRUploadConditions conditions);
  ZTRUploadConditions uploadConditions() const;
  void signalToStoragesToCheckExpirations();

  bool respondsToAppWillTerminate() const override { return true; }
  bool respondsToAppWillBackground() const override { return true; }
  bool respondsToAppWillForeground() const override { return true; }
  void appWillForeground(const std::shared_ptr<ZTRApplication>& application) override;
  void appWillBackground(const std::shared_ptr<ZTRApplication>& application) override;
  void appWillTerminate(const std::shared_ptr<ZTRApplication>& application) override;

  const std::shared_ptr<DispatchQueue>& coordinationQueue() const { return coordinationQueue_; }
  const std::shared_ptr<ZTRRegistrar>& registrar() const { return registrar_; }
  void setRegistrar(std::shared_ptr<ZTRRegistrar> registrar) { registrar_ = std::move(registrar); }
  // Whether a timer exists (read on the coordination queue).
  bool hasTimer() const;

 private:
  void timerFired();

  std::shared_ptr<DispatchQueue> coordinationQueue_;
  std::shared_ptr<DispatchSourceTimer> timer_;  // touched only on coordinationQueue_
  std::shared_ptr<ZTRRegistrar> registrar_;
  std::shared_ptr<ZTRApplicationProtocol> application_;
};
