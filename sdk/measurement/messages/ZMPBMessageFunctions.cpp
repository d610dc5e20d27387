// The named per-message functions, each a thin call into the shared engine with its message's description.
#include "sdk/measurement/messages/ZMPBMessageFunctions.h"

#include "sdk/measurement/messages/ZMPBMessageEngine.h"

// Stamps out the by-name entry points of the messages from one macro, so the work itself stays in
// the shared engine. For each name in the list, token pasting builds both the function names and
// the name of the descriptor they pass on: NumberFilter would give ZMPBNumberFilterDecode, bound
// to kZMPBNumberFilterDescriptor. The functions keep no state and return the engine's result
// unchanged, so success, failure and ownership are as the engine defines them. Decode takes a
// 32-bit length, which widens to the engine's size_t.
#define ZMPB_DEFINE_FUNCTIONS(Name)                                                                                    \
  int ZMPB##Name##InitMessageInfo(MessageInfo* record) {                                                               \
    return ZMPBMessageInitMessageInfo(&kZMPB##Name##Descriptor, record);                                               \
  }                                                                                                                    \
  int ZMPB##Name##DeallocMessageField(MessageInfo* record, uint32_t slot) {                                            \
    return ZMPBMessageDeallocMessageField(&kZMPB##Name##Descriptor, record, slot);                                     \
  }                                                                                                                    \
  int ZMPB##Name##FreeMessageInfo(MessageInfo* record) {                                                               \
    return ZMPBMessageFreeMessageInfo(&kZMPB##Name##Descriptor, record);                                               \
  }                                                                                                                    \
  int ZMPB##Name##CopyMessageInfo(MessageInfo** destination, const MessageInfo* source) {                              \
    return ZMPBMessageCopyMessageInfo(&kZMPB##Name##Descriptor, destination, source);                                  \
  }                                                                                                                    \
  int ZMPB##Name##Decode(const uint8_t* bytes, uint32_t length, MessageInfo* record) {                                 \
    return ZMPBMessageDecode(&kZMPB##Name##Descriptor, bytes, length, record);                                         \
  }                                                                                                                    \
  int32_t ZMPB##Name##Encode(const MessageInfo* record, uint8_t** buffer) {                                            \
    return ZMPBMessageEncode(&kZMPB##Name##Descriptor, record, buffer);                                                \
  }

// Expands the macro once per listed name. A new name therefore needs a descriptor called kZMPB,
// the name, then Descriptor, or this line does not compile. The functions need no edit of their
// own here, and a changed signature must be changed in the declaring macro too.
ZMPB_MESSAGE_NAMES(ZMPB_DEFINE_FUNCTIONS)

#undef ZMPB_DEFINE_FUNCTIONS
