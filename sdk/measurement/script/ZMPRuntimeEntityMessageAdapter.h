// Reading of event-editing programs from their wire messages into entity trees for the converter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "sdk/measurement/script/ZMPRuntimeEntity.h"

class ZMPBRuntimeEntity;
class ZMPBProgram;

// Trees are built with a work list, never by recursion, and stop past the nesting that entity
// conversion accepts, so that a hostile message can neither overflow the stack nor make a tree
// that would only fail later. Failures leave nothing half-built: the result is empty and *error says why.
class ZMPRuntimeEntityMessageAdapter {
 public:
  // One activity of a program: the name of its rule function and its data entities.
  struct Activity {
    std::optional<std::string> name;
    std::vector<ZMPRuntimeEntity> data;
  };

  // A program's top-level statements and its activities (none when the message has no activities).
  struct Program {
    std::vector<ZMPRuntimeEntity> instructions;
    std::vector<Activity> activities;
  };

  // Every field is copied only when present, so that absent fields keep their meaning in the
  // converter (a missing type fails there with code 12). Fails with code 18 of the interpreter
  // domain for a tree nested deeper than conversion accepts, and with code 13 for a text that is
  // not UTF-8. Every failure names its reason (failureReason).
  static std::optional<ZMPRuntimeEntity> runtimeEntityFromMessage(const ZMPBRuntimeEntity& message, Error* error);
  static std::optional<Program> programFromMessage(const ZMPBProgram& message, Error* error);

  // Decodes a "Program" message and reads it as above. Bytes that do not decode fail with the
  // platform's corrupt-data error (kCocoaErrorDomain, kZMPProgramCorruptDataErrorCode).
  static std::optional<Program> programFromData(const Data& bytes, Error* error);

  // Why a program failed to read: "too deep" (nested deeper than kZMPMaximumEntityDepth), "too
  // large" (more bytes, elements or text than a decode accepts) or "malformed"; empty for an
  // error that did not come from reading a program.
  static std::string failureReason(const Error& error);
};

// The user-info key of a program read failure's reason.
inline constexpr const char* kZMPProgramFailureReasonKey = "ZMPProgramFailureReason";

// The platform's "data could not be read because it is corrupt" code.
inline constexpr int64_t kZMPProgramCorruptDataErrorCode = 4864;
