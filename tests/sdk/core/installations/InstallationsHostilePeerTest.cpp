// The installations client against a service that answers as a hostile peer: an InstallID made to
// steer request paths, token lifetimes out of range, redirects to another server.
#include <gtest/gtest.h>

#include <random>

#include "platform/network/URLError.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "tests/sdk/core/installations/InstallationsTestSupport.h"
#include "tests/support/RawLoopbackServer.h"

namespace {

// Feeds the installations client answers that a well-behaved service would not give, and checks
// that they are refused, limited or encoded. Some tests run a scripted service on loopback and
// wait for an item or an error; others call the parsing, request-building or URL functions
// directly, with a fixed date where lifetimes matter. The base URL and the request bounds are
// static settings shared by the whole process, so the tests that change them here put them back
// before they assert.
Data peerBytes(const std::string& text) { return Data(text.begin(), text.end()); }

class InstallationsHostilePeerTest : public InstallationsTestBase {
 protected:
  // Builds a new client for each call, so a client picks up whatever base URL is set at that
  // moment and keeps nothing from an earlier request.
  std::shared_ptr<ZUVOdazeruveruroAPIService> client() {
    return std::make_shared<ZUVOdazeruveruroAPIService>(kInstallationsTestAPIKey, kInstallationsTestProjectID, nullptr);
  }
};

TEST_F(InstallationsHostilePeerTest, InstallIDOutsideItsFormIsRefused) {
  FakeInstallationsService service;
  // The first would climb out of its path and open a query, the second holds a slash and the last
  // base64 padding. The third has nothing but letters, so its length must be what disqualifies it.
  const char* hostile[] = {"../../../admin?x=1#", "cAAAAAAAAAAAAAAAAAAAA/", "cAAAAAAAAAAAAAAAAAAAAAA",
                           "cAAAAAAAAAAAAAAAAAAA=="};
  for (const char* installID : hostile) {
    service.answer("create", 200, FakeInstallationsService::registeredBody(installID));
    RIDUduzuvu::ErrorPtr error;
    EXPECT_FALSE(awaitItem(client()->registerInstallation(unregisteredItem()), &error)) << installID;
    // The assertions below dereference the error, so the test has to stop here if there is none.
    ASSERT_TRUE(error) << installID;
    EXPECT_EQ(error->domain(), kZUVOdazeruveruroErrorDomain);
    EXPECT_NE(error->localizedFailureReason().value_or("").find("not a valid installation ID"), std::string::npos);
  }
  // An answer that gives back the InstallID that was sent (a migrated legacy identifier is
  // shorter) and one with a fresh well-formed InstallID are taken.
  auto legacy = unregisteredItem("dLegacyIID1");
  // Eleven characters would fail the format check on their own. The answer passes because it
  // equals the InstallID that was sent, which is why the same string is used on both sides.
  service.answer("create", 200, FakeInstallationsService::registeredBody("dLegacyIID1"));
  auto kept = awaitItem(client()->registerInstallation(legacy));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->zodevozoInstallationID, "dLegacyIID1");
  // The dash and the underscore belong to the URL-safe base64 alphabet and must be accepted,
  // unlike the slash and the equals sign above.
  service.answer("create", 200, FakeInstallationsService::registeredBody("f-_0123456789abcdefXYZ"));
  auto fresh = awaitItem(client()->registerInstallation(unregisteredItem()));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->zodevozoInstallationID, "f-_0123456789abcdefXYZ");
}

TEST_F(InstallationsHostilePeerTest, PathSegmentsArePercentEncoded) {
  // A record damaged on disk cannot steer the request either: its InstallID stays one segment.
  auto item = registeredItem("../../../admin?x=1#", 60);
  // The request is built but not sent, so its URL can be compared as text and no service is
  // needed.
  auto request = await(client()->authTokenRequestWithInstallation(item)).asObject<URLRequest>();
  ASSERT_TRUE(request);
  std::string base = ZUVOdazeruveruroAPIService::APIBaseURL();
  // Dots are encoded along with the slashes, because URL handling may resolve a plain \"..\"
  // segment as the parent folder. The question mark and the hash become %3F and %23, so neither
  // can start a query or a fragment that cuts off the rest of the path.
  EXPECT_EQ(request->URL(), base + "/v1/projects/" + kInstallationsTestProjectID +
                                "/installations/%2E%2E%2F%2E%2E%2F%2E%2E%2Fadmin%3Fx%3D1%23/authTokens:generate");
  auto deletion =
      await(client()->deleteInstallationRequestWithInstallation(registeredItem("a b/c", 60))).asObject<URLRequest>();
  ASSERT_TRUE(deletion);
  // The slash inside the InstallID becomes %2F, while the one ending the path stays a real slash.
  EXPECT_EQ(deletion->URL(), base + "/v1/projects/" + kInstallationsTestProjectID + "/installations/a%20b%2Fc/");
}

TEST_F(InstallationsHostilePeerTest, TokenLifetimesAreClampedOrRefused) {
  const double week = ZUVOdazeruveruroItem::kMaximumAuthTokenLifetime;
  // The two reasons separate values that cannot be used as a lifetime from a lifetime of nothing.
  // Zero, also when written -0s or 0.0s, is read as a number and found expired; a negative,
  // infinite or non-numeric value is reported as if the field were absent.
  const std::string missing = "A required response field with name authToken.expiresIn is missing";
  const std::string expired = "The auth token in the server response has already expired";
  // A week is 604800 seconds, so 604801s comes back as 604800, and 1e300s is cut to the same limit
  // instead of giving an absurd date. Fractions survive: 0.5s expires at 1000.5.
  struct Case {
    const char* expiresIn;
    double seconds;  // < 0: refused with the reason
    std::string reason;
  } cases[] = {{"1e300s", week, ""}, {"1e30s", week, ""},   {"604801s", week, ""}, {"604800s", week, ""},
               {"0.5s", 0.5, ""},    {"0s", -1, expired},   {"-0s", -1, expired},  {"0.0s", -1, expired},
               {"-5s", -1, missing}, {"infs", -1, missing}, {"nans", -1, missing}, {"12abcs", -1, missing},
               {"s", -1, missing}};
  for (const Case& c : cases) {
    Error error;
    auto token = ZUVOdazeruveruroItem::authTokenWithJSONDict(
        Value::Dictionary{{"token", "t"}, {"expiresIn", c.expiresIn}}, Date(1000), &error);
    if (c.seconds < 0) {
      EXPECT_FALSE(token) << c.expiresIn;
      EXPECT_EQ(error.localizedFailureReason(), c.reason) << c.expiresIn;
    } else {
      ASSERT_TRUE(token) << c.expiresIn;
      // Exact comparison of doubles works here because 1000.5 and whole numbers of this size have
      // exact binary forms.
      EXPECT_EQ(token->expirationDate()->timeIntervalSince1970(), 1000 + c.seconds) << c.expiresIn;
    }
  }
}

TEST_F(InstallationsHostilePeerTest, TokensLongerThanTheirFieldsAreRefusedNotCut) {
  const std::string huge(70000, 't');
  // The longest token still accepted. Together with the 70000 bytes above, it shows that the limit
  // itself is allowed and that its token comes back whole.
  const std::string limit(ZUVOdazeruveruroItem::kMaximumTokenLength, 't');
  Error error;
  // A shortened token would be a different, useless credential, so the parser has to fail rather
  // than trim.
  EXPECT_FALSE(ZUVOdazeruveruroItem::authTokenWithJSONDict(Value::Dictionary{{"token", huge}, {"expiresIn", "60s"}},
                                                           Date(1000), &error));
  EXPECT_EQ(error.localizedFailureReason(), "The auth token in the server response is longer than 65535 bytes");
  auto kept = ZUVOdazeruveruroItem::authTokenWithJSONDict(Value::Dictionary{{"token", limit}, {"expiresIn", "60s"}},
                                                          Date(1000));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->token(), limit);

  // From a service on loopback, for both the token and the refresh token of a registration.
  FakeInstallationsService service;
  // The token sits between two raw string pieces: the first ends with the opening quote of the
  // JSON value and the second begins with its closing quote.
  service.answer("generate", 200, R"({"token":")" + huge + R"(","expiresIn":"3600s"})");
  RIDUduzuvu::ErrorPtr failure;
  EXPECT_FALSE(
      awaitItem(client()->refreshAuthTokenForInstallation(registeredItem("cAAAAAAAAAAAAAAAAAAAAA", 60)), &failure));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->localizedFailureReason().value_or("").find("longer than 65535 bytes"), std::string::npos);
  service.answer("create", 200,
                 R"({"installId":"cAAAAAAAAAAAAAAAAAAAAA","refreshToken":")" + huge +
                     R"(","authToken":{"token":"t","expiresIn":"3600s"}})");
  // Clears the error of the refresh, so that the checks below cannot pass on a leftover from the
  // first request.
  failure.reset();
  EXPECT_FALSE(awaitItem(client()->registerInstallation(unregisteredItem()), &failure));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->localizedFailureReason().value_or("").find("refresh token"), std::string::npos);
}

// A service that trickles its answer or sends more than the client reads fails the request by the
// client's bounds, with the platform's error.
TEST_F(InstallationsHostilePeerTest, RequestsEndByTheirDeadlineAndCap) {
  // One handler plays both misbehaviours and chooses by request path: a token refresh gets the
  // slow answer, and anything else, here the registration, gets the large one.
  RawLoopbackServer service([](RawLoopbackServer& server, int socket, const std::string& head) {
    if (head.find("authTokens:generate") != std::string::npos) {
      // Announces 1000 bytes but begins with one. At a pause of 0.02 per further byte the body
      // would take about 20 to finish, far beyond the deadline of 0.3. Since bytes keep arriving,
      // a limit on silence alone would not end the request; it takes a limit on the whole.
      if (!server.send(socket, rawHead(200, {"Content-Length: 1000"}) + "{")) return;
      while (server.pause(0.02) && server.send(socket, " ")) {}
    } else {
      // The answer is complete and its length honest, so nothing but the cap of 4096 bytes can
      // fail it.
      server.send(socket, rawHead(200, {"Content-Length: 100000"}) + std::string(100000, ' '));
    }
  });
  ZUVOdazeruveruroAPIService::setAPIBaseURL(service.url(""));
  ZUVOdazeruveruroAPIService::setRequestBounds(0.3, 4096);
  RIDUduzuvu::ErrorPtr slow;
  EXPECT_FALSE(
      awaitItem(client()->refreshAuthTokenForInstallation(registeredItem("cAAAAAAAAAAAAAAAAAAAAA", 60)), &slow));
  RIDUduzuvu::ErrorPtr large;
  EXPECT_FALSE(awaitItem(client()->registerInstallation(unregisteredItem()), &large));
  // Put back before the first ASSERT, which would leave the function and let the tight bounds and
  // the local URL leak into later tests. Zero stands for the default, as the last line checks for
  // the deadline.
  ZUVOdazeruveruroAPIService::setRequestBounds(0, 0);
  ZUVOdazeruveruroAPIService::setAPIBaseURL("");
  ASSERT_TRUE(slow && large);
  EXPECT_EQ(slow->domain(), kURLErrorDomain);
  EXPECT_EQ(slow->code(), kURLErrorTimedOut);
  EXPECT_EQ(large->code(), kURLErrorDataLengthExceedsMaximum);
  EXPECT_EQ(ZUVOdazeruveruroAPIService::requestDeadline(), kZUVOdazeruveruroDefaultRequestDeadline);
}

TEST_F(InstallationsHostilePeerTest, RedirectToAnotherServerIsRefused) {
  LoopbackServer service;
  LoopbackServer elsewhere;
  // The second server records the request and answers with success, so a client that followed the
  // redirect would leave a trace here.
  elsewhere.server().Post(".*", [&elsewhere](const httplib::Request& request, httplib::Response& response) {
    elsewhere.record(request);
    response.set_content(FakeInstallationsService::registeredBody("cAAAAAAAAAAAAAAAAAAAAA"), "application/json");
  });
  service.server().Post(".*", [&service, &elsewhere](const httplib::Request& request, httplib::Response& response) {
    service.record(request);
    // Status 307 asks the client to repeat the same method and body at the new address, so
    // following it would hand the whole request to the other server. Both servers listen on the
    // same host, and the port alone makes them different origins.
    response.status = 307;
    response.set_header("Location", elsewhere.url(request.path));
  });
  ZUVOdazeruveruroAPIService::setAPIBaseURL("http://127.0.0.1:" + std::to_string(service.port()));
  RIDUduzuvu::ErrorPtr error;
  EXPECT_FALSE(
      awaitItem(client()->refreshAuthTokenForInstallation(registeredItem("cAAAAAAAAAAAAAAAAAAAAA", 60)), &error));
  ZUVOdazeruveruroAPIService::setAPIBaseURL("");
  // The redirect surfaces as an API error with its own status, and the single recorded request
  // shows that it was not retried either.
  EXPECT_TRUE(ZUVOdazeruveruroErrorUtil::isAPIError(error, 307));
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// The service's origin is configuration: the options first, then Info.plist, then the default; a
// setting that would send the API key elsewhere than an HTTPS origin is not used.
TEST_F(InstallationsHostilePeerTest, BaseURLComesFromTheOptionsOrInfoPlist) {
  const std::string fallback = kZUVOdazeruveruroDefaultAPIBaseURL;
  // An accepted setting loses its trailing slash, since request paths are appended starting with
  // \"/v1\". Plain http passes for the loopback names and addresses alone. A setting with a query
  // or a fragment falls back, because an appended path would end up inside that part and not in
  // the path.
  struct Case {
    const char* setting;
    std::string expected;
  } cases[] = {{"https://installations.example.com/", "https://installations.example.com"},
               {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
               {"http://localhost:8080", "http://localhost:8080"},
               {"http://[::1]:8080", "http://[::1]:8080"},
               // Names that only begin like a loopback host are elsewhere.
               {"http://localhost.example", fallback},
               {"http://127.0.0.1.example:8080", fallback},
               {"http://localhostevil.example", fallback},
               {"http://installations.example.com", fallback},
               {"https://installations.example.com?x=1#", fallback},
               {"ftp://installations.example.com", fallback},
               {"", fallback}};
  for (const Case& c : cases) {
    // The options are passed in directly, so the loop changes no shared setting and its cases are
    // independent of one another.
    EXPECT_EQ(ZUVOdazeruveruroAPIService::APIBaseURLForOptions({{kZUVOdazeruveruroAPIURLKey, c.setting}}), c.expected)
        << c.setting;
  }
  // Info.plist gets the key after the loop; set earlier, it could supply the fallback in place of
  // the default expected there.
  bundle_.setInfo({{"CFBundleIdentifier", kInstallationsTestBundleID},
                   {kZUVOdazeruveruroAPIURLKey, "https://from-info.example.com"}});
  EXPECT_EQ(ZUVOdazeruveruroAPIService::APIBaseURLForOptions({}), "https://from-info.example.com");
  EXPECT_EQ(ZUVOdazeruveruroAPIService::APIBaseURLForOptions({{kZUVOdazeruveruroAPIURLKey, "https://opt.example.com"}}),
            "https://opt.example.com");
  auto client =
      std::make_shared<ZUVOdazeruveruroAPIService>(kInstallationsTestAPIKey, kInstallationsTestProjectID, nullptr);
  EXPECT_EQ(client->baseURL(), "https://from-info.example.com");
}

// Deterministic fuzzing of the two answers the client reads (a fixed seed and a fixed number of
// runs, so a failure repeats): nothing crashes, and whatever is accepted is within its form.
TEST_F(InstallationsHostilePeerTest, FuzzedAnswersAreReadSafely) {
  // Two registration answers and two token answers, among them a huge and a negative lifetime.
  // Both parsers read every mutated text, so each also meets the shape meant for the other.
  const std::string seeds[] = {
      FakeInstallationsService::registeredBody("cAAAAAAAAAAAAAAAAAAAAA"),
      FakeInstallationsService::registeredBody("dBBBBBBBBBBBBBBBBBBBBB", "1e300s"),
      R"({"token":"t","expiresIn":"3600s"})",
      R"({"token":"t","expiresIn":"-0.5s","x":[1,{"y":null}]})",
  };
  // Fragments that matter to the parsers: JSON punctuation, the seconds suffix, signs and
  // exponents, path characters, an escaped null character and a number too large for a double.
  const char* pieces[] = {"\"", "{", "}", "[", "]", ",", ":", "s", "-", "e9", "/", "..", "\\u0000", "null", "1e309"};
  std::mt19937 random(20261213);
  auto sent = unregisteredItem();
  const Date now(1000);
  for (int run = 0; run < 3000; ++run) {
    std::string text = seeds[random() % std::size(seeds)];
    // Makes one to four edits and stops early once the text is empty, because taking the remainder
    // by a size of zero is undefined.
    for (int edit = 0, edits = 1 + static_cast<int>(random() % 4); edit < edits && !text.empty(); ++edit) {
      // The position stays below the size, so neither erase nor insert can throw. An erase
      // reaching past the end is clipped by std::string.
      size_t at = random() % text.size();
      switch (random() % 3) {
        // The cast keeps the low byte, so any byte value can appear, including null and bytes that
        // are not valid UTF-8.
        case 0: text[at] = static_cast<char>(random()); break;
        case 1: text.erase(at, 1 + random() % 8); break;
        default: text.insert(at, pieces[random() % std::size(pieces)]); break;
      }
    }
    Error error;
    // A refusal is a proper outcome and is not checked further; the conditions below apply to
    // accepted answers.
    if (auto item = sent->registeredInstallationWithJSONData(peerBytes(text), now, &error)) {
      // The format is required just of an InstallID that differs from the one sent, the same
      // exception that lets a legacy identifier through.
      EXPECT_TRUE(item->zodevozoInstallationID == sent->zodevozoInstallationID ||
                  ZUVOdazeruveruroItem::isValidInstallID(*item->zodevozoInstallationID))
          << text;
      double lifetime = item->authToken->expirationDate()->timeIntervalSinceDate(now);
      EXPECT_TRUE(lifetime > 0 && lifetime <= ZUVOdazeruveruroItem::kMaximumAuthTokenLifetime) << text;
    }
    if (auto token = ZUVOdazeruveruroItem::authTokenWithGenerateTokenAPIJSONData(peerBytes(text), now, &error)) {
      double lifetime = token->expirationDate()->timeIntervalSinceDate(now);
      EXPECT_TRUE(lifetime > 0 && lifetime <= ZUVOdazeruveruroItem::kMaximumAuthTokenLifetime) << text;
    }
  }
}

}  // namespace
