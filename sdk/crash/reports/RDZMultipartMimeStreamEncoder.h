// A "multipart/form-data" body written into an output stream: file parts and text value parts
// between boundary lines, with the byte count and the request fields that describe it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

// Writes form parts to a shared output stream and keeps the boundary and byte count that the
// request's header fields are made from. populateRequest does the whole job for a request in
// memory; otherwise encode, or beginEncoding and endEncoding as a pair, must enclose the calls
// that add parts.
class OutputStream;
class URLRequest;

class RDZMultipartMimeStreamEncoder {
 public:
  static void populateRequest(URLRequest& request,
                              const std::function<void(RDZMultipartMimeStreamEncoder& encoder)>& block);
  static std::string contentTypeHTTPHeaderValueWithBoundary(const std::string& boundary);
  static std::shared_ptr<RDZMultipartMimeStreamEncoder> encoderWithStream(std::shared_ptr<OutputStream> stream,
                                                                          const std::optional<std::string>& boundary);
  static std::string generateBoundary();

  // Without a boundary one is generated; a given one is used as it is and must not occur inside
  // the parts.
  RDZMultipartMimeStreamEncoder(std::shared_ptr<OutputStream> stream, const std::optional<std::string>& boundary);

  const std::string& boundary() const { return boundary_; }
  // Final only after endEncoding, which still adds the footer.
  uint64_t length() const { return length_; }
  Data headerData() const;
  Data footerData() const;
  std::string contentTypeHTTPHeaderValue() const;
  std::string contentLengthHTTPHeaderValue() const;

  void encode(const std::function<void()>& block);
  void beginEncoding();
  void endEncoding();
  void addFileData(const Data& data, const std::string& fileName, const std::optional<std::string>& mimeType,
                   const std::string& fieldName);
  void addFile(const std::string& path, const std::string& fileName, const std::optional<std::string>& mimeType,
               const std::string& fieldName);
  void addValue(const Value& value, const std::string& fieldName);
  // Raw bytes with no boundary or part headers; unlike writeData it tells the caller whether the
  // write succeeded.
  bool writeBytes(const uint8_t* bytes, size_t length);
  void writeData(const Data& data);

 private:
  void writeText(const std::string& text);

  std::shared_ptr<OutputStream> outputStream_;
  std::string boundary_;
  uint64_t length_ = 0;
};
