// Run identifiers from new UUIDs.
#include "sdk/crash/reports/RDZExecutionIdentifierModel.h"

#include <algorithm>
#include <cctype>

#include "sdk/crash/capture/RDZUtilities.h"

// Makes the identifier once, at construction, by dropping the dashes of a new UUID and lowercasing
// the rest: 36 characters become 32.
RDZExecutionIdentifierModel::RDZExecutionIdentifierModel() {
  std::string text = RDZGenerateUUID();
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  executionID_ = text;
}
