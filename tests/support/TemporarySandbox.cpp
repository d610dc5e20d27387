// A throw-away sandbox home for tests.
#include "tests/support/TemporarySandbox.h"

#include <cstdlib>
#include <stdlib.h>
#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"

TemporarySandbox::TemporarySandbox() : previous_(Sandbox::configuredHome()) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = PathUtil::appendingPathComponent(tmp && *tmp ? tmp : "/tmp", "corv-sandbox-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!::mkdtemp(buffer.data())) Exception::raise(kInternalInconsistencyException, "Cannot make a temporary sandbox");
  path_ = buffer.data();
  Sandbox::setHome(path_);
  Sandbox::createFolders();
}

TemporarySandbox::~TemporarySandbox() {
  Sandbox::setHome(previous_);
  FileManager().removeItemAtPath(path_);
}
