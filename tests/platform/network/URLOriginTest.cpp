// A URL's origin as the rules on where a request may go read it, without the network library.
#include "platform/network/URLOrigin.h"

#include <gtest/gtest.h>

namespace {

TEST(URLOrigin, ReadsSchemeHostAndPortOrNothing) {
  const struct {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
  } cases[] = {
      {"http://127.0.0.1:8080/a?b#c", "http", "127.0.0.1", 8080},
      {"HTTPS://Example.COM", "https", "Example.COM", 443},
      {"http://localhost", "http", "localhost", 80},
      {"http://localhost:/x", "http", "localhost", 80},
      {"http://[::1]:9/", "http", "[::1]", 9},
      {"https://[::1]", "https", "[::1]", 443},
      {"http://host?q=a@b", "http", "host", 80},
      {"http://host#@127.0.0.1", "http", "host", 80},
      // The user's name and password come before the last '@', never the host.
      {"http://localhost@example.com/", "http", "example.com", 80},
      {"http://127.0.0.1:80@example.com:81/", "http", "example.com", 81},
      {"http://a@b@127.0.0.1/", "http", "127.0.0.1", 80},
      {"ftp://127.0.0.1/a", "ftp", "127.0.0.1", 0},
      {"http://host:65535", "http", "host", 65535},
      // Nobody's host: not absolute, no host, a bad port, a broken bracket, a space or a control
      // character (which a resolver might cut the name at).
      {"127.0.0.1/a", "", "", 0},
      {"http:/127.0.0.1/", "", "", 0},
      {"http:127.0.0.1", "", "", 0},
      {"://127.0.0.1", "", "", 0},
      {"1http://127.0.0.1", "", "", 0},
      {"", "", "", 0},
      {"http://", "", "", 0},
      {"http://user@/x", "", "", 0},
      {"http://:80/", "", "", 0},
      {"http://host:65536/", "", "", 0},
      {"http://host:8o/", "", "", 0},
      {"http://host:-1/", "", "", 0},
      {"http://[::1/", "", "", 0},
      {"http://[::1]x/", "", "", 0},
      {"http://local host/", "", "", 0},
      {"http://localhost\t.example/", "", "", 0},
      {"http://127.0.0.1\\.example/", "", "", 0},
  };
  for (const auto& c : cases) {
    URLOrigin origin = URLOrigin::ofURL(c.url);
    EXPECT_EQ(origin.scheme, c.scheme) << c.url;
    EXPECT_EQ(origin.host, c.host) << c.url;
    EXPECT_EQ(origin.port, c.port) << c.url;
  }
}

}  // namespace
