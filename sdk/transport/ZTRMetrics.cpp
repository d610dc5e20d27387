// Client metrics: dropped counts, their stored window and the ClientMetrics message.
#include "sdk/transport/ZTRMetrics.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <pb_decode.h>
#include <pb_encode.h>
#include <sstream>

#include "platform/foundation/Bundle.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTRLogSourceMetrics.h"
#include "sdk/transport/ZTRMetricsMetadata.h"
#include "sdk/transport/ZTRNanoPBHelpers.h"
#include "sdk/transport/ZTRStorageMetadata.h"
#include "sdk/transport/ztr_client_metrics.pb.h"

// ---- ZTRLogSourceMetrics ----

std::shared_ptr<ZTRLogSourceMetrics> ZTRLogSourceMetrics::metricsWithEvents(const ZTREventList& events, long reason) {
  Counter counter;
  for (const auto& event : events) {
    // Null events and events without a mapping ID are skipped, so the total can be lower than the
    // number of events passed in.
    if (!event || event->mappingID().empty()) continue;
    // Missing entries start at 0. Two events of "A" and one without an ID, dropped for reason 2,
    // give {A: {2: 2}}.
    counter[event->mappingID()][reason] += 1;
  }
  return std::make_shared<ZTRLogSourceMetrics>(std::move(counter));
}

// Merges on two levels: a mapping ID in both counters has its reason maps merged, and a reason in
// both of those has its counts added. {A: {1: 2}} with {A: {1: 3, 4: 1}} gives {A: {1: 5, 4: 1}}.
std::shared_ptr<ZTRLogSourceMetrics>
ZTRLogSourceMetrics::logSourceMetricsByMergingWithLogSourceMetrics(const ZTRLogSourceMetrics& other) const {
  auto merged = dictionaryByMergingDictionary<std::string, ReasonCounts>(
      droppedEventCounterByLogSource_, other.droppedEventCounterByLogSource_,
      [](const ReasonCounts& a, const ReasonCounts& b) {
        return dictionaryByMergingDictionary<long, int64_t>(a, b,
                                                            [](const int64_t& x, const int64_t& y) { return x + y; });
      });
  return std::make_shared<ZTRLogSourceMetrics>(std::move(merged));
}

// Equal counters give equal hashes, as isEqualToLogSourceMetrics requires. The reverse does not
// hold, because XOR lets equal parts cancel out.
size_t ZTRLogSourceMetrics::hash() const {
  size_t value = droppedEventCounterByLogSource_.size();
  for (const auto& [mappingID, counts] : droppedEventCounterByLogSource_) {
    value ^= std::hash<std::string>()(mappingID);
    // Folds reason and count into one number, so reason 2 with count 5 hashes 2000011.
    for (const auto& [reason, count] : counts) value ^= std::hash<int64_t>()(reason * 1000003 + count);
  }
  return value;
}

// The maps are sorted, so equal counters print the same text, for example "<ZTRLogSourceMetrics> {
// A = { 1 = 2; }; }".
std::string ZTRLogSourceMetrics::description() const {
  std::ostringstream out;
  out << "<ZTRLogSourceMetrics> {";
  for (const auto& [mappingID, counts] : droppedEventCounterByLogSource_) {
    out << " " << mappingID << " = {";
    for (const auto& [reason, count] : counts) out << " " << reason << " = " << count << ";";
    out << " };";
  }
  out << " }";
  return out.str();
}

void ZTRLogSourceMetrics::encodeWithCoder(KeyedArchiver& coder) const {
  // Reasons are dictionary keys, which the archive keeps as text.
  Value::Dictionary outer;
  for (const auto& [mappingID, counts] : droppedEventCounterByLogSource_) {
    Value::Dictionary inner;
    for (const auto& [reason, count] : counts) inner.set(std::to_string(reason), Value(count));
    outer.set(mappingID, Value(inner));
  }
  // initWithCoder reads this same key; changing it on one side makes stored counts unreadable.
  coder.encodeObject(Value(outer), "droppedEventCounterByLogSource");
}

// Accepts the archive as a whole or not at all: one value of the wrong type returns null instead
// of a partial counter.
std::shared_ptr<ZTRLogSourceMetrics> ZTRLogSourceMetrics::initWithCoder(KeyedUnarchiver& coder) {
  Value decoded = coder.decodeObjectOfClasses({kNSDictionaryClass, kNSStringClass, kNSNumberClass},
                                              "droppedEventCounterByLogSource");
  if (!decoded.isDictionary()) return nullptr;
  Counter counter;
  for (const auto& [mappingID, inner] : decoded.asDictionary()) {
    if (!inner.isDictionary()) return nullptr;
    for (const auto& [reason, count] : inner.asDictionary()) {
      if (!count.isNumber()) return nullptr;
      // Turns the reason's text back into a number, "3" into 3. A mapping ID whose inner
      // dictionary is empty never reaches this line and so is missing from the result.
      counter[mappingID][Value(reason).integerValue()] = count.integerValue();
    }
  }
  return std::make_shared<ZTRLogSourceMetrics>(std::move(counter));
}

// ---- ZTRMetricsMetadata ----

ZTRMetricsMetadata::ZTRMetricsMetadata(Date collectionStartDate, std::shared_ptr<ZTRLogSourceMetrics> logSourceMetrics)
    : collectionStartDate_(collectionStartDate),
      logSourceMetrics_(logSourceMetrics ? std::move(logSourceMetrics) : ZTRLogSourceMetrics::metrics()) {}

// Compares the counts themselves, not the pointers. The dereference relies on the constructor,
// which replaces a null argument with empty metrics.
bool ZTRMetricsMetadata::isEqualToMetricsMetadata(const ZTRMetricsMetadata& other) const {
  return collectionStartDate_ == other.collectionStartDate_ &&
         logSourceMetrics_->isEqualToLogSourceMetrics(*other.logSourceMetrics_);
}

// Built from the same two fields as the equality test, so a field added to one must be added to
// the other.
size_t ZTRMetricsMetadata::hash() const {
  return std::hash<double>()(collectionStartDate_.timeIntervalSince1970()) ^ logSourceMetrics_->hash();
}

void ZTRMetricsMetadata::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(Value(collectionStartDate_), "collectionStartDate");
  coder.encodeObject(Value::object(logSourceMetrics_), "logSourceMetrics");
}

// Reverses encodeWithCoder under the same two keys, naming the class expected for each.
std::shared_ptr<ZTRMetricsMetadata> ZTRMetricsMetadata::initWithCoder(KeyedUnarchiver& coder) {
  Value start = coder.decodeObjectOfClass(kNSDateClass, "collectionStartDate");
  Value metrics = coder.decodeObjectOfClass(ZTRLogSourceMetrics::kClassName, "logSourceMetrics");
  auto logSourceMetrics = metrics.asObject<ZTRLogSourceMetrics>();
  // Checked after both reads, so an error from either one is seen. A missing date or missing
  // counts also gives null, so a caller never gets half-restored metadata.
  if (coder.error() || !start.isDate() || !logSourceMetrics) return nullptr;
  return std::make_shared<ZTRMetricsMetadata>(start.asDate(), logSourceMetrics);
}

// ---- ZTRMetrics ----

ZTRMetrics::ZTRMetrics(Date collectionStartDate, Date collectionEndDate,
                       std::shared_ptr<ZTRLogSourceMetrics> logSourceMetrics, uint64_t currentCacheSize,
                       uint64_t maxCacheSize, std::string bundleID)
    : collectionStartDate_(collectionStartDate), collectionEndDate_(collectionEndDate),
      logSourceMetrics_(logSourceMetrics ? std::move(logSourceMetrics) : ZTRLogSourceMetrics::metrics()),
      currentCacheSize_(currentCacheSize), maxCacheSize_(maxCacheSize), bundleID_(std::move(bundleID)) {}

// Closes the collection window: the start comes from the stored metadata, the end is the moment of
// this call, and the cache figures are copied from storageMetadata.
std::shared_ptr<ZTRMetrics> ZTRMetrics::metricsWithMetricsMetadata(const ZTRMetricsMetadata& metricsMetadata,
                                                                   const ZTRStorageMetadata& storageMetadata) {
  auto bundle = Bundle::mainBundle();
  std::string bundleID = bundle ? bundle->bundleIdentifier() : std::string();
  return std::make_shared<ZTRMetrics>(metricsMetadata.collectionStartDate(), Date::now(),
                                      metricsMetadata.logSourceMetrics(), storageMetadata.currentCacheSize(),
                                      storageMetadata.maxCacheSize(), bundleID);
}

// The end date takes part, so two snapshots made from the same metadata at different moments are
// not equal.
bool ZTRMetrics::isEqual(const ZTRMetrics& other) const {
  return collectionStartDate_ == other.collectionStartDate_ && collectionEndDate_ == other.collectionEndDate_ &&
         logSourceMetrics_->isEqualToLogSourceMetrics(*other.logSourceMetrics_) && bundleID_ == other.bundleID_ &&
         currentCacheSize_ == other.currentCacheSize_ && maxCacheSize_ == other.maxCacheSize_;
}

// Covers the fields that isEqual compares, which keeps equal metrics on equal hashes.
size_t ZTRMetrics::hash() const {
  return std::hash<double>()(collectionStartDate_.timeIntervalSince1970()) ^
         std::hash<double>()(collectionEndDate_.timeIntervalSince1970()) ^ logSourceMetrics_->hash() ^
         std::hash<uint64_t>()(currentCacheSize_) ^ std::hash<uint64_t>()(maxCacheSize_) ^
         std::hash<std::string>()(bundleID_);
}

std::string ZTRMetrics::description() const {
  std::ostringstream out;
  out << "<ZTRMetrics>\ncollectionStartDate: " << collectionStartDate_.timeIntervalSince1970()
      << "\ncollectionEndDate: " << collectionEndDate_.timeIntervalSince1970()
      << "\nlogSourceMetrics: " << logSourceMetrics_->description() << "\ncurrentCacheSize: " << currentCacheSize_
      << "\nmaxCacheSize: " << maxCacheSize_ << "\nbundleID: " << bundleID_;
  return out.str();
}

namespace {
// Whole seconds since 1970 (fraction dropped) in milliseconds.
int64_t wireMillis(Date date) {
  double seconds = date.timeIntervalSince1970();
  // Converting NaN or infinity to an integer is undefined in C++, so such dates are sent as 0.
  if (!std::isfinite(seconds)) return 0;
  // Truncates before multiplying: 12.9 s becomes 12000 and -1.5 s becomes -1000, since trunc
  // rounds toward zero.
  return static_cast<int64_t>(std::trunc(seconds)) * 1000;
}
}  // namespace

// Fills a nanopb message, measures it, encodes it into a buffer of that size and releases it. Any
// failure along the way is logged and yields nullopt. The steps share one exit, so that the
// release at the end runs for a half-filled message too.
std::optional<Data> ZTRMetrics::transportBytes() const {
  // Every field is written, zeros and empty texts included.
  ztr_ClientMetrics message = ztr_ClientMetrics_init_zero;
  message.has_window = true;
  // The values alternate between presence flag and content, in the order of the struct's members.
  message.window = {true, wireMillis(collectionStartDate_), true, wireMillis(collectionEndDate_)};
  const auto& counter = logSourceMetrics_->droppedEventCounterByLogSource();
  // What kept the message from being filled; the metrics are then not sent rather than sent cut.
  std::string failure;
  // The message counts its entries in a pb_size_t, which a larger map would wrap.
  if (counter.size() > PB_SIZE_MAX) {
    failure = std::to_string(counter.size()) + " log sources do not fit one message";
  } else if (!counter.empty()) {
    // Zeroed memory gives unfilled entries null pointers and zero counts, which pb_release can
    // walk if the loop below stops early.
    message.log_source_metrics = static_cast<ztr_LogSourceDrops*>(calloc(counter.size(), sizeof(ztr_LogSourceDrops)));
    if (!message.log_source_metrics) failure = "out of memory";
  }
  for (auto entry = counter.begin(); failure.empty() && entry != counter.end(); ++entry) {
    const auto& [mappingID, counts] = *entry;
    // The count grows before the entry is filled, so pb_release reaches this entry even when one
    // of the next steps fails.
    ztr_LogSourceDrops& drops = message.log_source_metrics[message.log_source_metrics_count++];
    Error error;
    drops.log_source = ZTREncodeString(mappingID, &error);
    if (!drops.log_source) {
      failure = error.description();
      break;
    }
    // The log source is still sent, with no counts. Skipping the allocation matters because calloc
    // of zero elements may return null, which would be taken for lack of memory.
    if (counts.empty()) continue;
    drops.dropped_counts = static_cast<ztr_ReasonCount*>(calloc(counts.size(), sizeof(ztr_ReasonCount)));
    if (drops.dropped_counts == nullptr) {
      failure = "out of memory";
      break;
    }
    for (const auto& [reason, count] : counts) {
      // Reasons outside 1 to 6 are sent as 0. Reason 3 with count 4 becomes {true, 4, true, 3},
      // while reasons 9 and 12 become two separate entries that both carry reason 0.
      drops.dropped_counts[drops.dropped_counts_count++] = {
          true, static_cast<int64_t>(count), true, reason >= 1 && reason <= 6 ? static_cast<uint32_t>(reason) : 0u};
    }
  }
  message.has_global_metrics = true;
  // Both this flag and has_global_metrics must be set, or the encoder leaves out the cache sizes.
  message.global_metrics.has_storage_metrics = true;
  message.global_metrics.storage_metrics = {true, static_cast<int64_t>(currentCacheSize_), true,
                                            static_cast<int64_t>(maxCacheSize_)};
  Error namespaceError;
  message.app_namespace = ZTREncodeString(bundleID_, &namespaceError);
  // An earlier failure keeps its text, so the log names the first cause.
  if (!message.app_namespace && failure.empty()) failure = namespaceError.description();

  std::optional<Data> bytes;
  // A sizing stream stores nothing and only counts bytes, which gives the exact buffer size for
  // the second pass.
  pb_ostream_t sizing = PB_OSTREAM_SIZING;
  bool filled = failure.empty();
  // The short circuit keeps a partly filled message away from the encoder. The log line then shows
  // the fill failure, or nanopb's own error if the sizing pass failed.
  if (!filled || !pb_encode(&sizing, &ztr_ClientMetrics_msg, &message)) {
    ZTRLogMessage(kZTRMCMetricsEncodingError, ZTRLoggingLevelErrors, "Error in nanopb encoding for size: %s",
                  filled ? PB_GET_ERROR(&sizing) : failure.c_str());
  } else {
    Data buffer(sizing.bytes_written);
    pb_ostream_t stream = pb_ostream_from_buffer(buffer.data(), buffer.size());
    if (pb_encode(&stream, &ztr_ClientMetrics_msg, &message)) {
      buffer.resize(stream.bytes_written);
      bytes = std::move(buffer);
    } else {
      ZTRLogMessage(kZTRMCMetricsEncodingError, ZTRLoggingLevelErrors, "Error in nanopb encoding for size: %s",
                    PB_GET_ERROR(&stream));
    }
  }
  // Frees the arrays and strings attached above, whether or not encoding worked. The result stays
  // valid because the encoder wrote it into a separate buffer.
  pb_release(&ztr_ClientMetrics_msg, &message);
  return bytes;
}

// ---- The metrics event ----

std::shared_ptr<ZTREvent> ZTREvent::eventWithMetrics(std::shared_ptr<ZTRMetrics> metrics, ZTRTarget target) {
  // Metrics travel as an event of their own under mapping ID 1710, with the metrics object as its
  // data. A null event from the initialiser is passed on to the caller.
  auto event = initWithMappingIDTarget("1710", target);
  if (event) event->setDataObject(std::move(metrics));
  return event;
}
