// The identifier of this run: a new UUID as 32 lowercase hex characters.
#pragma once

#include <string>

class RDZExecutionIdentifierModel {
 public:
  RDZExecutionIdentifierModel();
  const std::string& executionID() const { return executionID_; }

 private:
  std::string executionID_;
};
