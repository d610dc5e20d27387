/*
 * Runs shell commands through a pipe, collecting their standard output and wait status, and
 * separately searches PATH for programs without running them.
 */
#include "tests/support/CommandOutput.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

CommandResult commandResult(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  result.started = true;
  char buffer[1 << 14];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // Called after the output is drained, since a child blocked on a full pipe would never end.
  result.status = pclose(pipe);
  return result;
}

bool toolInstalled(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, bool> found;
  // Held through the search as well, so threads share one lookup and its cached answer.
  std::lock_guard<std::mutex> lock(mutex);
  auto known = found.find(name);
  if (known != found.end()) return known->second;
  bool installed = false;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (size_t start = 0; !installed && start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty PATH entry means the current folder: "/bin:" gives "/bin", then ".".
    std::string folder = end > start ? folders.substr(start, end - start) : ".";
    installed = access((folder + "/" + name).c_str(), X_OK) == 0;
    start = end + 1;
  }
  return found[name] = installed;
}
