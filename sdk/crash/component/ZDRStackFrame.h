// One frame of a stack trace the application hands in, or one the symbolication fills in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ZDRStackFrame {
 public:
  ZDRStackFrame() = default;
  // Symbolicated: symbol, file and line.
  ZDRStackFrame(const std::string& symbol, const std::string& file, uint32_t line);
  static std::shared_ptr<ZDRStackFrame> stackFrameWithSymbolFileLine(const std::string& symbol, const std::string& file,
                                                                     uint32_t line);
  static std::shared_ptr<ZDRStackFrame> stackFrame();
  static std::shared_ptr<ZDRStackFrame> stackFrameWithAddress(uint64_t address);
  static std::shared_ptr<ZDRStackFrame> stackFrameWithSymbol(const std::string& symbol);

  std::optional<std::string> symbol;
  std::optional<std::string> rawSymbol;
  std::optional<std::string> library;
  std::optional<std::string> fileName;
  uint32_t lineNumber = 0;
  uint64_t offset = 0;
  uint64_t address = 0;
  bool isSymbolicated = false;

  std::string description() const;
};
