// Tests of the Mach-O walk over image bytes that the tests build.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/foundation/environment/ZUTMachOImage.h"

namespace {

// Builds small Mach-O images in memory and checks what the walk reports about their file type and
// encryption. image() writes a header and then one record for each Command, and view() wraps the
// resulting bytes as a pointer and a length for the functions under test. Some tests damage a
// well-formed image by changing single bytes or cutting its end, so their offsets depend on the
// layout image() writes. The last test passes several views together to check which image decides
// the answer.
struct Command {
  uint32_t cmd;
  // Written as declared, even when it is smaller than the 20 bytes image() emits for a command.
  uint32_t size;
  uint32_t cryptId;
};

void put(std::vector<uint8_t>& bytes, uint32_t value) {
  uint8_t raw[4];
  std::memcpy(raw, &value, 4);
  bytes.insert(bytes.end(), raw, raw + 4);
}

// The header takes 28 bytes for the 32-bit magic and 32 for the 64-bit one, with the file type at
// offset 12. Each command takes the larger of 20 bytes and its declared size, so a declared size
// of 0 still leaves 20 bytes behind.
std::vector<uint8_t> image(uint32_t magic, uint32_t fileType, const std::vector<Command>& commands) {
  std::vector<uint8_t> bytes;
  put(bytes, magic);
  put(bytes, 0x0100000c);  // cpu type
  put(bytes, 0);           // cpu subtype
  put(bytes, fileType);
  // The count lands at offset 16, where a later test overwrites it.
  put(bytes, static_cast<uint32_t>(commands.size()));
  put(bytes, 0);                                 // size of commands, unused by the walk
  put(bytes, 0);                                 // flags
  if (magic == kZUTMachOMagic64) put(bytes, 0);  // reserved
  for (const Command& c : commands) {
    size_t start = bytes.size();
    put(bytes, c.cmd);
    put(bytes, c.size);
    // cryptoff, cryptsize, then the crypt id at offset 16
    put(bytes, 0x4000);
    put(bytes, 0x1000);
    put(bytes, c.cryptId);
    // Pad to the declared size (when it is larger than what was written).
    while (bytes.size() < start + c.size) bytes.push_back(0);
  }
  return bytes;
}

// The pointer comes from data(), so the vector must stay alive and keep its size while the view is
// in use.
ZUTLoadedImage view(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

constexpr uint32_t kSegment64 = 0x19;
constexpr uint32_t kSegment = 0x1;
constexpr uint32_t kDylib = 6;

}  // namespace

TEST(MachOImageTest, EncryptionFlagFromTheLoadCommands) {
  struct Case {
    const char* name;
    uint32_t magic;
    std::vector<Command> commands;
    bool encrypted;
  };
  // The segment rows with crypt id 1 show that a nonzero word at offset 16 counts only under an
  // encryption command, and crypt id 7 shows that values other than 1 count as encrypted. In that
  // row the command starts at 32 + 72 + 152 = 256, so a wrong step over either segment would miss
  // it.
  const std::vector<Case> cases = {
      {"64-bit, crypt id 1", kZUTMachOMagic64, {{kZUTLoadCommandEncryptionInfo64, 24, 1}}, true},
      {"64-bit, crypt id 0", kZUTMachOMagic64, {{kZUTLoadCommandEncryptionInfo64, 24, 0}}, false},
      {"32-bit, crypt id 1", kZUTMachOMagic32, {{kZUTLoadCommandEncryptionInfo, 20, 1}}, true},
      {"32-bit, crypt id 0", kZUTMachOMagic32, {{kZUTLoadCommandEncryptionInfo, 20, 0}}, false},
      {"64-bit command in a 32-bit image still counts",
       kZUTMachOMagic32,
       {{kZUTLoadCommandEncryptionInfo64, 24, 1}},
       true},
      {"no encryption command", kZUTMachOMagic64, {{kSegment64, 72, 1}, {kSegment64, 72, 1}}, false},
      {"found after other commands of their own sizes",
       kZUTMachOMagic64,
       {{kSegment64, 72, 0}, {kSegment64, 152, 0}, {kZUTLoadCommandEncryptionInfo64, 24, 7}},
       true},
      {"32-bit walk after a segment",
       kZUTMachOMagic32,
       {{kSegment, 56, 0}, {kZUTLoadCommandEncryptionInfo, 20, 1}},
       true},
      {"only the first encryption command decides",
       kZUTMachOMagic64,
       {{kZUTLoadCommandEncryptionInfo64, 24, 0}, {kZUTLoadCommandEncryptionInfo64, 24, 1}},
       false},
      {"no commands", kZUTMachOMagic64, {}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = image(c.magic, kZUTMachOFileTypeExecute, c.commands);
    EXPECT_EQ(ZUTMachOIsEncrypted(view(bytes)), c.encrypted) << c.name;
    EXPECT_EQ(ZUTMachOFileType(view(bytes)), kZUTMachOFileTypeExecute) << c.name;
  }
}

TEST(MachOImageTest, MalformedBytesEndTheWalkWithoutReadingPastThem) {
  // A command size of 0 would never advance.
  std::vector<uint8_t> zeroStep = image(kZUTMachOMagic64, kZUTMachOFileTypeExecute, {{kSegment64, 0, 0}});
  EXPECT_FALSE(ZUTMachOIsEncrypted(view(zeroStep)));

  // A command count larger than the commands present.
  std::vector<uint8_t> shortOfCommands = image(kZUTMachOMagic64, kZUTMachOFileTypeExecute, {{kSegment64, 72, 0}});
  // Changes the low byte of the count from 1 to 50, while the image ends after one command at 32 +
  // 72 = 104 bytes.
  shortOfCommands[16] = 50;
  EXPECT_FALSE(ZUTMachOIsEncrypted(view(shortOfCommands)));

  // The encryption command cut off before its crypt id.
  std::vector<uint8_t> cut =
      image(kZUTMachOMagic64, kZUTMachOFileTypeExecute, {{kZUTLoadCommandEncryptionInfo64, 24, 1}});
  // The image shrinks from 56 to 48 bytes, and the crypt id would have started at 32 + 16 = 48.
  cut.resize(cut.size() - 8);
  EXPECT_FALSE(ZUTMachOIsEncrypted(view(cut)));

  // A command too small to hold the crypt id.
  std::vector<uint8_t> small =
      image(kZUTMachOMagic64, kZUTMachOFileTypeExecute, {{kZUTLoadCommandEncryptionInfo64, 24, 1}});
  // The size field follows the 4-byte cmd after the 32-byte header. The crypt id is still in the
  // bytes, but a size of 12 ends the command before offset 16.
  small[32 + 4] = 12;
  EXPECT_FALSE(ZUTMachOIsEncrypted(view(small)));

  // Not a Mach-O header, or too short to be one.
  std::vector<uint8_t> elf = image(0x464c457f, kZUTMachOFileTypeExecute, {{kZUTLoadCommandEncryptionInfo64, 24, 1}});
  EXPECT_EQ(ZUTMachOFileType(view(elf)), 0u);
  EXPECT_FALSE(ZUTMachOIsEncrypted(view(elf)));
  std::vector<uint8_t> header64 = image(kZUTMachOMagic64, kZUTMachOFileTypeExecute, {});
  // The file type at offset 12 survives the cut, yet the answer is 0 because the full 32-byte
  // header is required.
  header64.resize(30);
  EXPECT_EQ(ZUTMachOFileType(view(header64)), 0u);
  EXPECT_EQ(ZUTMachOFileType(ZUTLoadedImage{}), 0u);
}

// An encrypted library does not count, with or without an executable after it. Once an executable
// is found, later ones are not considered, so the order of the views matters.
TEST(MachOImageTest, TheFirstMainExecutableAmongTheImagesDecides) {
  std::vector<uint8_t> encryptedDylib = image(kZUTMachOMagic64, kDylib, {{kZUTLoadCommandEncryptionInfo64, 24, 1}});
  std::vector<uint8_t> plainExecutable = image(kZUTMachOMagic64, kZUTMachOFileTypeExecute, {{kSegment64, 72, 0}});
  std::vector<uint8_t> encryptedExecutable =
      image(kZUTMachOMagic32, kZUTMachOFileTypeExecute, {{kZUTLoadCommandEncryptionInfo, 20, 1}});

  EXPECT_FALSE(ZUTMainExecutableIsEncrypted({}));
  EXPECT_FALSE(ZUTMainExecutableIsEncrypted({view(encryptedDylib)}));
  EXPECT_TRUE(ZUTMainExecutableIsEncrypted({view(encryptedDylib), view(encryptedExecutable)}));
  EXPECT_FALSE(ZUTMainExecutableIsEncrypted({view(plainExecutable), view(encryptedExecutable)}));
}
