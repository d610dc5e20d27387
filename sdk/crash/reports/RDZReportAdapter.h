// One packaged report folder as the crash report message: identifying fields from its metadata
// record and the raw bytes of every record file, served as the transport event's payload.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/reports/RDZRecordApplication.h"
#include "sdk/crash/reports/RDZRecordHost.h"
#include "sdk/crash/reports/RDZRecordIdentity.h"
#include "sdk/crash/reports/rodovadiruz_report.pb.h"
#include "sdk/transport/ZTREventDataObject.h"

class RDZInstallIdentifierModel;

class RDZReportAdapter : public ZTREventDataObject {
 public:
  RDZReportAdapter(const std::string& folderPath, const std::string& zoderiAppID,
                   std::shared_ptr<RDZInstallIdentifierModel> installIDModel,
                   const std::optional<std::string>& installId, const std::optional<std::string>& authToken);
  ~RDZReportAdapter() override;
  RDZReportAdapter(const RDZReportAdapter&) = delete;
  RDZReportAdapter& operator=(const RDZReportAdapter&) = delete;

  std::optional<Data> transportBytes() const override;

  const zoderi_rodovadiruz_Report& report() const { return report_; }
  const RDZRecordIdentity& identity() const { return identity_; }
  const RDZRecordHost& host() const { return host_; }
  const RDZRecordApplication& application() const { return application_; }

  // Every line's dictionary merged in line order, the first section of each name kept: the report is
  // named by its first identity (RDZInternalReport), and it carries that same identity.
  static ValueDictionary combinedDictionariesFromFilePath(const std::string& path);
  static std::vector<Value> dictionariesFromEachLineOfFile(const std::string& path);
  static zoderi_rodovadiruz_Platforms protoPlatformFromString(const std::optional<std::string>& platform);
  std::vector<std::string> zivRecordFilePaths() const;

 private:
  void loadMetaDataFile();
  zoderi_rodovadiruz_Report protoReport() const;
  zoderi_rodovadiruz_FilesPayload protoFilesPayload() const;

  std::shared_ptr<RDZInstallIdentifierModel> installIDModel_;
  std::optional<std::string> installId_;
  std::optional<std::string> authToken_;
  std::string folderPath_;
  std::string zoderiAppID_;
  RDZRecordIdentity identity_{Value()};
  RDZRecordHost host_{Value()};
  RDZRecordApplication application_{Value()};
  zoderi_rodovadiruz_Report report_ = zoderi_rodovadiruz_Report_init_default;
};

// One record file's bytes as the message holds them: a 32-bit byte count followed by the bytes, in
// one heap block, streamed into the encoding by RDZEncodeContents (the runtime's own counted arrays
// stop at 65535 bytes).
struct RDZContentsBlock {
  uint32_t size;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  // Null when the allocation fails or the length is over kRDZMaxRecordFileSize. Released with free.
  static RDZContentsBlock* create(const uint8_t* bytes, size_t length);
};
bool RDZEncodeContents(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);

// A new pointer-allocated bytes block of the text's UTF-8 bytes ("" when absent); null only when
// the allocation fails or the text is longer than the runtime's counted arrays hold.
pb_bytes_array_t* RDZEncodeString(const std::optional<std::string>& text);
pb_bytes_array_t* RDZEncodeData(const uint8_t* bytes, size_t length);
