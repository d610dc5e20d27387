// The engine's event write pipeline: its set-up, the facts kept for an intake group and the
// hand-over of stored events to the listeners (the log entries, the handling of an event and its
// write are in the +Entries, +Handling and +Writing files).
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/foundation/Date.h"
#include "sdk/measurement/engine/bundling/ZIDRawEventMetadata.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEvent+Editing.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipelineSupport.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/host/ZMPEventContext.h"
#include "sdk/measurement/script/host/ZMPEventEditing.h"

int64_t ZIDFirstOpenCountValue(const std::optional<std::string>& stored) {
  if (!stored) return 0;
  char* end = nullptr;
  long long parsed = std::strtoll(stored->c_str(), &end, 10);
  return end != stored->c_str() && parsed > 0 ? parsed : 0;
}

// The names are compared as views: a literal's length is then known without a call, and most names
// differ from it in length.
bool ZIDIsMeasurementInternalEvent(const ZIDEvent& event) {
  const std::string_view name = event.name();
  return std::string_view(event.origin()) == "am" || name == "_xa" || name == "_xu";
}

bool ZIDEventCountsTowardRealtimeLimit(const ZIDEvent& event, bool debugMode) {
  if (debugMode) return false;
  const std::string_view name = event.name();
  return name != "_iap" && name != "_f" && name != "_dcu" && name != "_fx";
}

bool ZIDEventCountsTowardDCURealtimeLimit(const ZIDEvent& event, bool debugMode) {
  return !debugMode && std::string_view(event.name()) == "_dcu";
}

std::shared_ptr<ZIDEventWritePipeline> ZIDEventWritePipeline::create(ZIDEventRoadContext& context) {
  auto pipeline = std::make_shared<ZIDEventWritePipeline>(Token{}, context);
  pipeline->intake_ = ZIDEventIntake::create(context);
  pipeline->intake_->setKeeper(std::make_shared<ZIDEventJournalKeeper>(context));
  std::weak_ptr<ZIDEventWritePipeline> weak = pipeline;
  pipeline->intake_->setStoreFailed([weak] {
    auto self = weak.lock();
    return self && std::exchange(self->eventWriteFailed_, false);
  });
  pipeline->intake_->setStoreTakenBack(
      [weak](const std::string& journal, std::vector<ZIDEventJournalKeeper::TakenBack>& events) -> size_t {
        auto self = weak.lock();
        return self ? self->storeTakenBack(journal, events) : 0;
      });
  pipeline->intake_->setGroupObserver([weak](bool begins) {
    auto self = weak.lock();
    if (!self) return;
    self->inGroup_ = begins;
    self->identifiersUpdatedInGroup_ = false;
    self->advertisingIDReset_.reset();
    self->debugLinesHeard_.reset();
    self->debugModeEnabled_.reset();
    self->defaultEventParameters_.reset();
    self->midnightOffset_.reset();
    self->maxEventsPerDay_.reset();
    self->maxErrorEventsPerDay_.reset();
    self->maxPublicEventsPerDay_.reset();
    self->metadata_.setInGroup(begins);
    if (begins) return;
    self->handOverPending();
    if (self->scheduleRequested_) {
      self->scheduleRequested_ = false;
      self->context_.updateSchedule();
    }
  });
  pipeline->intake_->setTransactionObserver([weak] {
    if (auto self = weak.lock()) self->handOverPending();
  });
  return pipeline;
}

void ZIDEventWritePipeline::requestSchedule() {
  if (inGroup_) scheduleRequested_ = true;
  else context_.updateSchedule();
}

void ZIDEventWritePipeline::releaseHandOvers() {
  constexpr size_t kFirstSweep = 16;
  // A count of one is the pipeline's own reference: no listener holds the hand-over any more.
  auto released = [](const auto& handOver) { return handOver.use_count() == 1; };
  while (!handOvers_.empty() && released(handOvers_.front())) handOvers_.pop_front();
  if (handOvers_.size() >= sweepHandOversAt_) {
    std::erase_if(handOvers_, released);
    sweepHandOversAt_ = std::max(kFirstSweep, 2 * handOvers_.size());
  }
}

void ZIDEventWritePipeline::handOver(std::vector<std::shared_ptr<ZIDEvent>> events) {
  releaseHandOvers();
  auto handOver = std::make_shared<const std::vector<std::shared_ptr<ZIDEvent>>>(std::move(events));
  handOvers_.push_back(handOver);
  context_.notifyEventListenersOfEvents(std::move(handOver));
}

void ZIDEventWritePipeline::handOverPending() {
  if (!pendingNotifications_.empty()) handOver(std::exchange(pendingNotifications_, {}));
}

void ZIDEventWritePipeline::handOnToEventListeners(std::shared_ptr<ZIDEvent> event) {
  // A group hands its events on once per transaction, when it has ended: listeners wait for no
  // more than one transaction (bounded in events and in the worker's time), and each hand-over
  // wakes the facade's queue and then the main thread once for the whole run of events.
  if (!inGroup_) {
    std::vector<std::shared_ptr<ZIDEvent>> alone;
    alone.push_back(std::move(event));
    handOver(std::move(alone));
    return;
  }
  pendingNotifications_.push_back(std::move(event));
}

int32_t ZIDEventWritePipeline::currentDay() {
  double offset = ZIDKeptForGroup(inGroup_, midnightOffset_, [&] {
    auto persisted = context_.persistedConfig();
    return persisted ? persisted->midnightOffset() : 0.0;
  });
  return ZIDDayNumber(Date::now().timeIntervalSince1970(), offset);
}

bool ZIDEventWritePipeline::debugLinesHeard() {
  return ZIDKeptForGroup(inGroup_, debugLinesHeard_, [] { return ZIDMonitorLogIsHeard(7); });
}

bool ZIDEventWritePipeline::debugModeEnabled() {
  return ZIDKeptForGroup(inGroup_, debugModeEnabled_, [&] { return context_.isDebugModeEnabled(); });
}
