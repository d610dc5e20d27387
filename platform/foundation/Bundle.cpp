// Bundles: resources, Info.plist and localized string tables.
#include "platform/foundation/Bundle.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileStamp.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/SharedLibrary.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"

namespace {

// The main bundle's state is never destroyed: threads still running while the process exits may ask for it.
struct MainBundleState {
  // Guards both fields below; main stays empty until it is first asked for and again after the
  // path is changed.
  std::mutex mutex;
  std::string chosenPath;
  std::shared_ptr<Bundle> main;
};
MainBundleState& mainState() {
  static auto* state = new MainBundleState;
  return *state;
}

// Follows symbolic links; a folder or an empty path is not a file.
bool isFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string executableFolder() {
  std::string program = SharedLibrary::programPath();
  if (program.empty()) return "";
  return PathUtil::deletingLastPathComponent(program);
}

std::string findMainBundlePath() {
  // Taken as it stands, with no test for an Info.plist, as are the fallbacks after the loop.
  if (const char* env = std::getenv("CORV_RESOURCES"); env && *env) return env;
  // For /opt/app/bin/tool this tries /opt/app/bin/resources, /opt/app/resources, /opt/resources
  // and /resources. The root is tried before the loop stops there.
  for (std::string dir = executableFolder(); !dir.empty(); dir = PathUtil::deletingLastPathComponent(dir)) {
    std::string candidate = PathUtil::appendingPathComponent(dir, "resources");
    if (isFile(PathUtil::appendingPathComponent(candidate, "Info.plist"))) return candidate;
    if (dir == "/") break;
  }
  if (const char* src = std::getenv("CORV_SOURCE_DIR"); src && *src)
    return PathUtil::appendingPathComponent(src, "resources");
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) return PathUtil::appendingPathComponent(cwd, "resources");
  return "resources";
}

// Tables saved as UTF-16 (with a byte-order mark) are common; everything else is read as UTF-8.
std::string textOfTable(const std::string& bytes) {
  // char may be signed, in which case a byte of 0xFF would compare as -1 and the marks would not
  // be recognized.
  auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    bool little = byte(0) == 0xFF;
    std::u16string units;
    // Starts after the mark and takes whole pairs, so an odd last byte is dropped. FF FE 41 00
    // gives "A".
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units += static_cast<char16_t>(little ? (byte(i) | (byte(i + 1) << 8)) : ((byte(i) << 8) | byte(i + 1)));
    return Text::fromUTF16(units);
  }
  // The UTF-8 mark has to go: its bytes are neither space nor part of a bare word, so the parser
  // would refuse the first key.
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return bytes.substr(3);
  return bytes;
}

// A parser for one pass over one text: i_ is the position of the next unread character, shared by
// all the methods. The text is held by reference and must outlive the parser.
class StringsParser {
 public:
  explicit StringsParser(const std::string& text) : s_(text) {}

  // Reads entries until only space and comments are left, so an empty text succeeds with no
  // entries. A repeated key keeps its last value. On failure *out holds the entries before the
  // fault, which parseStringsTable throws away.
  bool parse(std::map<std::string, std::string>* out, std::string* reason) {
    for (;;) {
      if (!skipSpace()) return failAt(reason, "unterminated comment");
      if (i_ >= s_.size()) return true;
      std::string key, value;
      if (!readToken(&key)) return failAt(reason, "expected a key");
      if (!skipSpace()) return failAt(reason, "unterminated comment");
      if (i_ < s_.size() && s_[i_] == ';') {  // "key"; means key = key
        ++i_;
        (*out)[key] = key;
        continue;
      }
      if (i_ >= s_.size() || s_[i_] != '=') return failAt(reason, "expected '='");
      ++i_;
      if (!skipSpace()) return failAt(reason, "unterminated comment");
      if (!readToken(&value)) return failAt(reason, "expected a value");
      if (!skipSpace()) return failAt(reason, "unterminated comment");
      if (i_ >= s_.size() || s_[i_] != ';') return failAt(reason, "expected ';'");
      ++i_;
      (*out)[key] = value;
    }
  }

 private:
  // Counts the line breaks before i_, so the line is where reading stopped: the opening of an
  // unterminated comment, but the end of the text for a string without its closing quote.
  bool failAt(std::string* reason, const char* what) {
    if (reason) {
      size_t line = 1 + static_cast<size_t>(
                            std::count(s_.begin(), s_.begin() + static_cast<long>(std::min(i_, s_.size())), '\n'));
      *reason = std::string(what) + " on line " + std::to_string(line);
    }
    return false;
  }

  // Skips spaces and both kinds of comment, and fails only for a block comment without an end. A
  // text that ends here is no failure; the callers test for that.
  bool skipSpace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        size_t end = s_.find("*/", i_ + 2);
        if (end == std::string::npos) return false;
        i_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // The slash belongs to bare words, so a comment needs a space before it: in key//note the whole
  // run is one word.
  static bool isBareChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Moves i_ and sets *out only when all four digits are good, so a failed call leaves the
  // position where it was.
  bool readHex4(char32_t* out) {
    if (i_ + 4 > s_.size()) return false;
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = hexDigit(s_[i_ + k]);
      if (d < 0) return false;
      v = v * 16 + d;
    }
    i_ += 4;
    *out = v;
    return true;
  }

  // Reads a bare word or a quoted string. An empty quoted string is accepted, an empty bare word
  // is not. Quoted text is appended to *out, so the caller passes an empty string.
  bool readToken(std::string* out) {
    if (i_ >= s_.size()) return false;
    if (s_[i_] != '"') {
      size_t start = i_;
      while (i_ < s_.size() && isBareChar(s_[i_])) ++i_;
      if (i_ == start) return false;
      *out = s_.substr(start, i_ - start);
      return true;
    }
    ++i_;
    while (i_ < s_.size()) {
      // Line breaks inside the quotes are kept as part of the text.
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        case 'a': *out += '\a'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'v': *out += '\v'; break;
        case 'U':
        case 'u': {
          char32_t u = 0;
          if (!readHex4(&u)) return false;
          // A high surrogate needs its low half from a second escape, six characters long.
          // \UD83D\UDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. When what follows is no
          // low half, i_ goes back so that the next round reads it as an escape of its own.
          if (u >= 0xD800 && u < 0xDC00 && i_ + 6 <= s_.size() && s_[i_] == '\\' &&
              (s_[i_ + 1] == 'U' || s_[i_ + 1] == 'u')) {
            size_t save = i_;
            i_ += 2;
            char32_t lo = 0;
            if (readHex4(&lo) && lo >= 0xDC00 && lo < 0xE000) u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            else i_ = save;
          }
          UTF8::append(*out, u);
          break;
        }
        default:
          // Octal, three digits at most: \101 is 65, "A", and in \1012 the last 2 is ordinary
          // text. The number is taken as a code point, not as a raw byte.
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k)
              v = v * 8 + (s_[i_++] - '0');
            UTF8::append(*out, static_cast<char32_t>(v));
          } else {
            *out += e;  // \" \\ \' and unknown escapes stand for the character itself
          }
      }
    }
    return false;
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

std::shared_ptr<Bundle> Bundle::mainBundle() {
  MainBundleState& state = mainState();
  // Held while the bundle is made, so threads asking at the same time get the same one. The mutex
  // is not recursive: nothing the constructor calls may ask for the main bundle.
  std::lock_guard lock(state.mutex);
  if (!state.main)
    state.main = std::make_shared<Bundle>(state.chosenPath.empty() ? findMainBundlePath() : state.chosenPath);
  return state.main;
}

void Bundle::setMainBundlePath(const std::string& path) {
  MainBundleState& state = mainState();
  std::lock_guard lock(state.mutex);
  state.chosenPath = path;
  // Those who hold the old bundle keep it alive; the next mainBundle() makes a new one, even when
  // the path is the same.
  state.main.reset();
}

namespace {

// A bundle bundleWithPath made, with the stamps its folder and its Info.plist had before it was made.
struct KnownBundle {
  FileStamp folder;
  std::optional<FileStamp> info;
  std::shared_ptr<Bundle> bundle;
};
// Guards the map below. Its keys are the paths as given, so the same folder written with and
// without a final slash has two entries.
std::mutex gKnownBundlesMutex;
std::map<std::string, KnownBundle>& knownBundles() {
  static auto* known = new std::map<std::string, KnownBundle>();
  return *known;
}

}  // namespace

// As on the platform, a bundle asked for again is the one made before: a screen asks for its
// images' bundle at each image, and making it lists its folder and reads its Info.plist. It is
// made again when its folder (its entries: the localizations) or its Info.plist changed since.
std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  // Both stamps are taken before the bundle reads the folder. A change during the reading then
  // leaves an older stamp in the map, and the next call makes the bundle again; stamps taken
  // afterwards would hide the change.
  FileStamp folder = FileStamp::of(st);
  std::optional<FileStamp> info = FileStamp::of(PathUtil::appendingPathComponent(path, "Info.plist"));
  {
    std::lock_guard<std::mutex> lock(gKnownBundlesMutex);
    auto known = knownBundles().find(path);
    // Two empty stamps compare equal, so a bundle kept without an Info.plist stamp can be found
    // again too.
    if (known != knownBundles().end() && known->second.folder == folder && known->second.info == info)
      return known->second.bundle;
  }
  // Made outside the lock, so reading one folder does not hold up requests for others. Two threads
  // may each make a bundle for the same path; the later one stays in the map and both remain
  // usable.
  auto bundle = std::make_shared<Bundle>(path);
  std::lock_guard<std::mutex> lock(gKnownBundlesMutex);
  knownBundles()[path] = KnownBundle{folder, info, bundle};
  return bundle;
}

// Drops final slashes but leaves "/" itself, then reads the folder once. A missing Info.plist is
// accepted silently; one that cannot be read or is not a dictionary is logged, and info_ stays
// empty in either case.
Bundle::Bundle(std::string path) : path_(std::move(path)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  for (const auto& name : FileManager().contentsOfDirectoryAtPath(path_))
    if (PathUtil::pathExtension(name) == "lproj") localizations_.push_back(PathUtil::deletingPathExtension(name));
  std::string infoPath = PathUtil::appendingPathComponent(path_, "Info.plist");
  if (!isFile(infoPath)) return;
  // Shared by the reading and the parsing, so the log line below gives the reason of whichever
  // failed.
  Error error;
  auto bytes = FileManager::readData(infoPath, &error);
  std::optional<Value> info =
      bytes ? PropertyListSerialization::propertyListWithData(*bytes, 0, nullptr, &error) : std::nullopt;
  if (info && info->isDictionary()) info_ = info->asDictionary();
  else
    SystemLog::log("Bundle: cannot read " + infoPath + ": " +
                   (info ? std::string("not a dictionary") : error.localizedDescription()));
}

std::string Bundle::bundleIdentifier() const {
  const Value& id = info_["CFBundleIdentifier"];
  // An identifier of another type counts as none.
  return id.isString() ? id.asString() : std::string();
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const { return info_[key]; }

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type,
                                                   const std::string& directory) const {
  if (name.empty()) return std::nullopt;
  std::string file = type.empty() ? name : PathUtil::appendingPathExtension(name, type);
  // The bundle's own folder, then each preferred localization's, in turn: the first that holds the
  // file answers, and a name that leads out of the bundle answers nothing. The localizations are
  // looked up only when the bundle's own folder does not hold the file.
  enum class Look { Found, Missing, Outside };
  // Holds the last path tried, so it is an answer only when the look returned Found.
  std::string candidate;
  auto look = [&](const std::string& folder) {
    // The path is put in standard form before the test, so that ".." steps are judged by where
    // they lead.
    candidate = PathUtil::standardizingPath(PathUtil::appendingPathComponent(folder, file));
    if (!PathUtil::isPathInside(path_, candidate)) return Look::Outside;
    struct stat st {};
    // Accepts folders as well as files, so a sub-bundle can be found by name.
    return ::stat(candidate.c_str(), &st) == 0 ? Look::Found : Look::Missing;
  };
  Look found = look(directory.empty() ? path_ : PathUtil::appendingPathComponent(path_, directory));
  // A first look that leads outside ends the search here; the localization folders are tried only
  // for a missing file.
  if (found == Look::Missing) {
    for (const auto& lang : preferredLocalizations()) {
      std::string lproj = PathUtil::appendingPathComponent(path_, lang + ".lproj");
      found = look(directory.empty() ? lproj : PathUtil::appendingPathComponent(lproj, directory));
      if (found != Look::Missing) break;
    }
  }
  if (found == Look::Found) return candidate;
  return std::nullopt;
}

// Lists the one folder and, unlike pathForResource, does not go on to the localization folders. An
// empty type takes every name; a folder outside the bundle gives an empty list.
std::vector<std::string> Bundle::pathsForResourcesOfType(const std::string& type, const std::string& directory) const {
  std::string folder = directory.empty() ? path_ : PathUtil::appendingPathComponent(path_, directory);
  std::vector<std::string> out;
  if (!PathUtil::isPathInside(path_, folder)) return out;
  for (const auto& name : FileManager().contentsOfDirectoryAtPath(folder))
    if (type.empty() || PathUtil::pathExtension(name) == type)
      out.push_back(PathUtil::appendingPathComponent(folder, name));
  return out;
}

std::vector<std::string> Bundle::localizations() const { return localizations_; }

std::string Bundle::developmentLocalization() const {
  const Value& region = info_["CFBundleDevelopmentRegion"];
  // An empty or non-text region falls back to "en", which need not be among the bundle's
  // localizations.
  return region.isString() && !region.asString().empty() ? region.asString() : "en";
}

std::vector<std::string> Bundle::preferredLocalizations() const {
  std::vector<std::string> available = localizations();
  std::vector<std::string> out;
  // Keeps only languages the bundle has a folder for, each once at its first and so most preferred
  // place.
  auto add = [&](const std::string& lang) {
    if (std::find(available.begin(), available.end(), lang) != available.end() &&
        std::find(out.begin(), out.end(), lang) == out.end())
      out.push_back(lang);
  };
  for (std::string lang : DeviceSettings::currentPreferredLanguages()) {
    // Folder names are matched exactly, so several spellings are tried: for pt-BR these are pt-BR,
    // pt_BR and pt. A plain "fr" gives the same name three times and is added once.
    add(lang);
    std::replace(lang.begin(), lang.end(), '-', '_');
    add(lang);
    add(lang.substr(0, lang.find('_')));
  }
  // The development language and then "Base" come after all the user's languages, so they serve
  // for what those lack.
  add(developmentLocalization());
  add("Base");
  return out;
}

// Returns a table from tables_, reading it on the first request. The caller must hold mutex_. The
// reference stays good while other tables are added, because a std::map does not move its
// elements.
const std::map<std::string, std::string>& Bundle::table(const std::string& localization,
                                                        const std::string& name) const {
  std::string cacheKey = localization + "/" + name;
  auto it = tables_.find(cacheKey);
  if (it != tables_.end()) return it->second;
  // The empty entry is made before the file is read, so a missing or refused table is remembered
  // as empty and not read again by this bundle.
  std::map<std::string, std::string>& entries = tables_[cacheKey];
  std::string path = PathUtil::appendingPathComponent(PathUtil::appendingPathComponent(path_, localization + ".lproj"),
                                                      name + ".strings");
  auto bytes = FileManager::readData(path);
  if (!bytes) return entries;
  // The size test comes first because the prefixes copied after it need at least six and five
  // bytes.
  if (bytes->size() >= 8 && (std::string(bytes->begin(), bytes->begin() + 6) == "bplist" ||
                             std::string(bytes->begin(), bytes->begin() + 5) == "<?xml")) {
    // Values that are not strings are left out, and a list that cannot be parsed leaves the table
    // empty.
    if (auto v = PropertyListSerialization::propertyListWithData(*bytes); v && v->isDictionary())
      for (const auto& [k, val] : v->asDictionary())
        if (val.isString()) entries[k] = val.asString();
    return entries;
  }
  std::string reason;
  entries = parseStringsTable(std::string(bytes->begin(), bytes->end()), &reason);
  if (!reason.empty()) SystemLog::log("Bundle: strings table " + path + " is refused: " + reason);
  return entries;
}

std::string Bundle::localizedStringForKey(const std::string& key, const std::string& value,
                                          const std::string& tableName) const {
  std::string name = tableName.empty() ? "Localizable" : tableName;
  // The name becomes part of a file path in table(), so one that is not a single safe component
  // skips the tables and gets the fallback.
  if (PathUtil::isSafePathComponent(name)) {
    // The tables alone are guarded: the languages are looked up before, with no other reader waiting.
    const std::vector<std::string> languages = preferredLocalizations();
    std::lock_guard lock(mutex_);
    // Each key is sought through the languages in turn, so one missing from the first can still
    // come from the next. A translation that is present but empty counts as found. The result is
    // copied out before the lock is released.
    for (const auto& lang : languages) {
      const auto& entries = table(lang, name);
      if (auto it = entries.find(key); it != entries.end()) return it->second;
    }
  }
  return value.empty() ? key : value;
}

std::map<std::string, std::string> Bundle::parseStringsTable(const std::string& bytes, std::string* reason) {
  // The parser keeps a reference to this string, so it must be a named variable that lives as long
  // as the parser.
  std::string text = textOfTable(bytes);
  std::map<std::string, std::string> out;
  StringsParser parser(text);
  std::string why;
  if (parser.parse(&out, &why)) return out;
  // Refused whole: the entries before a fault would show translated while those after it fall back.
  if (reason) *reason = why;
  return {};
}
