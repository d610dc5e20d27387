// The journal form of a logged event and the writes of what the logging calls accepted.
#include "sdk/measurement/model/facade/ZIDEventJournalWriter.h"

#include <algorithm>
#include <iterator>

#include "sdk/measurement/model/facade/ZIDEventJournalBytes.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/values/ZIDEvent.h"

namespace {

// Carries accepted events from the logging call to the journal and back. Encoding needs no lock or
// timestamp; adding gives the event its number and keeps it in memory; writing takes everything
// kept, stamps it and hands it to append_. Two locks split the work: keeping_ covers the kept
// events, writing_ the records and their outcome. A write takes writing_ first and holds keeping_
// just for a swap, so adding never waits for an append. Decoding rebuilds an event from the bytes
// or from a keyed dictionary.
constexpr int64_t kJournalNotWrittenMessageCode = 25059;
// kNameChecked: set by earlier versions; a name read back is checked again all the same.
constexpr uint8_t kHasScreen = 1, kIsPublic = 2, kNameChecked = 4;
// The depth at which the property list records held an event's parameters (the record, its list of
// events, the event): the nesting the journal takes stays what it was.
constexpr size_t kParametersDepth = 3;

}  // namespace

// Lays out origin, name, parameters, flags and, if given, the screen parameters. The result is
// unfinished until stamp appends the timestamp and size. A text or value the byte writer refuses
// yields an empty Value, which stamp leaves alone.
Value ZIDEventJournalWriter::encode(const std::string& origin, const std::string& name,
                                    const Value::Dictionary& parameters, const Value::Dictionary* addedScreenParameters,
                                    bool isPublic) {
  Data out;
  out.reserve(128 + 16 * parameters.size());
  ZIDJournalByteWriter writer(out);
  const uint8_t flags = (addedScreenParameters ? kHasScreen : 0) | (isPublic ? kIsPublic : 0);
  if (!writer.text(origin) || !writer.text(name) || !writer.dictionary(parameters, kParametersDepth)) return Value();
  out.push_back(flags);
  if (addedScreenParameters && !writer.dictionary(*addedScreenParameters, kParametersDepth)) return Value();
  return Value(std::move(out));
}

// Must run once per encoding: it appends, so a second call would leave nine extra bytes and decode
// would refuse the event.
void ZIDEventJournalWriter::stamp(Value& encoded, double timestamp) {
  if (!encoded.isData()) return;
  ZIDJournalByteWriter writer(encoded.mutableData());
  writer.real(timestamp);
  writer.varint(0);  // the size, which a reader counts again
}

// Reads the fields in the order encode and stamp wrote them and stops right behind the event's
// size, leaving the end check to the caller. An unknown flag bit, such as 8, refuses the event.
std::optional<ZIDLoggedEvent> ZIDEventJournalWriter::readEvent(ZIDJournalByteReader& in) {
  ZIDLoggedEvent event;
  uint8_t flags = 0;
  uint64_t bytes = 0;
  if (!in.text(&event.origin) || !in.text(&event.name) || !in.dictionary(&event.parameters, kParametersDepth) ||
      !in.byte(&flags) || (flags & ~(kHasScreen | kIsPublic | kNameChecked)) != 0)
    return std::nullopt;
  if (flags & kHasScreen) {
    auto screen = std::make_shared<Value::Dictionary>();
    if (!in.dictionary(screen.get(), kParametersDepth)) return std::nullopt;
    event.addedScreenParameters = std::move(screen);
  }
  if (!in.real(&event.timestamp) || !in.varint(&bytes)) return std::nullopt;
  event.isPublic = flags & kIsPublic;
  event.publicNameChecked = false;
  event.bytes = ZIDEstimatedEventSize(event.name, event.parameters) +
                (event.addedScreenParameters ? ZIDEstimatedEventSize("", *event.addedScreenParameters) : 0);
  return event;
}

std::optional<ZIDLoggedEvent> ZIDEventJournalWriter::decode(const Value& value) {
  if (value.isData()) {
    ZIDJournalByteReader in(value.asData().data(), value.asData().size());
    auto event = readEvent(in);
    if (!event || !in.atEnd()) return std::nullopt;
    return event;
  }
  // The dictionary form: every key but "s" is required and must have the right type.
  if (!value.isDictionary()) return std::nullopt;
  const Value::Dictionary& entry = value.asDictionary();
  const Value *origin = entry.find("o"), *name = entry.find("n"), *parameters = entry.find("p"),
              *timestamp = entry.find("t"), *isPublic = entry.find("u"), *screen = entry.find("s");
  if (!origin || !origin->isString() || !name || !name->isString() || !parameters || !parameters->isDictionary() ||
      !timestamp || !timestamp->isNumber() || !isPublic || !isPublic->isBool() || (screen && !screen->isDictionary()))
    return std::nullopt;
  ZIDLoggedEvent event;
  event.origin = origin->asString();
  event.name = name->asString();
  event.parameters = parameters->asDictionary();
  if (screen) event.addedScreenParameters = std::make_shared<const Value::Dictionary>(screen->asDictionary());
  event.timestamp = timestamp->doubleValue();
  event.isPublic = isPublic->boolValue();
  event.publicNameChecked = false;
  event.bytes = ZIDEstimatedEventSize(event.name, event.parameters) +
                (screen ? ZIDEstimatedEventSize("", *event.addedScreenParameters) : 0);
  return event;
}

uint64_t ZIDEventJournalWriter::add(Value encoded, double timestamp, bool enabled, double now) {
  std::lock_guard lock(keeping_);
  // Set by the first event of a batch alone, so it stays the time of the oldest one kept.
  if (kept_.empty()) oldestKeptAt_.store(now, std::memory_order_relaxed);
  // Numbered under the lock, so kept numbers are consecutive; write relies on this when it passes
  // append_ just a run's first number.
  kept_.push_back({++lastSequence_, timestamp, enabled, std::move(encoded)});
  keptCount_.store(kept_.size(), std::memory_order_relaxed);
  return lastSequence_;
}

void ZIDEventJournalWriter::write() {
  std::lock_guard writing(writing_);
  // Reuses the last batch's buffer: the swap below hands its capacity to kept_.
  std::vector<Kept> taken = std::move(spare_);
  taken.clear();
  {
    std::lock_guard lock(keeping_);
    taken.swap(kept_);
    keptCount_.store(0, std::memory_order_relaxed);
    oldestKeptAt_.store(std::numeric_limits<double>::infinity(), std::memory_order_relaxed);
  }
  // One record for each run of one enablement (all of them, but for a switch among the calls).
  for (size_t begin = 0; begin < taken.size();) {
    // Numbers 5, 6 and 7 with enablement true, true, false make two records, one starting at 5
    // with two events and one at 7.
    size_t end = begin;
    std::vector<Value> events;
    events.reserve(taken.size() - begin);
    for (; end < taken.size() && taken[end].enabled == taken[begin].enabled; ++end) {
      stamp(taken[end].encoded, taken[end].timestamp);
      events.push_back(std::move(taken[end].encoded));
    }
    if (!append_(taken[begin].sequence, std::move(events), taken[begin].enabled)) {
      const uint64_t first = taken[begin].sequence, last = taken[end - 1].sequence;
      // Extends the last failed range when the new one adjoins it: 5-6 and then 7 become 5-7,
      // while 9 after a written 8 starts its own. The ranges stay sorted and disjoint, as the
      // search in isWritten needs.
      if (!unwritten_.empty() && unwritten_.back().second + 1 >= first) unwritten_.back().second = last;
      else unwritten_.emplace_back(first, last);
      // The events still go to the store; only a kill before they are stored loses them.
      if (failedWrites_++ % 1000 == 0) {
        ZIDMonitor::sharedMonitor()->logWithLevel(
            2, kJournalNotWrittenMessageCode,
            "Accepted events not journaled. A kill before they are stored loses them. First number, failures",
            Value(static_cast<long long>(taken[begin].sequence)), Value(static_cast<long long>(failedWrites_)));
      }
    }
    // Advances after a failed append too, so it means "attempted up to here"; unwritten_ holds the
    // exceptions.
    lastWritten_ = taken[end - 1].sequence;
    begin = end;
  }
  taken.clear();
  spare_ = std::move(taken);
}

// Runs body with writing_ held, so no append happens meanwhile. Without wait, false means the lock
// was taken and body did not run.
bool ZIDEventJournalWriter::whileNotWriting(const std::function<void(uint64_t lastWritten)>& body, bool wait) {
  std::unique_lock writing(writing_, std::defer_lock);
  if (wait) writing.lock();
  else if (!writing.try_lock()) return false;
  body(lastWritten_);
  return true;
}

bool ZIDEventJournalWriter::isWritten(uint64_t sequence) const {
  std::lock_guard writing(writing_);
  if (sequence == 0 || sequence > lastWritten_) return false;
  // Finds the first failed range starting past the number; just the one before it can contain it.
  // With 5-7 and 9-9 failed, 8 lies past 7 and counts as written, 6 does not.
  auto after = std::upper_bound(unwritten_.begin(), unwritten_.end(), sequence,
                                [](uint64_t n, const auto& range) { return n < range.first; });
  return after == unwritten_.begin() || std::prev(after)->second < sequence;
}

uint64_t ZIDEventJournalWriter::failedWrites() const {
  std::lock_guard writing(writing_);
  return failedWrites_;
}
