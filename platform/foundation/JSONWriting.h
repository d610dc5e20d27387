// JSON text appended to a caller's buffer: for writers of many small documents, which keep one
// buffer and write their values without first copying them into a Value.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Each appends the JSON text of its value to out as JSONSerialization writes it with the same
// options (JSONWritingFragmentsAllowed is implied). On failure out is left as it was, the reason
// goes to failure when one is given, and the answer is false. A text or key written must not be
// a part of out.
bool JSONAppendValue(std::string& out, const Value& value, unsigned options = 0, std::string* failure = nullptr);
bool JSONAppendDictionary(std::string& out, const Value::Dictionary& dictionary, unsigned options = 0,
                          std::string* failure = nullptr);
// An object written member by member, for a writer whose members are not in a dictionary: members
// is called with a writer of one member ("key":value, as a dictionary's are written, in the order
// given whatever the options), which answers false when the value cannot be written; members
// answers false to give up. Both are called directly, through no function object made for the
// call: a writer of many small documents calls them for every value.
class JSONMemberWriter {
 public:
  template <class Member>
  explicit JSONMemberWriter(const Member& member)
      : member_(&member), call_([](const void* self, std::string_view key, const Value& value) {
          return (*static_cast<const Member*>(self))(key, value);
        }) {}
  bool operator()(std::string_view key, const Value& value) const { return call_(member_, key, value); }

 private:
  const void* member_;
  bool (*call_)(const void* self, std::string_view key, const Value& value);
};
using JSONMembersCall = bool (*)(const void* members, const JSONMemberWriter& member);
bool JSONAppendObjectCalling(std::string& out, JSONMembersCall call, const void* members, unsigned options,
                             std::string* failure);
template <class Members>
bool JSONAppendObject(std::string& out, const Members& members, unsigned options = 0, std::string* failure = nullptr) {
  return JSONAppendObjectCalling(
      out,
      [](const void* self, const JSONMemberWriter& member) -> bool {
        return (*static_cast<const Members*>(self))(member);
      },
      &members, options, failure);
}
// A string value, quoted and escaped; false (out unchanged) when the text is not UTF-8.
bool JSONAppendString(std::string& out, std::string_view text, unsigned options = 0);
