// The bounded event intake and its group commits.
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/foundation/Clock.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventJournal.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementContext.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/facade/ZIDEventJournalWriter.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/values/ZIDEvent.h"

namespace {

constexpr int64_t kTransactionLostMessageCode = 23269;
constexpr int64_t kMostTransactionNanoseconds = 50'000'000;
constexpr int64_t kJournalNotWrittenMessageCode = 23292;
constexpr int64_t kLockedByAnotherConnectionMessageCode = 23294;
constexpr int64_t kLeftInJournalMessageCode = 23295;
// A journal whose events are all stored is emptied once it has grown past this.
constexpr uint64_t kMostJournalBytes = 1 << 20;

}  // namespace

std::shared_ptr<ZIDEventIntake> ZIDEventIntake::create(ZIDMeasurementContext& context) {
  return create(context, Limits());
}

std::shared_ptr<ZIDEventIntake> ZIDEventIntake::create(ZIDMeasurementContext& context, Limits limits) {
  return std::make_shared<ZIDEventIntake>(Token{}, context, limits);
}

ZIDEventIntake::ZIDEventIntake(Token, ZIDMeasurementContext& context, Limits limits)
    : context_(context), limits_(limits) {}

void ZIDEventIntake::setProcessEnding(std::function<bool()> processEnding) {
  std::lock_guard lock(mutex_);
  processEnding_ = std::move(processEnding);
}

bool ZIDEventIntake::processEnding() const {
  std::function<bool()> ending;
  {
    std::lock_guard lock(mutex_);
    ending = processEnding_;
  }
  return ending ? ending() : DispatchHasProcessEndBegun();
}

ZIDEventIntake::~ZIDEventIntake() {
  if (writer_) ZIDAnalytics::removeEventJournal(writer_.get());
}

size_t ZIDEventIntake::estimatedSize(const std::string& name, const Value::Dictionary& parameters) {
  return ZIDEstimatedEventSize(name, parameters);
}

void ZIDEventIntake::setGroupObserver(GroupObserver observer) {
  std::lock_guard lock(mutex_);
  groupObserver_ = std::move(observer);
}

void ZIDEventIntake::setTransactionObserver(TransactionObserver observer) {
  std::lock_guard lock(mutex_);
  transactionObserver_ = std::move(observer);
}

void ZIDEventIntake::setOwner(std::weak_ptr<void> owner) {
  std::lock_guard lock(mutex_);
  owner_ = std::move(owner);
  hasOwner_ = true;
}

ZIDEventIntake::Statistics ZIDEventIntake::statistics() const {
  std::lock_guard lock(mutex_);
  return statistics_;
}

bool ZIDEventIntake::admitLocked(size_t bytes, double now, uint64_t* inSpell, uint64_t* refused) {
  Statistics& s = statistics_;
  // The time the oldest has waited, less the time the writer meanwhile waited for another
  // connection's lock on the file: a writer held by another process is not a full intake.
  // A journal covers what waits against a kill: then only the bounds on memory refuse.
  const bool waitedTooLong =
      !journal_ && s.pendingEvents >= limits_.minEventsForWaitBound &&
      (now - oldestAcceptedAt_) - (ZIDSqliteStore::secondsWaitedForOtherConnections() - oldestLockWait_) >
          limits_.maxWaitSeconds;
  // One event larger than the byte limit still passes an empty queue: refusing it would lose it
  // for good, while storing it costs no more than it does now.
  if (s.pendingEvents >= limits_.maxPendingEvents || waitedTooLong ||
      (s.pendingEvents > 0 && s.pendingBytes + bytes > limits_.maxPendingBytes)) {
    ++s.refused;
    *inSpell = ++refusedInSpell_;
    *refused = s.refused;
    return false;
  }
  ++s.accepted;
  if (s.pendingEvents == 0) {
    oldestAcceptedAt_ = now;
    oldestLockWait_ = ZIDSqliteStore::secondsWaitedForOtherConnections();
  }
  ++s.pendingEvents;
  s.pendingBytes += bytes;
  if (s.pendingEvents > s.mostPendingEvents) s.mostPendingEvents = s.pendingEvents;
  return true;
}

ZIDEventIntake::Group& ZIDEventIntake::takingGroupLocked(ZIDScheduler& scheduler) {
  // The last group takes the event while its block has not started and no other block was queued
  // on the worker after it: the event then runs exactly where a block of its own would have.
  uint64_t submissions = scheduler.workerQueue()->submissionCount();
  if (!groups_.empty() && !groups_.back()->started && groups_.back()->submissionsAfterScheduling == submissions) {
    return *groups_.back();
  }
  groups_.push_back(std::make_shared<Group>());
  std::weak_ptr<ZIDEventIntake> weakSelf = weak_from_this();
  scheduler.scheduleOnWorkerQueueBlockID("ZIDMeasurement:2403", [weakSelf] {
    if (auto self = weakSelf.lock()) self->drainOnWorkerQueue();
  });
  groups_.back()->submissionsAfterScheduling = scheduler.workerQueue()->submissionCount();
  return *groups_.back();
}

bool ZIDEventIntake::offer(const std::string& name, size_t bytes, Store store) {
  ZIDScheduler& scheduler = context_.scheduler();
  const double now = Clock::uptime();
  const double lockWait = ZIDSqliteStore::secondsWaitedForOtherConnections();
  std::unique_lock lock(mutex_);
  uint64_t inSpell = 0, refused = 0;
  if (!admitLocked(bytes, now, &inSpell, &refused)) {
    lock.unlock();
    logRefusal(name, refused, inSpell % 1000 == 1);
    return false;
  }
  takingGroupLocked(scheduler).items.push_back({std::move(store), bytes, now, lockWait});
  return true;
}

size_t ZIDEventIntake::offerAll(std::vector<Offer>& offers, std::shared_ptr<const void> hold) {
  ZIDScheduler& scheduler = context_.scheduler();
  const double now = Clock::uptime();
  const double lockWait = ZIDSqliteStore::secondsWaitedForOtherConnections();
  size_t taken = 0;
  std::vector<std::pair<std::string_view, uint64_t>> refusalsToLog;
  // The batch's last refusal that goes out with none of the lines above: its count is kept as the
  // spell's last.
  std::optional<std::pair<std::string_view, uint64_t>> lastRefusal;
  {
    std::lock_guard lock(mutex_);
    Group* group = nullptr;
    for (Offer& offer : offers) {
      uint64_t inSpell = 0, refused = 0;
      offer.accepted = admitLocked(offer.bytes, now, &inSpell, &refused);
      if (!offer.accepted) {
        if (inSpell % 1000 == 1) {
          refusalsToLog.emplace_back(offer.name, refused);
          lastRefusal.reset();
        } else {
          lastRefusal.emplace(offer.name, refused);
        }
        continue;
      }
      if (!group) {
        group = &takingGroupLocked(scheduler);
        group->holds.push_back(hold);
      }
      if (!journal_) offer.sequence = 0;
      if (offer.sequence > lastSequence_) lastSequence_ = offer.sequence;
      group->items.push_back({std::move(offer.store), offer.bytes, now, lockWait, offer.sequence});
      ++taken;
    }
  }
  for (const auto& [name, refused] : refusalsToLog) logRefusal(std::string(name), refused, true);
  if (lastRefusal) logRefusal(std::string(lastRefusal->first), lastRefusal->second, false);
  return taken;
}

void ZIDEventIntake::setJournal(std::shared_ptr<ZIDEventJournal> journal,
                                std::shared_ptr<ZIDEventJournalWriter> writer) {
  std::lock_guard lock(mutex_);
  journal_ = std::move(journal);
  writer_ = std::move(writer);
}

std::shared_ptr<ZIDEventJournalWriter> ZIDEventIntake::journalWriter() const {
  std::lock_guard lock(mutex_);
  return writer_;
}

bool ZIDEventIntake::hasJournal() const {
  std::lock_guard lock(mutex_);
  return journal_ != nullptr;
}

void ZIDEventIntake::forgetJournal() {
  std::shared_ptr<ZIDEventJournal> journal;
  uint64_t forgotten = 0;
  {
    std::lock_guard lock(mutex_);
    discardsLeftJournals_ = true;
    if (!journal_) return;
    journal = journal_;
    forgotten = lastSequence_;
    writer_->whileNotWriting([&](uint64_t) { journal_->truncate(); }, true);
  }
  // Every event numbered so far was handed over before the reset: what the calls write of them
  // from now on is of the data before it too, and the emptied store marks them stored.
  auto database = context_.database();
  Error error;
  if (database && !database->setStoredJournalSequence(journal->name(), forgotten, &error)) {
    ZIDMonitorLog(2, kJournalNotWrittenMessageCode, "Cannot mark journaled events stored. Error",
                  {error.description()});
  }
}

bool ZIDEventIntake::discardsLeftJournals() const {
  std::lock_guard lock(mutex_);
  return discardsLeftJournals_;
}

void ZIDEventIntake::markJournalStored(const std::vector<Item>& items, size_t begin, size_t end) {
  uint64_t last = 0;
  for (size_t i = end; i > begin && last == 0; --i) last = items[i - 1].sequence;
  if (last == 0) return;
  std::shared_ptr<ZIDEventJournal> journal;
  {
    std::lock_guard lock(mutex_);
    journal = journal_;
  }
  auto database = context_.database();
  if (!journal || !database) return;
  database->performTransaction([&] {
    Error error;
    if (database->setStoredJournalSequence(journal->name(), last, &error)) return true;
    ZIDMonitorLog(2, kJournalNotWrittenMessageCode, "Cannot mark journaled events stored. Error",
                  {error.description()});
    return false;
  });
}

void ZIDEventIntake::trimJournalLocked() {
  // Events left unstored in it wait there for the next start.
  if (!journal_ || leavingInJournal_ || statistics_.pendingEvents != 0 || journal_->size() <= kMostJournalBytes) return;
  writer_->whileNotWriting(
      [&](uint64_t lastWritten) {
        if (lastWritten <= lastSequence_) journal_->truncate();
      },
      false);
}

void ZIDEventIntake::logRefusal(const std::string& name, uint64_t refused, bool now) {
  ZIDMonitorLogSpell(4, kZIDIntakeFullMessageCode,
                     "Data loss. Event intake is full. Event refused. Name, refused count",
                     {name, std::to_string(refused)}, refused, now);
}

void ZIDEventIntake::drainOnWorkerQueue() {
  std::shared_ptr<Group> group;
  GroupObserver observer;
  TransactionObserver transactionObserver;
  std::shared_ptr<void> owner;
  {
    std::lock_guard lock(mutex_);
    owner = owner_.lock();
    if (groups_.empty() || (hasOwner_ && !owner)) return;
    group = groups_.front();
    groups_.pop_front();
    group->started = true;  // from here on the group takes no more events
    observer = groupObserver_;
    transactionObserver = transactionObserver_;
  }
  if (observer) observer(true);
  std::vector<Item>& items = group->items;
  size_t begin = 0;
  while (begin < items.size()) {
    size_t bytes = 0;
    size_t end = transactionEnd(items, begin, &bytes);
    size_t lost = 0, left = 0;
    bool spellEnded = false;
    {
      // A transaction's log lines (a full store warns for every event) reach the monitor in one
      // hand-over when it ends.
      ZIDMonitorDeliveryBatch deliveries;
      size_t most = end;
      lost = storeInOneTransaction(items, begin, &end, &left);
      for (size_t i = end; i < most; ++i) bytes -= items[i].bytes;  // left for the next transaction
    }
    for (size_t i = begin; i < end; ++i) items[i].store = nullptr;  // its parameters go now
    {
      std::lock_guard lock(mutex_);
      Statistics& s = statistics_;
      s.processed += end - begin;
      s.lost += lost;
      s.leftInJournal += left;
      ++s.transactions;
      s.pendingEvents -= end - begin;
      s.pendingBytes -= bytes;
      if (s.pendingEvents == 0) {
        trimJournalLocked();
        // The spell of refusals is over.
        spellEnded = refusedInSpell_ > 0;
        refusedInSpell_ = 0;
      }
      // The oldest that still waits: the next of this group, or the first of the next group.
      const Item* oldest = end < items.size()                                    ? &items[end]
                           : !groups_.empty() && !groups_.front()->items.empty() ? &groups_.front()->items.front()
                                                                                 : nullptr;
      if (oldest) {
        oldestAcceptedAt_ = oldest->acceptedAt;
        oldestLockWait_ = oldest->lockWaitAtAcceptance;
      }
    }
    if (spellEnded) ZIDMonitorLogSpellEnded(kZIDIntakeFullMessageCode);
    if (transactionObserver) transactionObserver();
    begin = end;
  }
  if (observer) observer(false);
}

size_t ZIDEventIntake::transactionEnd(const std::vector<Item>& items, size_t begin, size_t* bytes) const {
  size_t maxEvents = limits_.maxEventsPerTransaction, maxBytes = limits_.maxBytesPerTransaction;
  size_t waiting = 0;
  {
    std::lock_guard lock(mutex_);
    waiting = statistics_.pendingEvents;  // this group's and the later groups' events
  }
  if (waiting > maxEvents && maxEvents > 0) {
    // A backlog: one commit serves as much of it as this group holds, within the grown bounds.
    size_t grown = std::min(std::max(waiting, maxEvents), std::max(limits_.maxEventsPerGrownTransaction, maxEvents));
    maxBytes *= grown / maxEvents;
    maxEvents = grown;
  }
  size_t end = begin;
  *bytes = 0;
  while (end < items.size() && end - begin < maxEvents && (end == begin || *bytes + items[end].bytes <= maxBytes)) {
    *bytes += items[end++].bytes;
  }
  return end;
}

size_t ZIDEventIntake::storeInOneTransaction(std::vector<Item>& items, size_t begin, size_t* endPointer, size_t* left) {
  const size_t end = *endPointer;
  // Made once: a block ID this long would be a string allocated for every event stored.
  static const std::string kBlockID = "ZIDMeasurement:2403";
  auto store = [&](size_t index) { ZIDScheduler::runGuardedBlockID(kBlockID, items[index].store); };
  auto database = context_.database();
  if (!database) {
    for (size_t i = begin; i < end; ++i) store(i);
    return 0;
  }
  // Once the process ends, an event that is not journaled is not stored alone: each would wait for
  // the lock again.
  if (leavingInJournal_) return leaveInJournal(items, begin, end, !processEnding(), left);
  // The events stored since the group's transaction began: a transaction that SQLite abandons, or
  // a commit that fails, takes them along.
  size_t lost = 0, inTransaction = 0;
  bool began = false, committed = false;
  for (bool waited = false;; waited = true) {
    committed = database->performGroupTransaction([&] {
      began = true;
      // A kill takes the transaction under way along: it commits once the worker has spent
      // kMostTransactionNanoseconds of its own CPU time storing its events, with what it holds, so
      // that what a kill can take stays bounded by the work done however large the backlog grew
      // it. The bound is on the work, not on the wall clock: on a busy machine a wall-clock cut
      // commits a handful of events at a time, and the commits' syncs then fall further behind.
      const int64_t started = Clock::threadCPUTimeNanoseconds();
      for (size_t i = begin; i < end; ++i) {
        store(i);
        ++inTransaction;
        if (database->groupTransactionLostSinceLastCheck()) {
          lost += inTransaction;
          inTransaction = 0;
        }
        if ((i - begin) % 16 == 15 && Clock::threadCPUTimeNanoseconds() - started > kMostTransactionNanoseconds) {
          *endPointer = i + 1;
          break;
        }
      }
      // The mark goes with the events it covers: a kill before the commit takes both.
      markJournalStored(items, begin, *endPointer);
    });
    const auto& sqliteStore = database->store();
    if (began || !sqliteStore || !sqliteStore->lastBeginMetAnotherConnectionsLock()) break;
    // Another connection (another process on the same store) held the file past the busy
    // timeout. Nothing of the group ran: its events are kept, and wait for the lock with it, as
    // long as the process runs. This is no full intake: the wait bound does not count that time.
    if (processEnding()) return leaveInJournal(items, begin, end, false, left);
    if (!waited) {
      ZIDMonitorLogCount(3, kLockedByAnotherConnectionMessageCode,
                         "Another connection holds the database. Events kept until it is free. Count", end - begin);
    }
    {
      std::lock_guard lock(mutex_);
      ++statistics_.lockRetries;
    }
  }
  if (!began) {
    *endPointer = end;
    return storeEachAlone(items, begin, end, left);
  }
  if (!committed) lost += inTransaction;
  if (lost > 0) {
    ZIDMonitorLogCount(1, kTransactionLostMessageCode, "Data loss. Events not stored, their transaction failed. Count",
                       lost);
  }
  return lost;
}

size_t ZIDEventIntake::storeEachAlone(std::vector<Item>& items, size_t begin, size_t end, size_t* left) {
  static const std::string kBlockID = "ZIDMeasurement:2403";
  auto database = context_.database();
  for (size_t i = begin; i < end; ++i) {
    if (leavingInJournal_) return leaveInJournal(items, i, end, !processEnding(), left);
    // The event and its mark in one transaction: an event whose store could not run is not marked.
    bool began = false;
    database->performGroupTransaction([&] {
      began = true;
      ZIDScheduler::runGuardedBlockID(kBlockID, items[i].store);
      markJournalStored(items, i, i + 1);
    });
    if (began) continue;
    if (items[i].sequence != 0) {
      leaveInJournal(items, i, i + 1, true, left);
      continue;
    }
    // Not journaled: stored on its own, as it would be without groups.
    ZIDScheduler::runGuardedBlockID(kBlockID, items[i].store);
  }
  return 0;
}

size_t ZIDEventIntake::leaveInJournal(std::vector<Item>& items, size_t begin, size_t end, bool storeOthers,
                                      size_t* left) {
  static const std::string kBlockID = "ZIDMeasurement:2403";
  size_t journaled = 0, lost = 0;
  for (size_t i = begin; i < end; ++i) {
    if (items[i].sequence != 0) ++journaled;
    else if (storeOthers) ZIDScheduler::runGuardedBlockID(kBlockID, items[i].store);
    else ++lost;
  }
  if (journaled > 0) {
    bool first = false;
    std::shared_ptr<ZIDEventJournalWriter> writer;
    {
      std::lock_guard lock(mutex_);
      first = !leavingInJournal_;
      leavingInJournal_ = true;
      writer = writer_;
    }
    // The calls may keep the latest of them for a few milliseconds before they write them.
    if (writer) writer->write();
    if (first) {
      ZIDMonitorLogCount(2, kLeftInJournalMessageCode,
                         "Events not stored. They stay in the journal for the next start. Count", journaled);
    }
  }
  if (lost > 0) {
    ZIDMonitorLogCount(1, kTransactionLostMessageCode,
                       "Data loss. Events not stored, the database stayed locked at the end. Count", lost);
  }
  *left += journaled;
  return lost;
}
