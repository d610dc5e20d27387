// The measurement database's marks of how far each event journal is stored.
#include "sdk/measurement/engine/database/ZIDDatabase.h"

std::optional<uint64_t> ZIDDatabase::storedJournalSequence(const std::string& journal, Error* error) {
  auto records = recordsFromTableWithName(kZIDEventJournalsTable, "name", Value(journal), error);
  if (!records) return std::nullopt;
  if (records->empty()) return 0;
  // Only a count says how far the events are stored: anything else (a negative number, a real,
  // text) is a damaged mark, which would have every event taken as stored (lost) or none (the
  // stored ones doubled). It is refused, and the journal waits with its events.
  const Value* sequence = column(records->front(), "stored_sequence");
  if (!check(sequence && sequence->isInteger() && sequence->integerValue() >= 0, error, kConversion,
             "The mark of how far an event journal is stored is damaged"))
    return std::nullopt;
  return static_cast<uint64_t>(sequence->integerValue());
}

bool ZIDDatabase::setStoredJournalSequence(const std::string& journal, uint64_t sequence, Error* error) {
  ZIDRecord record{{"name", journal}, {"stored_sequence", static_cast<int64_t>(sequence)}};
  return upsertDataType(record, kZIDEventJournalsTable, "name", Value(journal), kZIDEventJournalsTableLimit, error);
}

bool ZIDDatabase::deleteJournalMark(const std::string& journal, Error* error) {
  return store_->deleteRecordsFromTableWithName(kZIDEventJournalsTable, "name = ?", {Value(journal)}, error)
      .has_value();
}

std::optional<std::vector<std::string>> ZIDDatabase::journalMarkNames(Error* error) {
  auto records = allRecordsFromTableWithName(kZIDEventJournalsTable, -1, error);
  if (!records) return std::nullopt;
  std::vector<std::string> names;
  for (const ZIDRecord& record : *records) {
    const Value* name = column(record, "name");
    if (name && name->isString()) names.push_back(name->asString());
  }
  return names;
}
