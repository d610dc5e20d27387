// The events the facade handed to the engine and the store has not yet taken, kept in a file of
// this process beside the store: each hand-over is appended with one write, which the kernel keeps
// whatever becomes of the process, and the store's own transactions record how far they have
// stored (ZIDDatabase's journal marks), so that a start takes back what a killed run had accepted
// and never stored.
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
  // An event as the journal holds it: the bytes of what it was logged with, made before the intake
  // takes it (the store that runs on the worker queue takes its parameters over). Null when it
  // holds a value the journal cannot (null, an object, text that is not UTF-8, a key holding NUL,
  // a date that is not finite, nesting past a property list's depth).
  static Value encode(const ZIDLoggedEvent& event);
  // Appends the encoded events, numbered from firstSequence in their order, in one write. False
  // when one of them could not be encoded or the write failed.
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
    // Why the file was not read (it has no entries then), or empty.
    const std::string& failure() const { return failure_; }
    // Deletes the file: its events are journaled again, or stored.
    void remove();

   private:
    friend class ZIDEventJournal;
    std::string path_, name_, failure_;
    int descriptor_ = -1;
    std::vector<Entry> entries_;
  };
  // The most bytes of a journal that a start reads back. A run empties its journal once past
  // 1 MiB with every event stored, and leaves at most its intake's pending events (8 MiB of them)
  // unstored in it; a larger file is no journal a run left whole.
  static constexpr uint64_t kMostJournalFileBytes = 64 * 1024 * 1024;
  // The journals in the folder that no living process holds, each taken by this process.
  static std::vector<std::unique_ptr<Orphan>> takeOrphans(const std::string& folder);
  // The entries of one record's bytes (for tests of the format); nullopt when they do not decode.
  static std::optional<std::vector<Entry>> decodeRecord(const uint8_t* bytes, size_t size);
  // The same for a record that an earlier version wrote as a property list.
  static std::optional<std::vector<Entry>> decodePropertyListRecord(const uint8_t* bytes, size_t size);

 private:
  ZIDEventJournal(std::string path, std::string name, int descriptor)
      : path_(std::move(path)), name_(std::move(name)), descriptor_(descriptor) {}
  std::string path_, name_;
  int descriptor_;
};
