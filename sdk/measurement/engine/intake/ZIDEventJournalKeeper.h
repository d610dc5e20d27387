// The event journals' whole life in one place: this run's journal (opened, appended to by the
// logging calls through its writer, emptied), the store's marks of how far each journal is stored,
// the events this run left in its own journal to take back later, and the hand-over of the
// journals that ended runs left.
//
// The rule every step keeps: an accepted event is in exactly one of: a journal beyond its mark, the
// store. A mark moves only inside the transaction that stores the events it passes, and never past
// an event that was not stored. A journal is never the source of a second copy: a left journal's
// events are stored from the file itself, each transaction carrying its mark, and the file goes
// only once its mark covers all it holds, and its mark only after the file (a mark without its file
// is deleted by the next start). A kill at any instruction therefore leaves each event either
// beyond a mark or stored, never both, and a start takes back exactly what is beyond the marks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

class ZIDEventJournal;
class ZIDEventJournalWriter;
class ZIDMeasurementContext;

class ZIDEventJournalKeeper {
 public:
  // One event read back from a journal, to be stored again.
  struct TakenBack {
    uint64_t sequence = 0;
    bool enabled = true;
    ZIDLoggedEvent event;
  };
  // Stores the events in their order, on the worker queue, each transaction with the journal's
  // mark of what it stored (markStored); answers how many of them, from the first, are done with
  // (stored, or dropped for good). The rest stay beyond the mark.
  using StoreTakenBack = std::function<size_t(const std::string& journal, std::vector<TakenBack>& events)>;
  // The steps of a hand-over, told to a test's observer as each is done (a kill test stops there):
  // a transaction of taken back events committed, a piece of the file stored, all of it stored
  // (the file is removed next), the file removed (its mark is deleted next), the mark deleted.
  enum class Step { TransactionStored, PieceStored, AllStored, FileRemoved, MarkDeleted };

  // The context is not owned and must outlive the keeper (the engine owns both).
  explicit ZIDEventJournalKeeper(ZIDMeasurementContext& context) : context_(context) {}
  ~ZIDEventJournalKeeper();
  ZIDEventJournalKeeper(const ZIDEventJournalKeeper&) = delete;
  ZIDEventJournalKeeper& operator=(const ZIDEventJournalKeeper&) = delete;

  // ---- This run's journal ----
  // Opens it in the folder and hands its writer to the facade's logging calls. False (with the
  // error) when it cannot be made.
  bool open(const std::string& folder, Error* error);
  bool isOpen() const;
  // Its file's name ("" while none is open), under which its mark is kept.
  std::string liveName() const;
  std::shared_ptr<ZIDEventJournalWriter> writer() const;
  // Whether the event of this run's journal numbered so is in its file (written, not by a write
  // that failed); false while none is open.
  bool isInFile(uint64_t sequence) const;
  // Writes what the calls keep for the next write now.
  void writeKept() const;
  // Empties this run's journal, unless a write is under way, when it has grown past its bound and
  // every event numbered in it up to lastStored is stored (the numbers go on from where they
  // were). Answers whether it was emptied.
  bool trimIfStoredThrough(uint64_t lastStored);
  // The store was emptied (a reset of the analytics data): what this run's journal holds is of the
  // data before, and so is any journal an ended run left (discardsLeftJournals then answers true).
  // lastNumbered: the highest number handed to the engine so far.
  void forget(uint64_t lastNumbered);
  bool discardsLeftJournals() const;

  // ---- Marks ----
  // Inside the transaction that stored the journal's events up to the number: its mark moves there.
  bool markStored(const std::string& journal, uint64_t sequence);

  // ---- Taking back ----
  // The events of this run's journal numbered within [from, through] that are beyond its mark (the
  // store could not take them, or they were left there while the store was behind), stored now in
  // pieces read from the file. Answers the highest number done with (stored, or gone from the
  // file), from which the next call goes on; from - 1 when the first could not be stored.
  uint64_t takeBackOwn(uint64_t from, uint64_t through, const StoreTakenBack& store);
  // Hands over the journals that ended runs left in the folder: the events beyond each one's mark
  // are stored, piece by piece, straight from it; a journal whose events are all done with is
  // removed, then its mark deleted. One whose events could not all be stored stays, held by this
  // process, for a later start.
  void takeBackLeftJournals(const std::string& folder, const StoreTakenBack& store);

  static void setStepObserverForTesting(std::function<void(Step)> observer);
  static void tell(Step done);

 private:
  // This run's journal and its writer, as they are now (both null while none is open).
  struct Live {
    std::shared_ptr<ZIDEventJournal> journal;
    std::shared_ptr<ZIDEventJournalWriter> writer;
  };
  Live live() const;

  ZIDMeasurementContext& context_;  // unretained: the engine owns the keeper
  mutable std::mutex mutex_;
  // With mutex_ held (the pointers; the objects guard themselves).
  std::shared_ptr<ZIDEventJournal> journal_;
  std::shared_ptr<ZIDEventJournalWriter> writer_;
  bool discardsLeftJournals_ = false;
  // Worker queue: where takeBackOwn goes on reading this run's journal, and whether that offset
  // follows a damaged stretch. Set back to 0 when the journal is emptied.
  uint64_t ownOffset_ = 0;
};
