// Record ownership and sharing, construction from records and bytes, and encoding for every message class.
#include "sdk/measurement/messages/ZMPBMessageObject.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "sdk/measurement/messages/ZMPBMessageEngine.h"
#include "sdk/measurement/messages/ZMPBRecordLayout.h"
#include "sdk/measurement/messages/ZMPBRecordTree.h"

// Manages who owns a message's record. An object starts as sole owner, and the first request for a
// tree wraps its record in a reference-counted one that views can share. Changing a record goes
// through mutableMessageInfo, which copies it first unless nobody else can be reading it. Records
// come from an empty start, a deep copy or a decode, and go back through the engine's free
// function. A new tree starts with one reference, held by its creator, and a failed allocation
// leaves the root with the caller.
ZMPBRecordTree* zmpbNewRecordTree(const ZMPBMessageDescriptor* message, MessageInfo* root) {
  auto* tree = new (std::nothrow) ZMPBRecordTree{};
  if (tree == nullptr) return nullptr;
  tree->references.store(1, std::memory_order_relaxed);
  tree->message = message;
  tree->root = root;
  return tree;
}

void zmpbRetainRecordTree(ZMPBRecordTree* tree) { tree->references.fetch_add(1, std::memory_order_relaxed); }

// Only the release that drops the count from 1 to 0 frees the root, and with it every record the
// views point into. The acquire-release order makes the other holders' earlier accesses happen
// before that free.
void zmpbReleaseRecordTree(ZMPBRecordTree* tree) {
  if (tree->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ZMPBMessageFreeMessageInfo(tree->message, tree->root);
  delete tree;
}

ZMPBMessageObject::ZMPBMessageObject(const ZMPBMessageDescriptor& message, MessageInfo* record)
    : message_(&message), record_(record) {}

ZMPBMessageObject::ZMPBMessageObject(const ZMPBMessageDescriptor& message, MessageInfo* record, ZMPBRecordTree* tree)
    : message_(&message), record_(record) {
  zmpbRetainRecordTree(tree);
  tree_.store(tree, std::memory_order_relaxed);
}

// Storing the tree in both fields marks the view as borrowed: wherever the two are equal, this
// object holds no reference and must not release one.
ZMPBMessageObject::ZMPBMessageObject(const ZMPBMessageDescriptor& message, MessageInfo* record, ZMPBRecordTree* tree,
                                     BorrowedTree)
    : message_(&message), record_(record), tree_(tree), borrowed_(tree) {}

ZMPBMessageObject::~ZMPBMessageObject() {
  if (ZMPBRecordTree* tree = tree_.load(std::memory_order_acquire)) {
    if (tree != borrowed_) zmpbReleaseRecordTree(tree);
  } else {
    // No tree was ever made, so the record belongs to this object alone and is freed directly.
    ZMPBMessageFreeMessageInfo(message_, record_);
  }
  record_ = nullptr;
}

ZMPBRecordTree* ZMPBMessageObject::recordTree() const {
  ZMPBRecordTree* tree = tree_.load(std::memory_order_acquire);
  if (tree != nullptr || record_ == nullptr) return tree;
  ZMPBRecordTree* fresh = zmpbNewRecordTree(message_, record_);
  if (fresh == nullptr) return nullptr;
  // Two threads reading one object may both get here; the first tree stays.
  if (tree_.compare_exchange_strong(tree, fresh, std::memory_order_acq_rel)) return fresh;
  // Plain delete, not a release: both trees name the same root, and releasing this one would free
  // the record the winner still uses. The failed exchange has already loaded the winner into
  // `tree`.
  delete fresh;
  return tree;
}

MessageInfo* ZMPBMessageObject::mutableMessageInfo() {
  ZMPBRecordTree* tree = tree_.load(std::memory_order_acquire);
  if (tree == nullptr) return record_;
  // Editing in place needs all three: a reference of its own, the record being the tree's root
  // rather than a nested one, and no other holder.
  if (tree != borrowed_ && tree->root == record_ && tree->references.load(std::memory_order_acquire) == 1)
    return record_;
  // The copy comes before the tree is let go, since the release may free the very record being
  // copied. If the copy fails, the object still has its old record and tree.
  MessageInfo* own = makeRecord(*message_, record_);
  if (own == nullptr) return nullptr;
  // With the tree cleared the object is sole owner again, and a later recordTree call makes a new
  // tree around the copy.
  tree_.store(nullptr, std::memory_order_release);
  if (tree != borrowed_) zmpbReleaseRecordTree(tree);
  borrowed_ = nullptr;
  record_ = own;
  return record_;
}

std::optional<Data> ZMPBMessageObject::protoBuffer() const { return ZMPBEncodeToData(message_, record_); }

bool ZMPBMessageObject::isRecordOf(const ZMPBMessageDescriptor& message, const MessageInfo* record) {
  // The engine's records carry their description's own name.
  return record != nullptr && record->name != nullptr &&
         (record->name == message.name || strcmp(record->name, message.name) == 0);
}

MessageInfo* ZMPBMessageObject::makeRecord(const ZMPBMessageDescriptor& message, const MessageInfo* record) {
  if (record == nullptr) { return zmpbNewRecord(&message); }
  if (!isRecordOf(message, record)) return nullptr;
  MessageInfo* copy = nullptr;
  if (!ZMPBMessageCopyMessageInfo(&message, &copy, record)) {
    // A failed copy can leave a partly filled record behind, which is freed here so that the
    // caller only sees NULL.
    ZMPBMessageFreeMessageInfo(&message, copy);
    return nullptr;
  }
  return copy;
}

MessageInfo* ZMPBMessageObject::decodeRecord(const ZMPBMessageDescriptor& message, const uint8_t* bytes,
                                             size_t length) {
  // The whole decoded tree, root included, lives in one arena that goes with the root.
  MessageInfo* record = zmpbNewRootRecord(&message, zmpbDecodedSizeEstimate(length));
  if (record == nullptr) return nullptr;
  if (!ZMPBMessageDecode(&message, bytes, length, record)) {
    // Whatever was decoded before the failure goes with the root and its arena.
    ZMPBMessageFreeMessageInfo(&message, record);
    return nullptr;
  }
  return record;
}
