// Memory and file output streams.
#include "platform/foundation/OutputStream.h"

// Collects bytes in memory or sends them to a stdio file, as the factory chose. A stream is opened
// once and closed once: write fails before open and after close, and a closed stream cannot be
// reopened. A file that fails to open shows only in write's -1.
std::shared_ptr<OutputStream> OutputStream::outputStreamToMemory() {
  return std::shared_ptr<OutputStream>(new OutputStream());
}

std::shared_ptr<OutputStream> OutputStream::outputStreamToFileAtPath(const std::string& path, bool append) {
  std::shared_ptr<OutputStream> stream(new OutputStream());
  stream->toMemory_ = false;
  stream->append_ = append;
  stream->path_ = path;
  return stream;
}

OutputStream::~OutputStream() { close(); }

void OutputStream::open() {
  if (opened_) return;
  opened_ = true;
  if (!toMemory_) file_ = fopen(path_.c_str(), append_ ? "ab" : "wb");
}

void OutputStream::close() {
  if (!opened_ || closed_) return;
  closed_ = true;
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
}

long OutputStream::write(const uint8_t* buffer, size_t length) {
  if (!opened_ || closed_) return -1;
  if (toMemory_) {
    memory_.insert(memory_.end(), buffer, buffer + length);
    return static_cast<long>(length);
  }
  if (file_ == nullptr) return -1;
  size_t written = fwrite(buffer, 1, length, file_);
  // A partial write returns its shorter count; writing zero bytes gives 0.
  return written == 0 && length > 0 ? -1 : static_cast<long>(written);
}
