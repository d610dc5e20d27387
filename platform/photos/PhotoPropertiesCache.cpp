// The photo properties cache: its file (a checksummed list of entries) and the bytes of a value.
#include "platform/photos/PhotoPropertiesCache.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"

namespace {

constexpr char kMagic[8] = {'C', 'O', 'R', 'V', 'P', 'P', 'C', '1'};
constexpr int kDeepest = 32;  // nesting of arrays and dictionaries a kept value may have

uint64_t checksum(const uint8_t* bytes, size_t size) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

void put64(std::string& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = char(v >> (8 * i));
  out.append(b, 8);
}

void putText(std::string& out, std::string_view text) {
  put64(out, text.size());
  out.append(text);
}

// Reads from bytes in order; any read past the end leaves it failed.
struct Reader {
  const uint8_t* at;
  const uint8_t* end;
  bool failed = false;

  uint64_t u64() {
    if (end - at < 8) {
      failed = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(at[i]) << (8 * i);
    at += 8;
    return v;
  }
  uint8_t byte() {
    if (at == end) {
      failed = true;
      return 0;
    }
    return *at++;
  }
  std::string_view text() {
    uint64_t n = u64();
    if (failed || uint64_t(end - at) < n) {
      failed = true;
      return {};
    }
    std::string_view out(reinterpret_cast<const char*>(at), size_t(n));
    at += n;
    return out;
  }
};

enum Tag : uint8_t { kNull, kFalse, kTrue, kInteger, kUnsigned, kReal, kString, kData, kDate, kArray, kDictionary };

double realOf(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
uint64_t bitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

bool encodeValue(const Value& value, std::string& out, int depth);

bool encodeDictionary(const Value::Dictionary& dictionary, std::string& out, int depth) {
  if (depth > kDeepest) return false;
  put64(out, dictionary.size());
  for (const auto& [key, value] : dictionary) {
    putText(out, key);
    if (!encodeValue(value, out, depth + 1)) return false;
  }
  return true;
}

bool encodeValue(const Value& value, std::string& out, int depth) {
  switch (value.type()) {
    case Value::Type::Null: out.push_back(char(kNull)); return true;
    case Value::Type::Bool: out.push_back(char(value.boolValue() ? kTrue : kFalse)); return true;
    case Value::Type::Integer:
      // An unsigned number beyond the signed range keeps its own kind.
      out.push_back(char(value.isUnsigned() ? kUnsigned : kInteger));
      put64(out, value.isUnsigned() ? value.unsignedValue() : uint64_t(value.integerValue()));
      return true;
    case Value::Type::Real:
      out.push_back(char(kReal));
      put64(out, bitsOf(value.doubleValue()));
      return true;
    case Value::Type::String:
      out.push_back(char(kString));
      putText(out, value.asString());
      return true;
    case Value::Type::Data: {
      out.push_back(char(kData));
      const Data& data = value.asData();
      putText(out, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      return true;
    }
    case Value::Type::Date:
      out.push_back(char(kDate));
      put64(out, bitsOf(value.asDate().timeIntervalSince1970()));
      return true;
    case Value::Type::Array:
      if (depth > kDeepest) return false;
      out.push_back(char(kArray));
      put64(out, value.asArray().size());
      for (const Value& item : value.asArray())
        if (!encodeValue(item, out, depth + 1)) return false;
      return true;
    case Value::Type::Dictionary:
      out.push_back(char(kDictionary));
      return encodeDictionary(value.asDictionary(), out, depth);
    case Value::Type::Object: return false;
  }
  return false;
}

bool decodeValue(Reader& in, Value& value, int depth);

bool decodeDictionary(Reader& in, Value::Dictionary& dictionary, int depth) {
  if (depth > kDeepest) return false;
  uint64_t count = in.u64();
  // Every entry takes at least nine bytes (its key's length and a tag).
  if (in.failed || count > uint64_t(in.end - in.at) / 9) return false;
  dictionary.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view key = in.text();
    Value item;
    if (in.failed || !decodeValue(in, item, depth + 1)) return false;
    dictionary.set(key, std::move(item));
  }
  return true;
}

bool decodeValue(Reader& in, Value& value, int depth) {
  switch (in.byte()) {
    case kNull: value = Value(); break;
    case kFalse: value = false; break;
    case kTrue: value = true; break;
    case kInteger: value = int64_t(in.u64()); break;
    case kUnsigned: value = static_cast<unsigned long long>(in.u64()); break;
    case kReal: value = realOf(in.u64()); break;
    case kString: value = std::string(in.text()); break;
    case kData: {
      std::string_view bytes = in.text();
      value = Data(bytes.begin(), bytes.end());
      break;
    }
    case kDate: value = Date(realOf(in.u64())); break;
    case kArray: {
      if (depth > kDeepest) return false;
      uint64_t count = in.u64();
      if (in.failed || count > uint64_t(in.end - in.at)) return false;  // each item takes a byte or more
      Value::Array items;
      items.reserve(size_t(count));
      for (uint64_t i = 0; i < count; ++i) {
        items.emplace_back();
        if (!decodeValue(in, items.back(), depth + 1)) return false;
      }
      value = std::move(items);
      break;
    }
    case kDictionary: {
      Value::Dictionary dictionary;
      if (!decodeDictionary(in, dictionary, depth)) return false;
      value = std::move(dictionary);
      break;
    }
    default: return false;
  }
  return !in.failed;
}

int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

PhotoPropertiesCache::PhotoPropertiesCache(std::string path) : path_(std::move(path)) {}

PhotoPropertiesCache::~PhotoPropertiesCache() {
  if (mapped_) ::munmap(const_cast<uint8_t*>(mapped_), mappedSize_);
}

std::optional<PhotoPropertiesCache::FileKey> PhotoPropertiesCache::keyOfFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileKey{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), nanoseconds(st.st_mtim),
                 nanoseconds(st.st_ctim)};
}

bool PhotoPropertiesCache::encode(const Value::Dictionary& properties, std::string* bytes) {
  bytes->clear();
  return encodeDictionary(properties, *bytes, 0);
}

bool PhotoPropertiesCache::decode(std::string_view bytes, Value::Dictionary* properties) {
  Reader in{reinterpret_cast<const uint8_t*>(bytes.data()),
            reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size()};
  Value::Dictionary out;
  if (!decodeDictionary(in, out, 0) || in.at != in.end) return false;
  *properties = std::move(out);
  return true;
}

void PhotoPropertiesCache::loadLocked() {
  if (std::exchange(loaded_, true)) return;
  // Mapped with its pages in place, not copied: a listing reads most entries once, and a copy
  // would be as many fresh pages of heap as the file has.
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  void* map = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) >= sizeof kMagic + 16)
    map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return;
  mapped_ = static_cast<const uint8_t*>(map);
  mappedSize_ = size_t(st.st_size);
  if (std::memcmp(mapped_, kMagic, sizeof kMagic) != 0) return;
  const uint8_t* body = mapped_ + sizeof kMagic;
  size_t bodySize = mappedSize_ - sizeof kMagic - 8;
  Reader sum{body + bodySize, body + bodySize + 8};
  if (sum.u64() != checksum(body, bodySize)) return;
  Reader in{body, body + bodySize};
  uint64_t count = in.u64();
  std::unordered_map<std::string, Entry> entries;
  entries.reserve(size_t(std::min<uint64_t>(count, bodySize / 64)));
  for (uint64_t i = 0; i < count && !in.failed; ++i) {
    std::string_view path = in.text();
    Entry entry;
    entry.key = FileKey{in.u64(), in.u64(), in.u64(), int64_t(in.u64()), int64_t(in.u64())};
    entry.type = in.text();
    entry.properties = in.text();
    if (!in.failed) entries[std::string(path)] = entry;
  }
  if (!in.failed && in.at == in.end) entries_ = std::move(entries);
}

bool PhotoPropertiesCache::find(const std::string& path, const FileKey& key, std::string* type,
                                Value::Dictionary* properties) {
  std::string_view bytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    auto found = entries_.find(path);
    if (found == entries_.end() || !(found->second.key == key)) return false;
    *type = std::string(found->second.type);
    if (auto& asRead = found->second.asRead) {
      *properties = std::move(*asRead);
      asRead.reset();
      return true;
    }
    bytes = found->second.properties;
  }
  // The bytes stay in place while the cache lives: the mapping is never undone and stored texts
  // are never dropped before then.
  return decode(bytes, properties);
}

bool PhotoPropertiesCache::holds(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  loadLocked();
  return entries_.count(path) != 0;
}

void PhotoPropertiesCache::store(const std::string& path, const FileKey& key, const std::string& type,
                                 const Value::Dictionary& properties, bool forNextFind) {
  int64_t settled = int64_t((Clock::now() - kSettledAge) * 1e9);
  if (key.modified > settled || key.changed > settled) return;
  std::string bytes;
  if (!encode(properties, &bytes)) return;
  std::optional<Value::Dictionary> asRead;
  if (forNextFind) asRead = properties;  // copied outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  loadLocked();
  const std::string& kept = stored_.emplace_back(std::move(bytes));
  const std::string& keptType = stored_.emplace_back(type);
  entries_[path] = Entry{key, keptType, kept, std::move(asRead)};
  changed_ = true;
}

bool PhotoPropertiesCache::hasChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  return changed_;
}

namespace {

// The cache's file as it is written: through one buffer of a fixed size, the body's checksum summed
// on the way, so that writing a large cache makes no copy of it in memory (a copy of a few
// megabytes cost more in fresh pages than the writing itself).
class StreamedFile {
 public:
  explicit StreamedFile(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
  void put64(uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = char(v >> (8 * i));
    append(std::string_view(b, 8));
  }
  void putText(std::string_view text) {
    put64(text.size());
    append(text);
  }
  void append(std::string_view bytes) {
    if (summing_) {
      for (unsigned char c : bytes) {
        sum_ ^= c;
        sum_ *= 1099511628211ull;
      }
    }
    while (!bytes.empty()) {
      size_t n = std::min(bytes.size(), kBufferSize - buffer_.size());
      buffer_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (buffer_.size() == kBufferSize) flush();
    }
  }
  // What follows is summed into the checksum, as checksum() sums the body.
  void startSumming() { summing_ = true; }
  // Writes the checksum and what is left; false when any write failed.
  bool finish() {
    summing_ = false;
    put64(sum_);
    flush();
    return ok_;
  }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;
  void flush() {
    size_t written = 0;
    while (ok_ && written < buffer_.size()) {
      ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok_ = false;
      else written += size_t(n);
    }
    buffer_.clear();
  }

  int fd_;
  std::string buffer_;
  uint64_t sum_ = 1469598103934665603ull;
  bool summing_ = false;
  bool ok_ = true;
};

}  // namespace

bool PhotoPropertiesCache::save(const std::unordered_set<std::string>& keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!std::exchange(changed_, false)) return true;
  uint64_t count = 0;
  for (const auto& entry : entries_) count += keep.count(entry.first);
  // The magic, then the body (the count and the entries), then the body's checksum; readable by
  // this user alone. Its bytes reach the disk with the process's other files at its end (a new
  // file owes the disk nothing): a file that a loss of power left short or empty fails its checksum
  // and is read as no cache, so the photos are read again.
  constexpr unsigned kOptions = DataWritingAtomic | DataWritingFileProtectionComplete | DataWritingSyncAtExit;
  return FileManager::writeAtomically(path_, kOptions, [&](int fd) {
    StreamedFile out(fd);
    out.append(std::string_view(kMagic, sizeof kMagic));
    out.startSumming();
    out.put64(count);
    for (const auto& [path, entry] : entries_) {
      if (!keep.count(path)) continue;
      out.putText(path);
      for (uint64_t v : {entry.key.device, entry.key.inode, entry.key.size, uint64_t(entry.key.modified),
                         uint64_t(entry.key.changed)})
        out.put64(v);
      out.putText(entry.type);
      out.putText(entry.properties);
    }
    return out.finish();
  });
}
