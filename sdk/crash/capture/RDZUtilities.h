// Fault-free memory reads, file removal, hex, digests, UUIDs and loader look-ups of the crash reporter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"

class DispatchQueue;

// Addresses below this are never read.
constexpr uintptr_t kRDZMinimumValidAddress = 4096;

bool RDZReadMemory(uintptr_t source, void* destination, size_t length);
// RDZReadMemory for an image's unwind tables, which stay the same while the image is loaded.
// Between Begin and End on one thread, reads are served from a window read ahead (up to the end
// of its page), so that parsing a record costs a few kernel copies instead of one per byte.
// Outside such a span, or for memory that may change (stacks), use RDZReadMemory.
bool RDZReadImageMemory(uintptr_t source, void* destination, size_t length);
void RDZImageMemoryWindowBegin();
void RDZImageMemoryWindowEnd();
// On success *out holds source itself: the string is checked, not copied.
bool RDZReadString(uintptr_t source, const char** out, size_t maxLength);
bool RDZUnlinkIfExists(const char* path);
// Counts the crash reporter's own removals of files and folders (RDZUnlinkIfExists, the report
// file manager): a writer that keeps a file open between records looks at the file again only
// after one. Lock-free and allocation-free, so crash-time code may note one too.
void RDZNoteFilesRemoved();
uint64_t RDZFilesRemovedGeneration();
const char* RDZDupString(const char* string);

uint8_t RDZHexCharToNibble(char c);
void RDZHexFromByte(uint8_t byte, char output[2]);
void RDZSafeHexToString(const uint8_t* bytes, size_t length, char* output);

std::string RDZNSDataToNSString(const Data& data);
std::string RDZHashBytes(const uint8_t* bytes, size_t length);
std::string RDZHashNSData(const Data& data);
std::string RDZ256HashBytes(const uint8_t* bytes, size_t length);
std::string RDZ256HashNSData(const Data& data);
std::string RDZUUIDToNSString(const uint8_t uuid[16]);
std::string RDZGenerateUUID();

// Calls block with the symbol name ("unknown" when missing) and image path of address, or with two
// nulls when the loader knows no image there.
void RDZDladdr(uintptr_t address, const std::function<void(const char* symbol, const char* path)>& block);
void RDZDispatchAfter(double seconds, const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block);
void RDZEnumerateByteRangesOfNSDataUsingBlock(
    const Data& data, const std::function<void(const uint8_t*, size_t offset, size_t length, bool* stop)>& block);
