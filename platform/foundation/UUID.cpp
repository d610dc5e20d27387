// Random version 4 UUIDs.
#include "platform/foundation/UUID.h"

#include <cstring>
#include <mutex>
#include <pthread.h>

#include "platform/foundation/Data.h"

namespace {

// The kernel's random bytes for identifiers, asked for a few hundred identifiers at a time instead
// of once for each (a save job names three things per photo). A child made by fork starts with an
// empty pool, so that it never hands out the identifiers its parent will; the pool's lock is held
// across the fork, so that no thread holds it half-way in the child.
class RandomPool {
 public:
  static RandomPool& shared() {
    static RandomPool* pool = [] {
      auto* made = new RandomPool;  // never destroyed: identifiers are made until the process ends
      ::pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                       [] {
                         shared().next_ = kSize;
                         shared().mutex_.unlock();
                       });
      return made;
    }();
    return *pool;
  }

  void fill(uint8_t* out, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count > kSize) {
      DataUtil::secureRandomFill(out, count);
      return;
    }
    if (kSize - next_ < count) {
      if (!DataUtil::secureRandomFill(bytes_, kSize)) {
        DataUtil::secureRandomFill(out, count);  // as without the pool
        return;
      }
      next_ = 0;
    }
    std::memcpy(out, bytes_ + next_, count);
    std::memset(bytes_ + next_, 0, count);  // handed out once
    next_ += count;
  }

 private:
  static constexpr size_t kSize = 4096;
  std::mutex mutex_;
  uint8_t bytes_[kSize] = {};
  size_t next_ = kSize;  // every byte used
};

}  // namespace

UUID::UUID() {
  RandomPool::shared().fill(bytes_.data(), bytes_.size());
  bytes_[6] = (bytes_[6] & 0x0F) | 0x40;
  bytes_[8] = (bytes_[8] & 0x3F) | 0x80;
}

std::string UUID::UUIDString() const {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 15];
  }
  return out;
}

std::optional<UUID> UUID::fromString(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    hex += text[i];
  }
  auto bytes = DataUtil::hexDecode(hex);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  std::array<uint8_t, 16> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return UUID(out);
}
