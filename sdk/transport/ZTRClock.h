// A time snapshot stamped on events and used for next-upload times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/foundation/KeyedArchiver.h"

class ZTRClock : public SecureCoding {
 public:
  static constexpr const char* kClassName = "ZTRClock";

  // A snapshot taken now.
  ZTRClock();
  ZTRClock(int64_t timeMillis, int64_t timezoneOffsetSeconds, int64_t kernelBootTimeNanoseconds,
           int64_t uptimeNanoseconds);

  static std::shared_ptr<ZTRClock> snapshot();
  // A snapshot whose wall time lies millisInTheFuture ahead of now.
  static std::shared_ptr<ZTRClock> clockSnapshotInTheFuture(uint64_t millisInTheFuture);

  int64_t timeMillis() const { return timeMillis_; }
  int64_t timezoneOffsetSeconds() const { return timezoneOffsetSeconds_; }
  int64_t kernelBootTimeNanoseconds() const { return kernelBootTimeNanoseconds_; }
  int64_t uptimeNanoseconds() const { return uptimeNanoseconds_; }
  int64_t kernelBootTime() const { return kernelBootTimeNanoseconds_; }
  int64_t uptime() const { return uptimeNanoseconds_; }
  int64_t uptimeMilliseconds() const { return uptimeNanoseconds_ / 1000000; }

  // A later boot wins; within one boot the local wall time decides.
  bool isAfter(const ZTRClock& other) const;

  size_t hash() const;
  bool isEqual(const ZTRClock& other) const { return hash() == other.hash(); }

  void encodeWithCoder(KeyedArchiver& coder) const override;
  static std::shared_ptr<ZTRClock> initWithCoder(KeyedUnarchiver& coder);

 private:
  int64_t timeMillis_ = 0;
  int64_t timezoneOffsetSeconds_ = 0;
  int64_t kernelBootTimeNanoseconds_ = 0;
  int64_t uptimeNanoseconds_ = 0;
};

// The kernel boot time in nanoseconds (seconds and microseconds as the kernel reports them).
int64_t ZTRKernelBootTimeNanoseconds();
