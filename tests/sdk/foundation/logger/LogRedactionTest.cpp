// Tests of the masking of secrets in log text.
#include <gtest/gtest.h>

#include "platform/foundation/SystemLog.h"
#include "sdk/foundation/logger/ZUTLogRedaction.h"
#include "sdk/foundation/logger/ZUTLogger.h"

TEST(LogRedactionTest, SecretsAfterTheirNamesAreMasked) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      // The secrets this system sends: the installations auth scheme, the API key header, the
      // legacy-token migration header, and the transport's API key.
      {"Authorization: ZIS_v2 eyJhbGciOi.abc-def", "Authorization: ZIS_v2 <redacted>"},
      {"{Authorization: ZIS_v2 rt-1, X-Zudo-Api-Key: AIzaSyB-0123, x-zod-zis-ios-iid-migration-auth: iid-tok}",
       "{Authorization: ZIS_v2 <redacted>, X-Zudo-Api-Key: <redacted>, x-zod-zis-ios-iid-migration-auth: <redacted>}"},
      // Values the caller masked already are masked once, not twice.
      {"{X-Zudo-Api-Key: <redacted>, Authorization: <redacted>}",
       "{X-Zudo-Api-Key: <redacted>, Authorization: <redacted>}"},
      {"headers {\"Authorization\": \"Bearer abc123\", \"Accept\": \"json\"}",
       "headers {\"Authorization\": \"Bearer <redacted>\", \"Accept\": \"json\"}"},
      {"x-zodevozo-api-key=AIzaSyA1234 sent", "x-zodevozo-api-key=<redacted> sent"},
      {"{\"refreshToken\":\"rt-1\",\"authToken\":{\"token\":\"at-2\",\"expiresIn\":\"604800s\"}}",
       "{\"refreshToken\":\"<redacted>\",\"authToken\":{\"token\":\"<redacted>\",\"expiresIn\":\"604800s\"}}"},
      {"POST https://host/v1/upload?key=AIzaSy987&alt=proto", "POST https://host/v1/upload?key=<redacted>&alt=proto"},
      {"API key: k-55, app ID: 1:123:ios:abc", "API key: <redacted>, app ID: 1:123:ios:abc"},
      {"password=hunter2;user=me", "password=<redacted>;user=me"},
      // Names far into a line, after other separators, with spaces, quotes and tabs before their
      // own separator.
      {"a long line that says nothing, then x-zod-zis-ios-iid-migration-auth   : iid-tok and more: text",
       "a long line that says nothing, then x-zod-zis-ios-iid-migration-auth   : <redacted> and more: text"},
      {"first: one, then \"apikey\"  =  'AIza-9' and token\t:\tBearer abc, key=1 and ?key=2",
       "first: one, then \"apikey\"  =  '<redacted>' and token\t:\tBearer <redacted>, key=1 and ?key=<redacted>"},
      {"Error Domain=NSURLErrorDomain Code=-999 \"ended\" UserInfo={secret=s3}",
       "Error Domain=NSURLErrorDomain Code=-999 \"ended\" UserInfo={secret=<redacted>}"},
      // Mentions of the words without a value stay as they are.
      {"Token expired, fetching a new auth token", "Token expired, fetching a new auth token"},
      {"The keychain key monkey=3 is kept", "The keychain key monkey=3 is kept"},
      {"Empty token: ", "Empty token: "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ZUTRedactSecrets(c.text), c.redacted) << c.text;
}

TEST(LogRedactionTest, LoggedLinesAreMasked) {
  ZUTLoggerReset();
  SystemLog::Capture capture;
  ZUTLogError("[ZUTTest]", false, "I-ZUT000010", "Request headers: Authorization: %s", "ZIS_v2 secret-value");
  ZUTLogBasic(ZUTLoggerLevelError, "[ZUTTest]", true, "I-ZUT000011", "auth token=abc");
  ZUTLoggerFlush();
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{" - [ZUTTest][I-ZUT000010] Request headers: Authorization: ZIS_v2 <redacted>",
                                      " - [ZUTTest][I-ZUT000011] auth token=<redacted>"}));
  ZUTLoggerReset();
}
