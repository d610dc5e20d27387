// One node of a program's code tree as it arrives from the server: a literal or a statement with
// operand entities. Field presence is kept, since an absent field has its own meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ZMPRuntimeEntity {
  enum Type : int32_t { kString = 1, kNumber = 2, kBoolean = 3, kStatement = 4 };

  std::optional<int32_t> type;             // 1 string, 2 number, 3 boolean, 4 statement
  std::vector<ZMPRuntimeEntity> value;     // a statement's operands, in order
  std::optional<std::string> statement;    // a statement's command name
  std::optional<std::string> stringValue;  // a string literal's text (UTF-8)
  std::optional<bool> booleanValue;        // a boolean literal's value
  std::optional<double> numberValue;       // a number literal's value

  ZMPRuntimeEntity() = default;
  ZMPRuntimeEntity(ZMPRuntimeEntity&&) noexcept = default;
  ZMPRuntimeEntity& operator=(ZMPRuntimeEntity&& other) noexcept;
  // Move-only: a copy would recurse over the tree, which may be arbitrarily deep.
  ZMPRuntimeEntity(const ZMPRuntimeEntity&) = delete;
  ZMPRuntimeEntity& operator=(const ZMPRuntimeEntity&) = delete;
  // Frees the subtree with a loop, so that a deep tree cannot overflow the stack.
  ~ZMPRuntimeEntity();
  // A copy of the whole tree, made with a loop for the same reason.
  ZMPRuntimeEntity clone() const;

  static ZMPRuntimeEntity string(std::string text);
  static ZMPRuntimeEntity number(double value);
  static ZMPRuntimeEntity boolean(bool value);
  static ZMPRuntimeEntity statementWith(std::string name, std::vector<ZMPRuntimeEntity> operands = {});
};
