// The engine's bundle sequencing state: index of the last bundle made and its start and end times.
#pragma once

#include <cstdint>
#include <memory>

class ZIDAppMetadata {
 public:
  ZIDAppMetadata(int32_t lastBundleIndex, double lastBundleStartTimestamp, double lastBundleEndTimestamp)
      : lastBundleIndex_(lastBundleIndex),
        lastBundleStartTimestamp_(lastBundleStartTimestamp),
        lastBundleEndTimestamp_(lastBundleEndTimestamp) {}
  static std::shared_ptr<ZIDAppMetadata> initWithLastBundleIndex(int32_t lastBundleIndex,
                                                                 double lastBundleStartTimestamp,
                                                                 double lastBundleEndTimestamp) {
    return std::make_shared<ZIDAppMetadata>(lastBundleIndex, lastBundleStartTimestamp, lastBundleEndTimestamp);
  }

  int32_t lastBundleIndex() const { return lastBundleIndex_; }
  void setLastBundleIndex(int32_t index) { lastBundleIndex_ = index; }
  double lastBundleStartTimestamp() const { return lastBundleStartTimestamp_; }
  void setLastBundleStartTimestamp(double t) { lastBundleStartTimestamp_ = t; }
  double lastBundleEndTimestamp() const { return lastBundleEndTimestamp_; }
  void setLastBundleEndTimestamp(double t) { lastBundleEndTimestamp_ = t; }
  // Adds 1, wrapping to 0 after the largest 32-bit index.
  void incrementLastBundleIndex() { lastBundleIndex_ = lastBundleIndex_ == INT32_MAX ? 0 : lastBundleIndex_ + 1; }

 private:
  int32_t lastBundleIndex_;
  double lastBundleStartTimestamp_;
  double lastBundleEndTimestamp_;
};
