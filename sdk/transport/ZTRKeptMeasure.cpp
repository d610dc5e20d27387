// The event store's measure kept between processes.
#include "sdk/transport/ZTRKeptMeasure.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The file is these eight bytes, the validity byte, the size, the two counts, the targets and then
// one record per folder, each value packed in the machine's own byte order. The part before the
// targets takes 8 + 1 + 8 + 4 + 4 = 25 bytes. load() and write() spell out this layout separately,
// so a change to one needs the same change in the other.
constexpr char kMagic[8] = {'Z', 'T', 'R', 'K', 'M', '0', '1', '\0'};
constexpr size_t kValidOffset = sizeof(kMagic);
// A file larger than this is no file of ours.
constexpr size_t kLargestFile = 1 << 20;

// Call sites name T explicitly, because the width written must match the variable that load()
// reads into.
template <typename T> void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads in order from a byte range; every read after one that ran past the end fails.
struct Reader {
  const char* at;
  const char* end;
  template <typename T> bool get(T& value) {
    if (static_cast<size_t>(end - at) < sizeof value) return false;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return true;
  }
  bool get(std::string& text, size_t length) {
    // The length comes from the file, so it is checked against what is left before any text is
    // allocated.
    if (static_cast<size_t>(end - at) < length) return false;
    text.assign(at, length);
    at += length;
    return true;
  }
};

}  // namespace

ZTRKeptMeasure::ZTRKeptMeasure(std::string root) : root_(std::move(root)) {}

ZTRKeptMeasure::~ZTRKeptMeasure() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads the folder's present identity and time from the disk. An empty path means the root, and a
// symbolic link standing where a folder was fails the look.
bool ZTRKeptMeasure::stamp(Folder& folder) const {
  struct stat info {};
  std::string path = folder.path.empty() ? root_ : root_ + "/" + folder.path;
  if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return false;
  folder.inode = info.st_ino;
  folder.seconds = info.st_mtim.tv_sec;
  folder.nanoseconds = info.st_mtim.tv_nsec;
  return true;
}

std::optional<ZTRStoreMeasure> ZTRKeptMeasure::load() {
  // The descriptor stays open even when the contents are refused below, since save() can then
  // rewrite the file in place without changing the root folder's modification time.
  if (fd_ < 0) fd_ = ::open((root_ + "/" + kFileName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Noted before the file is judged, so that a save over one too large for us cuts it short.
  length_ = static_cast<size_t>(info.st_size);
  if (length_ > kLargestFile) return std::nullopt;
  std::string bytes(length_, '\0');
  if (::pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
  Reader in{bytes.data(), bytes.data() + bytes.size()};
  std::string magic;
  uint8_t valid = 0;
  uint64_t size = 0;
  uint32_t targets = 0, folders = 0;
  if (!in.get(magic, sizeof kMagic) || magic != std::string(kMagic, sizeof kMagic) || !in.get(valid) || valid != 1 ||
      !in.get(size) || !in.get(targets) || !in.get(folders))
    return std::nullopt;
  ZTRStoreMeasure measure{size, {}};
  // The counts are not used to reserve memory: one that is too large simply ends at the first read
  // that finds no bytes.
  for (uint32_t i = 0; i < targets; ++i) {
    int64_t target = 0;
    if (!in.get(target)) return std::nullopt;
    measure.targets.insert(target);
  }
  std::vector<Folder> recorded;
  for (uint32_t i = 0; i < folders; ++i) {
    Folder folder;
    uint32_t length = 0;
    if (!in.get(length) || !in.get(folder.path, length) || !in.get(folder.inode) || !in.get(folder.seconds) ||
        !in.get(folder.nanoseconds))
      return std::nullopt;
    // One folder that is gone, replaced or touched since the save refuses the whole measure, since
    // its share of the size is not recorded apart.
    Folder now{folder.path};
    if (!stamp(now) || now.inode != folder.inode || now.seconds != folder.seconds ||
        now.nanoseconds != folder.nanoseconds)
      return std::nullopt;
    recorded.push_back(std::move(folder));
  }
  // Bytes left over mean a damaged file. The root must come first, as beginWalk() notes it, or a
  // change directly below it would go unseen.
  if (in.at != in.end || recorded.empty() || !recorded.front().path.empty()) return std::nullopt;
  // Members change only once every check has passed, so a refused file leaves the object not
  // following.
  measure_ = measure;
  folders_ = std::move(recorded);
  validOnDisk_ = true;
  follows_ = true;
  return measure;
}

void ZTRKeptMeasure::beginWalk() {
  walked_.clear();
  // The file load() opened, if there was one.
  walkLooked_ = fd_ >= 0;
  noteFolder("");
}

void ZTRKeptMeasure::noteFolder(const std::string& path) {
  // After one failed look the rest of the walk is not noted, and save() marks the file not valid.
  if (!walkLooked_) return;
  Folder folder{path};
  walkLooked_ = stamp(folder);
  walked_.push_back(std::move(folder));
}

bool ZTRKeptMeasure::save(const ZTRStoreMeasure& measure) {
  follows_ = false;
  if (fd_ < 0) {
    // Making the file adds an entry to the root, so the looks just taken are already stale. It
    // stays empty: the next start's load() refuses it but keeps it open, that start's walk is
    // recorded, and the one after can take the measure.
    fd_ = ::open((root_ + "/" + kFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    length_ = 0;
    return false;
  }
  if (!walkLooked_ || walked_.empty()) {
    markInvalid();
    return false;
  }
  folders_ = std::move(walked_);
  walked_.clear();
  walkLooked_ = false;
  measure_ = measure;
  follows_ = write();
  return follows_;
}

// Writes the whole file anew from measure_ and folders_, with the validity byte already 1. With
// one target and only the root folder that is 25 + 8 + 28 = 61 bytes.
bool ZTRKeptMeasure::write() {
  std::string out(kMagic, sizeof kMagic);
  put<uint8_t>(out, 1);
  put<uint64_t>(out, measure_.size);
  put<uint32_t>(out, static_cast<uint32_t>(measure_.targets.size()));
  put<uint32_t>(out, static_cast<uint32_t>(folders_.size()));
  for (ZTRTarget target : measure_.targets) put<int64_t>(out, target);
  for (const auto& folder : folders_) {
    put<uint32_t>(out, static_cast<uint32_t>(folder.path.size()));
    out += folder.path;
    put<uint64_t>(out, folder.inode);
    put<int64_t>(out, folder.seconds);
    put<int64_t>(out, folder.nanoseconds);
  }
  validOnDisk_ = ::pwrite(fd_, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
  // A longer file from before would leave bytes that no reading expects: it is cut to this one.
  if (validOnDisk_ && length_ > out.size()) validOnDisk_ = ::ftruncate(fd_, static_cast<off_t>(out.size())) == 0;
  length_ = std::max(length_, out.size());
  if (validOnDisk_) length_ = out.size();
  if (!validOnDisk_) markInvalid();
  return validOnDisk_;
}

void ZTRKeptMeasure::markInvalid() {
  if (fd_ < 0) return;
  // Only the byte after the magic is overwritten, in place, so marking leaves the root's
  // modification time as it was.
  const uint8_t invalid = 0;
  // A file that cannot even be marked is removed: it must not be taken by a later start.
  if (::pwrite(fd_, &invalid, 1, kValidOffset) != 1) ::unlink((root_ + "/" + kFileName).c_str());
  validOnDisk_ = false;
}

void ZTRKeptMeasure::willChange() {
  if (follows() && validOnDisk_) markInvalid();
}

void ZTRKeptMeasure::record(const std::string& folder, ZTRTarget target, uint64_t size) {
  if (!follows()) return;
  for (auto& known : folders_) {
    if (known.path != folder) continue;
    // The new event file changed this folder's time, so its look is renewed before the write. No
    // other folder is looked at again: a change elsewhere makes the next load() refuse the file.
    if (!stamp(known)) break;
    measure_.size = size;
    measure_.targets.insert(target);
    follows_ = write();
    return;
  }
  stopFollowing();
}

// Once follows_ is false, willChange() and record() return at once, and only a later save() or
// load() could set it again.
void ZTRKeptMeasure::stopFollowing() {
  if (fd_ >= 0 && validOnDisk_) markInvalid();
  follows_ = false;
}
