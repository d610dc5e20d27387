// The video rewrite's row order and QuickTime and iTunes keys over the catalogue's video attributes.
#include "app/metadata/catalogue/VideoKeyTable.h"

#include <stdexcept>
#include <string>

#include "platform/avfoundation/AVMetadataKeys.h"

// Joins the catalogue's video attributes to their QuickTime and iTunes keys in one table, built on
// the first call of rows() and kept until the process ends. rowForKey scans the same table, so a
// row pointer it returns stays valid and can be stored. The order of specs becomes the order of
// the rows, so moving a line there changes the order callers see.
const std::vector<VideoKeyTable::Row>& VideoKeyTable::rows() {
  static const std::vector<Row> table = [] {
    struct Spec {
      const char* key;
      const char* userData;
      const char* metadata;
      // A spec that leaves this out, such as video_make, gets a null iTunes key.
      const char* iTunes = nullptr;
    };
    const Spec specs[] = {
        {"video_make", AVMetadataQuickTimeUserDataKeyMake, AVMetadataQuickTimeMetadataKeyMake},
        {"video_model", AVMetadataQuickTimeUserDataKeyModel, AVMetadataQuickTimeMetadataKeyModel},
        {"video_software", AVMetadataQuickTimeUserDataKeySoftware, AVMetadataQuickTimeMetadataKeySoftware,
         AVMetadataiTunesMetadataKeyEncodingTool},
        {"video_description", AVMetadataQuickTimeUserDataKeyDescription, AVMetadataQuickTimeMetadataKeyDescription,
         AVMetadataiTunesMetadataKeyDescription},
        {"video_copyright", AVMetadataQuickTimeUserDataKeyCopyright, AVMetadataQuickTimeMetadataKeyCopyright,
         AVMetadataiTunesMetadataKeyCopyright},
        {"video_creation_date", AVMetadataQuickTimeUserDataKeyCreationDate, AVMetadataQuickTimeMetadataKeyCreationDate,
         AVMetadataiTunesMetadataKeyReleaseDate},
        {"video_location", AVMetadataQuickTimeUserDataKeyLocationISO6709,
         AVMetadataQuickTimeMetadataKeyLocationISO6709},
    };
    std::vector<Row> result;
    for (const auto& spec : specs) {
      const auto* entry = AttributeCatalogue::entryForKey(spec.key);
      // A key that the catalogue lacks, or files under another section, throws out of rows(); the
      // table then counts as not initialised, and the next call builds it again.
      if (!entry || entry->section != 8)
        throw std::logic_error(std::string("video row without a video attribute: ") + spec.key);
      result.push_back(Row{entry, entry->dictkeyName, spec.userData, spec.metadata, spec.iTunes});
    }
    return result;
  }();
  return table;
}

const VideoKeyTable::Row* VideoKeyTable::rowForKey(std::string_view coreDataKey) {
  for (const auto& row : rows())
    if (coreDataKey == row.attribute->coreDataKey) return &row;
  return nullptr;
}
