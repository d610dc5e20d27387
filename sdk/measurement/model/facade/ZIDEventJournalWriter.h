// The events the public logging calls accepted, on their way to the engine's journal file. Each
// call numbers its event and keeps its journal form here; the first call (or hand-over of the
// facade's queue) that finds the oldest kept event older than a few milliseconds writes all that
// is kept with one write. What a call accepted is then in the kernel within that time whether or
// not the facade's queue gets scheduled, and a kill takes at most that much of the logging. The
// engine's store marks how far it has stored by the same numbers (ZIDEventIntake).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

class ZIDJournalByteReader;

class ZIDEventJournalWriter {
 public:
  // Writes one record of the encoded events, numbered from `first` in their order, with one write;
  // false when it could not.
  using Append = std::function<bool(uint64_t first, std::vector<Value> events, bool enabled)>;
  // The age of the oldest kept event, and the count, at which the next look writes them.
  static constexpr double kMostSecondsKept = 0.005;
  static constexpr size_t kMostEventsKept = 128;

  explicit ZIDEventJournalWriter(Append append) : append_(std::move(append)) {}
  ZIDEventJournalWriter(const ZIDEventJournalWriter&) = delete;
  ZIDEventJournalWriter& operator=(const ZIDEventJournalWriter&) = delete;

  // An event's journal form: the bytes of what it was logged with (its time is added by stamp when
  // it is written). Null when it holds a value the journal cannot (null, an object, text that is not
  // UTF-8, a key holding NUL, a date that is not finite, nesting past a property list's depth).
  // `addedScreenParameters` is null when the event was given none.
  static Value encode(const std::string& origin, const std::string& name, const Value::Dictionary& parameters,
                      const Value::Dictionary* addedScreenParameters, bool isPublic);
  // Adds the event's time to its journal form (nothing to a null one).
  static void stamp(Value& encoded, double timestamp);
  // The event a stamped journal form holds, with its timestamp (also the dictionary form that
  // earlier versions wrote); nullopt when it is not one. A journal is read back from a file: nothing
  // in it is taken as checked (the name is checked again, the size counted again).
  static std::optional<ZIDLoggedEvent> decode(const Value& value);
  // The next event of a record's bytes, read as decode reads one; nullopt when they do not hold one.
  static std::optional<ZIDLoggedEvent> readEvent(ZIDJournalByteReader& in);

  // Numbers the event and keeps it for the next write; answers its number. Callers number events
  // in the order in which they queue them (under the facade's timestamp lock). `now` is the
  // wall-clock time of the call.
  uint64_t add(Value encoded, double timestamp, bool enabled, double now);
  // Whether the kept events are due to be written at `now`: the oldest waited kMostSecondsKept,
  // or kMostEventsKept wait. Takes no lock (asked by every logging call).
  bool isDue(double now) const {
    const size_t kept = keptCount_.load(std::memory_order_relaxed);
    if (kept == 0) return false;
    const double oldest = oldestKeptAt_.load(std::memory_order_relaxed);
    return kept >= kMostEventsKept || now - oldest >= kMostSecondsKept || now < oldest;
  }
  // Writes everything kept, in the order of the numbers (one write per run of one enablement).
  void write();
  // Runs body while no write is under way, with the last number written so far; with wait false,
  // answers false at once (body not run) when a write is under way.
  bool whileNotWriting(const std::function<void(uint64_t lastWritten)>& body, bool wait);
  // Failed writes so far.
  uint64_t failedWrites() const;
  // Whether the event of that number is in the file: written, and not by a write that failed.
  bool isWritten(uint64_t sequence) const;

 private:
  struct Kept {
    uint64_t sequence = 0;
    double timestamp = 0;
    bool enabled = true;
    Value encoded;
  };
  const Append append_;
  // Held through a write, so that the writes go out in the order of the numbers.
  mutable std::mutex writing_;
  uint64_t lastWritten_ = 0;   // with writing_ held
  uint64_t failedWrites_ = 0;  // with writing_ held
  // The numbers of the writes that failed, as ranges [first, last] in their order, the adjacent
  // ones joined (a full disk fails every write: one range). With writing_ held.
  std::vector<std::pair<uint64_t, uint64_t>> unwritten_;
  std::vector<Kept> spare_;  // with writing_ held: the kept events' last vector, for reuse
  // Held briefly by each call.
  std::mutex keeping_;
  std::vector<Kept> kept_;
  uint64_t lastSequence_ = 0;
  std::atomic<size_t> keptCount_{0};
  std::atomic<double> oldestKeptAt_{std::numeric_limits<double>::infinity()};
};
