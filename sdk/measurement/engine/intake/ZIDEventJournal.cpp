// The intake's journal file: records of hand-overs, each a length, a mark, the record's bytes and
// the length again, so that a record a kill cut short is known and dropped. A record's bytes are
// the events as encode laid them, each once, behind the record's first number and enablement;
// records that earlier versions wrote as property lists (a mark of their own) are still read.
#include "sdk/measurement/engine/intake/ZIDEventJournal.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "sdk/measurement/model/facade/ZIDEventJournalBytes.h"
#include "sdk/measurement/model/facade/ZIDEventJournalWriter.h"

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

namespace {}  // namespace

Value ZIDEventJournal::encode(const ZIDLoggedEvent& event) {
  Value encoded = ZIDEventJournalWriter::encode(event.origin, event.name, event.parameters,
                                                event.addedScreenParameters.get(), event.isPublic);
  ZIDEventJournalWriter::stamp(encoded, event.timestamp);
  return encoded;
}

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
  ZIDJournalByteWriter writer(bytes);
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
  ZIDJournalByteReader in(bytes, size);
  uint64_t sequence = 0;
  uint8_t enabled = 0;
  size_t count = 0;
  if (!in.varint(&sequence) || !in.byte(&enabled) || enabled > 1 || !in.count(&count)) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto event = ZIDEventJournalWriter::readEvent(in);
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
    auto event = ZIDEventJournalWriter::decode(item);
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
    // A file past what a run can leave is not read: it comes back with no entries, as a damaged one.
    Error readError;
    std::optional<Data> read = FileManager::readDataFromDescriptor(descriptor, path, kMostJournalFileBytes, &readError);
    if (!read) orphan->failure_ = readError.description();
    const Data contents = read ? std::move(*read) : Data();
    const size_t have = contents.size();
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
