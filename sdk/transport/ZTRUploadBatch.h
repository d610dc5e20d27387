// A batch of stored events handed to an uploader and taken back by its ID.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class ZTREvent;

class ZTRUploadBatch {
 public:
  ZTRUploadBatch(int64_t batchID, std::vector<std::shared_ptr<ZTREvent>> events)
      : batchID_(batchID), events_(std::move(events)) {}
  int64_t batchID() const { return batchID_; }
  const std::vector<std::shared_ptr<ZTREvent>>& events() const { return events_; }

 private:
  int64_t batchID_;
  std::vector<std::shared_ptr<ZTREvent>> events_;
};
