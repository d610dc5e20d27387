// Reading a session script's file.
#include "app/run/ScriptFile.h"

#include <fstream>
#include <sstream>

bool ScriptFile::read(const std::string& path, std::vector<UIKitScript::Step>* steps, std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = "cannot read the script";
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
