// What an edit did, in the editing application's own format: identifier, version and bytes.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Data.h"

// Carries the three parts of a saved edit as one value with no setters. The editing-input request
// in PHAsset.cpp fills it from the asset's record and shows it to the caller's
// canHandleAdjustmentData.
class PHAdjustmentData {
 public:
  PHAdjustmentData(std::string formatIdentifier, std::string formatVersion, Data data)
      : formatIdentifier_(std::move(formatIdentifier)), formatVersion_(std::move(formatVersion)),
        data_(std::move(data)) {}
  // Takes its arguments by value and moves them on, so temporaries are not copied.
  static std::shared_ptr<PHAdjustmentData> initWithFormatIdentifier(std::string formatIdentifier,
                                                                    std::string formatVersion, Data data) {
    return std::make_shared<PHAdjustmentData>(std::move(formatIdentifier), std::move(formatVersion), std::move(data));
  }
  // The getters return references, valid only while this object lives.
  const std::string& formatIdentifier() const { return formatIdentifier_; }
  const std::string& formatVersion() const { return formatVersion_; }
  const Data& data() const { return data_; }

 private:
  std::string formatIdentifier_;
  std::string formatVersion_;
  Data data_;
};
