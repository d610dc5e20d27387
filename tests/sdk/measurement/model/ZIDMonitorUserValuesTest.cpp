// No line of the measurement monitor shows a user's value while debug mode is off: every message
// that carries one, as its callers hand the value over, and the call sites that log them.
#include "sdk/measurement/model/monitor/ZIDMonitorUserValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

constexpr const char* kUserSecret = "mail-of-the-user@example.com";

class ZIDMonitorUserValuesTest : public ::testing::Test {
 protected:
  ZIDMonitorUserValuesTest() {
    // Debug lines print (the core logger's setting) while debug mode is off: the rule is the mode's.
    ZUTSetLoggerLevel(ZUTLoggerLevelDebug);
  }
  // Whether the secret is in a printed line or an observed context of the code.
  bool shows(int64_t code) {
    env.monitor->flush();
    for (const auto& line : env.logger->lines()) {
      if (line.code == code && line.message.find(kUserSecret) != std::string::npos) return true;
    }
    for (const auto& call : env.calls()) {
      if (call.code != code) continue;
      for (const auto& context : call.contexts) {
        if (ZIDMonitor::stringWithLogMessage("", 0, {context}, false).find(kUserSecret) != std::string::npos) {
          return true;
        }
      }
    }
    return false;
  }
  bool printed(int64_t code, const std::string& text) {
    env.monitor->flush();
    for (const auto& line : env.logger->lines()) {
      if (line.code == code && line.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  ModelTestEnvironment env;
};

TEST_F(ZIDMonitorUserValuesTest, EveryMessageThatCarriesAValueShowsItOnlyInDebugMode) {
  const Value secret(kUserSecret);
  const Value dictionary(Value::Dictionary{{"email", secret}});
  struct Message {
    int64_t code;
    int64_t level;
    std::vector<Value> contexts;  // as the message's caller hands them over
    const char* kept;             // a context that is no user value, still printed; nullptr for none
  };
  const std::vector<Message> messages = {
      {10010, 7, {Value("contact"), Value("app"), ZIDValue::wrap(ZIDValue::initWithString(secret))}, "contact"},
      {13011, 3, {secret}, nullptr},
      {13012, 3, {secret}, nullptr},
      {13014, 0, {dictionary}, nullptr},
      {16003, 3, {secret}, nullptr},
      {16004, 3, {secret}, nullptr},
      {22000, 1, {secret}, nullptr},
      {22001, 1, {secret}, nullptr},
      {23003, 7, {Value(Value::Dictionary{{"webpageURL", secret}})}, nullptr},
      {23006, 3, {Value(Value::Dictionary{{"webpageURL", secret}})}, nullptr},
      {23053, 1, {Value("purchase"), secret, secret}, "purchase"},
      {23084, 3, {Value("app"), Value("contact"), secret}, "contact"},
      {23085, 1, {Value("contact"), secret, Value("disk I/O error")}, "disk I/O error"},
      {23087, 7, {Value("contact"), secret}, "contact"},
      {25003, 0, {dictionary}, nullptr},
      {25004, 0, {secret}, nullptr},
      {25042, 3, {secret}, nullptr},
      {26001, 2, {secret}, nullptr},
      {26002, 2, {secret}, nullptr},
      {26003, 2, {secret}, nullptr},
      {31001, 3, {secret}, nullptr},
      {35001, 0, {dictionary}, nullptr},
      {35003, 0, {Value(Value::Array{secret})}, nullptr},
      {35005, 0, {secret}, nullptr},
  };
  for (const auto& m : messages) {
    SCOPED_TRACE(m.code);
    env.monitor->logWithLevelContexts(m.level, m.code, "Message. Contexts", m.contexts);
    EXPECT_FALSE(shows(m.code));
    if (!ZIDMonitor::isSilentLevel(m.level)) {
      EXPECT_TRUE(env.logger->printed(m.code)) << "the line itself is printed";
      if (m.kept) { EXPECT_TRUE(printed(m.code, m.kept)); }
    }
  }
  env.monitor->setDebugModeEnabled(true);
  for (const auto& m : messages) {
    SCOPED_TRACE(m.code);
    env.monitor->logWithLevelContexts(m.level, m.code, "Message. Contexts", m.contexts);
    EXPECT_TRUE(shows(m.code)) << "debug mode shows the value";
  }
  env.monitor->setDebugModeEnabled(false);
}

TEST_F(ZIDMonitorUserValuesTest, ALeftOutValueShowsItsKindAndSize) {
  EXPECT_EQ(ZIDMonitorUserValueFreeContext(Value(kUserSecret)), Value("(text of 28 characters)"));
  EXPECT_EQ(ZIDMonitorUserValueFreeContext(Value("\xc3\xa9")), Value("(text of 1 character)"));
  EXPECT_EQ(ZIDMonitorUserValueFreeContext(Value(Value::Dictionary{{"a", Value(1)}, {"b", Value(2)}})),
            Value("(dictionary of 2 entries)"));
  EXPECT_EQ(ZIDMonitorUserValueFreeContext(Value(42)), Value("(number)"));
  EXPECT_EQ(ZIDMonitorUserValueFreeContext(ZIDValue::wrap(ZIDValue::initWithString(Value("abc")))),
            Value("(text of 3 characters)"));
  EXPECT_EQ(ZIDMonitorUserValueFreeContext(Value()), Value());
}

// The call sites themselves: a value of a kind no measurement value holds, a user property that is
// not text.
TEST_F(ZIDMonitorUserValuesTest, CallSitesHandTheValueToTheRule) {
  const Value dictionary(Value::Dictionary{{"email", Value(kUserSecret)}});
  EXPECT_FALSE(ZIDValue::valueFromObject(dictionary));
  EXPECT_TRUE(env.logged(35001));
  EXPECT_FALSE(shows(35001));
  ZIDAnalytics::setUserPropertyStringForName(dictionary, "contact");
  EXPECT_TRUE(env.logged(25003));
  EXPECT_FALSE(shows(25003));
  EXPECT_TRUE(printed(25003, "(dictionary of 1 entry)"));
}

}  // namespace
