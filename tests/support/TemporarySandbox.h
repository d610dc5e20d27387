// A throw-away sandbox home for tests: made in the system's temporary folder, installed as the
// home while it lives, then removed with everything in it and the previous home restored.
#pragma once

#include <string>

class TemporarySandbox {
 public:
  TemporarySandbox();
  ~TemporarySandbox();
  TemporarySandbox(const TemporarySandbox&) = delete;
  TemporarySandbox& operator=(const TemporarySandbox&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};
