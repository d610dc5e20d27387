// Audience results leaving the device: the bundle's audience messages with the roll-over of
// current into previous results, and the clearing of session-scoped filters at a session start.
#include <set>

#include "sdk/measurement/engine/database/ZIDAudienceFilters.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAudienceLeafFilterResult.h"
#include "sdk/measurement/messages/ZMPBDynamicFilterResultTimestamp.h"
#include "sdk/measurement/messages/ZMPBResultData.h"
#include "sdk/measurement/messages/ZMPBSequenceFilterResultTimestamp.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/reporters/audiences/ZIDAudience.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceResultRecord.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceStore.h"

namespace {

// The entries of a timestamps slot whose filter ID is not in `dropped`.
template <class Entry>
std::vector<std::shared_ptr<Entry>> entriesExcept(const ZMPBResultData* record, int32_t slot, int32_t filterIDSlot,
                                                  const std::set<int32_t>& dropped) {
  // Builds a new list in stored order and leaves `record` itself unchanged. An absent slot counts
  // as an empty list. The entries returned are the same shared objects that were read, not copies,
  // so changing one here would change what the caller's other holders see.
  std::vector<std::shared_ptr<Entry>> kept;
  auto entries = ZMPBGetMessageArray<Entry>(record, slot);
  for (const auto& entry : entries.value_or(std::vector<std::shared_ptr<Entry>>{})) {
    if (!dropped.count(ZMPBGetInt32(entry.get(), filterIDSlot))) kept.push_back(entry);
  }
  return kept;
}

}  // namespace

// Besides reading, this call moves state: each audience put into a message also has its row
// rewritten with its current results as the previous ones, so a second call gives different
// messages. On success `*results` holds a list, possibly empty, and on failure it holds nullopt. A
// null `results` is accepted, and the roll-over is then still saved.
bool ZIDAudience::resultsForBundling(
    std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>>* results) {
  std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>> messages;
  if (results) *results = messages;
  Error error;
  auto stored = store_->allFilterResults(&error);
  // An empty map is a normal outcome when no audience has results yet, so failure is read from the
  // error's domain and not from the map.
  if (!error.domain().empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 6019, "Unable to query Audience filter results. Audience results will not be bundled. Error",
        error.description());
    if (results) results->reset();
    return false;
  }
  std::vector<std::shared_ptr<ZIDFilterResult>> rolledOver;
  for (const auto& [audienceID, result] : stored) {
    // The three skips in this loop leave the audience out of `rolledOver` as well as out of the
    // messages, so its stored row stays exactly as it was.
    if (!result) continue;
    auto current = ZIDDecodeResultData(result->currentResults());
    if (!current) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          2, 6020, "Current result data is nil. Audience result will not be bundled. Audience ID", Value(audienceID));
      continue;
    }
    // The status words mark which filters have been evaluated. With none set there is no outcome
    // to report, even if the record decodes. A filter evaluated to false still has its status bit
    // set and so passes here.
    if (!ZIDHasAnyResultBit(ZIDResultWords(current.get(), ZMPBResultData::status))) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          2, 6021, "Current result status is 0. Audience result will not be bundled. Audience ID", Value(audienceID));
      continue;
    }
    auto message = ZMPBAudienceLeafFilterResult::initWithMessageInfo();
    ZMPBSetInt32(message.get(), ZMPBAudienceLeafFilterResult::audience_id, audienceID);
    ZMPBSetMessage(message.get(), ZMPBAudienceLeafFilterResult::current_data, current.get());
    // Whether the audience is new depends only on previous bytes being stored, not on their
    // decoding. Previous bytes that fail to decode give a message with `new_audience` false and no
    // `previous_data`.
    if (!result->previousResults().empty()) {
      ZMPBSetBool(message.get(), ZMPBAudienceLeafFilterResult::new_audience, false);
      auto previous = ZIDDecodeResultData(result->previousResults());
      // Both sides are decoded and encoded again before they are compared, so they are judged in
      // the form one encoder gives them and not by how the stored bytes happened to be laid out.
      if (previous && ZIDEncodeResultData(previous.get()) == ZIDEncodeResultData(current.get())) {
        // Nothing changed since the last bundle: only the latest time of the first sequence goes out again.
        auto sequences = ZMPBGetMessageArray<ZMPBSequenceFilterResultTimestamp>(
            current.get(), ZMPBResultData::sequence_filter_timestamps);
        if (sequences && !sequences->empty()) {
          auto& first = sequences->front();
          auto times = ZMPBGetArray(first.get(), ZMPBSequenceFilterResultTimestamp::eval_timestamps);
          // With times 10, 20 and 30 only 30 is kept; a list of one or none is already as short as
          // it can be. The change is then set back level by level, entry into record and record
          // into message.
          if (times && times->size() >= 2) {
            ZMPBSetArray(first.get(), ZMPBSequenceFilterResultTimestamp::eval_timestamps, Value::Array{times->back()});
            ZMPBSetMessageArray(current.get(), ZMPBResultData::sequence_filter_timestamps, *sequences);
            ZMPBSetMessage(message.get(), ZMPBAudienceLeafFilterResult::current_data, current.get());
          }
        }
      } else if (previous) {
        ZMPBSetMessage(message.get(), ZMPBAudienceLeafFilterResult::previous_data, previous.get());
      }
    } else {
      ZMPBSetBool(message.get(), ZMPBAudienceLeafFilterResult::new_audience, true);
      ZMPBClearField(message.get(), ZMPBAudienceLeafFilterResult::previous_data);
    }
    messages.push_back(message);
    // The bytes stored as current until now become the previous results. An audience that goes out
    // as new in this pass therefore has previous bytes at the next one and is sent with
    // `new_audience` false.
    rolledOver.push_back(
        ZIDFilterResult::initWithAudienceID(audienceID, ZIDEncodeResultData(current.get()), result->currentResults()));
  }
  // The roll-over is saved before any message is handed out. If messages left without it, the next
  // pass would still find the old previous results and report the same change again. With no
  // message built there is nothing to save and the pass succeeds.
  if (!rolledOver.empty() && !store_->updateFilterResults(rolledOver, &error)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 6022, "Unable to save updated Audience filter results. Audience results will not be bundled. Error",
        error.description());
    if (results) results->reset();
    return false;
  }
  if (results) *results = std::move(messages);
  return true;
}

// For each audience with session-scoped filters, their bits and times are taken out of the current
// results. What remains is written back, or the row is deleted when no evaluated filter is left.
// Audiences are handled one at a time and the first store failure ends the pass, after earlier
// audiences have already been sent to the store.
bool ZIDAudience::clearEvaluationResultsForSessionScopedFilters() {
  Error error;
  auto sessionScoped = store_->allSessionScopedFilters(&error);
  // A null answer means the query failed. An empty map means there are no session-scoped filters,
  // so the loop below does nothing and the call succeeds.
  if (!sessionScoped) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 6040, "Unable to query all session scoped filters. Session scoped results will not be cleared. Error",
        error.description());
    return false;
  }
  auto stored = store_->allFilterResults(&error);
  if (!error.domain().empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 6041, "Unable to query all filter results. Session scoped results will not be cleared. Error",
        error.description());
    return false;
  }
  for (const auto& [audienceID, filterIDs] : *sessionScoped) {
    auto found = stored.find(audienceID);
    // An audience whose filters have not been evaluated yet has no row, so there is nothing to
    // clear.
    if (found == stored.end() || !found->second) continue;
    const auto& result = found->second;
    auto current = ZIDDecodeResultData(result->currentResults());
    // A record that does not decode is left for the bundling pass to report.
    if (!current) continue;
    std::vector<uint64_t> status = ZIDResultWords(current.get(), ZMPBResultData::status);
    std::vector<uint64_t> words = ZIDResultWords(current.get(), ZMPBResultData::results);
    std::set<int32_t> cleared;
    for (int32_t filterID : filterIDs) {
      // Evaluation passes over negative IDs too, so such a filter has neither a bit nor a time to
      // remove.
      if (filterID < 0) continue;
      cleared.insert(filterID);
      const size_t word = static_cast<size_t>(ZIDResultWordIndex(filterID));
      // All ones except the filter's own bit: for bit index 3, a word of 1010 in binary becomes
      // 0010 and its neighbours keep their values.
      const uint64_t mask = ~(uint64_t{1} << ZIDResultBitIndex(filterID));
      // The two arrays are checked separately because a stored record may hold them at different
      // lengths. A word past the end already reads as 0, so neither array is grown.
      if (word < status.size()) status[word] &= mask;
      if (word < words.size()) words[word] &= mask;
    }
    // Status decides here, not the results. If status is 11 and results are 01 in binary, clearing
    // bit 0 leaves status 10 and results 00: the other filter was evaluated to false, and that
    // outcome is worth keeping.
    if (ZIDHasAnyResultBit(status)) {
      // The record is built afresh, so it holds just the four slots set below. A further slot
      // added to the result data would have to be copied here too, or it would be lost at a
      // session start.
      auto record = ZMPBResultData::initWithMessageInfo();
      ZIDSetResultWords(record.get(), ZMPBResultData::status, status);
      ZIDSetResultWords(record.get(), ZMPBResultData::results, words);
      ZMPBSetMessageArray(
          record.get(), ZMPBResultData::dynamic_filter_timestamps,
          entriesExcept<ZMPBDynamicFilterResultTimestamp>(current.get(), ZMPBResultData::dynamic_filter_timestamps,
                                                          ZMPBDynamicFilterResultTimestamp::filter_id, cleared));
      ZMPBSetMessageArray(
          record.get(), ZMPBResultData::sequence_filter_timestamps,
          entriesExcept<ZMPBSequenceFilterResultTimestamp>(current.get(), ZMPBResultData::sequence_filter_timestamps,
                                                           ZMPBSequenceFilterResultTimestamp::filter_id, cleared));
      auto updated =
          ZIDFilterResult::initWithAudienceID(audienceID, ZIDEncodeResultData(record.get()), result->currentResults());
      if (!store_->updateFilterResults({updated}, &error)) {
        ZIDMonitor::sharedMonitor()->logWithLevel(
            2, 6043, "Unable to update filter results. Session scoped results will not be cleared. Error",
            error.description());
        return false;
      }
    } else if (!store_->deleteFilterResults({result}, &error)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 6042, "Unable to delete filter results. Session scoped results will not be cleared. Error",
          error.description());
      return false;
    }
  }
  return true;
}
