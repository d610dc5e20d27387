// The per-message functions (make, free, free one field, copy, decode, encode) of every wire message.
#pragma once

#include <cstdint>

#include "sdk/measurement/messages/MessageInfo.h"

// Declares six functions per message name by running a macro over the shared list of names, with
// signatures that carry no descriptor because the name already fixes it.
#define ZMPB_DECLARE_FUNCTIONS(Name)                                                                                   \
  int ZMPB##Name##InitMessageInfo(MessageInfo* record);                                                                \
  int ZMPB##Name##DeallocMessageField(MessageInfo* record, uint32_t slot);                                             \
  int ZMPB##Name##FreeMessageInfo(MessageInfo* record);                                                                \
  int ZMPB##Name##CopyMessageInfo(MessageInfo** destination, const MessageInfo* source);                               \
  int ZMPB##Name##Decode(const uint8_t* bytes, uint32_t length, MessageInfo* record);                                  \
  int32_t ZMPB##Name##Encode(const MessageInfo* record, uint8_t** buffer);

#include "sdk/measurement/messages/ZMPBMessageDescriptor.h"
// The definitions are expanded from this same list, so a name added there is declared and defined
// together. The helper macro is dropped right after use, so including this header does not leave
// it defined.
ZMPB_MESSAGE_NAMES(ZMPB_DECLARE_FUNCTIONS)
#undef ZMPB_DECLARE_FUNCTIONS
