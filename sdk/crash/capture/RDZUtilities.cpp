// Fault-free memory reads, hex and digest helpers, UUIDs and loader look-ups.
#include "sdk/crash/capture/RDZUtilities.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UUID.h"
#include "platform/kernel/MachTask.h"
#include "platform/security/CommonDigest.h"
#include "sdk/crash/capture/RDZAllocator.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZSDKLog.h"

// Reads memory that may be unmapped by having the kernel copy it, so a bad address gives false
// instead of a fault. The image and string readers build on this and cut their reads at page ends;
// the image reader also keeps a per-thread window that must be opened before it serves anything.
// The rest are small helpers: a process-wide count of removed files, hex and SHA digests that
// share one byte-to-hex routine, and guarded calls to the loader and dispatch queues.
bool RDZReadMemory(uintptr_t source, void* destination, size_t length) {
  if (source < kRDZMinimumValidAddress || destination == nullptr) return false;
  vm_size_t read = 0;
  return vm_read_overwrite(mach_task_self(), source, length, destination, &read) == KERN_SUCCESS && read == length;
}

namespace {

// Real pages may be larger, such as 16384 bytes, but that is a multiple of 4096, so a span within
// one 4096-byte block still stays within one real page.
constexpr uintptr_t kRDZReadPageSize = 4096;

// Bytes from address to the end of its page, at most limit: a read that cannot fail part-way
// when the first byte is readable.
size_t spanInPage(uintptr_t address, size_t limit) {
  // For address 8188 and limit 512, 8188 % 4096 is 4092, which leaves a span of 4 bytes; address
  // 8192 gets the full 512.
  size_t span = static_cast<size_t>(kRDZReadPageSize - (address % kRDZReadPageSize));
  return span < limit ? span : limit;
}

// Per thread, static TLS of the executable: safe to touch in a signal handler.
struct ImageMemoryWindow {
  bool active = false;
  uintptr_t base = 0;
  size_t length = 0;
  uint8_t bytes[512];
};
thread_local ImageMemoryWindow tImageWindow;

}  // namespace

bool RDZReadImageMemory(uintptr_t source, void* destination, size_t length) {
  ImageMemoryWindow& window = tImageWindow;
  if (!window.active || length > sizeof window.bytes) return RDZReadMemory(source, destination, length);
  // Comparing with what is left after the offset avoids adding addresses, which could wrap. With
  // base 8000 and length 192, a read at 8180 has 12 bytes left, so 12 fit and 13 do not.
  bool inside = window.length != 0 && source >= window.base && source - window.base <= window.length &&
                length <= window.length - (source - window.base);
  if (!inside) {
    size_t span = spanInPage(source, sizeof window.bytes);
    // Emptied before the refill, since a failed copy may leave bytes half overwritten while base
    // still names the old range.
    window.length = 0;
    // A record that crosses the page end, or a read-ahead that fails, falls back to a read of just
    // the bytes asked for.
    if (span < length || !RDZReadMemory(source, window.bytes, span)) return RDZReadMemory(source, destination, length);
    window.base = source;
    window.length = span;
  }
  memcpy(destination, window.bytes + (source - window.base), length);
  return true;
}

void RDZImageMemoryWindowBegin() {
  tImageWindow.active = true;
  tImageWindow.length = 0;
}

void RDZImageMemoryWindowEnd() {
  tImageWindow.active = false;
  tImageWindow.length = 0;
}

bool RDZReadString(uintptr_t source, const char** out, size_t maxLength) {
  if (maxLength == 0) return true;
  if (out == nullptr) return false;
  // A page-bounded piece at a time rather than a kernel copy per byte.
  char piece[128];
  for (size_t checked = 0; checked < maxLength;) {
    size_t span = spanInPage(source + checked, sizeof piece);
    if (span > maxLength - checked) span = maxLength - checked;
    if (!RDZReadMemory(source + checked, piece, span)) return false;
    // Without a NUL in maxLength bytes the loop ends normally and the call still succeeds: true
    // promises readable bytes, not a terminated string.
    if (memchr(piece, '\0', span) != nullptr) break;
    checked += span;
  }
  *out = reinterpret_cast<const char*>(source);
  return true;
}

namespace {
std::atomic<uint64_t> filesRemovedGeneration{0};
}  // namespace

// Release pairs with the acquire load below: a reader that sees the new count also sees the writes
// made before it.
void RDZNoteFilesRemoved() { filesRemovedGeneration.fetch_add(1, std::memory_order_release); }

uint64_t RDZFilesRemovedGeneration() { return filesRemovedGeneration.load(std::memory_order_acquire); }

bool RDZUnlinkIfExists(const char* path) {
  if (path == nullptr) return false;
  bool removed = unlink(path) == 0;
  if (removed) RDZNoteFilesRemoved();
  // A file that was already gone counts as success but leaves the generation alone. errno is read
  // only when unlink failed.
  return removed || errno == ENOENT;
}

const char* RDZDupString(const char* string) {
  if (string == nullptr) return nullptr;
  size_t size = strlen(string) + 1;
  auto* copy = static_cast<char*>(RDZAllocatorSafeAllocate(rdzContext.allocator, size, RDZAllocationTypeReadOnly));
  if (copy != nullptr) memcpy(copy, string, size);
  return copy;
}

uint8_t RDZHexCharToNibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 255;
}

void RDZHexFromByte(uint8_t byte, char output[2]) {
  static const char digits[] = "0123456789abcdef";
  output[0] = digits[byte >> 4];
  output[1] = digits[byte & 0x0F];
}

void RDZSafeHexToString(const uint8_t* bytes, size_t length, char* output) {
  if (output == nullptr) return;
  // output must hold 2 * length + 1 bytes, 33 for a 16-byte UUID. Clearing first terminates it and
  // leaves an empty string when bytes is null.
  memset(output, 0, 2 * length + 1);
  if (bytes == nullptr) return;
  for (size_t i = 0; i < length; ++i) RDZHexFromByte(bytes[i], output + 2 * i);
}

namespace {
std::string hexOf(const uint8_t* bytes, size_t length) {
  std::string text(2 * length, '\0');
  for (size_t i = 0; i < length; ++i) RDZHexFromByte(bytes[i], text.data() + 2 * i);
  return text;
}
}  // namespace

std::string RDZNSDataToNSString(const Data& data) { return hexOf(data.data(), data.size()); }

std::string RDZHashBytes(const uint8_t* bytes, size_t length) {
  uint8_t digest[CC_SHA1_DIGEST_LENGTH];
  CC_SHA1(bytes, static_cast<uint32_t>(length), digest);
  return hexOf(digest, sizeof digest);
}

std::string RDZHashNSData(const Data& data) { return RDZHashBytes(data.data(), data.size()); }

std::string RDZ256HashBytes(const uint8_t* bytes, size_t length) {
  uint8_t digest[CC_SHA256_DIGEST_LENGTH];
  CC_SHA256(bytes, static_cast<uint32_t>(length), digest);
  return hexOf(digest, sizeof digest);
}

std::string RDZ256HashNSData(const Data& data) { return RDZ256HashBytes(data.data(), data.size()); }

std::string RDZUUIDToNSString(const uint8_t uuid[16]) { return hexOf(uuid, 16); }

std::string RDZGenerateUUID() { return UUID().UUIDString(); }

void RDZDladdr(uintptr_t address, const std::function<void(const char*, const char*)>& block) {
  if (!block) return;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0) {
    block(nullptr, nullptr);
    return;
  }
  block(info.dli_sname != nullptr ? info.dli_sname : "unknown", info.dli_fname);
}

void RDZDispatchAfter(double seconds, const std::shared_ptr<DispatchQueue>& queue, std::function<void()> block) {
  if (queue == nullptr || !block) return;
  queue->after(seconds, std::move(block));
}

void RDZEnumerateByteRangesOfNSDataUsingBlock(const Data& data,
                                              const std::function<void(const uint8_t*, size_t, size_t, bool*)>& block) {
  if (!block) return;
  bool stop = false;
  // Data is one contiguous block, so there is a single call at offset 0, even for empty data, and
  // stop has nothing left to end.
  block(data.data(), 0, data.size(), &stop);
}
