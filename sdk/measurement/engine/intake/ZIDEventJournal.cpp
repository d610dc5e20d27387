// The event journal's file: records of hand-overs, each a length, a mark, the record's bytes and
// the length again, so that a record a kill cut short or bytes damaged on the disk are known, and
// only that record is dropped. A record's bytes are
// the events as encode laid them, each once, behind the record's first number and enablement;
// records that earlier versions wrote as property lists (a mark of their own) are still read.
#include "sdk/measurement/engine/intake/ZIDEventJournal.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "platform/foundation/PropertyListSerialization.h"
#include "sdk/measurement/model/facade/ZIDEventJournalBytes.h"
#include "sdk/measurement/model/facade/ZIDEventJournalWriter.h"

namespace {

constexpr const char* kJournalPrefix = "events-";
constexpr const char* kJournalSuffix = ".journal";
constexpr const char* kOpeningSuffix = ".opening";   // a journal not yet locked
constexpr uint32_t kPropertyListMagic = 0x4a44495a;  // "ZIDJ": a record written as a property list
constexpr uint32_t kJournalMagic = 0x4b44495a;       // "ZIDK": a record of encoded events
constexpr const char* kJournalErrorDomain = "com.zoderi.zud.measurement.ErrorDomain";

void putJournalU32(Data& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t getJournalU32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Gives the file at `from` the name `to`, never in place of a file of that name (where the file
// system cannot promise that, the names' process number and start time keep them apart).
bool renameOnce(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  return (errno == EINVAL || errno == ENOSYS) && ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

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
  // The file gets its name only once it is locked: a start of another process that looks at the
  // folder meanwhile would otherwise take a journal with no lock yet as one an ended run left, and
  // this one's lock would fail, leaving its run without a journal. It is made under a name such a
  // start passes over (a kill before the rename leaves that empty file behind).
  const std::string opening = path + kOpeningSuffix;
  int descriptor = ::open(opening.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (descriptor < 0 || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || !renameOnce(opening, path)) {
    int code = errno;
    if (descriptor >= 0) {
      ::close(descriptor);
      ::unlink(opening.c_str());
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
  const uint64_t before = this->size();
  ssize_t written = 0;
  while ((written = ::write(descriptor_, bytes.data(), bytes.size())) < 0 && errno == EINTR) {}
  if (written == static_cast<ssize_t>(bytes.size())) return true;
  // A write cut short by a full disk: the part written goes, so that the next record follows the
  // last whole one.
  if (written > 0) {
    while (::ftruncate(descriptor_, static_cast<off_t>(before)) != 0 && errno == EINTR) {}
  }
  return false;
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

namespace {

// Reads size bytes at offset into out; false when the file could not be read (its reason in *failure).
bool readAt(int descriptor, uint64_t offset, size_t size, Data& out, std::string* failure) {
  out.resize(size);
  size_t have = 0;
  while (have < size) {
    ssize_t got = ::pread(descriptor, out.data() + have, size - have, static_cast<off_t>(offset + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *failure = std::strerror(errno);
      out.resize(have);
      return false;
    }
    if (got == 0) break;  // the file is shorter than it was
    have += size_t(got);
  }
  out.resize(have);
  return true;
}

bool isRecordMagic(uint32_t magic) { return magic == kJournalMagic || magic == kPropertyListMagic; }

// The first position at or after `from` in bytes [0, have) where a record's frame may begin: its
// mark in place, and its closing length equal to its opening one where the window holds it.
size_t nextFrame(const Data& bytes, size_t from, size_t have) {
  for (size_t at = from; at + 8 <= have; ++at) {
    const void* found = std::memchr(&bytes[at + 4], 'Z', have - at - 4);
    if (!found) return have;
    at = size_t(static_cast<const uint8_t*>(found) - bytes.data()) - 4;
    if (!isRecordMagic(getJournalU32(&bytes[at + 4]))) continue;
    const uint32_t length = getJournalU32(&bytes[at]);
    if (length > ZIDEventJournal::kMostRecordBytes) continue;
    if (uint64_t(at) + 12 + length <= have && getJournalU32(&bytes[at + 8 + length]) != length) continue;
    return at;
  }
  return have;
}

}  // namespace

ZIDEventJournal::Piece ZIDEventJournal::readPiece(int descriptor, uint64_t offset, uint64_t size, size_t pieceBytes,
                                                  bool afterDamage) {
  Piece piece;
  piece.nextOffset = offset;
  if (offset >= size) {
    piece.atEnd = true;
    return piece;
  }
  Data bytes;
  const size_t window = size_t(std::min<uint64_t>(size - offset, std::max<size_t>(pieceBytes, 12)));
  if (!readAt(descriptor, offset, window, bytes, &piece.failure)) {
    piece.atEnd = true;
    return piece;
  }
  const size_t have = bytes.size();
  const bool fileEndsHere = offset + have >= size;
  // A damaged stretch counts once, however many bytes it takes to find the next whole record.
  bool inDamage = afterDamage;
  auto skipDamage = [&](size_t from) {
    if (!inDamage) ++piece.droppedRecords;
    inDamage = true;
    size_t next = nextFrame(bytes, from + 1, have);
    // A frame may straddle the window's end: the next piece looks at its last bytes again.
    if (next >= have && !fileEndsHere) next = std::max(from + 1, have - std::min<size_t>(have, 11));
    return next;
  };
  auto take = [&](std::optional<std::vector<Entry>> entries) {
    inDamage = false;
    // Its framing is whole: only this record is dropped.
    if (!entries) ++piece.droppedRecords;
    else
      for (Entry& entry : *entries) piece.entries.push_back(std::move(entry));
  };
  auto decode = [](uint32_t magic, const uint8_t* record, uint32_t length) {
    return magic == kJournalMagic ? decodeRecord(record, length) : decodePropertyListRecord(record, length);
  };
  size_t at = 0;
  while (at < have) {
    if (at + 12 > have) {
      if (!fileEndsHere) break;               // the next piece reads it whole
      if (!inDamage) ++piece.droppedRecords;  // a record cut short at the file's end
      inDamage = true;
      at = have;
      break;
    }
    const uint32_t length = getJournalU32(&bytes[at]);
    const uint32_t magic = getJournalU32(&bytes[at + 4]);
    if (!isRecordMagic(magic) || length > kMostRecordBytes) {
      at = skipDamage(at);
      continue;
    }
    if (uint64_t(at) + 12 + length > have) {
      if (!fileEndsHere) {
        // A record that runs past the window: its closing length is read first, four bytes, so
        // that a length damage changed (a few bytes of a journal can say 250 MB) costs no buffer of
        // what it says, and a damaged stretch that holds many such frames no fresh window for each.
        const uint64_t start = offset + at;
        const bool fits = start + 12 + length <= size;
        Data closing;
        if (fits && !readAt(descriptor, start + 8 + length, 4, closing, &piece.failure)) {
          piece.atEnd = true;
          return piece;
        }
        const bool whole = fits && closing.size() == 4 && getJournalU32(closing.data()) == length;
        if (whole && at > 0) break;  // the next piece begins with it
        if (whole) {
          // One record larger than a piece: read alone.
          Data record;
          if (!readAt(descriptor, offset, size_t(12) + length, record, &piece.failure)) {
            piece.atEnd = true;
            return piece;
          }
          if (record.size() == size_t(12) + length && getJournalU32(&record[8 + length]) == length) {
            take(decode(magic, &record[8], length));
            piece.nextOffset = offset + 12 + length;
            piece.endsInDamage = false;
            return piece;
          }
        }
      }
      at = skipDamage(at);
      continue;
    }
    if (getJournalU32(&bytes[at + 8 + length]) != length) {
      at = skipDamage(at);
      continue;
    }
    take(decode(magic, &bytes[at + 8], length));
    at += 12 + length;
  }
  piece.nextOffset = offset + at;
  piece.atEnd = piece.nextOffset >= size;
  piece.endsInDamage = inDamage;
  return piece;
}

ZIDEventJournal::Piece ZIDEventJournal::readPiece(uint64_t offset, uint64_t upTo, bool afterDamage) const {
  return readPiece(descriptor_, offset, upTo, kPieceBytes, afterDamage);
}

bool ZIDEventJournal::exists(const std::string& folder, const std::string& name) {
  struct stat facts {};
  return ::stat((folder + "/" + name).c_str(), &facts) == 0;
}

std::vector<std::unique_ptr<ZIDEventJournal::Orphan>> ZIDEventJournal::takeOrphans(const std::string& folder) {
  std::vector<std::unique_ptr<Orphan>> orphans;
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return orphans;
  // Oldest first, by when each journal was last written: a name's process number and clock reading
  // order nothing across restarts of the machine or numbers of more digits.
  std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> written;
  while (dirent* entry = ::readdir(directory)) {
    std::string name = entry->d_name;
    if (!name.starts_with(kJournalPrefix) || !name.ends_with(kJournalSuffix)) continue;
    struct stat facts {};
    if (::fstatat(::dirfd(directory), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) continue;
    written.push_back({{int64_t(facts.st_mtim.tv_sec), int64_t(facts.st_mtim.tv_nsec)}, name});
  }
  ::closedir(directory);
  std::sort(written.begin(), written.end());
  for (const auto& [when, name] : written) {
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
    orphans.push_back(std::move(orphan));
  }
  return orphans;
}

ZIDEventJournal::Orphan::~Orphan() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

ZIDEventJournal::Piece ZIDEventJournal::Orphan::readPiece(uint64_t offset, size_t pieceBytes, bool afterDamage) const {
  struct stat facts {};
  const uint64_t size = ::fstat(descriptor_, &facts) == 0 ? uint64_t(facts.st_size) : 0;
  return ZIDEventJournal::readPiece(descriptor_, offset, size, pieceBytes, afterDamage);
}

std::vector<ZIDEventJournal::Entry> ZIDEventJournal::Orphan::entries(uint64_t* dropped) const {
  std::vector<Entry> all;
  if (dropped) *dropped = 0;
  bool afterDamage = false;
  for (uint64_t offset = 0;;) {
    Piece piece = readPiece(offset, kPieceBytes, afterDamage);
    afterDamage = piece.endsInDamage;
    for (Entry& entry : piece.entries) all.push_back(std::move(entry));
    if (dropped) *dropped += piece.droppedRecords;
    if (piece.atEnd || piece.nextOffset == offset) break;
    offset = piece.nextOffset;
  }
  return all;
}

void ZIDEventJournal::Orphan::remove() { ::unlink(path_.c_str()); }
