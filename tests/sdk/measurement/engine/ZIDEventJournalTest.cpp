// The journal's file: what a hand-over appended comes back whole to a later start once its process
// has ended, a damaged record loses only itself, a large file is read in pieces, and a journal its
// process still holds is left alone.
#include "sdk/measurement/engine/intake/ZIDEventJournal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "platform/foundation/PropertyListSerialization.h"
#include "sdk/measurement/model/facade/ZIDEventJournalBytes.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/TemporarySandbox.h"

namespace {

ZIDLoggedEvent loggedEvent(const std::string& name, int64_t index) {
  ZIDLoggedEvent event;
  event.origin = "app";
  event.name = name;
  event.parameters.set("index", Value(index));
  event.parameters.set("label", Value("caf\xc3\xa9"));
  event.parameters.set("ratio", Value(0.5));
  if (index % 2)
    event.addedScreenParameters = std::make_shared<const Value::Dictionary>(Value::Dictionary{{"_sc", Value("Main")}});
  event.timestamp = 1700000000.25 + double(index);
  event.bytes = 40 + size_t(index);
  event.isPublic = index % 3 != 0;
  event.publicNameChecked = index % 2 == 0;
  return event;
}

std::vector<Value> encoded(const std::string& name, int64_t from, int64_t count) {
  std::vector<Value> out;
  for (int64_t i = from; i < from + count; ++i) out.push_back(ZIDEventJournal::encode(loggedEvent(name, i)));
  return out;
}

// Appends two records (sequences 1-3 enabled, 4-5 disabled) to a new journal and ends it as its
// process would; answers its path.
std::string writtenJournal(const std::string& folder) {
  Error error;
  auto journal = ZIDEventJournal::open(folder, &error);
  EXPECT_TRUE(journal) << error.description();
  if (!journal) return {};
  EXPECT_TRUE(journal->append(1, encoded("first", 0, 3), true));
  EXPECT_TRUE(journal->append(4, encoded("second", 3, 2), false));
  std::string path = folder + "/" + journal->name();
  EXPECT_EQ(std::filesystem::file_size(path), journal->size());
  return path;
}

}  // namespace

TEST(EventJournalTest, AnEndedRunsJournalComesBackWholeAndOnce) {
  TemporarySandbox sandbox;
  const std::string path = writtenJournal(sandbox.path());
  auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
  ASSERT_EQ(orphans.size(), 1u);
  const auto& entries = orphans[0]->entries();
  ASSERT_EQ(entries.size(), 5u);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const ZIDLoggedEvent expected = loggedEvent(i < 3 ? "first" : "second", int64_t(i));
    const ZIDEventJournal::Entry& got = entries[i];
    EXPECT_EQ(entries[i].sequence, i + 1);
    EXPECT_EQ(entries[i].enabled, i < 3);
    EXPECT_EQ(got.event.origin, expected.origin);
    EXPECT_EQ(got.event.name, expected.name);
    EXPECT_EQ(Value(got.event.parameters), Value(expected.parameters));
    EXPECT_EQ(got.event.addedScreenParameters != nullptr, expected.addedScreenParameters != nullptr);
    EXPECT_EQ(got.event.timestamp, expected.timestamp);
    EXPECT_EQ(got.event.isPublic, expected.isPublic);
    // Read back from a file: the name is checked again and the size counted again.
    EXPECT_FALSE(got.event.publicNameChecked);
    EXPECT_EQ(got.event.bytes,
              ZIDEstimatedEventSize(expected.name, expected.parameters) +
                  (expected.addedScreenParameters ? ZIDEstimatedEventSize("", *expected.addedScreenParameters) : 0));
  }
  // Taken by this start: another start finds it held, and once removed it is gone.
  EXPECT_TRUE(ZIDEventJournal::takeOrphans(sandbox.path()).empty());
  orphans[0]->remove();
  orphans.clear();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(ZIDEventJournal::takeOrphans(sandbox.path()).empty());
}

// Left journals come back in the order they were last written, not in their names' order: a process
// number of more digits (10 after 9) or a machine's restart does not put a later run first.
TEST(EventJournalTest, LeftJournalsComeBackOldestFirst) {
  TemporarySandbox sandbox;
  const std::string older = sandbox.path() + "/events-9-500.journal";
  const std::string newer = sandbox.path() + "/events-10-20.journal";
  std::filesystem::rename(writtenJournal(sandbox.path()), older);
  std::filesystem::rename(writtenJournal(sandbox.path()), newer);
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(older, now - std::chrono::hours(2));
  std::filesystem::last_write_time(newer, now - std::chrono::hours(1));
  auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
  ASSERT_EQ(orphans.size(), 2u);
  EXPECT_EQ(orphans[0]->name(), "events-9-500.journal");
  EXPECT_EQ(orphans[1]->name(), "events-10-20.journal");
}

TEST(EventJournalTest, AJournalItsProcessHoldsIsLeftAlone) {
  TemporarySandbox sandbox;
  Error error;
  auto journal = ZIDEventJournal::open(sandbox.path(), &error);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->append(1, encoded("live", 0, 2), true));
  EXPECT_TRUE(ZIDEventJournal::takeOrphans(sandbox.path()).empty());
  // Emptied once all is stored; the numbers go on.
  journal->truncate();
  EXPECT_EQ(journal->size(), 0u);
  ASSERT_TRUE(journal->append(3, encoded("live", 2, 1), true));
  journal.reset();
  auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
  ASSERT_EQ(orphans.size(), 1u);
  ASSERT_EQ(orphans[0]->entries().size(), 1u);
  EXPECT_EQ(orphans[0]->entries()[0].sequence, 3u);
}

namespace {

// A journal of three records of two events each (numbers 1-2, 3-4, 5-6), ended as its process
// would; answers its path, and the offsets at which the second and third records begin.
std::string threeRecords(const std::string& folder, uint64_t* second, uint64_t* third) {
  Error error;
  auto journal = ZIDEventJournal::open(folder, &error);
  EXPECT_TRUE(journal) << error.description();
  if (!journal) return {};
  EXPECT_TRUE(journal->append(1, encoded("r", 0, 2), true));
  *second = journal->size();
  EXPECT_TRUE(journal->append(3, encoded("r", 2, 2), true));
  *third = journal->size();
  EXPECT_TRUE(journal->append(5, encoded("r", 4, 2), true));
  return folder + "/" + journal->name();
}

Data fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Data& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint64_t> sequencesOf(const std::vector<ZIDEventJournal::Entry>& entries) {
  std::vector<uint64_t> sequences;
  for (const auto& entry : entries) sequences.push_back(entry.sequence);
  return sequences;
}

}  // namespace

// Damage anywhere in a left journal loses only the record it is in: one whose framing is whole but
// whose bytes do not decode is skipped alone, and past a damaged frame (a record cut short by a
// kill or by bytes gone, lengths changed, bytes between records) the reader finds the next whole
// record. Each damaged stretch counts one dropped record.
TEST(EventJournalTest, ADamagedRecordLosesOnlyItself) {
  struct Case {
    const char* name;
    std::function<void(Data&, size_t second, size_t third)> damage;
    std::vector<uint64_t> read;
    uint64_t dropped;
  };
  const std::vector<Case> cases = {
      {"whole", [](Data&, size_t, size_t) {}, {1, 2, 3, 4, 5, 6}, 0},
      {"a text of the middle record no longer UTF-8, its length kept",
       [](Data& bytes, size_t second, size_t third) {
         // "café": the é's first byte becomes a lone continuation byte.
         for (size_t at = second; at + 1 < third; ++at)
           if (bytes[at] == 0xc3 && bytes[at + 1] == 0xa9) {
             bytes[at] = 0xa9;
             break;
           }
       },
       {1, 2, 5, 6},
       1},
      {"7 bytes gone from the middle record",
       [](Data& bytes, size_t second, size_t) {
         bytes.erase(bytes.begin() + std::ptrdiff_t(second + 20), bytes.begin() + std::ptrdiff_t(second + 27));
       },
       {1, 2, 5, 6},
       1},
      {"the journal cut at half", [](Data& bytes, size_t, size_t) { bytes.resize(bytes.size() / 2); }, {1, 2}, 1},
      {"the last record's closing length cut",
       [](Data& bytes, size_t, size_t) { bytes.resize(bytes.size() - 2); },
       {1, 2, 3, 4},
       1},
      {"the middle record's opening length changed",
       [](Data& bytes, size_t second, size_t) { bytes[second] ^= 0x40; },
       {1, 2, 5, 6},
       1},
      {"bytes between the first and the middle record",
       [](Data& bytes, size_t second, size_t) {
         bytes.insert(bytes.begin() + std::ptrdiff_t(second), {'Z', 'I', 'D', 'K', 0, 1, 2});
       },
       {1, 2, 3, 4, 5, 6},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporarySandbox sandbox;
    uint64_t second = 0, third = 0;
    const std::string path = threeRecords(sandbox.path(), &second, &third);
    Data bytes = fileBytes(path);
    c.damage(bytes, size_t(second), size_t(third));
    writeBytes(path, bytes);
    auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
    ASSERT_EQ(orphans.size(), 1u);
    uint64_t dropped = 0;
    EXPECT_EQ(sequencesOf(orphans[0]->entries(&dropped)), c.read);
    EXPECT_EQ(dropped, c.dropped);
  }
}

// A journal larger than any run leaves is read in bounded pieces, not refused whole: records, then
// 80 MB that hold none (a hole, which takes no disk), then records again. Each piece reads at most
// its bound, except a single record larger than it, which is read alone.
TEST(EventJournalTest, AnOversizedJournalIsReadInBoundedPieces) {
  TemporarySandbox sandbox;
  Error error;
  auto journal = ZIDEventJournal::open(sandbox.path(), &error);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->append(1, encoded("before", 0, 3), true));
  ZIDLoggedEvent large = loggedEvent("large", 3);
  large.parameters.set("blob", Value(std::string(300000, 'b')));
  ASSERT_TRUE(journal->append(4, {ZIDEventJournal::encode(large)}, true));
  const std::string path = sandbox.path() + "/" + journal->name();
  const uint64_t records = journal->size();
  journal.reset();
  std::filesystem::resize_file(path, records + (80u << 20));
  {
    Error again;
    auto later = ZIDEventJournal::open(sandbox.path(), &again);
    ASSERT_TRUE(later);
    ASSERT_TRUE(later->append(5, encoded("after", 5, 2), true));
    Data tail = fileBytes(sandbox.path() + "/" + later->name());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
    std::filesystem::path laterPath = sandbox.path() + "/" + later->name();
    later.reset();
    std::filesystem::remove(laterPath);
  }
  auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
  ASSERT_EQ(orphans.size(), 1u);
  uint64_t dropped = 0;
  EXPECT_EQ(sequencesOf(orphans[0]->entries(&dropped)), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(dropped, 1u) << "the stretch that holds no record";
  // In pieces of 64 KiB: the large record alone in one, every other within the bound.
  constexpr size_t kPiece = 64 << 10;
  std::vector<uint64_t> read;
  uint64_t offset = 0, pieces = 0;
  bool afterDamage = false;
  for (;;) {
    auto piece = orphans[0]->readPiece(offset, kPiece, afterDamage);
    ASSERT_EQ(piece.failure, "");
    ASSERT_GT(piece.nextOffset, offset);
    const bool holdsTheLargeOne = !piece.entries.empty() && piece.entries[0].sequence == 4;
    EXPECT_LE(piece.nextOffset - offset, holdsTheLargeOne ? 400000u : kPiece);
    for (const auto& entry : piece.entries) read.push_back(entry.sequence);
    afterDamage = piece.endsInDamage;
    ++pieces;
    if (piece.atEnd) break;
    offset = piece.nextOffset;
  }
  EXPECT_EQ(read, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_GT(pieces, (80u << 20) / kPiece);
}

// A damaged stretch made of frames that each claim more than the rest of a piece (text an event
// may hold: a length of 16 MiB and the record mark, over and over): the reader looks at each
// frame's closing length where it lies instead of starting a new piece at each, so that the
// stretch costs some of its own size in reads (it had cost a piece of reading for every 12 bytes:
// 600 KB of it took 200 s to read) and every record around it comes back.
TEST(EventJournalTest, AStretchOfFalseFramesIsReadThroughInFewPieces) {
  TemporarySandbox sandbox;
  Error error;
  auto journal = ZIDEventJournal::open(sandbox.path(), &error);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->append(1, encoded("before", 0, 3), true));
  const std::string path = sandbox.path() + "/" + journal->name();
  journal.reset();
  constexpr size_t kFrames = 50000;
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.put('\x01');  // the damage in front of the stretch
    for (size_t i = 0; i < kFrames; ++i) out.write("\x01\x01\x01\x01ZIDK\xff\xff\xff\xff", 12);
  }
  {
    auto later = ZIDEventJournal::open(sandbox.path(), &error);
    ASSERT_TRUE(later);
    ASSERT_TRUE(later->append(4, encoded("after", 3, 2), true));
    const std::string laterPath = sandbox.path() + "/" + later->name();
    Data tail = fileBytes(laterPath);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
    later.reset();
    std::filesystem::remove(laterPath);
  }
  auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
  ASSERT_EQ(orphans.size(), 1u);
  constexpr size_t kPiece = 64 << 10;
  std::vector<uint64_t> read;
  uint64_t offset = 0, pieces = 0;
  bool afterDamage = false;
  for (; pieces < 1000; ++pieces) {
    auto piece = orphans[0]->readPiece(offset, kPiece, afterDamage);
    ASSERT_EQ(piece.failure, "");
    for (const auto& entry : piece.entries) read.push_back(entry.sequence);
    afterDamage = piece.endsInDamage;
    if (piece.atEnd || piece.nextOffset == offset) break;
    offset = piece.nextOffset;
  }
  EXPECT_EQ(read, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_LE(pieces, 2 * kFrames * 12 / kPiece + 4) << "a piece for each false frame";
}

// A record's length that damage made huge, in a journal larger than a piece: the reader drops that
// record and reads every other one, without taking the memory the length says (it had taken a
// buffer of 250 MB to read it alone, for four changed bytes).
TEST(EventJournalTest, ADamagedLengthCostsNoBufferOfWhatItSays) {
  TemporarySandbox sandbox;
  Error error;
  auto journal = ZIDEventJournal::open(sandbox.path(), &error);
  ASSERT_TRUE(journal);
  constexpr uint64_t kRecords = 12000, kDamaged = 1501;
  uint64_t damagedAt = 0;
  for (uint64_t sequence = 1; sequence <= kRecords; ++sequence) {
    if (sequence == kDamaged) damagedAt = journal->size();
    ASSERT_TRUE(journal->append(sequence, encoded("r", int64_t(sequence), 1), true));
  }
  ASSERT_GT(journal->size(), 3 * ZIDEventJournal::kPieceBytes);
  const std::string path = sandbox.path() + "/" + journal->name();
  journal.reset();
  Data bytes = fileBytes(path);
  bytes[size_t(damagedAt) + 3] = 0x0f;  // the length's highest byte: some 250 MB
  writeBytes(path, bytes);
  auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
  ASSERT_EQ(orphans.size(), 1u);
  // The peak is set back to what the process holds now, so that the read's own shows.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = statusKilobytes("VmRSS");
  uint64_t dropped = 0;
  auto sequences = sequencesOf(orphans[0]->entries(&dropped));
  const long peak = statusKilobytes("VmHWM");
  EXPECT_EQ(dropped, 1u);
  ASSERT_EQ(sequences.size(), kRecords - 1);
  EXPECT_EQ(sequences[kDamaged - 2], kDamaged - 1);
  EXPECT_EQ(sequences[kDamaged - 1], kDamaged + 1);
  if (before < 0 || peak < 0) GTEST_SKIP() << "no resident sizes to compare here";
  // The entries read take some 20 MB under the sanitizers; the damaged length said 250 MB.
  EXPECT_LT(peak - before, 100 * 1024) << "kB taken by the read";
}

namespace {

// The one entry of a journal whose only record holds `event`, read back as a later start reads it.
std::optional<ZIDLoggedEvent> roundTrip(const ZIDLoggedEvent& event) {
  TemporarySandbox sandbox;
  Error error;
  auto journal = ZIDEventJournal::open(sandbox.path(), &error);
  if (!journal || !journal->append(7, {ZIDEventJournal::encode(event)}, true)) return std::nullopt;
  journal.reset();
  auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
  if (orphans.size() != 1 || orphans[0]->entries().size() != 1) return std::nullopt;
  return orphans[0]->entries()[0].event;
}

Value nested(int depth) {
  Value value("deepest");
  for (int i = 0; i < depth; ++i) value = i % 2 ? Value(Value::Array{value}) : Value(Value::Dictionary{{"k", value}});
  return value;
}

}  // namespace

// Every kind of value a parameter may hold comes back as it was, of the same kind.
TEST(EventJournalTest, EveryKindOfValueComesBackAsItWas) {
  const std::pair<const char*, Value> kinds[] = {
      {"false", Value(false)},
      {"true", Value(true)},
      {"zero", Value(0)},
      {"most negative", Value(static_cast<long long>(INT64_MIN))},
      {"past the signed range", Value(static_cast<unsigned long long>(UINT64_MAX))},
      {"real", Value(-2.5e-300)},
      {"infinite real", Value(std::numeric_limits<double>::infinity())},
      {"empty text", Value("")},
      {"long text", Value(std::string(300, 'x') + "\xe2\x82\xac")},
      {"data", Value(Data{0, 0xff, 0x80, 0})},
      {"date", Value(Date(1.7e9 + 0.125))},
      {"empty array", Value(Value::Array{})},
      {"empty dictionary", Value(Value::Dictionary{})},
      {"array of mixed kinds", Value(Value::Array{Value(1), Value("a"), Value(Value::Dictionary{{"x", Value(2.0)}})})},
      {"deep nesting", nested(40)},
  };
  for (const auto& [name, value] : kinds) {
    SCOPED_TRACE(name);
    ZIDLoggedEvent event = loggedEvent("kinds", 1);
    event.parameters.set("value", value);
    event.addedScreenParameters =
        std::make_shared<const Value::Dictionary>(Value::Dictionary{{"_si", Value(-9)}, {"_sn", value}});
    auto back = roundTrip(event);
    ASSERT_TRUE(back);
    EXPECT_EQ(Value(back->parameters), Value(event.parameters));
    EXPECT_EQ(back->parameters["value"].type(), value.type());
    EXPECT_EQ(back->parameters["value"].isUnsigned(), value.isUnsigned());
    ASSERT_TRUE(back->addedScreenParameters);
    EXPECT_EQ(Value(*back->addedScreenParameters), Value(*event.addedScreenParameters));
  }
}

// A dictionary of numbers and texts (the usual parameters, written in one pass) is laid out as
// every value is: its count, then each key's length and bytes, the value's tag and its bytes. Keys
// and texts around the sizes that are read in words, and a key outside ASCII, which goes the
// general way.
TEST(EventJournalTest, PlainParametersAreLaidOutAsEveryValueIs) {
  using Tags = ZIDJournalBytes;
  const Value::Dictionary parameters{{"a", Value(true)},
                                     {"seven_7", Value(false)},
                                     {"eight_88", Value(static_cast<long long>(-5))},
                                     {"nine_9999", Value(static_cast<unsigned long long>(UINT64_MAX))},
                                     {"sixteen_16161616", Value(-0.25)},
                                     {"seventeen_1717171", Value("")},
                                     {"text", Value("caf\xc3\xa9 " + std::string(20, 'x'))},
                                     {"cl\xc3\xa9", Value(std::string(200, 'y'))}};
  Data expected;
  ZIDJournalByteWriter layout(expected);
  layout.varint(parameters.size());
  for (const auto& [key, value] : parameters) {
    ASSERT_TRUE(layout.text(key));
    switch (value.type()) {
      case Value::Type::Bool: expected.push_back(value.boolValue() ? Tags::kTrue : Tags::kFalse); break;
      case Value::Type::Integer:
        expected.push_back(value.isUnsigned() ? Tags::kUnsigned : Tags::kInteger);
        layout.fixed(value.isUnsigned() ? value.unsignedValue() : uint64_t(value.integerValue()));
        break;
      case Value::Type::Real:
        expected.push_back(Tags::kReal);
        layout.real(value.doubleValue());
        break;
      default:
        expected.push_back(Tags::kString);
        ASSERT_TRUE(layout.text(value.asString()));
        break;
    }
  }
  for (const bool withNonASCIIKey : {true, false}) {
    SCOPED_TRACE(withNonASCIIKey);
    Value::Dictionary written = parameters;
    Data want = expected;
    if (!withNonASCIIKey) {
      // Without its last entry: the count byte and the entry's bytes go.
      written.remove("cl\xc3\xa9");
      want.resize(want.size() - (1 + 4 + 1 + 2 + 200));
      want[0] = uint8_t(written.size());
    }
    Data bytes;
    ASSERT_TRUE(ZIDJournalByteWriter(bytes).dictionary(written, 0));
    EXPECT_EQ(bytes, want);
    ZIDJournalByteReader in(bytes.data(), bytes.size());
    Value::Dictionary back;
    ASSERT_TRUE(in.dictionary(&back, 0));
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(Value(back), Value(written));
  }
}

// What a journal cannot hold refuses the whole hand-over, as a property list refused it: no record
// is written, so nothing half of it comes back.
TEST(EventJournalTest, AValueTheJournalCannotHoldRefusesTheHandOver) {
  const std::pair<const char*, std::function<void(ZIDLoggedEvent&)>> cases[] = {
      {"null", [](ZIDLoggedEvent& e) { e.parameters.set("v", Value()); }},
      {"object", [](ZIDLoggedEvent& e) { e.parameters.set("v", Value::object(std::make_shared<int>(1))); }},
      {"text not UTF-8", [](ZIDLoggedEvent& e) { e.parameters.set("v", Value("\xc3")); }},
      {"key not UTF-8", [](ZIDLoggedEvent& e) { e.parameters.set("\xff", Value(1)); }},
      {"key holding NUL", [](ZIDLoggedEvent& e) { e.parameters.set(std::string("a\0b", 3), Value(1)); }},
      {"date not finite", [](ZIDLoggedEvent& e) { e.parameters.set("v", Value(Date(NAN))); }},
      {"null deep in an array",
       [](ZIDLoggedEvent& e) {
         e.parameters.set("v", Value(Value::Array{Value(1), Value()}));
       }},
      {"nesting past the depth", [](ZIDLoggedEvent& e) { e.parameters.set("v", nested(520)); }},
      {"screen parameter",
       [](ZIDLoggedEvent& e) {
         e.addedScreenParameters = std::make_shared<const Value::Dictionary>(Value::Dictionary{{"_sc", Value()}});
       }},
      {"origin not UTF-8", [](ZIDLoggedEvent& e) { e.origin = "\xc0"; }},
  };
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    ZIDLoggedEvent event = loggedEvent("refused", 2);
    spoil(event);
    EXPECT_TRUE(ZIDEventJournal::encode(event).isNull());
    TemporarySandbox sandbox;
    Error error;
    auto journal = ZIDEventJournal::open(sandbox.path(), &error);
    ASSERT_TRUE(journal);
    auto events = encoded("fine", 0, 2);
    events.push_back(ZIDEventJournal::encode(event));
    EXPECT_FALSE(journal->append(1, std::move(events), true));
    EXPECT_EQ(journal->size(), 0u);
  }
}

// A journal an earlier version left, its records property lists, still comes back after a record
// of today's form in the same file.
TEST(EventJournalTest, RecordsWrittenAsPropertyListsAreStillRead) {
  TemporarySandbox sandbox;
  const std::string path = writtenJournal(sandbox.path());
  Value::Array events;
  for (int64_t i = 5; i < 7; ++i) {
    ZIDLoggedEvent e = loggedEvent("earlier", i);
    Value::Dictionary entry{{"o", Value(e.origin)},
                            {"n", Value(e.name)},
                            {"p", Value(e.parameters)},
                            {"t", Value(e.timestamp)},
                            {"b", Value(static_cast<int64_t>(e.bytes))},
                            {"u", Value(e.isPublic)},
                            {"c", Value(e.publicNameChecked)}};
    if (e.addedScreenParameters) entry.set("s", Value(*e.addedScreenParameters));
    events.push_back(Value(std::move(entry)));
  }
  Value record(Value::Dictionary{{"f", Value(6)}, {"e", Value(true)}, {"v", Value(std::move(events))}});
  auto payload = PropertyListSerialization::dataWithPropertyList(record, PropertyListFormat::Binary);
  ASSERT_TRUE(payload);
  auto u32 = [](std::ofstream& out, uint32_t n) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>(n >> (8 * i)));
  };
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    u32(out, uint32_t(payload->size()));
    u32(out, 0x4a44495a);
    out.write(reinterpret_cast<const char*>(payload->data()), std::streamsize(payload->size()));
    u32(out, uint32_t(payload->size()));
  }
  auto orphans = ZIDEventJournal::takeOrphans(sandbox.path());
  ASSERT_EQ(orphans.size(), 1u);
  const auto& entries = orphans[0]->entries();
  ASSERT_EQ(entries.size(), 7u);
  for (size_t i = 5; i < 7; ++i) {
    SCOPED_TRACE(i);
    const ZIDLoggedEvent expected = loggedEvent("earlier", int64_t(i));
    EXPECT_EQ(entries[i].sequence, i + 1);
    EXPECT_EQ(entries[i].event.name, expected.name);
    EXPECT_EQ(Value(entries[i].event.parameters), Value(expected.parameters));
    EXPECT_EQ(entries[i].event.addedScreenParameters != nullptr, expected.addedScreenParameters != nullptr);
    EXPECT_EQ(entries[i].event.timestamp, expected.timestamp);
    EXPECT_FALSE(entries[i].event.publicNameChecked);  // checked again, as a record of today's form
  }
}

// A record's bytes damaged anywhere are refused or read without reading past them: every shorter
// prefix of a record is refused, and every byte changed in turn (a fixed sweep of values) either
// decodes or is refused.
TEST(EventJournalTest, ADamagedRecordIsRefusedWithinItsBytes) {
  TemporarySandbox sandbox;
  const std::string path = writtenJournal(sandbox.path());
  std::ifstream in(path, std::ios::binary);
  Data file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 12u);
  const uint32_t length =
      uint32_t(file[0]) | uint32_t(file[1]) << 8 | uint32_t(file[2]) << 16 | uint32_t(file[3]) << 24;
  ASSERT_LE(length + 12u, file.size());
  const Data record(file.begin() + 8, file.begin() + 8 + length);
  auto whole = ZIDEventJournal::decodeRecord(record.data(), record.size());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 3u);
  for (size_t size = 0; size < record.size(); ++size) {
    // Copied to a block of its own size, so that a read past it is caught by the sanitiser.
    Data prefix(record.begin(), record.begin() + std::ptrdiff_t(size));
    EXPECT_FALSE(ZIDEventJournal::decodeRecord(prefix.data(), prefix.size())) << size;
  }
  for (size_t at = 0; at < record.size(); ++at) {
    for (uint8_t change : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xff)}) {
      Data damaged = record;
      damaged[at] ^= change;
      (void)ZIDEventJournal::decodeRecord(damaged.data(), damaged.size());
    }
  }
}

// A start of another process looks at the folder while this one opens its journal, many times
// over: it never takes the new journal as one an ended run left, so that every open succeeds (a
// journal named before it was locked could be taken in between, and its run went without one).
TEST(EventJournalTest, AJournalBeingOpenedIsNeverTakenAsLeft) {
  TemporarySandbox sandbox;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> taken{0};
  std::thread anotherStart([&] {
    while (!stop) taken += ZIDEventJournal::takeOrphans(sandbox.path()).size();
  });
  int failures = 0;
  std::string failure;
  for (int i = 0; i < 20000; ++i) {
    Error error;
    auto journal = ZIDEventJournal::open(sandbox.path(), &error);
    if (!journal) {
      ++failures;
      failure = error.description();
      continue;
    }
    std::filesystem::remove(sandbox.path() + "/" + journal->name());
  }
  stop = true;
  anotherStart.join();
  EXPECT_EQ(failures, 0) << failure;
  EXPECT_EQ(taken.load(), 0u) << "journals taken while their process held them";
}
