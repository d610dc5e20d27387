// The events the public logging calls accepted and the store has not yet taken, kept in a file of
// this process beside the store: the calls append them in records of one write each
// (ZIDEventJournalWriter), which the kernel keeps whatever becomes of the process, and the store's
// own transactions record how far they have stored (ZIDDatabase's journal marks), so that a start
// takes back what a killed run had accepted and never stored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

class ZIDEventJournal {
 public:
  struct Entry {
    uint64_t sequence = 0;
    bool enabled = true;
    ZIDLoggedEvent event;
  };

  // A new journal of this process in the folder, locked for as long as it is open (its lock tells
  // a later start that its process has ended). nullptr with the error when it cannot be made.
  static std::unique_ptr<ZIDEventJournal> open(const std::string& folder, Error* error);
  ~ZIDEventJournal();
  ZIDEventJournal(const ZIDEventJournal&) = delete;
  ZIDEventJournal& operator=(const ZIDEventJournal&) = delete;

  // The file's name, which its marks in the store are kept under.
  const std::string& name() const { return name_; }
  // An event as the journal holds it (ZIDEventJournalWriter::encode, with its timestamp).
  static Value encode(const ZIDLoggedEvent& event);
  // Appends the encoded events, numbered from firstSequence in their order, in one write. False
  // when they cannot be written as a property list (a value none holds) or the write failed.
  bool append(uint64_t firstSequence, std::vector<Value> events, bool enabled);
  // Empties the file once the store holds everything in it; the numbers go on from where they were.
  void truncate();
  uint64_t size() const;

  // A journal left by a process that has ended, taken by this one: its entries in their order
  // (those of a record the kill cut short are dropped), held locked until it is removed.
  class Orphan {
   public:
    ~Orphan();
    const std::string& name() const { return name_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // Deletes the file: its events are journaled again, or stored.
    void remove();

   private:
    friend class ZIDEventJournal;
    std::string path_, name_;
    int descriptor_ = -1;
    std::vector<Entry> entries_;
  };
  // The journals in the folder that no living process holds, each taken by this process.
  static std::vector<std::unique_ptr<Orphan>> takeOrphans(const std::string& folder);
  // The entries of one record's bytes (for tests of the format); nullopt when they do not decode.
  static std::optional<std::vector<Entry>> decodeRecord(const uint8_t* bytes, size_t size);

 private:
  ZIDEventJournal(std::string path, std::string name, int descriptor)
      : path_(std::move(path)), name_(std::move(name)), descriptor_(descriptor) {}
  std::string path_, name_;
  int descriptor_;
};
