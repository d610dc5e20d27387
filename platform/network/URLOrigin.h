// A URL's scheme, host and port as the rules on where a request may go read them, without the
// network library: a run that only checks its endpoints (a loopback settings URL) never loads it.
#pragma once

#include <string>

#include "platform/foundation/Error.h"

struct URLOrigin {
  std::string scheme;  // lowercased
  std::string host;    // lowercased; an IPv6 address keeps its brackets
  int port = 0;        // the scheme's default (80, 443) when none is written; 0 for other schemes

  // The origin of an absolute URL ("scheme://[user@]host[:port][/path][?query][#fragment]"): the
  // one reader of where a URL leads, which every rule on requests goes by. Anything it cannot read
  // through gives an empty origin, which no rule takes for a secure, loopback or same-origin one:
  // readers differ on a back-slash, white space or a control character anywhere in the authority
  // (one ends the host there, another reads on), so none is read at all; a host holds only letters,
  // digits, '.', '-' and '_' (no percent escapes), or an IPv6 address in brackets; nothing but a
  // port (a number up to 65535) may follow it.
  static URLOrigin ofURL(const std::string& url);

  // Whether the host is a placeholder: a name in the reserved "invalid" domain ("svc.invalid"),
  // which no resolver ever answers for. Built-in endpoints that a deployment has not replaced with
  // its own have such names; a request to one is never sent (CurlTransfer.cpp).
  bool hasPlaceholderHost() const;
};

// The one place that knows whether the services are configured. A URL whose host is a placeholder
// (the built-in endpoints a deployment has not replaced) leads to no service: every client that
// would send asks here first, and then makes no request, schedules no retry and reports no
// failure, since nothing failed. The first such URL a process asks about (or sends to) says on the
// console, once, that services are not configured.
bool URLServiceIsNotConfigured(const std::string& url);

// The error of a request to a placeholder host, which is never sent: a host that cannot be found,
// described as a service that is not configured (and said once, as URLServiceIsNotConfigured says
// it). A client that skips such a request before making it (its URL costs work) ends it with this
// error too.
Error URLPlaceholderHostError(const std::string& url);
// Whether error is that of a request to a placeholder host (URLPlaceholderHostError): a client
// that meets it reports no failure.
bool URLErrorIsServiceNotConfigured(const Error& error);
