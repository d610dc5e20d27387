// Proof that data collection is allowed: made only where the code has decided so, and required by
// every upload and settings fetch.
#pragma once

#include <memory>

class RDZDataCollectionToken {
 public:
  static std::shared_ptr<RDZDataCollectionToken> validToken() { return std::make_shared<RDZDataCollectionToken>(); }
  bool isValid() const { return true; }
};

// Whether a token is present and valid (a null token is not).
inline bool RDZTokenIsValid(const std::shared_ptr<RDZDataCollectionToken>& token) { return token && token->isValid(); }
