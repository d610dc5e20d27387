// The events callers have handed to the engine and the engine has not yet stored: a bounded
// queue in front of the worker. Callers on any thread offer events; when the queue holds its limit
// of events or bytes, an event is refused (logged) instead of the queue growing. The worker stores
// what waits in groups, each in as few database transactions as the per-transaction bounds allow,
// so that one commit serves many events; while a backlog waits (a slow disk, a busy machine) the
// bounds grow with it, so that each commit's sync serves more events and the writer catches up with
// the callers instead of falling further behind. Where the writer cannot keep up at all (a machine
// too busy to give it the time), the queue also refuses while its oldest event has waited too long:
// what a kill takes is then what the callers handed over in about the last tenth of a second,
// not the whole queue. Events keep their order with every other block of the
// worker queue: an event offered after another block was queued is stored after it.
//
// With a journal (ZIDEventJournalKeeper), an event the logging call wrote to it is never refused:
// where memory is at its bound, or the store failed to take a journaled event (a full disk, an I/O
// error), it and every journaled event after it stay in the journal beyond its mark instead of in
// memory, and the worker takes them back from the file once the events before them are done with
// (or a later start does). The memory bounds refuse only what is not in the journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/measurement/engine/intake/ZIDEventJournalKeeper.h"

class ZIDMeasurementContext;
class ZIDScheduler;

inline constexpr int64_t kZIDIntakeFullMessageCode = 23268;

class ZIDEventIntake : public std::enable_shared_from_this<ZIDEventIntake> {
 public:
  struct Limits {
    // Accepted and not yet stored (waiting or in the transaction under way).
    size_t maxPendingEvents = 5000;
    size_t maxPendingBytes = 8 * 1024 * 1024;
    // One transaction while the writer keeps up: what a failed commit takes away then.
    size_t maxEventsPerTransaction = 200;
    size_t maxBytesPerTransaction = 1024 * 1024;
    // One transaction at most while more than maxEventsPerTransaction wait: the bounds above grow
    // to the backlog, up to this many events (and as many times the byte bound).
    size_t maxEventsPerGrownTransaction = 2000;
    // Once at least this many wait, an event is refused while the oldest of them was accepted more
    // than maxWaitSeconds ago on the process clock: a burst that comes within that time is taken whole,
    // but a writer that has fallen behind does not gather more than a kill may take. The time the
    // writer spent waiting for another connection's lock on the file meanwhile does not count.
    size_t minEventsForWaitBound = 500;
    double maxWaitSeconds = 0.1;
  };
  struct Statistics {
    uint64_t accepted = 0;
    uint64_t refused = 0;
    // Handed to the pipeline; of those, lost when their transaction could not be committed.
    uint64_t processed = 0;
    uint64_t lost = 0;
    // Accepted events left in the journal beyond its mark, each counted once: while memory was at
    // its bound, after a store that failed, or at the process's end while the file stayed locked.
    // Of those, taken back from the journal and done with by this run.
    uint64_t leftInJournal = 0;
    uint64_t takenBack = 0;
    uint64_t transactions = 0;
    // Groups begun again after another connection held the file past the busy timeout.
    uint64_t lockRetries = 0;
    size_t pendingEvents = 0;
    size_t pendingBytes = 0;
    size_t mostPendingEvents = 0;
  };
  // Stores one event; runs on the worker queue inside the group's transaction.
  using Store = std::function<void()>;
  // Asked after each store: whether the event's write failed because the store could not write
  // (a full disk, an I/O error), as opposed to a write done or an event dropped by the rules. An
  // event so failed is not marked stored.
  using StoreFailed = std::function<bool()>;
  // Told on the worker queue when a group begins (true) and when it has ended (false).
  using GroupObserver = std::function<void(bool begins)>;
  // Told on the worker queue when each transaction of a group has ended, committed or not, before
  // the group goes on with the next (the last one's comes before the group's end).
  using TransactionObserver = std::function<void()>;

  // The context is not owned and must outlive the intake (the engine owns both).
  static std::shared_ptr<ZIDEventIntake> create(ZIDMeasurementContext& context);
  static std::shared_ptr<ZIDEventIntake> create(ZIDMeasurementContext& context, Limits limits);

  // Any thread. False when the queue is full: the event is refused and the refusal logged.
  bool offer(const std::string& name, size_t bytes, Store store);
  struct Offer {
    std::string_view name;  // for the refusal's log line
    size_t bytes = 0;
    Store store;
    bool accepted = false;  // set by offerAll
    // The event's number in the journal (ZIDLoggedEvent::journalSequence); 0: not journaled.
    uint64_t sequence = 0;
  };
  // Any thread: offers the events in their order with one look at the queue, each taken or refused
  // as offer() would take or refuse it, so that a batch costs one lock and at most one block on the
  // worker queue. The group that takes them keeps `hold` (what their stores refer to) until it has
  // stored them. Answers how many were taken.
  size_t offerAll(std::vector<Offer>& offers, std::shared_ptr<const void> hold);
  Statistics statistics() const;
  void setGroupObserver(GroupObserver observer);
  void setTransactionObserver(TransactionObserver observer);
  // The object the context belongs to: once it is gone, what still waits is dropped unstored
  // (the context is no more). Without an owner the context must outlive the intake.
  void setOwner(std::weak_ptr<void> owner);
  // Asked when a group could not begin because another connection held the file past the busy
  // timeout: false keeps the group's events and tries again (the wait is the other connection's,
  // however long it lasts), true (the process has begun to end) leaves them, and every later
  // group's, in the journal for the next start. By default: true once DispatchDrainAllAndStop has
  // begun.
  void setProcessEnding(std::function<bool()> processEnding);

  // The journals' keeper (this run's journal, its marks, what is taken back from it); the logging
  // calls number and write their events to its journal, and the store's marks of how far they are
  // stored go with the transactions that store them. While its journal is open, a kill takes only
  // what the calls had not yet written, and the bound on how long the oldest event may wait no
  // longer applies: only the bounds on memory refuse events, and only those not in the journal.
  void setKeeper(std::shared_ptr<ZIDEventJournalKeeper> keeper);
  ZIDEventJournalKeeper& keeper() const { return *keeper_; }
  void setStoreFailed(StoreFailed storeFailed);
  // Stores events taken back from the named journal (ZIDEventJournalKeeper::StoreTakenBack), on the
  // worker queue, now: in transactions that carry the journal's mark, as a group of their own.
  // Answers how many of them, from the first, are done with; the rest stay beyond the mark.
  struct TakenBackItem {
    uint64_t sequence = 0;
    Store store;
  };
  size_t storeTakenBack(const std::string& journal, std::vector<TakenBackItem>& items);
  // How the events the intake left in its journal are stored when it takes them back (the
  // pipeline makes their stores and hands them to storeTakenBack).
  void setStoreTakenBack(ZIDEventJournalKeeper::StoreTakenBack storeTakenBack);
  // The store was emptied (a reset of the analytics data): what this run's journal holds is of the
  // data before, and so is what it left there to take back.
  void forgetJournal();

  // The memory an event's name and parameters take, roughly: what the byte limits count.
  static size_t estimatedSize(const std::string& name, const Value::Dictionary& parameters);

  struct Token {};
  ZIDEventIntake(Token, ZIDMeasurementContext& context, Limits limits);
  // Takes its journal's writer from the facade.
  ~ZIDEventIntake();

 private:
  struct Item {
    Store store;
    size_t bytes = 0;
    double acceptedAt = 0;  // process uptime
    // ZIDSqliteStore::secondsWaitedForOtherConnections then.
    double lockWaitAtAcceptance = 0;
    uint64_t sequence = 0;  // in the journal; 0: not journaled
  };
  // The events that one worker block stores. It takes events until the block starts, as long as
  // nothing else was queued on the worker after it.
  struct Group {
    std::vector<Item> items;
    std::vector<std::shared_ptr<const void>> holds;
    uint64_t submissionsAfterScheduling = 0;
    bool started = false;
  };
  // What one transaction did with its events.
  struct Outcome {
    size_t lost = 0;  // not stored, and in no journal (reported)
    size_t left = 0;  // left in this run's journal beyond its mark
    // Taken back events: the first that is not done with (the rest stay beyond the mark).
    size_t firstNotDone = std::numeric_limits<size_t>::max();
  };

  // With mutex_ held: takes one more event into the count, or counts its refusal (then *inSpell is
  // the refusal's number in its spell and *refused the refusals so far). inJournal, asked only
  // when the oldest waiting event has waited past its bound, answers whether the journal holds the
  // event: a kill then cannot take it, and that bound spares it.
  bool admitLocked(size_t bytes, double now, uint64_t* inSpell, uint64_t* refused,
                   const std::function<bool()>& inJournal);
  // With mutex_ held: whether memory holds its bound for one more event of that size.
  bool memoryFullLocked(size_t bytes) const;
  // With mutex_ held: the accepted event of that number stays in the journal instead of memory.
  void leaveAcceptedLocked(uint64_t sequence);
  // With mutex_ held: the group that takes the next event, the last one or a new one.
  Group& takingGroupLocked(ZIDScheduler& scheduler);
  void drainOnWorkerQueue();
  // Stores items [begin, *end) of the group in one transaction, or fewer when it has run long
  // (then *end is where it stopped). `journal`: the journal their numbers are of ("" for this
  // run's); takenBack: they come from the file (a failed one is not left again, it stops them).
  Outcome storeInOneTransaction(std::vector<Item>& items, size_t begin, size_t* end, const std::string& journal,
                                bool takenBack);
  // Items [begin, end) when no transaction of the group could begin for a reason other than
  // another connection's lock: each event in a transaction of its own that carries its mark.
  Outcome storeEachAlone(std::vector<Item>& items, size_t begin, size_t end, const std::string& journal,
                         bool takenBack);
  // Whether item's store failed for want of the store (StoreFailed).
  bool storeFailed() const;
  // On the worker queue: the journaled event of this run numbered so, not stored, stays in the
  // journal (true), or is in no journal (false: its write failed).
  bool leaveInJournal(uint64_t sequence, bool forGood);
  // Items [begin, end) not stored at the process's end behind another connection's lock: the
  // journaled ones stay in the journal, and from then on every journaled event does; the others
  // are lost (the answer).
  size_t leaveAtTheEnd(std::vector<Item>& items, size_t begin, size_t end, size_t* left);
  bool processEnding() const;
  // The refusal's line, sent now or kept as its spell's last count (sent when the spell ends).
  void logRefusal(const std::string& name, uint64_t refused, bool now);
  // The events of items [begin, ...) that the next transaction takes, and their bytes.
  size_t transactionEnd(const std::vector<Item>& items, size_t begin, size_t* bytes) const;
  // Runs items in groups of transactions as a drain does; answers the first not done with.
  size_t storeItems(std::vector<Item>& items, const std::string& journal, bool takenBack);
  // Worker queue, after a drain: takes back what was left in this run's journal once no journaled
  // event before it waits in memory.
  void takeBackLeft();

  ZIDMeasurementContext& context_;  // unretained: the engine owns the intake
  const Limits limits_;
  std::shared_ptr<ZIDEventJournalKeeper> keeper_;
  ZIDEventJournalKeeper::StoreTakenBack storeTakenBack_;
  StoreFailed storeFailed_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Group>> groups_;
  Statistics statistics_;
  // Refusals since the queue last emptied: a spell of refusals lasts while the queue hovers at its
  // limit, whatever it accepts meanwhile.
  uint64_t refusedInSpell_ = 0;
  // When the oldest event that waits (or is being stored) was accepted; meaningful while any waits.
  double oldestAcceptedAt_ = 0;
  double oldestLockWait_ = 0;  // the store's lock waits when it was accepted
  GroupObserver groupObserver_;
  TransactionObserver transactionObserver_;
  std::weak_ptr<void> owner_;
  bool hasOwner_ = false;
  std::function<bool()> processEnding_;
  // With mutex_ held. The highest number offered so far: the facade hands events over in the order
  // of their numbers.
  uint64_t lastSequence_ = 0;
  // Journaled events that wait in memory.
  size_t pendingJournaled_ = 0;
  // The journaled events left in the journal: from leftFrom_ (0: none) through lastLeft_, every
  // journaled event stays there rather than in memory, until takeBackLeft has stored them all.
  uint64_t leftFrom_ = 0, lastLeft_ = 0;
  // The next number takeBackLeft takes back.
  uint64_t takeBackFrom_ = 0;
  // The process ends behind another connection's lock: what is left stays for the next start.
  bool leftForGood_ = false;
  bool loggedLeftAtTheEnd_ = false;
  // Worker queue: the highest number of this run's journal marked stored (the journal is emptied
  // only behind it).
  uint64_t markedThrough_ = 0;
};
