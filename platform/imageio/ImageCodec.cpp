// What every image format's codec shares: the pixel budget, file type recognition and Latin-1 text.
#include "platform/imageio/ImageCodec.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

#include "platform/imageio/CodecSupport.h"

bool BitmapView::hasAlpha() const {
  // Index 3 is the first pixel's alpha byte and each step of 4 lands on the next one's. The scan
  // ends at the first pixel that is not opaque, so a fully opaque picture costs a pass over all of
  // it. An empty view gives false without rgba being read.
  for (size_t i = 3; i < size; i += 4)
    if (rgba[i] != 255) return true;
  return false;
}

namespace ImageCodec {
using detail::startsWith;

namespace {
// Atomic, so one thread can change the budget while others read it.
std::atomic<int64_t> gPixelBudget{kDefaultPixelBudget};
}  // namespace

int64_t pixelBudget() { return gPixelBudget.load(); }

void setPixelBudget(int64_t pixels) {
  // Zero, negative values and values above 2^28 fall back to the default, so the stored budget
  // stays within 1 to kMaxPixels and readers need not check it.
  gPixelBudget = pixels >= 1 && pixels <= kMaxPixels ? pixels : kDefaultPixelBudget;
}

std::string latin1ToUtf8(const std::string& s) {
  std::string out;
  // The bytes are taken as unsigned: where char is signed, 0x80 and above would be negative and
  // pass the ASCII test below.
  for (unsigned char c : s) {
    if (c < 0x80) out += char(c);
    else {
      // The top two bits go into the lead byte and the low six into the continuation byte: 0xE9
      // (é) becomes 0xC3 0xA9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string MetadataBlockList::ambiguity() const {
  auto count = [](size_t n) {
    static const char* const kWords[] = {"no", "one", "two", "three", "four"};
    return n < 5 ? std::string(kWords[n]) : std::to_string(n);
  };
  // Unreadable blocks are reported before duplicates, and Exif duplicates before XMP ones, so a
  // file with several problems names just the first. One Exif block beside one XMP packet is no
  // ambiguity.
  if (unreadable == 1) return "the file holds an Exif or XMP block that cannot be read";
  if (unreadable > 1) return "the file holds " + count(unreadable) + " Exif or XMP blocks that cannot be read";
  if (exif.size() > 1) return "the file holds " + count(exif.size()) + " Exif blocks";
  if (xmp.size() > 1) return "the file holds " + count(xmp.size()) + " XMP packets";
  return "";
}

std::string typeOfData(const uint8_t* b, size_t n) {
  if (startsWith(b, n, "\xFF\xD8\xFF", 3)) return "public.jpeg";
  if (startsWith(b, n, "\x89PNG\r\n\x1A\n", 8)) return "public.png";
  // TIFF's two byte orders. The lengths are passed explicitly because the signatures contain a
  // zero byte, at which a C string would end.
  if (startsWith(b, n, "II*\0", 4) || startsWith(b, n, "MM\0*", 4)) return "public.tiff";
  // The brand occupies bytes 8 to 11, hence the minimum of 12. It is the major brand alone that
  // decides: a file listing "heic" just among its compatible brands gets "".
  if (startsWith(b, n, "ftyp", 4, 4) && n >= 12) {
    std::string brand(reinterpret_cast<const char*>(b + 8), 4);
    if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" ||
        brand == "hevx" || brand == "mif1" || brand == "msf1")
      return "public.heic";
  }
  return "";
}

namespace detail {

// Reads until at least `least` bytes are in, taking up to `most` when the file gives them, so
// `out` needs room for `most`. With least 12 and most 4096, a 100-byte file read from its start
// can return 100. The result is the number of bytes read, or -1 when the minimum cannot be
// reached. pread leaves the descriptor's own position alone.
long long readAtLeast(int fd, uint64_t at, uint8_t* out, size_t least, size_t most) {
  size_t done = 0;
  while (done < least) {
    ssize_t n = ::pread(fd, out + done, most - done, off_t(at + done));
    // A signal interrupted the call before it read anything; the same range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file: ending before `least` bytes counts as failure, just as a read
    // error does.
    if (n <= 0) return -1;
    done += size_t(n);
  }
  return static_cast<long long>(done);
}

}  // namespace detail

}  // namespace ImageCodec
