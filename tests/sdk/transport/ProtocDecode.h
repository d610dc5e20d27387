// Protocol-buffer bytes read back by an independent reader: `protoc --decode_raw`.
#pragma once

#include <cstdio>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UUID.h"

// The text protoc prints for the bytes, or "<protoc failed>".
inline std::string protocDecodeRaw(const Data& bytes) {
  std::string path = "/tmp/ztr-proto-" + UUID().UUIDString();
  if (!FileManager::writeData(bytes, path, false)) return "<protoc failed>";
  std::string text;
  if (FILE* pipe = popen(("protoc --decode_raw < " + path + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    if (pclose(pipe) != 0) text = "<protoc failed>";
  }
  FileManager::defaultManager()->removeItemAtPath(path);
  return text;
}
