// Program entities.
#include "sdk/measurement/script/ZMPRuntimeEntity.h"

#include <utility>

namespace {
// Moves every descendant's children up into one flat list, then frees them as leaves.
void releaseChildren(std::vector<ZMPRuntimeEntity>& children) {
  // An entity without operands ends here, which is what keeps the destructors run by the loop
  // below from nesting.
  if (children.empty()) return;
  std::vector<ZMPRuntimeEntity> pending = std::move(children);
  children.clear();
  while (!pending.empty()) {
    // The node is moved out before its children are appended, since push_back may reallocate the
    // list and leave a reference to its last element dangling.
    ZMPRuntimeEntity last = std::move(pending.back());
    pending.pop_back();
    // With operands A and B, where B holds C, the list goes from A, B to A, C, then A, then empty.
    for (auto& grandchild : last.value) pending.push_back(std::move(grandchild));
    last.value.clear();
  }
}
}  // namespace

ZMPRuntimeEntity& ZMPRuntimeEntity::operator=(ZMPRuntimeEntity&& other) noexcept {
  // Without this test a self-assignment would free the entity's own operands.
  if (this != &other) {
    releaseChildren(value);
    type = other.type;
    value = std::move(other.value);
    statement = std::move(other.statement);
    stringValue = std::move(other.stringValue);
    booleanValue = other.booleanValue;
    numberValue = other.numberValue;
  }
  return *this;
}

ZMPRuntimeEntity::~ZMPRuntimeEntity() { releaseChildren(value); }

ZMPRuntimeEntity ZMPRuntimeEntity::clone() const {
  ZMPRuntimeEntity root;
  // Each pair joins a source node to the already allocated node that receives its fields.
  std::vector<std::pair<const ZMPRuntimeEntity*, ZMPRuntimeEntity*>> pending{{this, &root}};
  while (!pending.empty()) {
    // The pair is copied out, so both pointers outlive the pop.
    auto [from, to] = pending.back();
    pending.pop_back();
    to->type = from->type;
    to->statement = from->statement;
    to->stringValue = from->stringValue;
    to->booleanValue = from->booleanValue;
    to->numberValue = from->numberValue;
    // Sized once: the children's addresses stay valid while they wait in the list.
    to->value.resize(from->value.size());
    // The last operand is handled first, but each copy goes to the slot with its source's index,
    // so operand order is kept.
    for (size_t i = 0; i < from->value.size(); ++i) pending.emplace_back(&from->value[i], &to->value[i]);
  }
  return root;
}

ZMPRuntimeEntity ZMPRuntimeEntity::string(std::string text) {
  ZMPRuntimeEntity entity;
  // Just the type and its matching field are set here; the other fields stay absent.
  entity.type = kString;
  entity.stringValue = std::move(text);
  return entity;
}

ZMPRuntimeEntity ZMPRuntimeEntity::number(double number) {
  ZMPRuntimeEntity entity;
  entity.type = kNumber;
  entity.numberValue = number;
  return entity;
}

ZMPRuntimeEntity ZMPRuntimeEntity::boolean(bool flag) {
  ZMPRuntimeEntity entity;
  entity.type = kBoolean;
  entity.booleanValue = flag;
  return entity;
}

ZMPRuntimeEntity ZMPRuntimeEntity::statementWith(std::string name, std::vector<ZMPRuntimeEntity> operands) {
  ZMPRuntimeEntity entity;
  entity.type = kStatement;
  entity.statement = std::move(name);
  entity.value = std::move(operands);
  return entity;
}
