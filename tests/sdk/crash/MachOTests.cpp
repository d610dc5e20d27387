// Mach-O reading of hand-built universal files: slices, load commands, names and the instance identifier.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "CrashTestSupport.h"
#include "sdk/crash/capture/RDZMachO.h"
#include "sdk/crash/capture/RDZMachOBinary.h"
#include "sdk/crash/capture/RDZUtilities.h"
#include "sdk/crash/symbolication/RDZdSYM.h"

namespace {

// Copies the value's bytes exactly as they lie in memory, so numbers go out in host byte order.
// Universal headers are big-endian on disk, so callers must pass their fields through htonl first.
// T has to be a plain struct or number, since nothing is serialised field by field.
template <typename T> void append(std::vector<uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// Assembles the load commands first and puts the header in front afterwards, because the header
// has to state their total size. The result holds a header and its commands but no segment
// contents, so the addresses inside it describe memory that the file does not contain.
std::vector<uint8_t> thinSlice(cpu_type_t type, cpu_subtype_t subtype, uint8_t uuidByte) {
  std::vector<uint8_t> commands;
  uuid_command uuid{LC_UUID, sizeof(uuid_command), {}};
  // One repeated byte makes the textual UUID easy to predict: 0x11 reads back as 32 times the
  // digit 1.
  memset(uuid.uuid, uuidByte, 16);
  append(commands, uuid);
  segment_command_64 text{};
  text.cmd = LC_SEGMENT_64;
  // The size covers the section record appended after the segment. A reader that steps by cmdsize
  // would otherwise land in the middle of that record instead of on the version command.
  text.cmdsize = sizeof text + sizeof(section_64);
  strcpy(text.segname, "__TEXT");
  text.vmsize = 0x4000;
  text.nsects = 1;
  append(commands, text);
  section_64 unwind{};
  strcpy(unwind.sectname, "__unwind_info");
  strcpy(unwind.segname, "__TEXT");
  unwind.addr = 0x3000;
  unwind.size = 0x40;
  append(commands, unwind);
  // Versions are packed with the major number in the upper 16 bits and one byte each for minor and
  // patch. Here 15.2.1 becomes 0x000F0201, and the SDK field holds 17.0.0.
  version_min_command version{LC_VERSION_MIN_IPHONEOS, sizeof(version_min_command), (15u << 16) | (2u << 8) | 1u,
                              (17u << 16)};
  append(commands, version);
  const char dylibName[] = "/usr/lib/libz.1.dylib";
  // The third value is the offset of the name from the start of the command, so the path begins
  // right behind the fixed part. The path takes 22 bytes with its terminator and is padded with
  // zeros to 24, which makes the command 48 bytes and keeps it a multiple of 8.
  dylib_command dylib{LC_LOAD_DYLIB, static_cast<uint32_t>(sizeof(dylib_command) + 24), sizeof(dylib_command), 0, 0, 0};
  append(commands, dylib);
  std::vector<uint8_t> name(24, 0);
  memcpy(name.data(), dylibName, sizeof dylibName);
  commands.insert(commands.end(), name.begin(), name.end());

  // The command count of 4 covers the UUID, segment, version and dylib commands. The section
  // belongs to its segment and is not counted. Adding a command above means raising this number
  // too.
  mach_header_64 header{MH_MAGIC_64, type, subtype, 2, 4, static_cast<uint32_t>(commands.size()), 0, 0};
  std::vector<uint8_t> out;
  append(out, header);
  out.insert(out.end(), commands.begin(), commands.end());
  return out;
}

std::string writeFile(const ScratchFolder& folder, const std::string& leaf, const std::vector<uint8_t>& bytes) {
  std::string path = folder.file(leaf);
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before its path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace

TEST(RDZMachO, UniversalFileYieldsSlicesAndAnIdentifierInArchitectureOrder) {
  // x86_64 first in the file, arm64 sorts first by name.
  auto x86 = thinSlice(CPU_TYPE_X86_64, 3, 0x22);
  auto arm = thinSlice(CPU_TYPE_ARM64, 0, 0x11);
  std::vector<uint8_t> file;
  append(file, fat_header{htonl(FAT_MAGIC), htonl(2)});
  // The offsets written here, 4096 and 8192, must match the padding done after the loop. The
  // alignment of 12 in each record is a power of two, and 2 to the 12th is 4096.
  uint32_t offset = 4096;
  for (const auto* slice : {&x86, &arm}) {
    cpu_type_t type = slice == &x86 ? CPU_TYPE_X86_64 : CPU_TYPE_ARM64;
    cpu_subtype_t subtype = slice == &x86 ? 3 : 0;
    append(file, fat_arch{static_cast<cpu_type_t>(htonl(static_cast<uint32_t>(type))),
                          static_cast<cpu_subtype_t>(htonl(static_cast<uint32_t>(subtype))), htonl(offset),
                          htonl(static_cast<uint32_t>(slice->size())), htonl(12)});
    offset += 4096;
  }
  // The header and its two records take only 48 bytes, and the zeros up to 4096 put the first
  // slice at its declared offset.
  file.resize(4096);
  // Padding comes after the loop so that the record keeps the slice's real size, while the arm64
  // slice still lands at 8192.
  x86.resize(4096);
  file.insert(file.end(), x86.begin(), x86.end());
  file.insert(file.end(), arm.begin(), arm.end());
  ScratchFolder folder;
  auto binary = RDZMachOBinary::MachOBinaryWithPath(writeFile(folder, "fat", file));
  ASSERT_TRUE(binary);
  ASSERT_EQ(binary->slices().size(), 2u);
  EXPECT_EQ(binary->slices()[0]->architectureName(), "x86_64");
  EXPECT_EQ(binary->slices()[1]->architectureName(), "arm64");
  EXPECT_EQ(binary->slices()[1]->uuid(), std::string(32, '1'));
  // The identifier hashes the UUID texts joined without a separator, ordered by architecture name
  // and not by position in the file. That is why the digits of the second slice come first.
  std::string joined = std::string(32, '1') + std::string(32, '2');
  EXPECT_EQ(binary->instanceIdentifier(), RDZHashBytes(reinterpret_cast<const uint8_t*>(joined.data()), joined.size()));
  auto arm64 = binary->sliceForArchitecture("arm64");
  ASSERT_TRUE(arm64);
  EXPECT_EQ(arm64->linkedDylibs(), std::vector<std::string>{"/usr/lib/libz.1.dylib"});
  EXPECT_EQ(arm64->minimumOSVersion().major, 15u);
  EXPECT_EQ(arm64->minimumOSVersion().minor, 2u);
  EXPECT_EQ(arm64->minimumOSVersion().patch, 1u);
  EXPECT_EQ(arm64->linkedSDKVersion().major, 17u);
  EXPECT_FALSE(binary->sliceForArchitecture("armv7s"));
}

TEST(RDZMachO, SectionsNamesAndUnmappableFiles) {
  auto bytes = thinSlice(CPU_TYPE_ARM64, 2, 0x33);
  // The record refers to the vector's memory instead of copying it, so the bytes must stay alive
  // and must not be resized while the slice is used. Subtype 2 selects arm64e, where the same CPU
  // type with subtype 0 is plain arm64.
  RDZMachOSliceRecord slice{reinterpret_cast<uintptr_t>(bytes.data()), CPU_TYPE_ARM64, 2, bytes.size()};
  EXPECT_STREQ(RDZMachOSliceGetArchitectureName(&slice), "arm64e");
  RDZMachOSection section;
  ASSERT_TRUE(RDZMachOSliceGetSectionByName(&slice, "__TEXT", "__unwind_info", &section));
  EXPECT_EQ(section.addr, 0x3000u);
  EXPECT_FALSE(RDZMachOSliceGetSectionByName(&slice, "__TEXT", "__eh_frame", &section));
  // The address is zero here, so the architecture name has to come from the type and subtype
  // alone, without reading a header.
  RDZMachOSliceRecord armv7k{0, CPU_TYPE_ARM, 12, 0};
  EXPECT_STREQ(RDZMachOSliceGetArchitectureName(&armv7k), "armv7k");
  RDZMachOSliceRecord odd{0, 99, 0, 0};
  EXPECT_STREQ(RDZMachOSliceGetArchitectureName(&odd), "unknown");

  ScratchFolder folder;
  // A file of 15 bytes and a folder are both refused outright with no binary. The well-formed
  // header below differs: it opens, but its only slice is dropped.
  EXPECT_FALSE(RDZMachOBinary::initWithURL(writeFile(folder, "short", std::vector<uint8_t>(15, 0xCF))));
  EXPECT_FALSE(RDZMachOBinary::initWithURL(folder.path()));
  // A universal header that points outside the file yields no slice.
  std::vector<uint8_t> lying;
  append(lying, fat_header{htonl(FAT_MAGIC), htonl(1)});
  // The record claims 4096 bytes at offset 4096, while the whole file is 28 bytes long.
  append(lying, fat_arch{static_cast<cpu_type_t>(htonl(CPU_TYPE_ARM64)), 0, htonl(4096), htonl(4096), 0});
  auto binary = RDZMachOBinary::initWithURL(writeFile(folder, "lying", lying));
  ASSERT_TRUE(binary);
  EXPECT_TRUE(binary->slices().empty());
}

TEST(RDZMachO, RunningSliceDescribesThisExecutable) {
  auto slice = RDZMachOSlice::runningSlice();
  // The architecture and UUID depend on the build that runs the test, so only their form is
  // checked: a known name and 32 hex digits for 16 bytes.
  EXPECT_NE(slice->architectureName(), "unknown");
  EXPECT_EQ(slice->uuid().size(), 32u);
}

#include "sdk/crash/capture/RDZBinaryImage.h"

TEST(RDZBinaryImage, NodesAreTakenOnLoadAndFreedOnUnload) {
  auto context = std::make_unique<RDZBinaryImageWritableContext>();
  // A base address of zero marks a node as free, so the table has to start out cleared.
  memset(static_cast<void*>(context.get()), 0, sizeof *context);
  RDZBinaryImageDetails first{}, second{};
  // Only the first image has a nonzero fourth value, 0x10080, and the unwind checks below tell the
  // two images apart by it.
  first.node = {0x10000, 0x100, 0, 0x10080, 0, 0, nullptr, {}};
  second.node = {0x20000, 0x200, 0, 0, 0, 0, nullptr, {}};
  ASSERT_TRUE(RDZBinaryImageStoreNode(true, context.get(), &first));
  ASSERT_TRUE(RDZBinaryImageStoreNode(true, context.get(), &second));
  EXPECT_EQ(context->nodes[1].baseAddress, 0x20000u);
  EXPECT_TRUE(RDZBinaryImageSafeHasUnwindInfo(&context->nodes[0]));
  EXPECT_FALSE(RDZBinaryImageSafeHasUnwindInfo(&context->nodes[1]));
  // The first argument tells loading from unloading. Unloading clears the matching node in place,
  // so the second image stays at index 1.
  ASSERT_TRUE(RDZBinaryImageStoreNode(false, context.get(), &first));
  EXPECT_EQ(context->nodes[0].baseAddress, 0u);
  EXPECT_EQ(context->nodes[0].unwindInfo, 0u);
  // An image never stored cannot be unloaded; a freed node is reused.
  EXPECT_FALSE(RDZBinaryImageStoreNode(false, context.get(), &first));
  ASSERT_TRUE(RDZBinaryImageStoreNode(true, context.get(), &first));
  EXPECT_EQ(context->nodes[0].baseAddress, 0x10000u);
  // Gives each free node a made-up nonzero address so that the table counts as full. The next
  // store then has no node to take and must report failure.
  for (auto& node : context->nodes) node.baseAddress = node.baseAddress == 0 ? 1 : node.baseAddress;
  RDZBinaryImageDetails third{};
  third.node = {0x30000, 0x10, 0, 0, 0, 0, nullptr, {}};
  EXPECT_FALSE(RDZBinaryImageStoreNode(true, context.get(), &third));
}

TEST(RDZMachO, DamagedFilesAreReadWithoutFaults) {
  ScratchFolder folder;
  auto good = thinSlice(CPU_TYPE_ARM64, 0, 0x44);
  // The fixed seed makes each run damage the files in the same way, so a failing round can be
  // repeated.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so they are dropped before the
    // callers take remainders.
    return seed >> 8;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good;
    if (round % 3 == 0) {
      // A universal header with random records.
      std::vector<uint8_t> fat;
      // The header claims between zero and three records, while three are always written, so the
      // claimed count can be smaller than what follows.
      append(fat, fat_header{htonl(FAT_MAGIC), htonl(next() % 4)});
      for (int i = 0; i < 3; ++i)
        append(fat, fat_arch{static_cast<cpu_type_t>(next()), 0, next() % 512, next() % 512, 0});
      fat.insert(fat.end(), good.begin(), good.end());
      bytes = fat;
    }
    for (int flips = 0; flips < 8; ++flips) bytes[next() % bytes.size()] = static_cast<uint8_t>(next());
    // The new length runs from 16 up to 15 bytes more than the old one. Most rounds cut the file
    // short, sometimes inside a load command, and a few add zeros at the end.
    bytes.resize(16 + next() % bytes.size());
    auto binary = RDZMachOBinary::initWithURL(writeFile(folder, "damaged", bytes));
    // Refusing a damaged file is a valid outcome. When one opens, the readers below run for their
    // memory accesses alone and their results are dropped.
    if (!binary) continue;
    for (const auto& slice : binary->slices()) {
      slice->uuid();
      slice->linkedDylibs();
      slice->minimumOSVersion();
    }
    binary->instanceIdentifier();
  }
}

TEST(RDZdSYM, ReadsTheBundleIdentityAndTheBinaryInItsDWARFFolder) {
  ScratchFolder folder;
  std::string bundle = folder.file("App.dSYM");
  EXPECT_FALSE(RDZdSYM::dSYMWithURL(bundle));
  // The binary will sit one level below the DWARF folder, so finding it takes a search that
  // descends into subfolders.
  std::filesystem::create_directories(bundle + "/Contents/Resources/DWARF/nested");
  EXPECT_FALSE(RDZdSYM::dSYMWithURL(bundle));  // no binary yet
  // The stored identifier carries the prefix com.apple.xcode.dsym., and the expectation below is
  // the app's own identifier without it.
  writeTextFile(bundle + "/Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>com.apple.xcode.dsym.com.example.app</string>"
                "<key>CFBundleVersion</key><string>42</string>"
                "<key>CFBundleShortVersionString</key><string>1.2</string></dict></plist>\n");
  // Unlike the digits used in other tests, 0xAB gives letters. The UUID is lowercased before it is
  // compared, so the test does not depend on the case in which it is reported.
  std::vector<uint8_t> slice = thinSlice(CPU_TYPE_ARM64, 0, 0xAB);
  std::string binary = bundle + "/Contents/Resources/DWARF/nested/App";
  std::ofstream(binary, std::ios::binary)
      .write(reinterpret_cast<const char*>(slice.data()), static_cast<std::streamsize>(slice.size()));
  auto dsym = RDZdSYM::dSYMWithURL(bundle);
  ASSERT_TRUE(dsym);
  EXPECT_EQ(dsym->bundleIdentifier(), "com.example.app");
  EXPECT_EQ(dsym->bundleVersion(), "42");
  EXPECT_EQ(dsym->shortBundleVersion(), "1.2");
  EXPECT_EQ(dsym->executablePath(), binary);
  std::vector<std::string> uuids;
  dsym->enumerateUUIDs([&](const std::string& uuid, const std::string&) { uuids.push_back(uuid); });
  ASSERT_EQ(uuids.size(), 1u);
  std::string lower = uuids[0];
  for (char& c : lower) c = static_cast<char>(tolower(c));
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "ab";
  EXPECT_EQ(lower, expected);
  EXPECT_EQ(RDZCodeMapping::mappingWithURL("file:///x")->source, 0);
}
