// The bounded event intake and its group commits.
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/foundation/Clock.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementContext.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/values/ZIDEvent.h"

namespace {

constexpr int64_t kTransactionLostMessageCode = 23269;
constexpr int64_t kMostTransactionNanoseconds = 50'000'000;
constexpr int64_t kLockedByAnotherConnectionMessageCode = 23294;
constexpr int64_t kLeftInJournalMessageCode = 23295;
// Made once: a block ID this long would be a string allocated for every event stored.
const std::string& storeBlockID() {
  static const std::string* id = new std::string("ZIDMeasurement:2403");
  return *id;
}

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

ZIDEventIntake::~ZIDEventIntake() = default;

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

bool ZIDEventIntake::admitLocked(size_t bytes, double now, uint64_t* inSpell, uint64_t* refused,
                                 const std::function<bool()>& inJournal) {
  Statistics& s = statistics_;
  // The time the oldest has waited, less the time the writer meanwhile waited for another
  // connection's lock on the file: a writer held by another process is not a full intake.
  // A journal covers what waits against a kill: an event it holds is refused only by the bounds on
  // memory.
  const bool waitedTooLong =
      s.pendingEvents >= limits_.minEventsForWaitBound &&
      (now - oldestAcceptedAt_) - (ZIDSqliteStore::secondsWaitedForOtherConnections() - oldestLockWait_) >
          limits_.maxWaitSeconds &&
      !inJournal();
  if (memoryFullLocked(bytes) || waitedTooLong) {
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

bool ZIDEventIntake::memoryFullLocked(size_t bytes) const {
  const Statistics& s = statistics_;
  // One event larger than the byte limit still passes an empty queue: refusing it would lose it
  // for good, while storing it costs no more than it does now.
  return s.pendingEvents >= limits_.maxPendingEvents ||
         (s.pendingEvents > 0 && s.pendingBytes + bytes > limits_.maxPendingBytes);
}

void ZIDEventIntake::leaveAcceptedLocked(uint64_t sequence) {
  ++statistics_.accepted;
  ++statistics_.leftInJournal;
  if (leftFrom_ == 0) leftFrom_ = takeBackFrom_ = sequence;
  if (sequence > lastLeft_) lastLeft_ = sequence;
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
  // An event logged this way is not journaled; while a journal is open it is held to the bounds
  // on memory alone, as the journaled events are.
  if (!admitLocked(bytes, now, &inSpell, &refused, [&] { return keeper_ && keeper_->isOpen(); })) {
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
  const bool journaling = keeper_ && keeper_->isOpen();
  size_t taken = 0;
  std::vector<std::pair<std::string_view, uint64_t>> refusalsToLog;
  // The batch's last refusal that goes out with none of the lines above: its count is kept as the
  // spell's last.
  std::optional<std::pair<std::string_view, uint64_t>> lastRefusal;
  bool leftFirst = false;
  {
    std::lock_guard lock(mutex_);
    Group* group = nullptr;
    // Whether the journal holds the offer's event: written, and not by a write that failed (a full
    // disk), which leaves it in memory alone, where a kill takes it (its number is dropped then:
    // memory holds it, or it is refused). The calls keep what they accepted for a few milliseconds
    // before they write it: written now, once, where an event is to stay in the journal rather than
    // in memory.
    bool written = false;
    auto inJournal = [&](Offer& offer) {
      if (offer.sequence == 0) return false;
      if (!written) {
        keeper_->writeKept();
        written = true;
      }
      if (keeper_->isInFile(offer.sequence)) return true;
      offer.sequence = 0;
      return false;
    };
    for (Offer& offer : offers) {
      if (!journaling) offer.sequence = 0;
      if (offer.sequence > lastSequence_) lastSequence_ = offer.sequence;
      if (offer.sequence != 0 && !leftForGood_ && (leftFrom_ != 0 || memoryFullLocked(offer.bytes)) &&
          inJournal(offer)) {
        leftFirst = leftFirst || leftFrom_ == 0;
        leaveAcceptedLocked(offer.sequence);
        offer.accepted = true;
        offer.store = nullptr;
        ++taken;
        continue;
      }
      uint64_t inSpell = 0, refused = 0;
      offer.accepted = admitLocked(offer.bytes, now, &inSpell, &refused, [&] { return inJournal(offer); });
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
      if (offer.sequence != 0) ++pendingJournaled_;
      group->items.push_back({std::move(offer.store), offer.bytes, now, lockWait, offer.sequence});
      ++taken;
    }
    // What was left in the journal is taken back after the next drain: there is one to come.
    if (leftFrom_ != 0 && !group && (groups_.empty() || groups_.back()->started)) takingGroupLocked(scheduler);
  }
  if (leftFirst) {
    ZIDMonitorLog(3, kLeftInJournalMessageCode,
                  "The store is behind. Accepted events wait in the journal, not in memory, until it catches up");
  }
  for (const auto& [name, refused] : refusalsToLog) logRefusal(std::string(name), refused, true);
  if (lastRefusal) logRefusal(std::string(lastRefusal->first), lastRefusal->second, false);
  return taken;
}

void ZIDEventIntake::setKeeper(std::shared_ptr<ZIDEventJournalKeeper> keeper) { keeper_ = std::move(keeper); }

void ZIDEventIntake::setStoreFailed(StoreFailed storeFailed) { storeFailed_ = std::move(storeFailed); }

void ZIDEventIntake::setStoreTakenBack(ZIDEventJournalKeeper::StoreTakenBack storeTakenBack) {
  storeTakenBack_ = std::move(storeTakenBack);
}

void ZIDEventIntake::forgetJournal() {
  uint64_t forgotten = 0;
  {
    std::lock_guard lock(mutex_);
    forgotten = lastSequence_;
    // What was left in the journal is of the data before, as the journal is.
    leftFrom_ = lastLeft_ = takeBackFrom_ = 0;
  }
  if (keeper_) keeper_->forget(forgotten);
}

bool ZIDEventIntake::storeFailed() const { return storeFailed_ && storeFailed_(); }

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
  if (!group->items.empty()) {
    if (observer) observer(true);
    std::vector<Item>& items = group->items;
    size_t begin = 0;
    while (begin < items.size()) {
      size_t bytes = 0;
      size_t end = transactionEnd(items, begin, &bytes);
      Outcome outcome;
      bool spellEnded = false;
      {
        // A transaction's log lines (a full store warns for every event) reach the monitor in one
        // hand-over when it ends.
        ZIDMonitorDeliveryBatch deliveries;
        size_t most = end;
        outcome = storeInOneTransaction(items, begin, &end, std::string(), false);
        for (size_t i = end; i < most; ++i) bytes -= items[i].bytes;  // left for the next transaction
      }
      size_t journaled = 0;
      for (size_t i = begin; i < end; ++i) {
        items[i].store = nullptr;  // its parameters go now
        journaled += items[i].sequence != 0;
      }
      bool trim = false;
      {
        std::lock_guard lock(mutex_);
        Statistics& s = statistics_;
        s.processed += end - begin - outcome.left;  // those left are counted once taken back
        s.lost += outcome.lost;
        s.leftInJournal += outcome.left;
        ++s.transactions;
        s.pendingEvents -= end - begin;
        s.pendingBytes -= bytes;
        pendingJournaled_ -= journaled;
        if (s.pendingEvents == 0) {
          trim = leftFrom_ == 0;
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
      // Once nothing waits, a journal grown past its bound is emptied if all it holds is stored.
      if (trim && keeper_) keeper_->trimIfStoredThrough(markedThrough_);
      if (spellEnded) ZIDMonitorLogSpellEnded(kZIDIntakeFullMessageCode);
      if (transactionObserver) transactionObserver();
      begin = end;
    }
    if (observer) observer(false);
  }
  takeBackLeft();
}

void ZIDEventIntake::takeBackLeft() {
  for (;;) {
    uint64_t from = 0, through = 0;
    {
      std::lock_guard lock(mutex_);
      // Not while a journaled event numbered before them waits in memory: it is stored first, or
      // left too (every one numbered from leftFrom_ on is).
      if (leftFrom_ == 0 || leftForGood_ || pendingJournaled_ > 0 || !storeTakenBack_) return;
      from = takeBackFrom_;
      through = lastLeft_;
    }
    const uint64_t done = keeper_->takeBackOwn(from, through, storeTakenBack_);
    std::lock_guard lock(mutex_);
    takeBackFrom_ = done + 1;
    // The store failed again: the rest waits for the next drain, or the next start.
    if (done < through) return;
    if (lastLeft_ <= done) {
      leftFrom_ = lastLeft_ = takeBackFrom_ = 0;
      return;
    }
  }
}

size_t ZIDEventIntake::storeTakenBack(const std::string& journal, std::vector<TakenBackItem>& taken) {
  std::vector<Item> items;
  items.reserve(taken.size());
  for (TakenBackItem& item : taken) items.push_back({std::move(item.store), 0, 0, 0, item.sequence});
  GroupObserver observer;
  {
    std::lock_guard lock(mutex_);
    observer = groupObserver_;
  }
  if (observer) observer(true);
  const size_t done = storeItems(items, journal, true);
  if (observer) observer(false);
  return done;
}

size_t ZIDEventIntake::storeItems(std::vector<Item>& items, const std::string& journal, bool takenBack) {
  TransactionObserver transactionObserver;
  {
    std::lock_guard lock(mutex_);
    transactionObserver = transactionObserver_;
  }
  size_t begin = 0;
  while (begin < items.size()) {
    size_t bytes = 0;
    size_t end = transactionEnd(items, begin, &bytes);
    Outcome outcome;
    {
      ZIDMonitorDeliveryBatch deliveries;
      outcome = storeInOneTransaction(items, begin, &end, journal, takenBack);
    }
    const size_t done = std::min(end, outcome.firstNotDone);
    {
      std::lock_guard lock(mutex_);
      statistics_.processed += done - begin;
      statistics_.lost += outcome.lost;
      statistics_.takenBack += done - begin - outcome.lost;
      ++statistics_.transactions;
    }
    if (done > begin) ZIDEventJournalKeeper::tell(ZIDEventJournalKeeper::Step::TransactionStored);
    if (transactionObserver) transactionObserver();
    if (done < end) return done;
    begin = end;
  }
  return items.size();
}

size_t ZIDEventIntake::transactionEnd(const std::vector<Item>& items, size_t begin, size_t* bytes) const {
  size_t maxEvents = limits_.maxEventsPerTransaction, maxBytes = limits_.maxBytesPerTransaction;
  size_t waiting = 0;
  {
    std::lock_guard lock(mutex_);
    waiting = statistics_.pendingEvents;  // this group's and the later groups' events
  }
  if (waiting < items.size() - begin) waiting = items.size() - begin;  // events taken back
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

bool ZIDEventIntake::leaveInJournal(uint64_t sequence, bool forGood) {
  if (!keeper_->isInFile(sequence)) {
    // The calls may keep it for a few milliseconds before they write it.
    keeper_->writeKept();
    if (!keeper_->isInFile(sequence)) return false;
  }
  std::lock_guard lock(mutex_);
  if (leftFrom_ == 0 || sequence < leftFrom_) leftFrom_ = takeBackFrom_ = sequence;
  if (sequence > lastLeft_) lastLeft_ = sequence;
  if (forGood) leftForGood_ = true;
  return true;
}

ZIDEventIntake::Outcome ZIDEventIntake::storeInOneTransaction(std::vector<Item>& items, size_t begin,
                                                              size_t* endPointer, const std::string& journal,
                                                              bool takenBack) {
  const size_t end = *endPointer;
  auto store = [&](size_t index) { ZIDScheduler::runGuardedBlockID(storeBlockID(), items[index].store); };
  Outcome outcome;
  auto database = context_.database();
  if (!database) {
    for (size_t i = begin; i < end; ++i) store(i);
    return outcome;
  }
  // Once the process ends behind another connection's lock, an event that is not journaled is not
  // stored alone: each would wait for the lock again.
  bool forGood = false;
  {
    std::lock_guard lock(mutex_);
    forGood = leftForGood_;
  }
  if (forGood && !takenBack) {
    outcome.lost = leaveAtTheEnd(items, begin, end, &outcome.left);
    return outcome;
  }
  const std::string markedJournal = takenBack ? journal : (keeper_ ? keeper_->liveName() : std::string());
  // Whether this run's journaled event of that number stays in the journal now (every one from
  // the first left on does, until they are all taken back).
  auto leaving = [&](uint64_t sequence) {
    std::lock_guard lock(mutex_);
    return leftFrom_ != 0 && sequence >= leftFrom_;
  };
  // An event not stored: a journaled one stays beyond the mark (or, taken back, stops the rest),
  // any other is lost.
  auto notStored = [&](size_t index) {
    const uint64_t sequence = items[index].sequence;
    if (takenBack) outcome.firstNotDone = std::min(outcome.firstNotDone, index);
    else if (sequence != 0 && leaveInJournal(sequence, false)) ++outcome.left;
    else ++outcome.lost;
  };
  // The events stored since SQLite's transaction began: a transaction that SQLite abandons, or a
  // commit that fails, takes them along.
  std::vector<size_t> inTransaction;
  bool began = false, committed = false;
  uint64_t marked = 0;
  for (bool waited = false;; waited = true) {
    inTransaction.clear();
    marked = 0;
    outcome = Outcome();
    committed = database->performGroupTransaction([&] {
      began = true;
      // A kill takes the transaction under way along: it commits once the worker has spent
      // kMostTransactionNanoseconds of its own CPU time storing its events, with what it holds, so
      // that what a kill can take stays bounded by the work done however large the backlog grew
      // it. The bound is on the work, not on the wall clock: on a busy machine a wall-clock cut
      // commits a handful of events at a time, and the commits' syncs then fall further behind.
      const int64_t started = Clock::threadCPUTimeNanoseconds();
      for (size_t i = begin; i < end; ++i) {
        if (takenBack && outcome.firstNotDone != std::numeric_limits<size_t>::max()) {
          // After one that failed, none of the same journal is stored: its mark cannot pass it.
          *endPointer = i;
          break;
        }
        const uint64_t sequence = items[i].sequence;
        if (!takenBack && sequence != 0 && leaving(sequence) && leaveInJournal(sequence, false)) {
          ++outcome.left;
        } else {
          storeFailed();  // what an earlier write outside the intake left is not this event's
          store(i);
          if (storeFailed()) notStored(i);
          else inTransaction.push_back(i);
        }
        if (database->groupTransactionLostSinceLastCheck()) {
          for (size_t stored : inTransaction) notStored(stored);
          inTransaction.clear();
        }
        if ((i - begin) % 16 == 15 && Clock::threadCPUTimeNanoseconds() - started > kMostTransactionNanoseconds) {
          *endPointer = i + 1;
          break;
        }
      }
      // The mark goes with the events it covers: a kill before the commit takes both. It covers
      // only events stored in this transaction, and none past one left in the journal.
      uint64_t last = 0;
      for (size_t index : inTransaction) {
        const uint64_t sequence = items[index].sequence;
        if (sequence == 0 || (!takenBack && leaving(sequence))) continue;
        if (takenBack && index >= outcome.firstNotDone) continue;
        last = std::max(last, sequence);
      }
      if (last != 0 && !markedJournal.empty() && keeper_) {
        if (keeper_->markStored(markedJournal, last)) marked = last;
        // Committed without their mark, the events would be stored and still beyond it, and stored
        // again from the journal: the transaction is undone, as on a full disk, and they stay there.
        else database->abandonGroupTransaction();
      }
      if (database->groupTransactionLostSinceLastCheck()) {
        for (size_t stored : inTransaction) notStored(stored);
        inTransaction.clear();
        marked = 0;
      }
    });
    const auto& sqliteStore = database->store();
    if (began || !sqliteStore || !sqliteStore->lastBeginMetAnotherConnectionsLock()) break;
    // Another connection (another process on the same store) held the file past the busy
    // timeout. Nothing of the group ran: its events are kept, and wait for the lock with it, as
    // long as the process runs. This is no full intake: the wait bound does not count that time.
    if (processEnding()) {
      if (takenBack) {
        outcome.firstNotDone = begin;
        return outcome;
      }
      {
        std::lock_guard lock(mutex_);
        leftForGood_ = true;
      }
      outcome.lost = leaveAtTheEnd(items, begin, end, &outcome.left);
      return outcome;
    }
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
    return storeEachAlone(items, begin, end, journal, takenBack);
  }
  // The mark went with the transaction, committed or not.
  if (!committed)
    for (size_t stored : inTransaction) notStored(stored);
  else if (marked != 0 && keeper_ && markedJournal == keeper_->liveName())
    markedThrough_ = std::max(markedThrough_, marked);
  if (outcome.lost > 0) {
    ZIDMonitorLogCount(1, kTransactionLostMessageCode, "Data loss. Events not stored, their transaction failed. Count",
                       outcome.lost);
  }
  return outcome;
}

ZIDEventIntake::Outcome ZIDEventIntake::storeEachAlone(std::vector<Item>& items, size_t begin, size_t end,
                                                       const std::string& journal, bool takenBack) {
  auto database = context_.database();
  const std::string markedJournal = takenBack ? journal : (keeper_ ? keeper_->liveName() : std::string());
  Outcome outcome;
  for (size_t i = begin; i < end; ++i) {
    const uint64_t sequence = items[i].sequence;
    bool forGood = false, leaving = false;
    {
      std::lock_guard lock(mutex_);
      forGood = leftForGood_;
      leaving = leftFrom_ != 0 && sequence >= leftFrom_;
    }
    if (forGood && !takenBack) {
      outcome.lost += leaveAtTheEnd(items, i, end, &outcome.left);
      return outcome;
    }
    if (!takenBack && sequence != 0 && leaving && leaveInJournal(sequence, false)) {
      ++outcome.left;
      continue;
    }
    // The event and its mark in one transaction: an event whose store could not run, or failed, is
    // not marked.
    bool began = false, failed = false;
    const bool committed = database->performGroupTransaction([&] {
      began = true;
      storeFailed();
      ZIDScheduler::runGuardedBlockID(storeBlockID(), items[i].store);
      failed = storeFailed() || database->groupTransactionLostSinceLastCheck();
      // An event stored without its mark would be stored and still beyond it: undone with it.
      if (!failed && sequence != 0 && !markedJournal.empty() && keeper_ &&
          !keeper_->markStored(markedJournal, sequence)) {
        database->abandonGroupTransaction();
        failed = true;
      }
      if (database->groupTransactionLostSinceLastCheck()) failed = true;
    });
    if (began && committed && !failed) {
      if (sequence != 0 && keeper_ && markedJournal == keeper_->liveName())
        markedThrough_ = std::max(markedThrough_, sequence);
      continue;
    }
    if (takenBack) {
      outcome.firstNotDone = i;
      return outcome;
    }
    if (sequence != 0 && leaveInJournal(sequence, false)) {
      ++outcome.left;
      continue;
    }
    if (!began) {
      // Not journaled: stored on its own, as it would be without groups.
      ZIDScheduler::runGuardedBlockID(storeBlockID(), items[i].store);
      continue;
    }
    ++outcome.lost;
  }
  if (outcome.lost > 0) {
    ZIDMonitorLogCount(1, kTransactionLostMessageCode, "Data loss. Events not stored, their transaction failed. Count",
                       outcome.lost);
  }
  return outcome;
}

size_t ZIDEventIntake::leaveAtTheEnd(std::vector<Item>& items, size_t begin, size_t end, size_t* left) {
  size_t journaled = 0, lost = 0;
  for (size_t i = begin; i < end; ++i) {
    if (items[i].sequence != 0 && leaveInJournal(items[i].sequence, true)) ++journaled;
    else ++lost;
  }
  if (journaled > 0) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = !loggedLeftAtTheEnd_;
      loggedLeftAtTheEnd_ = true;
    }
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
