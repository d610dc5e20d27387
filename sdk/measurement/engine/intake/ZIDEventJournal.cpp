// The intake's journal file: records of hand-overs, each a length, a mark, the record's bytes and
// the length again, so that a record a kill cut short is known and dropped. A record's bytes are
// the events as encode laid them, each once, behind the record's first number and enablement;
// records that earlier versions wrote as property lists (a mark of their own) are still read.
#include "sdk/measurement/engine/intake/ZIDEventJournal.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Text.h"

namespace {

constexpr const char* kJournalPrefix = "events-";
constexpr const char* kJournalSuffix = ".journal";
constexpr uint32_t kPropertyListMagic = 0x4a44495a;  // "ZIDJ": a record written as a property list
constexpr uint32_t kJournalMagic = 0x4b44495a;       // "ZIDK": a record of encoded events
constexpr const char* kJournalErrorDomain = "com.zoderi.zud.measurement.ErrorDomain";

void putJournalU32(Data& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t getJournalU32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

}  // namespace

namespace {

// An event's bytes: its texts and numbers, and its parameters as tagged values, in one pass over
// what it was logged with. What a property list could not hold (null, objects, text that is not
// UTF-8, keys holding NUL, dates that are not finite, nesting past the property lists' depth) is
// refused as the journal always refused it.
enum Tag : uint8_t { kFalse = 1, kTrue, kInteger, kUnsigned, kReal, kString, kData, kDate, kArray, kDictionary };

class EventWriter {
 public:
  explicit EventWriter(Data& out) : out_(out) {}

  void varint(uint64_t n) {
    while (n >= 0x80) {
      out_.push_back(static_cast<uint8_t>(n | 0x80));
      n >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(n));
  }
  void fixed(uint64_t n) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(n >> (8 * i));
    out_.insert(out_.end(), bytes, bytes + 8);
  }
  void real(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    fixed(bits);
  }
  void bytes(const uint8_t* data, size_t size) {
    varint(size);
    out_.insert(out_.end(), data, data + size);
  }
  bool text(const std::string& s) {
    if (!Text::isValidUTF8(s)) return false;
    bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return true;
  }
  bool dictionary(const Value::Dictionary& dictionary, size_t depth) {
    varint(dictionary.size());
    for (const auto& [key, item] : dictionary) {
      if (key.find('\0') != std::string::npos || !text(key) || !value(item, depth + 1)) return false;
    }
    return true;
  }
  bool value(const Value& v, size_t depth) {
    if (depth > PropertyListSerialization::kMaximumDepth) return false;
    switch (v.type()) {
      case Value::Type::Bool: out_.push_back(v.boolValue() ? kTrue : kFalse); return true;
      case Value::Type::Integer:
        out_.push_back(v.isUnsigned() ? kUnsigned : kInteger);
        fixed(v.isUnsigned() ? v.unsignedValue() : static_cast<uint64_t>(v.integerValue()));
        return true;
      case Value::Type::Real:
        out_.push_back(kReal);
        real(v.doubleValue());
        return true;
      case Value::Type::String: out_.push_back(kString); return text(v.asString());
      case Value::Type::Data:
        out_.push_back(kData);
        bytes(v.asData().data(), v.asData().size());
        return true;
      case Value::Type::Date: {
        const double seconds = v.asDate().timeIntervalSinceReferenceDate();
        if (!std::isfinite(seconds)) return false;
        out_.push_back(kDate);
        real(seconds);
        return true;
      }
      case Value::Type::Array:
        out_.push_back(kArray);
        varint(v.asArray().size());
        for (const Value& item : v.asArray())
          if (!value(item, depth + 1)) return false;
        return true;
      case Value::Type::Dictionary: out_.push_back(kDictionary); return dictionary(v.asDictionary(), depth);
      default: return false;  // null and objects
    }
  }

 private:
  Data& out_;
};

// Reads what EventWriter wrote; every count and length is held to the bytes left, so a damaged
// record fails instead of reserving or reading past its end.
class EventReader {
 public:
  EventReader(const uint8_t* bytes, size_t size) : at_(bytes), end_(bytes + size) {}
  bool atEnd() const { return at_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - at_); }

  bool byte(uint8_t* out) {
    if (at_ == end_) return false;
    *out = *at_++;
    return true;
  }
  bool varint(uint64_t* out) {
    uint64_t n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b = 0;
      if (!byte(&b)) return false;
      n |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        *out = n;
        return true;
      }
    }
    return false;
  }
  bool fixed(uint64_t* out) {
    if (left() < 8) return false;
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= uint64_t(at_[i]) << (8 * i);
    at_ += 8;
    *out = n;
    return true;
  }
  bool real(double* out) {
    uint64_t bits = 0;
    if (!fixed(&bits)) return false;
    std::memcpy(out, &bits, sizeof bits);
    return true;
  }
  bool span(const uint8_t** data, size_t* size) {
    uint64_t n = 0;
    if (!varint(&n) || n > left()) return false;
    *data = at_;
    *size = static_cast<size_t>(n);
    at_ += n;
    return true;
  }
  bool text(std::string* out) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!span(&data, &size)) return false;
    out->assign(reinterpret_cast<const char*>(data), size);
    return Text::isValidUTF8(*out);
  }
  // A count of items of at least one byte each.
  bool count(size_t* out) {
    uint64_t n = 0;
    if (!varint(&n) || n > left()) return false;
    *out = static_cast<size_t>(n);
    return true;
  }
  bool dictionary(Value::Dictionary* out, size_t depth) {
    size_t n = 0;
    if (!count(&n)) return false;
    out->reserve(n);
    for (size_t i = 0; i < n; ++i) {
      std::string key;
      Value item;
      if (!text(&key) || key.find('\0') != std::string::npos || !value(&item, depth + 1) || out->contains(key))
        return false;
      out->set(key, std::move(item));
    }
    return true;
  }
  bool value(Value* out, size_t depth) {
    uint8_t tag = 0;
    if (depth > PropertyListSerialization::kMaximumDepth || !byte(&tag)) return false;
    switch (tag) {
      case kFalse: *out = Value(false); return true;
      case kTrue: *out = Value(true); return true;
      case kInteger:
      case kUnsigned: {
        uint64_t n = 0;
        if (!fixed(&n)) return false;
        *out = tag == kUnsigned ? Value(static_cast<unsigned long long>(n)) : Value(static_cast<long long>(n));
        return true;
      }
      case kReal:
      case kDate: {
        double d = 0;
        if (!real(&d)) return false;
        if (tag == kDate && !std::isfinite(d)) return false;
        *out = tag == kReal ? Value(d) : Value(Date::dateWithTimeIntervalSinceReferenceDate(d));
        return true;
      }
      case kString: {
        std::string s;
        if (!text(&s)) return false;
        *out = Value(std::move(s));
        return true;
      }
      case kData: {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!span(&data, &size)) return false;
        *out = Value(Data(data, data + size));
        return true;
      }
      case kArray: {
        size_t n = 0;
        if (!count(&n)) return false;
        Value::Array items(n);
        for (Value& item : items)
          if (!value(&item, depth + 1)) return false;
        *out = Value(std::move(items));
        return true;
      }
      case kDictionary: {
        Value::Dictionary items;
        if (!dictionary(&items, depth)) return false;
        *out = Value(std::move(items));
        return true;
      }
      default: return false;
    }
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

constexpr uint8_t kHasScreen = 1, kIsPublic = 2, kNameChecked = 4;
// The depth at which the property list records held an event's parameters (the record, its list of
// events, the event): the nesting the journal takes stays what it was.
constexpr size_t kParametersDepth = 3;

std::optional<ZIDLoggedEvent> readEvent(EventReader& in) {
  ZIDLoggedEvent event;
  uint8_t flags = 0;
  uint64_t bytes = 0;
  if (!in.text(&event.origin) || !in.text(&event.name) || !in.dictionary(&event.parameters, kParametersDepth) ||
      !in.byte(&flags) || (flags & ~(kHasScreen | kIsPublic | kNameChecked)) != 0)
    return std::nullopt;
  if (flags & kHasScreen) {
    event.addedScreenParameters.emplace();
    if (!in.dictionary(&*event.addedScreenParameters, kParametersDepth)) return std::nullopt;
  }
  if (!in.real(&event.timestamp) || !in.varint(&bytes)) return std::nullopt;
  event.bytes = static_cast<size_t>(bytes);
  event.isPublic = flags & kIsPublic;
  event.publicNameChecked = flags & kNameChecked;
  return event;
}

}  // namespace

Value ZIDEventJournal::encode(const ZIDLoggedEvent& event) {
  Data out;
  out.reserve(128 + 16 * event.parameters.size());
  EventWriter writer(out);
  const uint8_t flags = (event.addedScreenParameters ? kHasScreen : 0) | (event.isPublic ? kIsPublic : 0) |
                        (event.publicNameChecked ? kNameChecked : 0);
  if (!writer.text(event.origin) || !writer.text(event.name) || !writer.dictionary(event.parameters, kParametersDepth))
    return Value();
  out.push_back(flags);
  if (event.addedScreenParameters && !writer.dictionary(*event.addedScreenParameters, kParametersDepth)) return Value();
  writer.real(event.timestamp);
  writer.varint(event.bytes);
  return Value(std::move(out));
}

namespace {

std::optional<ZIDLoggedEvent> decodeJournalEvent(const Value& value) {
  if (!value.isDictionary()) return std::nullopt;
  const Value::Dictionary& entry = value.asDictionary();
  const Value *origin = entry.find("o"), *name = entry.find("n"), *parameters = entry.find("p"),
              *timestamp = entry.find("t"), *bytes = entry.find("b"), *isPublic = entry.find("u"),
              *checked = entry.find("c"), *screen = entry.find("s");
  if (!origin || !origin->isString() || !name || !name->isString() || !parameters || !parameters->isDictionary() ||
      !timestamp || !timestamp->isNumber() || !bytes || !bytes->isInteger() || !isPublic || !isPublic->isBool() ||
      !checked || !checked->isBool() || (screen && !screen->isDictionary()))
    return std::nullopt;
  ZIDLoggedEvent event;
  event.origin = origin->asString();
  event.name = name->asString();
  event.parameters = parameters->asDictionary();
  if (screen) event.addedScreenParameters = screen->asDictionary();
  event.timestamp = timestamp->doubleValue();
  event.bytes = static_cast<size_t>(bytes->integerValue());
  event.isPublic = isPublic->boolValue();
  event.publicNameChecked = checked->boolValue();
  return event;
}

}  // namespace

std::unique_ptr<ZIDEventJournal> ZIDEventJournal::open(const std::string& folder, Error* error) {
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string name = kJournalPrefix + std::to_string(::getpid()) + "-" + std::to_string(stamp) + kJournalSuffix;
  std::string path = folder + "/" + name;
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (descriptor < 0 || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    if (descriptor >= 0) {
      ::close(descriptor);
      ::unlink(path.c_str());
    }
    if (error)
      *error = Error::withDescription(kJournalErrorDomain, code,
                                      "Cannot open the event journal: " + std::string(std::strerror(code)));
    return nullptr;
  }
  return std::unique_ptr<ZIDEventJournal>(new ZIDEventJournal(path, name, descriptor));
}

ZIDEventJournal::~ZIDEventJournal() { ::close(descriptor_); }

bool ZIDEventJournal::append(uint64_t firstSequence, std::vector<Value> encoded, bool enabled) {
  if (encoded.empty()) return true;
  size_t size = 12 + 24;
  for (const Value& event : encoded) {
    if (!event.isData()) return false;  // an event encode refused
    size += event.asData().size();
  }
  Data bytes;
  bytes.reserve(size);
  putJournalU32(bytes, 0);  // the length, set below
  putJournalU32(bytes, kJournalMagic);
  EventWriter writer(bytes);
  writer.varint(firstSequence);
  bytes.push_back(enabled ? 1 : 0);
  writer.varint(encoded.size());
  for (const Value& event : encoded) bytes.insert(bytes.end(), event.asData().begin(), event.asData().end());
  const auto length = static_cast<uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[size_t(i)] = static_cast<uint8_t>(length >> (8 * i));
  putJournalU32(bytes, length);
  // One write: what a kill leaves of it is the whole record or a cut one that a reader drops.
  ssize_t written = 0;
  while ((written = ::write(descriptor_, bytes.data(), bytes.size())) < 0 && errno == EINTR) {}
  return written == static_cast<ssize_t>(bytes.size());
}

void ZIDEventJournal::truncate() {
  while (::ftruncate(descriptor_, 0) != 0 && errno == EINTR) {}
}

uint64_t ZIDEventJournal::size() const {
  struct stat facts {};
  return ::fstat(descriptor_, &facts) == 0 ? static_cast<uint64_t>(facts.st_size) : 0;
}

std::optional<std::vector<ZIDEventJournal::Entry>> ZIDEventJournal::decodeRecord(const uint8_t* bytes, size_t size) {
  EventReader in(bytes, size);
  uint64_t sequence = 0;
  uint8_t enabled = 0;
  size_t count = 0;
  if (!in.varint(&sequence) || !in.byte(&enabled) || enabled > 1 || !in.count(&count)) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto event = readEvent(in);
    if (!event) return std::nullopt;
    entries.push_back({sequence++, enabled == 1, std::move(*event)});
  }
  if (!in.atEnd()) return std::nullopt;
  return entries;
}

std::optional<std::vector<ZIDEventJournal::Entry>> ZIDEventJournal::decodePropertyListRecord(const uint8_t* bytes,
                                                                                             size_t size) {
  auto value = PropertyListSerialization::propertyListWithData(Data(bytes, bytes + size));
  if (!value || !value->isDictionary()) return std::nullopt;
  const Value::Dictionary& record = value->asDictionary();
  const Value *first = record.find("f"), *enabled = record.find("e"), *events = record.find("v");
  if (!first || !first->isInteger() || !enabled || !enabled->isBool() || !events || !events->isArray())
    return std::nullopt;
  std::vector<Entry> entries;
  uint64_t sequence = static_cast<uint64_t>(first->integerValue());
  for (const Value& item : events->asArray()) {
    auto event = decodeJournalEvent(item);
    if (!event) return std::nullopt;
    entries.push_back({sequence++, enabled->boolValue(), std::move(*event)});
  }
  return entries;
}

std::vector<std::unique_ptr<ZIDEventJournal::Orphan>> ZIDEventJournal::takeOrphans(const std::string& folder) {
  std::vector<std::unique_ptr<Orphan>> orphans;
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return orphans;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(directory)) {
    std::string name = entry->d_name;
    if (name.starts_with(kJournalPrefix) && name.ends_with(kJournalSuffix)) names.push_back(name);
  }
  ::closedir(directory);
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) continue;
    struct stat opened {
    }, named{};
    // Held by a living process, or taken by another start; or removed by one after this open.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::fstat(descriptor, &opened) != 0 ||
        ::stat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
      ::close(descriptor);
      continue;
    }
    auto orphan = std::make_unique<Orphan>();
    orphan->path_ = path;
    orphan->name_ = name;
    orphan->descriptor_ = descriptor;
    Data contents(static_cast<size_t>(opened.st_size));
    size_t have = 0;
    while (have < contents.size()) {
      ssize_t got = ::read(descriptor, contents.data() + have, contents.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    // Records in their order; the first that is cut short or does not decode ends the journal.
    for (size_t at = 0; at + 12 <= have;) {
      uint32_t length = getJournalU32(&contents[at]);
      const uint32_t magic = getJournalU32(&contents[at + 4]);
      if ((magic != kJournalMagic && magic != kPropertyListMagic) || length > have - at - 12 ||
          getJournalU32(&contents[at + 8 + length]) != length)
        break;
      auto entries = magic == kJournalMagic ? decodeRecord(&contents[at + 8], length)
                                            : decodePropertyListRecord(&contents[at + 8], length);
      if (!entries) break;
      for (Entry& entry : *entries) orphan->entries_.push_back(std::move(entry));
      at += 12 + length;
    }
    orphans.push_back(std::move(orphan));
  }
  return orphans;
}

ZIDEventJournal::Orphan::~Orphan() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void ZIDEventJournal::Orphan::remove() { ::unlink(path_.c_str()); }
