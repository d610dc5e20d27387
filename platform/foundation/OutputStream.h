// Output streams: bytes written to memory (read back as the data written) or to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"

class OutputStream {
 public:
  static std::shared_ptr<OutputStream> outputStreamToMemory();
  static std::shared_ptr<OutputStream> outputStreamToFileAtPath(const std::string& path, bool append);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void open();
  void close();
  // Bytes written, or -1 when the stream is not open or the write failed.
  long write(const uint8_t* buffer, size_t length);
  bool hasSpaceAvailable() const { return opened_ && !closed_; }
  // The bytes written so far to a memory stream (the stream's data-written-to-memory property).
  const Data& dataWrittenToMemory() const { return memory_; }

 private:
  OutputStream() = default;
  bool toMemory_ = true;
  bool append_ = false;
  bool opened_ = false;
  bool closed_ = false;
  std::string path_;
  FILE* file_ = nullptr;
  Data memory_;
};
