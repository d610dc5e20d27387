// Work progress (the platform's NSProgress): unit counts and the fraction done, readable from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class Progress {
 public:
  explicit Progress(int64_t totalUnitCount = 0) : total_(totalUnitCount) {}
  static std::shared_ptr<Progress> progressWithTotalUnitCount(int64_t total) {
    return std::make_shared<Progress>(total);
  }

  int64_t totalUnitCount() const { return total_.load(); }
  void setTotalUnitCount(int64_t n) { total_.store(n); }
  int64_t completedUnitCount() const { return completed_.load(); }
  void setCompletedUnitCount(int64_t n) { completed_.store(n); }
  // completed / total; 0 while the total is not positive.
  double fractionCompleted() const {
    int64_t total = total_.load();
    if (total <= 0) return 0;
    return static_cast<double>(completed_.load()) / static_cast<double>(total);
  }
  bool isFinished() const {
    int64_t t = total_.load();
    return t > 0 && completed_.load() >= t;
  }

 private:
  std::atomic<int64_t> total_;
  std::atomic<int64_t> completed_{0};
};
