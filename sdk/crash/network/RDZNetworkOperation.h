// The base of the crash reporter's network operations: it runs only with a valid data collection
// token and builds requests with the standard header fields.
#pragma once

#include <memory>
#include <string>

#include "platform/network/URLRequest.h"
#include "sdk/crash/network/RDZAsyncOperation.h"

class RDZDataCollectionToken;

// The SDK identifier sent as the client id and in the user agent.
std::string RDZNetworkSDKIdentifier();
// The developer token sent with every request: a setting whose default is the built-in value.
std::string RDZNetworkDeveloperToken();
void RDZNetworkSetDeveloperToken(const std::string& token);

class RDZNetworkOperation : public RDZBaseAsyncOperation {
 public:
  RDZNetworkOperation(std::string zoderiAppID, std::shared_ptr<RDZDataCollectionToken> token,
                      const std::string& className = "RDZNetworkOperation");

  const std::string& zoderiAppID() const { return zoderiAppID_; }
  const std::shared_ptr<RDZDataCollectionToken>& token() const { return token_; }

  // Does nothing at all (not even finish) without a valid token.
  void startWithToken(const std::shared_ptr<RDZDataCollectionToken>& token);
  virtual URLRequest mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(const std::string& url);
  URLRequest mutableRequestWithDefaultHTTPHeadersForURL(const std::string& url, double timeout);
  static std::string userAgentString();
  static std::string localeIdentifier();

 private:
  std::string zoderiAppID_;
  std::shared_ptr<RDZDataCollectionToken> token_;
};
