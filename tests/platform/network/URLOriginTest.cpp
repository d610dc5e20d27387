// A URL's origin as the rules on where a request may go read it, without the network library, and
// the secure-transport rule every request passes, which goes by that origin.
#include "platform/network/URLOrigin.h"

#include <gtest/gtest.h>

#include "platform/network/SecureTransport.h"

namespace {

// One reader for every rule: what it cannot read through has no origin (empty scheme and host),
// and the secure-transport rule refuses it.
TEST(URLOrigin, ReadsWhereARequestGoesOrNothing) {
  const struct {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    bool allowed;  // SecureTransport::allows
  } cases[] = {
      {"https://example.com/a", "https", "example.com", 443, true},
      {"HTTPS://Example.COM", "https", "example.com", 443, true},
      {"HTTPS://Example.COM:443", "https", "example.com", 443, true},
      {"http://127.0.0.1:8080/a?b#c", "http", "127.0.0.1", 8080, true},
      {"http://LOCALHOST/a", "http", "localhost", 80, true},
      {"http://localhost", "http", "localhost", 80, true},
      {"http://localhost:/x", "http", "localhost", 80, true},
      {"http://[::1]:9/", "http", "[::1]", 9, true},
      {"https://[::1]", "https", "[::1]", 443, true},
      {"http://host:65535", "http", "host", 65535, false},
      {"http://example.com/a", "http", "example.com", 80, false},
      {"ftp://127.0.0.1/a", "ftp", "127.0.0.1", 0, false},
      // Where the request goes is after the last '@'; a '@' past the authority's end is the path's,
      // the query's or the fragment's.
      {"http://localhost@example.com/", "http", "example.com", 80, false},
      {"http://127.0.0.1@example.com/", "http", "example.com", 80, false},
      {"http://127.0.0.1:80@example.com/", "http", "example.com", 80, false},
      {"http://127.0.0.1:80@example.com:81/", "http", "example.com", 81, false},
      {"http://user:p@ss@127.0.0.1:1/", "http", "127.0.0.1", 1, true},
      {"http://a@b@127.0.0.1/", "http", "127.0.0.1", 80, true},
      {"http://host?q=a@b", "http", "host", 80, false},
      {"http://host#@127.0.0.1", "http", "host", 80, false},
      {"http://example.com#@127.0.0.1/", "http", "example.com", 80, false},
      {"http://example.com?@127.0.0.1/", "http", "example.com", 80, false},
      {"http://example.com/@127.0.0.1/", "http", "example.com", 80, false},
      // Other spellings of a local address are read, and are not loopback.
      {"http://127.0.0.1.example/", "http", "127.0.0.1.example", 80, false},
      {"http://0.0.0.0:1/", "http", "0.0.0.0", 1, false},
      {"http://[::ffff:127.0.0.1]:1/", "http", "[::ffff:127.0.0.1]", 1, false},
      {"http://2130706433/", "http", "2130706433", 80, false},
      // Nobody's host: not absolute, no host, a bad port, a broken bracket or one that holds no
      // IPv6 address, a percent escape, or a back-slash, space or control character anywhere in the
      // authority (which readers take apart differently).
      {"127.0.0.1/a", "", "", 0, false},
      {"http:/127.0.0.1/", "", "", 0, false},
      {"http:127.0.0.1", "", "", 0, false},
      {"http:127.0.0.1/a", "", "", 0, false},
      {"https:example.com", "", "", 0, false},
      {"://127.0.0.1", "", "", 0, false},
      {"1http://127.0.0.1", "", "", 0, false},
      {"", "", "", 0, false},
      {"http://", "", "", 0, false},
      {"http:///a", "", "", 0, false},
      {"https:///a", "", "", 0, false},
      {"http://user@/x", "", "", 0, false},
      {"http://:80/", "", "", 0, false},
      {"http://host:65536/", "", "", 0, false},
      {"https://host:99999/", "", "", 0, false},
      {"http://host:8o/", "", "", 0, false},
      {"http://127.0.0.1:80x/", "", "", 0, false},
      {"http://host:-1/", "", "", 0, false},
      {"http://[::1/", "", "", 0, false},
      {"http://[::1]x/", "", "", 0, false},
      {"http://[]/", "", "", 0, false},
      {"http://[localhost]:1/", "", "", 0, false},
      {"http://[fe80::1%25eth0]/", "", "", 0, false},
      {"http://%31%32%37.0.0.1/", "", "", 0, false},
      {"http://local host/", "", "", 0, false},
      {"http://127.0.0.1 /", "", "", 0, false},
      {"http://localhost\t.example/", "", "", 0, false},
      {"http://127.0.0.1\\.example/", "", "", 0, false},
      {"http://127.0.0.1\\@example.com/", "", "", 0, false},
      {"http://example.com\\@127.0.0.1/", "", "", 0, false},
      {"http://example.com\t@127.0.0.1/", "", "", 0, false},
  };
  for (const auto& c : cases) {
    URLOrigin origin = URLOrigin::ofURL(c.url);
    EXPECT_EQ(origin.scheme, c.scheme) << c.url;
    EXPECT_EQ(origin.host, c.host) << c.url;
    EXPECT_EQ(origin.port, c.port) << c.url;
    EXPECT_EQ(SecureTransport::allows(c.url), c.allowed) << c.url;
  }
}

}  // namespace
