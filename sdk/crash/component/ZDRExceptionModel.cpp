// Recording the application's exception models and exception objects.
#include "sdk/crash/component/ZDRExceptionModel.h"

#include "sdk/crash/capture/RDZException.h"

namespace {

// Turns the application's own exception models into the frames the recorder takes, then records
// them in the current report or as an on-demand report. Both paths convert the stack trace through
// the same helper and use the custom exception type.
std::vector<RDZExceptionFrame> framesOf(const ZDRExceptionModel& model) {
  std::vector<RDZExceptionFrame> frames;
  frames.reserve(model.stackTrace.size());
  for (const auto& frame : model.stackTrace) {
    // Null entries are skipped, so the result can be shorter than the reserved size.
    if (!frame) continue;
    RDZExceptionFrame out;
    out.address = frame->address;
    // A missing text becomes an empty string, as it does for library and fileName.
    out.symbol = frame->symbol.value_or("");
    out.offset = frame->offset;
    out.library = frame->library.value_or("");
    out.fileName = frame->fileName.value_or("");
    out.lineNumber = frame->lineNumber;
    frames.push_back(std::move(out));
  }
  return frames;
}

}  // namespace

void RDZExceptionRecordModel(const ZDRExceptionModel& model, const std::optional<std::string>& rolloutsText) {
  RDZExceptionRecord(RDZExceptionTypeCustom, model.name, model.reason, framesOf(model),
                     rolloutsText ? rolloutsText->c_str() : nullptr);
}

std::optional<std::string> RDZExceptionRecordOnDemandModel(const ZDRExceptionModel& model, int recordedCount,
                                                           int droppedCount) {
  return RDZExceptionRecordOnDemand(RDZExceptionTypeCustom, model.name, model.reason, framesOf(model), model.isFatal,
                                    recordedCount, droppedCount);
}
