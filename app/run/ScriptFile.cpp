// Reading a session script's file.
#include "app/run/ScriptFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

bool ScriptFile::read(const std::string& path, std::vector<UIKitScript::Step>* steps, std::string* problem) {
  // A folder opens as an empty stream: say what it is instead of calling it an empty script.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    *problem = "this is a folder; a script is a text file of steps, one per line";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = std::string("cannot read the script: ") + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *problem = "cannot read the script";
    return false;
  }
  if (!UIKitScript::parse(text.str(), steps, problem)) return false;
  if (steps->empty()) {
    *problem = text.str().empty() ? "the script is empty: it holds no step"
                                  : "the script holds no step, only blank lines and comments";
    return false;
  }
  return true;
}
