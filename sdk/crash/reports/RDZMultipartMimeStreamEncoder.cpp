// The multipart form body writer.
#include "sdk/crash/reports/RDZMultipartMimeStreamEncoder.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/OutputStream.h"
#include "platform/network/URLRequest.h"
#include "sdk/crash/capture/RDZUtilities.h"
#include "sdk/crash/reports/RDZLogging.h"

namespace {

// Builds a multipart/form-data body in an output stream while counting the bytes that reach it. An
// encoding opens the stream and writes a preamble, lets the caller add parts, then writes the
// closing boundary and closes the stream. Each part opens with the boundary line and ends with a
// line break, so the next boundary starts on its own line. Failed writes and refused parts are
// logged and not returned by the part methods, so a body may lack a part without its caller
// knowing.
Data utf8(const std::string& text) { return Data(text.begin(), text.end()); }

}  // namespace

// The block runs before this returns and gets an encoder that lives on this stack frame, so it
// must not keep the reference.
void RDZMultipartMimeStreamEncoder::populateRequest(
    URLRequest& request, const std::function<void(RDZMultipartMimeStreamEncoder& encoder)>& block) {
  std::string boundary = generateBoundary();
  auto stream = OutputStream::outputStreamToMemory();
  RDZMultipartMimeStreamEncoder encoder(stream, boundary);
  encoder.encode([&] {
    if (block) block(encoder);
  });
  // The fields are set after encoding because the length is final only once the footer is written,
  // and the type must name the boundary used in the body.
  request.setValueForHTTPHeaderField(encoder.contentTypeHTTPHeaderValue(), "Content-Type");
  request.setValueForHTTPHeaderField(encoder.contentLengthHTTPHeaderValue(), "Content-Length");
  request.setHTTPBody(stream->dataWrittenToMemory());
}

std::string RDZMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(const std::string& boundary) {
  return "multipart/form-data; boundary=" + boundary;
}

std::shared_ptr<RDZMultipartMimeStreamEncoder>
RDZMultipartMimeStreamEncoder::encoderWithStream(std::shared_ptr<OutputStream> stream,
                                                 const std::optional<std::string>& boundary) {
  return std::make_shared<RDZMultipartMimeStreamEncoder>(std::move(stream), boundary);
}

std::string RDZMultipartMimeStreamEncoder::generateBoundary() { return RDZGenerateUUID(); }

RDZMultipartMimeStreamEncoder::RDZMultipartMimeStreamEncoder(std::shared_ptr<OutputStream> stream,
                                                             const std::optional<std::string>& boundary)
    : outputStream_(std::move(stream)), boundary_(boundary ? *boundary : generateBoundary()) {}

// This line goes into the body ahead of the first boundary, so its 19 bytes count towards the
// content length.
Data RDZMultipartMimeStreamEncoder::headerData() const { return utf8("MIME-Version: 1.0\r\n"); }
// The two trailing dashes mark the end of the form. With boundary "AB12" this is 10 bytes, so a
// form without parts is 19 + 10 = 29 bytes long.
Data RDZMultipartMimeStreamEncoder::footerData() const { return utf8("--" + boundary_ + "--\r\n"); }
std::string RDZMultipartMimeStreamEncoder::contentTypeHTTPHeaderValue() const {
  return contentTypeHTTPHeaderValueWithBoundary(boundary_);
}
std::string RDZMultipartMimeStreamEncoder::contentLengthHTTPHeaderValue() const { return std::to_string(length_); }

void RDZMultipartMimeStreamEncoder::encode(const std::function<void()>& block) {
  beginEncoding();
  if (block) block();
  endEncoding();
}

void RDZMultipartMimeStreamEncoder::beginEncoding() {
  // Reset before the header is written, since the header is counted too.
  length_ = 0;
  outputStream_->open();
  writeData(headerData());
}

void RDZMultipartMimeStreamEncoder::endEncoding() {
  writeData(footerData());
  outputStream_->close();
}

void RDZMultipartMimeStreamEncoder::addFileData(const Data& data, const std::string& fileName,
                                                const std::optional<std::string>& mimeType,
                                                const std::string& fieldName) {
  // Refused before anything is written, so the body stays well formed and just lacks this part.
  if (data.empty()) {
    RDZErrorLog("Unable to MIME encode data with zero length (%s)", fieldName.c_str());
    return;
  }
  if (fieldName.empty() || fileName.empty()) {
    RDZErrorLog("name (%s) or fieldname (%s) is invalid", fieldName.c_str(), fileName.c_str());
    return;
  }
  std::string head = "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + fieldName + "\"; filename=\"" +
                     fileName + "\"\r\n";
  if (mimeType) {
    head += "Content-Type: " + *mimeType + "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  } else {
    head += "Content-Type: application/octet-stream\r\n\r\n";
  }
  writeText(head);
  writeData(data);
  writeText("\r\n");
}

void RDZMultipartMimeStreamEncoder::addFile(const std::string& path, const std::string& fileName,
                                            const std::optional<std::string>& mimeType, const std::string& fieldName) {
  // A file that cannot be read becomes empty data, which addFileData logs and leaves out. The
  // whole file is held in memory meanwhile.
  addFileData(FileManager::readData(path).value_or(Data()), fileName, mimeType, fieldName);
}

void RDZMultipartMimeStreamEncoder::addValue(const Value& value, const std::string& fieldName) {
  if (value.isNull() || fieldName.empty()) {
    RDZErrorLog("name (%s) or value (%s) is invalid", fieldName.c_str(), value.description().c_str());
    return;
  }
  // With boundary "AB", the number 5 for field "n" becomes the line --AB, the two part headers, an
  // empty line and 5. Values other than strings and numbers are sent as their description.
  std::string text = value.isString() || value.isNumber() ? value.stringValue() : value.description();
  writeText("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + fieldName + "\"\r\n");
  writeText("Content-Type: text/plain\r\n\r\n");
  writeText(text + "\r\n");
}

bool RDZMultipartMimeStreamEncoder::writeBytes(const uint8_t* bytes, size_t length) {
  long written = outputStream_->write(bytes, length);
  // A short write counts as a failure, and length_ grows only by writes that went through whole.
  if (written < 0 || static_cast<size_t>(written) != length) {
    RDZErrorLog("Failed to write bytes to stream");
    return false;
  }
  length_ += length;
  return true;
}

void RDZMultipartMimeStreamEncoder::writeData(const Data& data) {
  // The data may come in several ranges; the first failed one stops the walk, and the ranges
  // before it stay counted.
  RDZEnumerateByteRangesOfNSDataUsingBlock(data, [&](const uint8_t* bytes, size_t, size_t length, bool* stop) {
    long written = outputStream_->write(bytes, length);
    if (written < 0 || static_cast<size_t>(written) != length) {
      RDZErrorLog("Failed to write data to stream");
      *stop = true;
      return;
    }
    length_ += length;
  });
}

void RDZMultipartMimeStreamEncoder::writeText(const std::string& text) { writeData(utf8(text)); }
