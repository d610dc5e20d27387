// The measurement service on loopback for the launch tests: what it serves is encoded by protoc from
// the messages' descriptions, and what it receives is read back by gzip and protoc.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CommandOutput.h"
#include "tests/support/LoopbackServer.h"

namespace measurement_service {

// Runs a shell command and answers what it printed.
inline std::string run(const std::string& command) { return commandOutput(command); }

inline std::string protoDirectory() {
  const char* root = getenv("CORV_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/tests/sdk/measurement/messages";
}

// The text of the message encoded by protoc from its description; gzip-compressed when asked.
inline std::string encode(const std::string& directory, const std::string& message, const std::string& text,
                          bool gzip) {
  std::string path = directory + "/" + message + ".txt";
  { std::ofstream(path) << text; }
  return run("protoc -I'" + protoDirectory() + "' --encode=" + message + " measurement.proto < '" + path + "'" +
             (gzip ? " | gzip -c" : ""));
}

// Every batch the server received at "/a", from the gzip-decoded body, as the decoder prints it:
// protoc --decode_raw unless another command is given. The bodies are written into directory.
inline std::vector<std::string> decodedBatches(LoopbackServer& server, const std::string& directory,
                                               const std::string& decoder = "protoc --decode_raw") {
  std::vector<std::string> out;
  int index = 0;
  for (const auto& request : server.requests()) {
    if (request.path != "/a") continue;
    std::string path = directory + "/batch-" + std::to_string(index++);
    { std::ofstream(path, std::ios::binary) << request.body; }
    bool gzipped = request.body.size() >= 2 && static_cast<unsigned char>(request.body[0]) == 0x1f &&
                   static_cast<unsigned char>(request.body[1]) == 0x8b;
    // The server inflates a body sent with Content-Encoding: gzip itself.
    std::string decode = gzipped ? "gzip -dc '" + path + "' | " + decoder : decoder + " < '" + path + "'";
    out.push_back(run(decode + " 2>&1"));
  }
  return out;
}

// The upload path "/a": each batch is recorded whole and answered 204. The client sends its gzip
// batch as a form body; the server caps form bodies it reads itself at 8 KiB, so the batch is read
// through a content reader.
inline void recordUploads(LoopbackServer& server) {
  server.server().Post("/a", [&server](const httplib::Request& request, httplib::Response& response,
                                       const httplib::ContentReader& reader) {
    httplib::Request whole = request;
    reader([&](const char* data, size_t length) {
      whole.body.append(data, length);
      return true;
    });
    server.record(whole);
    response.status = 204;
  });
}

// The decoder that names the fields: protoc with the messages' descriptions.
inline std::string namedDecoder() {
  return "protoc -I'" + protoDirectory() + "' --decode=MeasurementBatch measurement.proto";
}

// The blocks "events { ... }" of a decoded batch whose own name is the given one.
inline std::vector<std::string> eventsNamed(const std::string& decoded, const std::string& name) {
  std::vector<std::string> found;
  std::istringstream lines(decoded);
  std::string line, block, indent;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!inside) {
      auto at = line.find("events {");
      if (at != std::string::npos && line.find_first_not_of(' ') == at) {
        inside = true;
        indent = line.substr(0, at);
        block = line + "\n";
      }
      continue;
    }
    block += line + "\n";
    if (line == indent + "}") {
      inside = false;
      if (block.find("\n" + indent + "  name: \"" + name + "\"\n") != std::string::npos) found.push_back(block);
    }
  }
  return found;
}

}  // namespace measurement_service
