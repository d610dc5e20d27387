// The file of an event journal: the events the facade handed to the engine, appended by this
// process with one write per record, which the kernel keeps whatever becomes of the process, and
// read back in pieces by this process or by a later start. ZIDEventJournalKeeper keeps the
// journals' life (marks, hand-over, retirement); this class knows only the file.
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
  // when one of them could not be encoded or the write failed; a write that failed part way (a full
  // disk) is taken back, so that the records after it stay readable.
  bool append(uint64_t firstSequence, std::vector<Value> events, bool enabled);
  // Empties the file once the store holds everything in it; the numbers go on from where they were.
  void truncate();
  uint64_t size() const;

  // A bounded piece of a journal file's records, read from an offset: the entries of the records
  // that decode, in their order. A record whose framing is intact but whose bytes do not decode is
  // skipped alone; where the framing itself is damaged (a record cut short, bytes changed in its
  // lengths), the reader finds the next record that is whole and goes on from there. Each such
  // skip counts one dropped record.
  struct Piece {
    std::vector<Entry> entries;
    uint64_t nextOffset = 0;  // where the next piece begins
    uint64_t droppedRecords = 0;
    bool atEnd = false;         // nothing of the file follows
    bool endsInDamage = false;  // the next piece goes on looking past a damaged stretch
    std::string failure;        // why the file could not be read (atEnd then), or empty
  };
  // The bytes a piece reads at most; a single record larger than that is read alone, up to
  // kMostRecordBytes (a longer length is damage). Its events decoded take some ten times its bytes
  // (each parameter a value of its own): a piece is some 2,000 small events.
  static constexpr size_t kPieceBytes = size_t(256) << 10;
  static constexpr uint32_t kMostRecordBytes = uint32_t(256) << 20;
  // The piece of the open file `descriptor` that begins at offset, up to the file's size `size`;
  // afterDamage: the piece before ended in a damaged stretch (endsInDamage), which this one goes on.
  static Piece readPiece(int descriptor, uint64_t offset, uint64_t size, size_t pieceBytes = kPieceBytes,
                         bool afterDamage = false);
  // The same for this journal, up to `upTo` (a size it had while no write was under way).
  Piece readPiece(uint64_t offset, uint64_t upTo, bool afterDamage = false) const;

  // A journal left by a process that has ended, taken by this one and held locked until it is
  // removed; its records are read in pieces.
  class Orphan {
   public:
    ~Orphan();
    const std::string& name() const { return name_; }
    Piece readPiece(uint64_t offset, size_t pieceBytes = kPieceBytes, bool afterDamage = false) const;
    // Every entry, read piece by piece (tests, and the small journals of a start); dropped counts
    // the records that were skipped.
    std::vector<Entry> entries(uint64_t* dropped = nullptr) const;
    // Deletes the file.
    void remove();

   private:
    friend class ZIDEventJournal;
    std::string path_, name_;
    int descriptor_ = -1;
  };
  // The journals in the folder that no living process holds, each taken by this process.
  static std::vector<std::unique_ptr<Orphan>> takeOrphans(const std::string& folder);
  // Whether a journal of that name is in the folder (held or not).
  static bool exists(const std::string& folder, const std::string& name);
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
