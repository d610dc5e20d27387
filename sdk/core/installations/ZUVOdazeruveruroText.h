// Small text helpers of the installations component.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ZUVOdazeruveruroText {

// The parts joined by ", ", as the component's messages list their faults.
inline std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

inline bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace ZUVOdazeruveruroText
