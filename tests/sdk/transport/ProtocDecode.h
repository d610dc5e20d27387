// Protocol-buffer bytes read back by an independent reader: `protoc --decode_raw`.
#pragma once

#include <cstdio>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UUID.h"
#include "tests/support/CommandOutput.h"

// The text protoc prints for the bytes, or "<protoc failed>".
inline std::string protocDecodeRaw(const Data& bytes) {
  std::string path = "/tmp/ztr-proto-" + UUID().UUIDString();
  if (!FileManager::writeData(bytes, path, false)) return "<protoc failed>";
  CommandResult protoc = commandResult("protoc --decode_raw < " + path + " 2>&1");
  std::string text = !protoc.started ? "" : protoc.status != 0 ? "<protoc failed>" : protoc.output;
  FileManager::defaultManager()->removeItemAtPath(path);
  return text;
}
