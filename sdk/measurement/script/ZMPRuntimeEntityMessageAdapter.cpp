// Program messages to entity trees.
#include "sdk/measurement/script/ZMPRuntimeEntityMessageAdapter.h"

#include <utility>

#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBMessageEngine.h"
#include "sdk/measurement/messages/ZMPBOgtActivities.h"
#include "sdk/measurement/messages/ZMPBOgtActivity.h"
#include "sdk/measurement/messages/ZMPBProgram.h"
#include "sdk/measurement/messages/ZMPBRuntimeEntity.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"

namespace {

// A record inside a decoded message, seen through the typed accessors without copying it: the
// accessors of a message object copy whole subtrees, which would cost a copy per level of a tree.
class RecordView final : public NANOMessageBase {
 public:
  RecordView(const ZMPBMessageDescriptor& message, const MessageInfo* record)
      : message_(message), record_(const_cast<MessageInfo*>(record)) {}

  MessageInfo* messageInfo() const override { return record_; }
  const char* messageID() const override { return message_.name; }
  std::optional<Data> protoBuffer() const override { return std::nullopt; }
  ZMPBInitMessageInfoFn initMessageInfoFn() const override { return message_.functions->initMessageInfo; }
  ZMPBDeallocMessageFieldFn deallocMessageFieldFn() const override { return message_.functions->deallocMessageField; }
  ZMPBCopyMessageInfoFn copyMessageInfoFn() const override { return message_.functions->copyMessageInfo; }

  // The records of a repeated message slot, in order; empty when the slot holds none.
  std::vector<const MessageInfo*> records(int32_t slot) const {
    std::vector<const MessageInfo*> out;
    if (record_ == nullptr || record_->slots == nullptr) return out;
    const auto* array = static_cast<const MessageArray*>(record_->slots[slot]);
    if (array == nullptr || array->elements == nullptr) return out;
    out.reserve(array->total);
    for (uint32_t i = 0; i < array->total; ++i) out.push_back(static_cast<const MessageInfo*>(array->elements[i]));
    return out;
  }

  // The record of a singular message slot, or NULL when it is absent.
  const MessageInfo* record(int32_t slot) const {
    if (record_ == nullptr || record_->slots == nullptr) return nullptr;
    return static_cast<const MessageInfo*>(record_->slots[slot]);
  }

 private:
  const ZMPBMessageDescriptor& message_;
  MessageInfo* record_;
};

constexpr const char* kTooDeep = "too deep";
constexpr const char* kTooLarge = "too large";
constexpr const char* kMalformed = "malformed";

bool fail(Error* error, int64_t code, const char* reason) {
  setError(error, Error(kZMPErrorDomain, code, Value::Dictionary{{kZMPProgramFailureReasonKey, reason}}));
  return false;
}

// A present text field into `target`; false for bytes that are not UTF-8, which the accessors
// report as absent and which must not silently become an absent field here.
bool copyText(const RecordView& view, int32_t slot, std::optional<std::string>* target, Error* error) {
  if (!ZMPBHasField(&view, slot)) return true;
  *target = ZMPBGetString(&view, slot);
  return target->has_value() || fail(error, kZMPErrorUnconvertibleHostObject, kMalformed);
}

// Fills `entity` from `record` (scalars now, operands through `pending`), one node at a time.
struct PendingEntity {
  const MessageInfo* record;
  ZMPRuntimeEntity* entity;
  int depth;
};

bool fillEntity(const PendingEntity& item, std::vector<PendingEntity>* pending, Error* error) {
  ZMPRuntimeEntity& entity = *item.entity;
  // A missing element stays an entity without a type, which conversion refuses.
  if (item.record == nullptr) return true;
  RecordView view(kZMPBRuntimeEntityDescriptor, item.record);
  if (ZMPBHasField(&view, ZMPBRuntimeEntity::type)) entity.type = ZMPBGetInt32(&view, ZMPBRuntimeEntity::type);
  if (!copyText(view, ZMPBRuntimeEntity::statement, &entity.statement, error)) return false;
  if (!copyText(view, ZMPBRuntimeEntity::string_value, &entity.stringValue, error)) return false;
  if (ZMPBHasField(&view, ZMPBRuntimeEntity::boolean_value)) {
    entity.booleanValue = ZMPBGetBool(&view, ZMPBRuntimeEntity::boolean_value);
  }
  if (ZMPBHasField(&view, ZMPBRuntimeEntity::number_value)) {
    entity.numberValue = ZMPBGetDouble(&view, ZMPBRuntimeEntity::number_value);
  }
  std::vector<const MessageInfo*> operands = view.records(ZMPBRuntimeEntity::value);
  // Statements nest as deep as conversion accepts them; only literals may sit one level below.
  if (item.depth >= kZMPMaximumEntityDepth && (entity.type == ZMPRuntimeEntity::kStatement || !operands.empty()))
    return fail(error, kZMPErrorBudgetExhausted, kTooDeep);
  if (operands.empty()) return true;
  // Sized once: the operands' addresses stay valid while they wait in `pending`.
  entity.value.resize(operands.size());
  for (size_t i = 0; i < operands.size(); ++i) pending->push_back({operands[i], &entity.value[i], item.depth + 1});
  return true;
}

// Builds every tree rooted at `records` into `targets` (same size) with one shared work list.
bool buildTrees(const std::vector<const MessageInfo*>& records, std::vector<ZMPRuntimeEntity>* targets, Error* error) {
  targets->resize(records.size());
  std::vector<PendingEntity> pending;
  for (size_t i = records.size(); i-- > 0;) pending.push_back({records[i], &(*targets)[i], 0});
  while (!pending.empty()) {
    PendingEntity item = pending.back();
    pending.pop_back();
    if (!fillEntity(item, &pending, error)) {
      targets->clear();
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<ZMPRuntimeEntity>
ZMPRuntimeEntityMessageAdapter::runtimeEntityFromMessage(const ZMPBRuntimeEntity& message, Error* error) {
  std::vector<ZMPRuntimeEntity> trees;
  if (!buildTrees({message.messageInfo()}, &trees, error)) return std::nullopt;
  return std::move(trees.front());
}

std::optional<ZMPRuntimeEntityMessageAdapter::Program>
ZMPRuntimeEntityMessageAdapter::programFromMessage(const ZMPBProgram& message, Error* error) {
  Program program;
  RecordView view(kZMPBProgramDescriptor, message.messageInfo());
  if (!buildTrees(view.records(ZMPBProgram::instructions), &program.instructions, error)) return std::nullopt;

  RecordView activities(kZMPBOgtActivitiesDescriptor, view.record(ZMPBProgram::ogt_activities));
  for (const MessageInfo* record : activities.records(ZMPBOgtActivities::activities)) {
    Activity activity;
    if (record != nullptr) {
      RecordView activityView(kZMPBOgtActivityDescriptor, record);
      if (!copyText(activityView, ZMPBOgtActivity::name, &activity.name, error)) return std::nullopt;
      if (!buildTrees(activityView.records(ZMPBOgtActivity::data), &activity.data, error)) return std::nullopt;
    }
    program.activities.push_back(std::move(activity));
  }
  return program;
}

std::optional<ZMPRuntimeEntityMessageAdapter::Program>
ZMPRuntimeEntityMessageAdapter::programFromData(const Data& bytes, Error* error) {
  std::shared_ptr<ZMPBProgram> message = ZMPBProgram::initWithBuffer(bytes);
  if (message == nullptr) {
    ZMPBDecodeFailure failure = ZMPBMessageDecodeFailure(&kZMPBProgramDescriptor, bytes.data(), bytes.size());
    const char* reason = failure == ZMPBDecodeFailure::TooDeep    ? kTooDeep
                         : failure == ZMPBDecodeFailure::TooLarge ? kTooLarge
                                                                  : kMalformed;
    Error corrupt = Error::withDescription(kCocoaErrorDomain, kZMPProgramCorruptDataErrorCode,
                                           "The program could not be read because it is not a valid program message.");
    corrupt.mutableUserInfo().set(kZMPProgramFailureReasonKey, reason);
    setError(error, std::move(corrupt));
    return std::nullopt;
  }
  return programFromMessage(*message, error);
}

std::string ZMPRuntimeEntityMessageAdapter::failureReason(const Error& error) {
  const Value* reason = error.userInfo().find(kZMPProgramFailureReasonKey);
  return reason && reason->isString() ? reason->asString() : std::string();
}
