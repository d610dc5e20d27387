// A record tree shared by the message objects that read it: the object that made or decoded it and
// the views of its elements and submessages that the accessors hand out instead of copies.
#pragma once

#include <atomic>
#include <cstdint>

#include "sdk/measurement/messages/MessageInfo.h"

struct ZMPBMessageDescriptor;

struct ZMPBRecordTree {
  std::atomic<uint32_t> references;
  const ZMPBMessageDescriptor* message;  // the root's
  MessageInfo* root;                     // owned: freed with the last reference
};

// A new tree holding one reference to `root`; NULL when out of memory.
ZMPBRecordTree* zmpbNewRecordTree(const ZMPBMessageDescriptor* message, MessageInfo* root);
void zmpbRetainRecordTree(ZMPBRecordTree* tree);
// Frees the root and the tree with the last reference.
void zmpbReleaseRecordTree(ZMPBRecordTree* tree);
