// Authentication challenges of URL loading: the protection space, the credential and the
// dispositions with which a delegate answers (the platform's numbering).
#pragma once

#include <memory>
#include <string>

#include "platform/security/SecTrust.h"

inline constexpr const char* kURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
inline constexpr const char* kURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";

enum class URLSessionAuthChallengeDisposition : long {
  UseCredential = 0,
  PerformDefaultHandling = 1,
  CancelAuthenticationChallenge = 2,
  RejectProtectionSpace = 3,
};

class URLProtectionSpace {
 public:
  URLProtectionSpace(std::string host, int port, std::string protocol, std::string authenticationMethod,
                     SecTrustRef serverTrust)
      : host_(std::move(host)), port_(port), protocol_(std::move(protocol)),
        authenticationMethod_(std::move(authenticationMethod)), serverTrust_(std::move(serverTrust)) {}
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& protocol() const { return protocol_; }
  const std::string& authenticationMethod() const { return authenticationMethod_; }
  // The trust of the server, for server-trust challenges; may be null.
  const SecTrustRef& serverTrust() const { return serverTrust_; }

 private:
  std::string host_;
  int port_;
  std::string protocol_;
  std::string authenticationMethod_;
  SecTrustRef serverTrust_;
};

class URLCredential {
 public:
  // A credential that accepts the trust; null when there is no trust.
  static std::shared_ptr<URLCredential> credentialForTrust(const SecTrustRef& trust) {
    if (!trust) return nullptr;
    return std::shared_ptr<URLCredential>(new URLCredential(trust));
  }
  const SecTrustRef& trust() const { return trust_; }

 private:
  explicit URLCredential(SecTrustRef trust) : trust_(std::move(trust)) {}
  SecTrustRef trust_;
};

class URLAuthenticationChallenge {
 public:
  explicit URLAuthenticationChallenge(URLProtectionSpace space) : protectionSpace_(std::move(space)) {}
  const URLProtectionSpace& protectionSpace() const { return protectionSpace_; }

 private:
  URLProtectionSpace protectionSpace_;
};
