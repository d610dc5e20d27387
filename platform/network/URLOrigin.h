// A URL's scheme, host and port as the rules on where a request may go read them, without the
// network library: a run that only checks its endpoints (a loopback settings URL) never loads it.
#pragma once

#include <string>

#include "platform/foundation/Error.h"

struct URLOrigin {
  std::string scheme;  // lowercased
  std::string host;    // as written; an IPv6 address keeps its brackets
  int port = 0;        // the scheme's default (80, 443) when none is written; 0 for other schemes

  // The origin of an absolute URL ("scheme://[user@]host[:port][/path][?query][#fragment]").
  // Anything else, or a host or port that cannot be one (a control character or a space in the
  // host, an unclosed bracket, a port that is not a number up to 65535), gives an empty host,
  // which no rule takes for a loopback or same-origin host.
  static URLOrigin ofURL(const std::string& url);

  // Whether the host is a placeholder: a name in the reserved "invalid" domain ("svc.invalid"),
  // which no resolver ever answers for. Built-in endpoints that a deployment has not replaced with
  // its own have such names; a request to one is never sent (CurlTransfer.cpp).
  bool hasPlaceholderHost() const;
};

// The error of a request to a placeholder host, which is never sent: a host that cannot be found,
// described as a service that is not configured. The first in a process says on the console, once,
// that services are not configured. A client that skips such a request before making it (its URL
// costs work) ends it with this error too.
Error URLPlaceholderHostError(const std::string& url);
