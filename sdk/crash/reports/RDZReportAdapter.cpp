// The crash report message of one report folder, encoded with the protocol-buffer runtime.
#include "sdk/crash/reports/RDZReportAdapter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <pb_decode.h>
#include <pb_encode.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Text.h"
#include "sdk/crash/reports/RDZInstallIdentifierModel.h"
#include "sdk/crash/reports/RDZLogging.h"

// Turns a report folder into an encoded protocol-buffer message. The adapter's constructor reads
// metadata.crashrecord into identity, host and application sections, then protoReport copies those
// and the caller's IDs into heap blocks and attaches the bytes of the folder's record files.
// Record files go through RDZContentsBlock and an encode callback, while short strings use the
// runtime's counted arrays made here. The finished message lives in report_ until the destructor
// frees it, so transportBytes can encode it later without touching the folder.
pb_bytes_array_t* RDZEncodeData(const uint8_t* bytes, size_t length) {
  // The runtime's counted arrays hold at most PB_SIZE_MAX bytes; longer text is refused, not cut.
  if (length > PB_SIZE_MAX) return nullptr;
  // Allocated with malloc because pb_release later frees pointer fields, by default with free.
  auto* block = static_cast<pb_bytes_array_t*>(malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(length)));
  if (block == nullptr) return nullptr;
  block->size = static_cast<pb_size_t>(length);
  // An empty input may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length > 0) memcpy(block->bytes, bytes, length);
  return block;
}

pb_bytes_array_t* RDZEncodeString(const std::optional<std::string>& text) {
  // The conditional yields a temporary string, and binding it to a const reference keeps it alive
  // until the function returns, after the bytes are copied.
  const std::string& value = text ? *text : std::string();
  return RDZEncodeData(reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

namespace {

// A whole record file through the one door of record files (RDZFileReadRecord), without the zero
// bytes at its end: room a log's writer reserved past its lines, left when its run ended without
// closing the log and not yet dropped (RDZFileDropReservedTail). No record line holds one.
std::optional<Data> readRecordFile(const std::string& path, std::string* failure) {
  // On a failed read the trimming loop is skipped and the caller gets nullopt plus the failure
  // text. A file of nothing but zero bytes comes back as empty data, which is not a failure.
  auto data = RDZFileReadRecord(path.c_str(), failure);
  while (data && !data->empty() && data->back() == 0) data->pop_back();
  return data;
}

}  // namespace

// Header and bytes share one malloc, so bytes() is simply the address after the 4-byte header: a
// 10-byte file takes 14 bytes. The 32-bit size relies on kRDZMaxRecordFileSize staying below 4
// GiB.
RDZContentsBlock* RDZContentsBlock::create(const uint8_t* bytes, size_t length) {
  if (length > kRDZMaxRecordFileSize) return nullptr;
  auto* block = static_cast<RDZContentsBlock*>(malloc(sizeof(RDZContentsBlock) + length));
  if (block == nullptr) return nullptr;
  block->size = static_cast<uint32_t>(length);
  if (length > 0) memcpy(block->bytes(), bytes, length);
  return block;
}

// The runtime calls this once per encoding pass, and transportBytes makes two. It must produce the
// same bytes each time, so it only reads the block. Returning false aborts the whole encoding.
bool RDZEncodeContents(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto* block = static_cast<const RDZContentsBlock*>(*arg);
  if (block == nullptr) return true;  // like an unset pointer field: not written
  return pb_encode_tag_for_field(stream, field) && pb_encode_string(stream, block->bytes(), block->size);
}

RDZReportAdapter::RDZReportAdapter(const std::string& folderPath, const std::string& zoderiAppID,
                                   std::shared_ptr<RDZInstallIdentifierModel> installIDModel,
                                   const std::optional<std::string>& installId,
                                   const std::optional<std::string>& authToken)
    : installIDModel_(std::move(installIDModel)), installId_(installId), authToken_(authToken), folderPath_(folderPath),
      zoderiAppID_(zoderiAppID) {
  // Must come before protoReport, which reads the three sections filled here.
  loadMetaDataFile();
  report_ = protoReport();
}

RDZReportAdapter::~RDZReportAdapter() {
  // The runtime releases pointer fields only; the contents blocks behind the callbacks are ours.
  for (pb_size_t i = 0; i < report_.apple_payload.files_count; ++i) free(report_.apple_payload.files[i].contents.arg);
  // Runs after the loop because it frees the files array from which the loop reads each contents
  // pointer.
  pb_release(zoderi_rodovadiruz_Report_fields, &report_);
}

void RDZReportAdapter::loadMetaDataFile() {
  ValueDictionary combined =
      combinedDictionariesFromFilePath(PathUtil::appendingPathComponent(folderPath_, "metadata.crashrecord"));
  identity_ = RDZRecordIdentity(combined["identity"]);
  host_ = RDZRecordHost(combined["host"]);
  application_ = RDZRecordApplication(combined["application"]);
}

ValueDictionary RDZReportAdapter::combinedDictionariesFromFilePath(const std::string& path) {
  ValueDictionary combined;
  for (const Value& line : dictionariesFromEachLineOfFile(path)) {
    if (!line.isDictionary()) continue;
    for (const auto& [name, section] : line.asDictionary())
      if (!combined.contains(name)) combined.set(name, section);
  }
  return combined;
}

// A bad line is logged and left out while the lines after it are still read. An unreadable file
// gives an empty list, so the adapter is still built, with no metadata sections.
std::vector<Value> RDZReportAdapter::dictionariesFromEachLineOfFile(const std::string& path) {
  std::vector<Value> lines;
  std::string failure;
  auto data = RDZFileReadRecord(path.c_str(), &failure);
  if (!data) {
    RDZErrorLog("Failed to read from %s with error: %s", path.c_str(), failure.c_str());
    return lines;
  }
  std::string text(data->begin(), data->end());
  size_t start = 0;
  int number = 0;
  // The bound is inclusive so that an empty file or a final newline ends cleanly. For "a\n" the
  // first pass takes "a" and sets start to 2; the second finds no newline, sees an empty line and
  // breaks.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Blank lines are counted too, so the number in the log matches the line in the file.
    ++number;
    // A view into text, not a copy, so text must stay unchanged while the line is parsed.
    std::string_view line(text.data() + start, end - start);
    if (!line.empty()) {
      Error error;
      auto parsed = JSONSerialization::JSONObjectWithString(line, 0, &error);
      if (parsed) {
        lines.push_back(*parsed);
      } else {
        RDZErrorLog("Failed to read JSON from file (%s) line (%d) with error: %s", path.c_str(), number,
                    error.description().c_str());
      }
    }
    // Only a search that found no newline leaves end at the text's size, so this is the last line.
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// Compares the whole lowercased word: "iOS" becomes "ios" and gives IOS, while an absent or
// unlisted name gives UNKNOWN_PLATFORM.
zoderi_rodovadiruz_Platforms RDZReportAdapter::protoPlatformFromString(const std::optional<std::string>& platform) {
  if (!platform) return zoderi_rodovadiruz_Platforms_UNKNOWN_PLATFORM;
  std::string lower = *platform;
  // The character goes through unsigned char because tolower is undefined for negative values,
  // which non-ASCII bytes can have.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  if (lower == "ios") return zoderi_rodovadiruz_Platforms_IOS;
  if (lower == "tvos") return zoderi_rodovadiruz_Platforms_TVOS;
  if (lower == "mac") return zoderi_rodovadiruz_Platforms_MAC_OS_X;
  return zoderi_rodovadiruz_Platforms_UNKNOWN_PLATFORM;
}

std::vector<std::string> RDZReportAdapter::zivRecordFilePaths() const {
  std::vector<std::string> paths;
  Error error;
  auto files = FileManager::defaultManager();
  bool isDirectory = false;
  if (!files->fileExistsAtPath(folderPath_, &isDirectory) || !isDirectory) {
    RDZErrorLog("Failed to find .crashrecords from %s with error: %s", folderPath_.c_str(), "not a folder");
    return paths;
  }
  for (const std::string& name : files->contentsOfDirectoryAtPath(folderPath_, &error)) {
    std::string extension = PathUtil::pathExtension(name);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    // metadata.crashrecord passes this test as well, so it travels as a raw file in addition to
    // supplying the message's fields.
    if (extension == "crashrecord" || extension == "symbolicated") {
      paths.push_back(PathUtil::appendingPathComponent(folderPath_, name));
    }
  }
  // Sorting makes the order of files in the message independent of the directory listing; names
  // that compare equal keep their listing order.
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return Text::localizedCaseInsensitiveCompare(a, b) == ComparisonResult::OrderedAscending;
  });
  return paths;
}

zoderi_rodovadiruz_FilesPayload RDZReportAdapter::protoFilesPayload() const {
  zoderi_rodovadiruz_FilesPayload payload{0, nullptr};
  std::vector<std::string> paths = zivRecordFilePaths();
  if (paths.empty()) return payload;
  // Zeroed memory leaves untouched fields null. It must be a heap block because pb_release frees
  // it as part of report_.
  auto* files = static_cast<zoderi_rodovadiruz_FilesPayload_File*>(
      calloc(paths.size(), sizeof(zoderi_rodovadiruz_FilesPayload_File)));
  if (files == nullptr) return payload;
  for (size_t i = 0; i < paths.size(); ++i) {
    files[i].filename = RDZEncodeString(PathUtil::lastPathComponent(paths[i]));
    std::string failure;
    auto contents = readRecordFile(paths[i], &failure);
    if (!contents) {
      RDZErrorLog("Failed to read from %s with error: %s", paths[i].c_str(), failure.c_str());
      // An unreadable file keeps its entry and name, with contents of length zero.
      contents = Data();
    }
    files[i].contents.funcs.encode = RDZEncodeContents;
    // Owned by the adapter, whose destructor frees it. A null block makes the callback leave the
    // contents field out.
    files[i].contents.arg = RDZContentsBlock::create(contents->data(), contents->size());
  }
  payload.files_count = static_cast<pb_size_t>(paths.size());
  payload.files = files;
  return payload;
}

zoderi_rodovadiruz_Report RDZReportAdapter::protoReport() const {
  zoderi_rodovadiruz_Report report = zoderi_rodovadiruz_Report_init_default;
  report.sdk_version = RDZEncodeString(identity_.build_version);
  report.zud_app_id = RDZEncodeString(zoderiAppID_);
  report.platform = protoPlatformFromString(host_.platform);
  // This ID comes from the model at the moment of building, whereas zodevozo_installation_id below
  // is the value handed to the constructor. Without a model the field gets an empty block.
  report.installation_uuid =
      RDZEncodeString(installIDModel_ ? std::optional<std::string>(installIDModel_->installID()) : std::nullopt);
  report.build_version = RDZEncodeString(application_.build_version);
  report.display_version = RDZEncodeString(application_.display_version);
  report.apple_payload = protoFilesPayload();
  report.zodevozo_installation_id = RDZEncodeString(installId_);
  report.app_quality_session_id = RDZEncodeString(identity_.app_quality_session_id);
  report.zodevozo_authentication_token = RDZEncodeString(authToken_);
  return report;
}

// Encodes twice: the first pass has no buffer and just counts bytes, and the second writes into a
// buffer of exactly that size. report_ is not changed, so it can be called again.
std::optional<Data> RDZReportAdapter::transportBytes() const {
  pb_ostream_t sizing = PB_OSTREAM_SIZING;
  if (!pb_encode(&sizing, zoderi_rodovadiruz_Report_fields, &report_)) {
    RDZErrorLog("Error in nanopb encoding for size: %s", PB_GET_ERROR(&sizing));
  }
  Data data(sizing.bytes_written);
  pb_ostream_t stream = pb_ostream_from_buffer(data.data(), data.size());
  if (!pb_encode(&stream, zoderi_rodovadiruz_Report_fields, &report_)) {
    RDZErrorLog("Error in nanopb encoding for bytes: %s", PB_GET_ERROR(&stream));
  }
  return data;
}
