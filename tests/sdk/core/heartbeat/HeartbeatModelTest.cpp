// Tests of the heartbeat ring buffer and the stored bundle: overwrite order, taking one day out,
// damaged tails and the stored JSON form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/JSONSerialization.h"
#include "sdk/core/heartbeat/HeartbeatCoding.h"
#include "sdk/core/heartbeat/HeartbeatsBundle.h"
#include "sdk/core/heartbeat/RingBuffer.h"

namespace {

// Checks the ring buffer slot by slot, then the bundle built on it, then the bundle's stored JSON.
// A push writes at the tail and moves it forward, a pop moves it back and empties that slot, and
// both wrap at the ends. The bundle adds a last-added date per period, which has to stay in step
// with what the buffer overwrites. Stored data can carry a tail outside the slots, so that case is
// followed from the buffer up to the bundle's recovery.
constexpr double kModelDay = 86400;
const Date kModelDay1 = Date(1700006400);  // 2023-11-15T00:00:00Z

Heartbeat beat(const std::string& agent, Date date) { return Heartbeat(agent, date, {TimePeriod::daily}); }

// Builds the expected slots from plain characters. The call's parentheses also keep the list's
// commas from splitting the arguments of the test macros.
std::vector<std::optional<char>> slots(std::initializer_list<std::optional<char>> items) { return items; }

// Uses EXPECT because ASSERT can only return from a void function. After a failed decode the
// caller gets a bundle of capacity 0, so the test goes on without dereferencing nothing.
HeartbeatsBundle decodeBundle(const std::string& json) {
  auto value = JSONSerialization::JSONObjectWithString(json);
  EXPECT_TRUE(value) << json;
  auto bundle = HeartbeatsBundle::decoded(value ? *value : Value());
  EXPECT_TRUE(bundle) << json;
  return bundle ? *bundle : HeartbeatsBundle(0);
}

}  // namespace

TEST(RingBufferTest, PushOverwritesTheOldestSlotAndIteratesInSlotOrder) {
  RingBuffer<char> buffer(3);
  std::optional<char> old;
  for (char c : {'A', 'B', 'C'}) {
    ASSERT_TRUE(buffer.push(c, &old));
    EXPECT_FALSE(old);
  }
  EXPECT_EQ(buffer.circularQueue(), slots({'A', 'B', 'C'}));
  // Three pushes move the tail 0, 1, 2 and back to 0, so a full buffer has its tail on the oldest
  // item.
  EXPECT_EQ(buffer.tailIndex(), 0);
  ASSERT_TRUE(buffer.push('D', &old));
  EXPECT_EQ(old, 'A');
  EXPECT_EQ(buffer.circularQueue(), slots({'D', 'B', 'C'}));
  EXPECT_EQ(buffer.tailIndex(), 1);
  // Elements come in slot order, not by age: D is the newest and stands first, while B, now the
  // oldest, is second.
  EXPECT_EQ(buffer.elements(), (std::vector<char>{'D', 'B', 'C'}));
}

TEST(RingBufferTest, EmptyBuffersAndEmptySlots) {
  RingBuffer<char> none(0);
  // Starts with a value so that the check after the push proves the push cleared it.
  std::optional<char> old = 'x';
  // With no slots the push reports success although it keeps nothing; only a bad tail counts as a
  // failure.
  EXPECT_TRUE(none.push('A', &old));
  EXPECT_FALSE(old);
  EXPECT_TRUE(none.circularQueue().empty());
  EXPECT_FALSE(none.pop());
  EXPECT_EQ(none.tailIndex(), 0);

  // Popping an empty slot still moves the tail back, wrapping to the last slot.
  RingBuffer<char> blank(3);
  EXPECT_FALSE(blank.pop());
  EXPECT_EQ(blank.tailIndex(), 2);
}

TEST(RingBufferTest, AnOutOfRangeTailFailsThePushAndNeverReachesOutsideTheSlots) {
  // With 30 slots the valid tails are 0 to 29, so 30 is the nearest one past the end.
  RingBuffer<char> buffer(std::vector<std::optional<char>>(30), 30);
  RingBufferError error;
  EXPECT_FALSE(buffer.push('A', nullptr, &error));
  EXPECT_EQ(error.pushIndex, 30);
  EXPECT_EQ(error.endIndex, 30);
  EXPECT_EQ(error.localizedDescription(), "Out-of-bounds push at index 30 to ring buffer with end index of 30.");
  EXPECT_EQ(buffer.circularQueue(), std::vector<std::optional<char>>(30));

  // The extremes matter for the arithmetic: stepping back from INT64_MIN would overflow, and a
  // large tail must be brought into range before it is used as an index.
  for (int64_t tail : {INT64_MIN, int64_t{-5}, int64_t{1000}, INT64_MAX}) {
    RingBuffer<char> damaged(slots({'A', 'B'}), tail);
    EXPECT_FALSE(damaged.push('C'));
    damaged.pop();  // must neither overflow nor index outside the slots
    EXPECT_GE(damaged.tailIndex(), 0) << tail;
  }
}

TEST(HeartbeatsBundleTest, AppendingToAFullBundleForgetsTheOverwrittenDay) {
  HeartbeatsBundle bundle(2);
  bundle.append(beat("a", kModelDay1));
  bundle.append(beat("a", kModelDay1.dateByAddingTimeInterval(kModelDay)));
  EXPECT_EQ(bundle.lastAddedHeartbeatDates().at(TimePeriod::daily), kModelDay1.dateByAddingTimeInterval(kModelDay));

  // Overwrites the first day's heartbeat; the last-added date is the new heartbeat's.
  Date day3 = kModelDay1.dateByAddingTimeInterval(2 * kModelDay);
  // With two slots, day 3 lands in slot 0 over day 1, which leaves day 2 in slot 1 and puts the
  // newest first.
  bundle.append(beat("b", day3));
  EXPECT_EQ(bundle.buffer().elements(),
            (std::vector<Heartbeat>{beat("b", day3), beat("a", kModelDay1.dateByAddingTimeInterval(kModelDay))}));
  EXPECT_EQ(bundle.lastAddedHeartbeatDates().at(TimePeriod::daily), day3);

  // A heartbeat without periods that overwrites the last-added day resets that date.
  HeartbeatsBundle single(1);
  single.append(beat("a", kModelDay1));
  // The overwritten heartbeat was the one the daily date stood for, and the new one has no period
  // to set it again. The date falls back to the distant past, which no longer holds back a daily
  // heartbeat.
  single.append(Heartbeat("b", kModelDay1.dateByAddingTimeInterval(kModelDay), {}));
  EXPECT_EQ(single.lastAddedHeartbeatDates().at(TimePeriod::daily), HeartbeatCoding::distantPast());

  HeartbeatsBundle empty(0);
  empty.append(beat("a", kModelDay1));
  EXPECT_TRUE(empty.buffer().circularQueue().empty());
  // Nothing was kept, so the date must not move either; otherwise the day would count as recorded
  // with no heartbeat to show for it.
  EXPECT_EQ(empty.lastAddedHeartbeatDates().at(TimePeriod::daily), HeartbeatCoding::distantPast());
}

TEST(HeartbeatsBundleTest, AppendingToADamagedTailLeavesOnlyADiagnosticHeartbeat) {
  // Decoding accepts tail 3 for three slots, so the damage shows up only at the next append.
  HeartbeatsBundle bundle =
      decodeBundle(R"({"capacity":3,"lastAddedHeartbeatDates":[1,0],"buffer":{"circularQueue":[)"
                   R"({"agent":"old","date":0,"version":0,"timePeriods":[1]},null,null],"tailIndex":3}})");
  bundle.append(beat("zod/1", kModelDay1));
  ASSERT_EQ(bundle.buffer().elements().size(), 1u);
  Heartbeat diagnostic = bundle.buffer().elements()[0];
  // The agent is followed by the push error with its spaces turned into hyphens, so the message
  // stays a single token after the agent. The "old" heartbeat is gone, and the buffer starts over
  // at slot 0 with tail 1.
  EXPECT_EQ(diagnostic.agent, "zod/1 error/Out-of-bounds-push-at-index-3-to-ring-buffer-with-end-index-of-3.");
  EXPECT_EQ(diagnostic.date, kModelDay1);
  EXPECT_EQ(bundle.buffer().circularQueue()[0]->agent, diagnostic.agent);
  EXPECT_EQ(bundle.buffer().tailIndex(), 1);
  EXPECT_EQ(bundle.lastAddedHeartbeatDates().at(TimePeriod::daily), kModelDay1);
}

TEST(HeartbeatsBundleTest, TakingADayKeepsTheOtherHeartbeatsInRingOrder) {
  Heartbeat a = beat("a", kModelDay1), b = beat("b", kModelDay1.dateByAddingTimeInterval(kModelDay));
  HeartbeatsBundle bundle(3);
  bundle.append(a);
  bundle.append(b);
  // Before this the slots are a, b, empty with tail 2. Popping b and then the matching a brings
  // the tail to 0, and pushing b back puts it in slot 0 with tail 1.
  EXPECT_EQ(bundle.takeHeartbeat(kModelDay1), a);
  EXPECT_EQ(bundle.buffer().circularQueue(), (std::vector<std::optional<Heartbeat>>{b, std::nullopt, std::nullopt}));
  EXPECT_EQ(bundle.buffer().tailIndex(), 1);

  HeartbeatsBundle other(3);
  other.append(a);
  other.append(b);
  // A miss still rearranges the slots. Three pops bring the tail from 2 round to 2 again, then a
  // goes to slot 2 and b to slot 0. From oldest to newest the order is still a, b, so only the
  // positions differ.
  EXPECT_FALSE(other.takeHeartbeat(kModelDay1.dateByAddingTimeInterval(9 * kModelDay)));
  EXPECT_EQ(other.buffer().circularQueue(), (std::vector<std::optional<Heartbeat>>{b, std::nullopt, a}));
  EXPECT_EQ(other.buffer().tailIndex(), 1);
}

TEST(HeartbeatsBundleTest, StoredJSONFormRoundTrips) {
  HeartbeatsBundle bundle(3);
  bundle.append(beat("zod/1", kModelDay1));
  // The text is compared exactly, so key order and the escaped slash are pinned too. The date is
  // 1700006400 less the 978307200 seconds between 1970 and 2001, which gives 721699200.
  auto json = JSONSerialization::stringWithJSONObject(bundle.encoded());
  ASSERT_TRUE(json);
  // Dates are seconds since 2001; the period map is a flat array; empty slots are null.
  EXPECT_EQ(*json, R"({"capacity":3,"lastAddedHeartbeatDates":[1,721699200],"buffer":{"circularQueue":[)"
                   R"({"agent":"zod\/1","date":721699200,"version":0,"timePeriods":[1]},null,null],"tailIndex":1}})");
  // A bundle that never held a heartbeat stores the distant past for the daily period instead of
  // leaving the entry out.
  EXPECT_EQ(
      *JSONSerialization::stringWithJSONObject(HeartbeatsBundle(1).encoded()),
      R"({"capacity":1,"lastAddedHeartbeatDates":[1,-63114076800],"buffer":{"circularQueue":[null],"tailIndex":0}})");

  HeartbeatsBundle back = decodeBundle(*json);
  EXPECT_EQ(back.capacity(), 3);
  EXPECT_EQ(back.buffer(), bundle.buffer());
  EXPECT_EQ(back.lastAddedHeartbeatDates(), bundle.lastAddedHeartbeatDates());
}

TEST(HeartbeatsBundleTest, DamagedStoredFormsDoNotDecode) {
  // Among the damage are a period other than 1, a date map with a key but no value, true where a
  // number belongs, and capacities that are fractional or too large. One bad heartbeat is enough
  // to refuse the whole bundle.
  const char* cases[] = {
      R"({"capacity":3,"lastAddedHeartbeatDates":[2,0],"buffer":{"circularQueue":[],"tailIndex":0}})",
      R"({"capacity":3,"lastAddedHeartbeatDates":[1],"buffer":{"circularQueue":[],"tailIndex":0}})",
      R"({"capacity":3,"lastAddedHeartbeatDates":[1,true],"buffer":{"circularQueue":[],"tailIndex":0}})",
      R"({"lastAddedHeartbeatDates":[1,0],"buffer":{"circularQueue":[],"tailIndex":0}})",
      R"({"capacity":3,"lastAddedHeartbeatDates":[1,0],"buffer":{"circularQueue":[]}})",
      R"({"capacity":1.5,"lastAddedHeartbeatDates":[1,0],"buffer":{"circularQueue":[],"tailIndex":0}})",
      R"({"capacity":1e15,"lastAddedHeartbeatDates":[1,0],"buffer":{"circularQueue":[],"tailIndex":0}})",
      R"({"capacity":3,"lastAddedHeartbeatDates":[1,0],"buffer":{"circularQueue":[{"agent":"a","date":0,"version":0}],"tailIndex":0}})",
      R"({"capacity":3,"lastAddedHeartbeatDates":[1,0],"buffer":{"circularQueue":[{"agent":"a","date":0,"version":0,"timePeriods":[2]}],"tailIndex":0}})",
      R"({"capacity":3,"lastAddedHeartbeatDates":[1,0],"buffer":{"circularQueue":[7],"tailIndex":0}})",
      R"([1,2,3])",
  };
  for (const char* json : cases) {
    auto value = JSONSerialization::JSONObjectWithString(json);
    // Each text must parse as JSON first, so that the refusal below comes from the bundle's
    // decoder and not from the parser.
    ASSERT_TRUE(value) << json;
    EXPECT_FALSE(HeartbeatsBundle::decoded(*value)) << json;
  }
}
