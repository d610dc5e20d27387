// A session script read from its file and checked whole before the application starts.
#pragma once

#include <string>
#include <vector>

#include "platform/uikit/UIKitScript.h"

class ScriptFile {
 public:
  // Reads and parses the script at path. False with problem when the file cannot be read, is not
  // text, holds a mistake or holds no step at all (a script that would do nothing is a mistake
  // too: most likely the wrong file).
  static bool read(const std::string& path, std::vector<UIKitScript::Step>* steps, std::string* problem);
};
