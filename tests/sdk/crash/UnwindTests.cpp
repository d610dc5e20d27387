// Frame-pointer walks over hand-built stacks: chains, the link register, repeats and invalid registers.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/crash/capture/RDZUnwind.h"

namespace {

// A stack of saved (fp, return address) pairs; pair i links to pair i + 1, the last links to 0.
struct FakeStack {
  std::vector<uint64_t> words;
  explicit FakeStack(const std::vector<uint64_t>& returns) : words(returns.size() * 2) {
    for (size_t i = 0; i < returns.size(); ++i) {
      words[2 * i] = i + 1 < returns.size() ? reinterpret_cast<uint64_t>(&words[2 * (i + 1)]) : 0;
      words[2 * i + 1] = returns[i];
    }
  }
  RDZThreadContext registers(uint64_t pc, uint64_t lr = 0) {
    RDZThreadContext context{};
    context.ss.pc = pc;
    context.ss.lr = lr;
    context.ss.fp = reinterpret_cast<uint64_t>(words.data());
    context.ss.sp = context.ss.fp;
    return context;
  }
};

std::vector<uint64_t> walk(const RDZThreadContext& registers, std::vector<uint32_t>* repeats = nullptr) {
  RDZUnwindContext context;
  EXPECT_TRUE(RDZUnwindInit(&context, &registers));
  std::vector<uint64_t> pcs;
  while (RDZUnwindNextFrame(&context)) {
    pcs.push_back(RDZUnwindGetPC(&context));
    if (repeats != nullptr) repeats->push_back(RDZUnwindGetStackRepeatCount(&context));
  }
  return pcs;
}

}  // namespace

TEST(RDZUnwind, FollowsTheFramePointerChainUntilItEnds) {
  FakeStack stack({0x5000, 0x6000});
  EXPECT_EQ(walk(stack.registers(0x10000)), (std::vector<uint64_t>{0x10000, 0x5000, 0x6000}));
}

TEST(RDZUnwind, TakesTheLinkRegisterForTheSecondFrameOnly) {
  FakeStack stack({0x5000, 0x6000});
  // A frameless leaf: its caller is in lr, the frame chain goes on from the unchanged fp.
  EXPECT_EQ(walk(stack.registers(0x10000, 0x7000)), (std::vector<uint64_t>{0x10000, 0x7000, 0x5000, 0x6000}));
}

TEST(RDZUnwind, CountsConsecutiveRepeats) {
  FakeStack stack(std::vector<uint64_t>(200, 0x5000));
  std::vector<uint32_t> repeats;
  auto pcs = walk(stack.registers(0x10000), &repeats);
  ASSERT_EQ(pcs.size(), 201u);
  EXPECT_EQ(repeats[0], 0u);
  EXPECT_EQ(repeats[1], 0u);
  for (size_t i = 2; i < repeats.size(); ++i) EXPECT_EQ(repeats[i], i - 1) << i;
}

TEST(RDZUnwind, RefusesInvalidRegistersAndUnreadableFrames) {
  RDZUnwindContext context;
  EXPECT_FALSE(RDZUnwindInit(nullptr, nullptr));
  EXPECT_FALSE(RDZUnwindNextFrame(nullptr));

  FakeStack stack({0x5000});
  EXPECT_TRUE(walk(stack.registers(0x100)).empty());
  RDZThreadContext noStack = stack.registers(0x10000);
  noStack.ss.sp = 8;
  EXPECT_TRUE(walk(noStack).empty());

  // A frame pointer into unmapped memory ends the walk after the first frame.
  RDZThreadContext bad = stack.registers(0x10000);
  bad.ss.fp = 0x1000;
  EXPECT_EQ(walk(bad), std::vector<uint64_t>{0x10000});
  RDZThreadContext zeroFP = stack.registers(0x10000);
  zeroFP.ss.fp = 0;
  EXPECT_EQ(walk(zeroFP), std::vector<uint64_t>{0x10000});
  (void)context;
}

TEST(RDZUnwind, StopsAtAFramePointerThatDoesNotMoveUpTheStack) {
  // The second saved frame points back down to the first: a corrupt chain that would loop.
  FakeStack loop({0x5000, 0x6000, 0x7000});
  loop.words[2] = reinterpret_cast<uint64_t>(&loop.words[0]);
  EXPECT_EQ(walk(loop.registers(0x10000)), (std::vector<uint64_t>{0x10000, 0x5000, 0x6000}));

  // A saved frame pointer that leaves the stack's memory ends the walk there.
  FakeStack away({0x5000, 0x6000});
  static const uint64_t elsewhere[2] = {0, 0x9000};
  away.words[0] = reinterpret_cast<uint64_t>(elsewhere);
  EXPECT_EQ(walk(away.registers(0x10000)), (std::vector<uint64_t>{0x10000, 0x5000}));
}
