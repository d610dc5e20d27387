// Stack frames and their description.
#include "sdk/crash/component/ZDRStackFrame.h"

#include <cinttypes>
#include <cstdio>

// Builds stack frames and renders one as a single line of text. Only this constructor sets
// isSymbolicated; the address and symbol factories start from an empty frame and fill in what they
// were given. description() picks its layout from that flag and from whether a file name is
// present.
ZDRStackFrame::ZDRStackFrame(const std::string& symbolText, const std::string& file, uint32_t line)
    : symbol(symbolText), fileName(file), lineNumber(line), isSymbolicated(true) {}

std::shared_ptr<ZDRStackFrame> ZDRStackFrame::stackFrameWithSymbolFileLine(const std::string& symbol,
                                                                           const std::string& file, uint32_t line) {
  return std::make_shared<ZDRStackFrame>(symbol, file, line);
}

std::shared_ptr<ZDRStackFrame> ZDRStackFrame::stackFrame() { return std::make_shared<ZDRStackFrame>(); }

std::shared_ptr<ZDRStackFrame> ZDRStackFrame::stackFrameWithAddress(uint64_t address) {
  auto frame = stackFrame();
  frame->address = address;
  return frame;
}

std::shared_ptr<ZDRStackFrame> ZDRStackFrame::stackFrameWithSymbol(const std::string& symbol) {
  auto frame = stackFrame();
  frame->symbol = symbol;
  frame->rawSymbol = symbol;
  return frame;
}

std::string ZDRStackFrame::description() const {
  // A missing text prints as the platform prints a nil object.
  auto text = [](const std::optional<std::string>& value) { return value ? *value : std::string("(null)"); };
  // snprintf() cuts longer text to 4095 characters and still ends it with a zero byte.
  char buffer[4096];
  if (isSymbolicated) {
    snprintf(buffer, sizeof buffer, "{%s - %s:%u}", text(fileName).c_str(), text(symbol).c_str(), lineNumber);
  } else if (!fileName) {
    snprintf(buffer, sizeof buffer, "{[0x%" PRIx64 " + %u] %s}", address, lineNumber, text(symbol).c_str());
  } else {
    snprintf(buffer, sizeof buffer, "{[0x%" PRIx64 "] %s - %s:%u}", address, text(fileName).c_str(),
             text(symbol).c_str(), lineNumber);
  }
  return buffer;
}
