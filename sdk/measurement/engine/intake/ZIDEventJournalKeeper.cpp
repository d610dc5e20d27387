// The event journals' life: this run's journal, the marks, the events taken back from this run's
// journal and from the journals ended runs left.
#include "sdk/measurement/engine/intake/ZIDEventJournalKeeper.h"

#include <utility>

#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventJournal.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementContext.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/facade/ZIDEventJournalWriter.h"

namespace {

constexpr int64_t kJournalNotWrittenMessageCode = 23292;
constexpr int64_t kTakenBackMessageCode = 23293;
constexpr int64_t kRecordsDroppedMessageCode = 23296;
// This run's journal is emptied, once everything it holds is stored, when it has grown past this.
constexpr uint64_t kMostJournalBytes = 1 << 20;

std::function<void(ZIDEventJournalKeeper::Step)>& stepObserver() {
  static auto* observer = new std::function<void(ZIDEventJournalKeeper::Step)>;
  return *observer;
}

}  // namespace

ZIDEventJournalKeeper::~ZIDEventJournalKeeper() {
  if (writer_) ZIDAnalytics::removeEventJournal(writer_.get());
}

void ZIDEventJournalKeeper::setStepObserverForTesting(std::function<void(Step)> observer) {
  stepObserver() = std::move(observer);
}

void ZIDEventJournalKeeper::tell(Step done) {
  if (stepObserver()) stepObserver()(done);
}

bool ZIDEventJournalKeeper::open(const std::string& folder, Error* error) {
  std::shared_ptr<ZIDEventJournal> journal = ZIDEventJournal::open(folder, error);
  if (!journal) return false;
  auto writer =
      std::make_shared<ZIDEventJournalWriter>([journal](uint64_t first, std::vector<Value> events, bool enabled) {
        return journal->append(first, std::move(events), enabled);
      });
  {
    std::lock_guard lock(mutex_);
    journal_ = journal;
    writer_ = writer;
  }
  ZIDAnalytics::setEventJournal(writer);
  return true;
}

bool ZIDEventJournalKeeper::isOpen() const {
  std::lock_guard lock(mutex_);
  return journal_ != nullptr;
}

std::string ZIDEventJournalKeeper::liveName() const {
  std::lock_guard lock(mutex_);
  return journal_ ? journal_->name() : std::string();
}

std::shared_ptr<ZIDEventJournalWriter> ZIDEventJournalKeeper::writer() const {
  std::lock_guard lock(mutex_);
  return writer_;
}

bool ZIDEventJournalKeeper::isInFile(uint64_t sequence) const {
  auto journalWriter = writer();
  return journalWriter && journalWriter->isWritten(sequence);
}

void ZIDEventJournalKeeper::writeKept() const {
  if (auto journalWriter = writer()) journalWriter->write();
}

ZIDEventJournalKeeper::Live ZIDEventJournalKeeper::live() const {
  std::lock_guard lock(mutex_);
  return {journal_, writer_};
}

bool ZIDEventJournalKeeper::trimIfStoredThrough(uint64_t lastStored) {
  const Live current = live();
  const auto& journal = current.journal;
  const auto& journalWriter = current.writer;
  if (!journal || journal->size() <= kMostJournalBytes) return false;
  bool emptied = false;
  journalWriter->whileNotWriting(
      [&](uint64_t lastWritten) {
        if (lastWritten > lastStored) return;
        journal->truncate();
        emptied = true;
      },
      false);
  if (emptied) ownOffset_ = 0;
  return emptied;
}

void ZIDEventJournalKeeper::forget(uint64_t lastNumbered) {
  {
    std::lock_guard lock(mutex_);
    discardsLeftJournals_ = true;
  }
  const Live current = live();
  const auto& journal = current.journal;
  const auto& journalWriter = current.writer;
  if (!journal) return;
  journalWriter->whileNotWriting([&](uint64_t) { journal->truncate(); }, true);
  ownOffset_ = 0;
  // Every event numbered so far was handed over before the reset: what the calls write of them
  // from now on is of the data before it too, and the emptied store marks them stored.
  Error error;
  auto database = context_.database();
  if (database && !database->setStoredJournalSequence(journal->name(), lastNumbered, &error)) {
    ZIDMonitorLog(2, kJournalNotWrittenMessageCode, "Cannot mark journaled events stored. Error",
                  {error.description()});
  }
}

bool ZIDEventJournalKeeper::discardsLeftJournals() const {
  std::lock_guard lock(mutex_);
  return discardsLeftJournals_;
}

bool ZIDEventJournalKeeper::markStored(const std::string& journal, uint64_t sequence) {
  auto database = context_.database();
  Error error;
  if (database && database->setStoredJournalSequence(journal, sequence, &error)) return true;
  ZIDMonitorLog(2, kJournalNotWrittenMessageCode, "Cannot mark journaled events stored. Error", {error.description()});
  return false;
}

uint64_t ZIDEventJournalKeeper::takeBackOwn(uint64_t from, uint64_t through, const StoreTakenBack& store) {
  const Live current = live();
  const auto& journal = current.journal;
  const auto& journalWriter = current.writer;
  if (!journal || from > through) return through;
  // What is in the file while no write is under way: a record being written is not read half.
  uint64_t size = 0;
  journalWriter->whileNotWriting([&](uint64_t) { size = journal->size(); }, true);
  while (ownOffset_ < size) {
    ZIDEventJournal::Piece piece = journal->readPiece(ownOffset_, size);
    std::vector<TakenBack> events;
    bool beyond = false;
    for (auto& entry : piece.entries) {
      if (entry.sequence < from) continue;
      if (entry.sequence > through) {
        beyond = true;
        break;
      }
      events.push_back({entry.sequence, entry.enabled, std::move(entry.event)});
    }
    if (!events.empty()) {
      const size_t done = store(journal->name(), events);
      // The piece is read again from its start by the next call, which goes on after the last done.
      if (done < events.size()) return done == 0 ? from - 1 : events[done - 1].sequence;
      from = events.back().sequence + 1;
    }
    if (beyond || piece.atEnd || piece.nextOffset == ownOffset_) break;
    ownOffset_ = piece.nextOffset;
  }
  return through;
}

void ZIDEventJournalKeeper::takeBackLeftJournals(const std::string& folder, const StoreTakenBack& store) {
  auto database = context_.database();
  if (!database) return;
  const bool discard = discardsLeftJournals();
  auto orphans = ZIDEventJournal::takeOrphans(folder);
  // A mark whose journal is gone: the file was removed and a kill came before the mark's deletion.
  Error error;
  if (auto marks = database->journalMarkNames(&error)) {
    for (const std::string& name : *marks)
      if (!ZIDEventJournal::exists(folder, name)) database->deleteJournalMark(name, nullptr);
  }
  uint64_t takenBack = 0;
  for (const auto& orphan : orphans) {
    auto stored = database->storedJournalSequence(orphan->name(), &error);
    if (!stored) {
      ZIDMonitorLog(4, kJournalNotWrittenMessageCode,
                    "Cannot read how far a left journal is stored. It stays for a later start. Error",
                    {error.description()});
      continue;
    }
    uint64_t offset = 0, dropped = 0;
    bool afterDamage = false, complete = true;
    std::string failure;
    for (;;) {
      ZIDEventJournal::Piece piece = orphan->readPiece(offset, ZIDEventJournal::kPieceBytes, afterDamage);
      dropped += piece.droppedRecords;
      afterDamage = piece.endsInDamage;
      if (!piece.failure.empty()) {
        failure = piece.failure;
        complete = false;
        break;
      }
      // Those the store holds are behind the mark; those logged while collection was off are
      // dropped, as their run would have; after a reset of the data, all are of the data before.
      std::vector<TakenBack> events;
      for (auto& entry : piece.entries)
        if (!discard && entry.sequence > *stored && entry.enabled)
          events.push_back({entry.sequence, entry.enabled, std::move(entry.event)});
      if (!events.empty()) {
        const size_t done = store(orphan->name(), events);
        takenBack += done;
        if (done < events.size()) {
          complete = false;
          break;
        }
        *stored = events.back().sequence;
      }
      tell(Step::PieceStored);
      if (piece.atEnd || piece.nextOffset == offset) break;
      offset = piece.nextOffset;
    }
    if (dropped > 0) {
      ZIDMonitorLog(4, kRecordsDroppedMessageCode,
                    "Records of a left event journal could not be read. Their events are lost. Journal, records",
                    {orphan->name(), std::to_string(dropped)});
    }
    if (!failure.empty()) {
      ZIDMonitorLog(4, kJournalNotWrittenMessageCode, "Cannot read a left journal. It stays for a later start. Error",
                    {failure});
    }
    if (!complete) continue;
    tell(Step::AllStored);
    // The file first: a mark without its file is deleted by the next start, while a file without its
    // mark would give back all it holds again.
    orphan->remove();
    tell(Step::FileRemoved);
    database->deleteJournalMark(orphan->name(), nullptr);
    tell(Step::MarkDeleted);
  }
  if (takenBack > 0) {
    ZIDMonitorLog(5, kTakenBackMessageCode, "Events a previous run accepted and did not store are stored now. Count",
                  {std::to_string(takenBack)});
  }
}
