// Binary-image tracking: the loader's add and remove callbacks keep the node table of the writable
// context and the "binary_images.crashrecord" file; crash-time look-ups scan the nodes lock-free.
#pragma once

#include <cstdint>

#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZMachO.h"

struct RDZBinaryImageDetails {
  char uuidString[33];
  bool encrypted;
  RDZVersion builtSDK;
  RDZVersion minSDK;
  RDZBinaryImageRuntimeNode node;
  RDZMachOSliceRecord slice;
  intptr_t vmaddr_slide;
};

void RDZBinaryImageInit();
bool RDZBinaryImageSafeFindImageForAddress(uintptr_t address, RDZBinaryImageRuntimeNode* image);
// The index of the node holding address, or -1.
int RDZBinaryImageSafeFindImageIndexForAddress(uintptr_t address);
bool RDZBinaryImageSafeHasUnwindInfo(const RDZBinaryImageRuntimeNode* image);
bool RDZBinaryImageFindImageForUUID(const char* uuidString, RDZBinaryImageDetails* details);
bool RDZBinaryImageRecordMainExecutable(RDZFile* file);
// The header address of the main executable, noted when tracking starts (0 before); read without
// locks at crash time.
uintptr_t RDZBinaryImageMainExecutableBase();
bool RDZBinaryImageFillInImageDetails(const void* header, intptr_t slide, RDZBinaryImageDetails* details);
// Stores (load) or clears (unload) the node of an image; false when no node could be changed.
bool RDZBinaryImageStoreNode(bool added, RDZBinaryImageWritableContext* context, const RDZBinaryImageDetails* details);
// path: the image file as the loader reported it when the event happened (null when unknown).
void RDZBinaryImageRecordSlice(bool added, const RDZBinaryImageDetails* details, const char* path);
