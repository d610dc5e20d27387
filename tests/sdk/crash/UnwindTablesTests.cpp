// Compact unwind tables and DWARF call-frame records built by hand in memory.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "sdk/crash/capture/RDZCompactUnwind.h"
#include "sdk/crash/capture/RDZDwarfUnwind.h"
#include "sdk/crash/capture/RDZUnwind.h"

namespace {

// Grows a binary table field by field in the host's byte order, with no padding between fields, so
// offsets are simply sums of the sizes put so far.
struct Bytes {
  std::vector<uint8_t> data;
  template <typename T> void put(T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    data.insert(data.end(), p, p + sizeof value);
  }
  void bytes(std::initializer_list<uint8_t> list) { data.insert(data.end(), list); }
  // Overwrites bytes already present, for lengths known only once a record is complete. There is
  // no bounds check: offset plus the value's size must lie within data. memcpy allows unaligned
  // offsets, which the FDE needs.
  template <typename T> void at(size_t offset, T value) { memcpy(&data[offset], &value, sizeof value); }
  // Good only until the next put or bytes call, since growing the vector may move its storage.
  uintptr_t address() const { return reinterpret_cast<uintptr_t>(data.data()); }
};

// An image with four functions at 0x1000 (frameless), 0x1100 (frame), 0x1200 (DWARF) and 0x1300
// (frameless, the page's last entry); the first level ends at 0x2000.
struct Image {
  // Only the address of this array matters: lookups compare program counters with it, and its
  // bytes stay zero. The FDE stores an absolute address inside it, so an Image must stay where it
  // was constructed; a copy's FDE would still describe the original.
  alignas(16) uint8_t text[0x2000] = {};
  Bytes unwindInfo, ehFrame;
  uintptr_t load() const { return reinterpret_cast<uintptr_t>(text); }

  // Page kind 3 marks a compressed second-level page, the layout built below. Another kind changes
  // only that word, which is how a test gets a page that must be refused.
  explicit Image(uint32_t pageKind = 3) {
    // CIE: version 1, "zR", code align 1, data align -8, return register 30, absolute pointers;
    // CFA = sp + 16.
    Bytes& e = ehFrame;
    e.put<uint32_t>(0);
    e.put<uint32_t>(0);
    e.bytes({1, 'z', 'R', 0, 1, 0x78, 30, 1, 0x00, 0x0C, 31, 16, 0});
    // The length field does not count its own four bytes: the CIE takes 21 bytes, so 17 is stored
    // and the FDE starts at offset 21.
    e.at<uint32_t>(0, static_cast<uint32_t>(e.data.size() - 4));
    size_t fde = e.data.size();
    e.put<uint32_t>(0);
    // The distance is measured back from this field, not from the start of the FDE. The field sits
    // at fde + 4 = 25 and the CIE at 0, so 25 is stored.
    e.put<uint32_t>(static_cast<uint32_t>(fde + 4));  // back to the CIE
    e.put<uint64_t>(load() + 0x1200);
    e.put<uint64_t>(0x100);
    // No augmentation data; lr at CFA-8, fp at CFA-16.
    e.bytes({0, 0x80 | 30, 1, 0x80 | 29, 2, 0, 0, 0});
    e.at<uint32_t>(fde, static_cast<uint32_t>(e.data.size() - fde - 4));

    // The seven header words take 28 bytes and fix what follows: one common encoding at 28, then a
    // first-level index at 32 with two entries of 12 bytes, which ends at 56 where the page
    // starts. Inserting anything earlier means changing these offsets too.
    Bytes& u = unwindInfo;
    for (uint32_t word : {1u, 28u, 1u, 0u, 0u, 32u, 2u}) u.put(word);
    u.put<uint32_t>(0x02000000);  // common encoding 0: frameless
    // First level: one real entry and the sentinel.
    for (uint32_t word : {0x1000u, 56u, 0u, 0x2000u, 0u, 0u}) u.put(word);
    // Second-level page at 56.
    u.put<uint32_t>(pageKind);
    // Offsets here count from the page's start: the entries follow its 12-byte header, and four
    // entries of 4 bytes put the page's own encodings at 28.
    u.put<uint16_t>(12);
    u.put<uint16_t>(4);
    u.put<uint16_t>(28);
    u.put<uint16_t>(2);
    // The top 8 bits pick an encoding, the low 24 give the function's offset from the first-level
    // entry's 0x1000. Indexes run through the common encodings first, so 0 is the common one, and
    // 1 and 2 are page encodings 0 and 1. Entries must be in ascending order of offset.
    for (uint32_t entry : {0x000u, (1u << 24) | 0x100u, (2u << 24) | 0x200u, 0x300u}) u.put(entry);
    u.put<uint32_t>(0x04000000);                               // page encoding 0: frame
    // The low 24 bits of a DWARF encoding hold the FDE's offset in ehFrame, here 21.
    u.put<uint32_t>(0x03000000 | static_cast<uint32_t>(fde));  // page encoding 1: DWARF
  }

  // Rewrites registers in place to the caller's, and returns false if either the tables or the
  // lookup are refused.
  bool step(RDZThreadContext* registers) {
    RDZCompactUnwindContext context;
    if (!RDZCompactUnwindInit(&context, unwindInfo.address(), ehFrame.address(), load())) return false;
    return RDZCompactUnwindLookupAndCompute(&context, registers);
  }
};

// sp and fp both point at the stack's first word, so the same two words serve as a frame record
// and as the DWARF save area. The lr of 0x7000 differs from any return address stored there, which
// shows where a new pc came from.
RDZThreadContext registersAt(uintptr_t pc, uint64_t* stack) {
  RDZThreadContext context{};
  context.ss.pc = pc;
  context.ss.lr = 0x7000;
  context.ss.sp = reinterpret_cast<uint64_t>(stack);
  context.ss.fp = reinterpret_cast<uint64_t>(stack);
  return context;
}

}  // namespace

TEST(RDZCompactUnwind, FramelessFunctionsReturnToTheLinkRegister) {
  Image image;
  uint64_t stack[4] = {0, 0, 0, 0};
  // The page's last function, and the first one.
  for (uintptr_t offset : {0x1310u, 0x1004u}) {
    RDZThreadContext registers = registersAt(image.load() + offset, stack);
    ASSERT_TRUE(image.step(&registers)) << offset;
    EXPECT_EQ(registers.ss.pc, 0x7000u);
    EXPECT_EQ(registers.ss.sp, reinterpret_cast<uint64_t>(stack));
  }
}

TEST(RDZCompactUnwind, FrameAndDwarfEncodingsRestoreTheCaller) {
  Image image;
  // The saved fp, then the saved lr. The frame encoding reads them at fp and fp + 8; the DWARF
  // rules reach the same words as CFA - 16 and CFA - 8, with CFA = sp + 16.
  uint64_t stack[4] = {0x1234560, 0x8000, 0, 0};
  RDZThreadContext frame = registersAt(image.load() + 0x1150, stack);
  ASSERT_TRUE(image.step(&frame));
  EXPECT_EQ(frame.ss.pc, 0x8000u);
  EXPECT_EQ(frame.ss.fp, 0x1234560u);
  EXPECT_EQ(frame.ss.sp, reinterpret_cast<uint64_t>(stack) + 16);

  RDZThreadContext dwarf = registersAt(image.load() + 0x1250, stack);
  ASSERT_TRUE(image.step(&dwarf));
  EXPECT_EQ(dwarf.ss.pc, 0x8000u);
  EXPECT_EQ(dwarf.ss.lr, 0x8000u);
  EXPECT_EQ(dwarf.ss.fp, 0x1234560u);
  EXPECT_EQ(dwarf.ss.sp, reinterpret_cast<uint64_t>(stack) + 16);
}

TEST(RDZCompactUnwind, RefusesWhatItCannotLookUp) {
  uint64_t stack[4] = {0, 0, 0, 0};
  Image regular(2);
  RDZThreadContext registers = registersAt(regular.load() + 0x1004, stack);
  EXPECT_FALSE(regular.step(&registers));

  Image image;
  // The sentinel's 0x2000 is the exclusive end of the covered range, and 0x1000 its start, so
  // 0x2004 and 0x10 fall outside on either side.
  RDZThreadContext outside = registersAt(image.load() + 0x2004, stack);
  EXPECT_FALSE(image.step(&outside));
  RDZThreadContext before = registersAt(image.load() + 0x10, stack);
  EXPECT_FALSE(image.step(&before));

  image.unwindInfo.at<uint32_t>(0, 2);  // version
  RDZCompactUnwindContext context;
  EXPECT_FALSE(RDZCompactUnwindInit(&context, image.unwindInfo.address(), 0, image.load()));
  EXPECT_FALSE(RDZCompactUnwindInit(&context, 16, 0, image.load()));
}

TEST(RDZDwarf, ExpressionsComputeFromRegistersAndMemory) {
  uint64_t cell = 0xABCDEF;
  RDZThreadContext registers{};
  // Set 8 below the cell, so that breg31 with operand 8 yields the cell's address.
  registers.ss.sp = reinterpret_cast<uint64_t>(&cell) - 8;
  struct Case {
    std::vector<uint8_t> body;
    bool ok;
    uint64_t result;
  };
  const Case cases[] = {
      {{0x8F, 8, 0x06}, true, 0xABCDEF},   // breg31 +8, deref
      {{0x35, 0x36, 0x22}, true, 11},      // lit5 lit6 plus
      {{0x23, 4}, true, 104},              // initial 100 plus_uconst 4
      {{0x30, 0x31, 0x2E}, true, 1},       // lit0 lit1 ne
      {{0x12, 0x22}, true, 200},           // dup plus
      {{0x8F, 8, 0x94, 2}, true, 0xCDEF},  // deref_size 2
      {{0x94, 3}, false, 0},               // bad size
      {{0xFF}, false, 0},                  // unknown opcode
      {{0x30, 0x06}, false, 0},            // deref of address 0
  };
  for (const Case& c : cases) {
    // The evaluator expects a ULEB128 length before the opcodes; one byte is enough while a body
    // stays under 128 bytes.
    std::vector<uint8_t> expression{static_cast<uint8_t>(c.body.size())};
    expression.insert(expression.end(), c.body.begin(), c.body.end());
    uint64_t result = 0;
    // The 100 is on the stack before the first opcode, so dup plus gives 100 + 100 = 200.
    EXPECT_EQ(RDZDwarfEvalulateExpression(reinterpret_cast<uintptr_t>(expression.data()), &registers, 100, &result),
              c.ok);
    if (c.ok) { EXPECT_EQ(result, c.result); }
  }
  const uint8_t empty[] = {0};
  uint64_t result = 0;
  EXPECT_FALSE(RDZDwarfEvalulateExpression(reinterpret_cast<uintptr_t>(empty), &registers, 0, &result));
}

TEST(RDZDwarf, ReadersAndUnsupportedInstructions) {
  // Three numbers back to back: 0x65 + (0x0E << 7) + (0x26 << 14) = 624485, then one-byte -1 and
  // two-byte -128, whose sign comes from bit 6 of the last byte.
  const uint8_t leb[] = {0xE5, 0x8E, 0x26, 0x7F, 0x80, 0x7F};
  uintptr_t cursor = reinterpret_cast<uintptr_t>(leb);
  EXPECT_EQ(RDZParseULEB128AndAdvance(&cursor), 624485u);
  EXPECT_EQ(RDZParseLEB128AndAdvance(&cursor), -1);
  EXPECT_EQ(RDZParseLEB128AndAdvance(&cursor), -128);
  EXPECT_EQ(cursor, reinterpret_cast<uintptr_t>(leb) + sizeof leb);

  RDZDwarfCIERecord cie{};
  cie.codeAlignFactor = 4;
  cie.dataAlignFactor = -8;
  RDZDwarfState state{};
  // An epilogue as compilers write it: remember the row, change it, restore it; restore one
  // register to the CIE's rule; a signed CFA offset; the argument-area size is skipped.
  state.initialRegisters[29] = {RDZDwarfRegisterAtCFAOffset, static_cast<uint64_t>(-16)};
  // The CFA offset goes 16, 48, back to 16, then 32. Register 29's offset goes 2 x -8 = -16, then
  // -32, and returns to -16 with the remembered row; the final restore takes the same value from
  // initialRegisters.
  const uint8_t epilogue[] = {0x0C,      31, 16,   0x80 | 29, 2, 0x0A,      0x0E, 48,
                              0x80 | 29, 4,  0x0B, 0x2E,      8, 0xC0 | 29, 0x13, 0x7C};
  RDZDwarfInstructions block{reinterpret_cast<uintptr_t>(epilogue), sizeof epilogue};
  ASSERT_TRUE(RDZDwarfInstructionsEnumerate(&block, &cie, &state, 100));
  EXPECT_EQ(state.registers[29].value, static_cast<uint64_t>(-16));
  EXPECT_EQ(state.cfaRule.offset, 32);  // -4 x -8
  EXPECT_EQ(state.rememberedCount, 0u);
  // A restore with no remembered row to pop must fail.
  const uint8_t unbalanced[] = {0x0B};
  block = {reinterpret_cast<uintptr_t>(unbalanced), sizeof unbalanced};
  EXPECT_FALSE(RDZDwarfInstructionsEnumerate(&block, &cie, &state, 100));
  const uint8_t unknown[] = {0x1C};
  block = {reinterpret_cast<uintptr_t>(unknown), sizeof unknown};
  EXPECT_FALSE(RDZDwarfInstructionsEnumerate(&block, &cie, &state, 100));
  const uint8_t badRegister[] = {0x0C, 40, 16};
  block = {reinterpret_cast<uintptr_t>(badRegister), sizeof badRegister};
  EXPECT_FALSE(RDZDwarfInstructionsEnumerate(&block, &cie, &state, 100));
  // Rules after the target location are not applied.
  const uint8_t advance[] = {0x0C, 31, 16, 0x40 | 2, 0x0E, 32};
  block = {reinterpret_cast<uintptr_t>(advance), sizeof advance};
  // The advance is 2 x codeAlignFactor 4 = 8. The last argument is an exclusive limit: with 8 the
  // rule that starts at location 8 is left out, with 9 it applies.
  ASSERT_TRUE(RDZDwarfInstructionsEnumerate(&block, &cie, &state, 8));
  EXPECT_EQ(state.cfaRule.offset, 16);
  ASSERT_TRUE(RDZDwarfInstructionsEnumerate(&block, &cie, &state, 9));
  EXPECT_EQ(state.cfaRule.offset, 32);
}

TEST(RDZDwarf, RecordsInUnreadableMemoryFailWithoutAFault) {
  // PROT_NONE keeps the page mapped but unreadable, so a plain load from it would kill the test;
  // the parsers have to return false instead.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  RDZDwarfCFIRecord record;
  EXPECT_FALSE(RDZDwarfParseCFIFromFDERecord(&record, reinterpret_cast<uintptr_t>(page)));
  RDZDwarfCIERecord cie;
  EXPECT_FALSE(RDZDwarfParseCIERecord(&cie, reinterpret_cast<uintptr_t>(page)));
  // An FDE whose CIE pointer leads into the unreadable page.
  static uint32_t fde[4];
  auto field = reinterpret_cast<uintptr_t>(&fde[1]);
  auto target = reinterpret_cast<uintptr_t>(page);
  // The length covers the three words after it, so the record is not taken for a zero-length
  // terminator.
  fde[0] = 12;
  // The CIE pointer is an unsigned 32-bit distance backwards, so this case runs only when the page
  // lies below the field and within 4 GB of it.
  if (field > target && field - target < UINT32_MAX) {
    fde[1] = static_cast<uint32_t>(field - target);
    EXPECT_FALSE(RDZDwarfParseCFIFromFDERecord(&record, reinterpret_cast<uintptr_t>(fde)));
  }
  munmap(page, 4096);
}
