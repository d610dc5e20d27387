// No line of the measurement monitor shows a user's value while debug mode is off: every message
// that carries one, as its callers hand the value over, and the call sites that log them.
#include "sdk/measurement/model/monitor/ZIDMonitorUserValues.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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
      {23001, 3, {dictionary}, nullptr},
      {23003, 7, {Value(Value::Dictionary{{"webpageURL", secret}})}, nullptr},
      {23006, 3, {Value(Value::Dictionary{{"webpageURL", secret}})}, nullptr},
      {23053, 1, {Value("purchase"), secret, secret}, "purchase"},
      {23084, 3, {Value("app"), Value("contact"), secret}, "contact"},
      {23085, 1, {Value("contact"), secret, Value("disk I/O error")}, "disk I/O error"},
      {23087, 7, {Value("contact"), secret}, "contact"},
      {23103, 7, {Value("purchase"), secret}, "purchase"},
      {23104, 4, {Value("purchase"), secret}, "purchase"},
      {23105, 7, {Value("purchase"), secret}, "purchase"},
      {23204, 3, {secret}, nullptr},
      {23216, 7, {secret}, nullptr},
      {25003, 0, {dictionary}, nullptr},
      {25004, 0, {secret}, nullptr},
      {25042, 3, {secret}, nullptr},
      {26001, 2, {secret}, nullptr},
      {26002, 2, {secret}, nullptr},
      {26003, 2, {secret}, nullptr},
      {31001, 3, {secret}, nullptr},
      {31009, 7, {secret, Value("MainViewController")}, "MainViewController"},
      {31029, 7, {secret, Value("MainViewController")}, "MainViewController"},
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

// The arguments of the call whose opening parenthesis is at `open`, split at its own commas
// (nested calls, braces and string literals kept whole).
std::vector<std::string> callArguments(const std::string& text, size_t open) {
  std::vector<std::string> arguments(1);
  int depth = 0;
  for (size_t at = open + 1; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"' || c == '\'') {
      size_t end = at + 1;
      while (end < text.size() && text[end] != c) end += text[end] == '\\' ? 2 : 1;
      arguments.back() += text.substr(at, end + 1 - at);
      at = end;
      continue;
    }
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) arguments.emplace_back();
    else arguments.back() += c;
  }
  for (auto& argument : arguments) {
    argument.erase(0, argument.find_first_not_of(" \n\t"));
    argument.erase(argument.find_last_not_of(" \n\t") + 1);
  }
  return arguments;
}

// Every message code that the SDK's sources hand the measurement monitor with a context: the
// calls of logWithLevel, logWithLevelContexts, ZIDMonitorLog and ZIDMonitorLogSpell whose code is a
// number or a named constant (those that pass on a code given to them are walked at their callers).
std::set<int64_t> codesLoggedWithContexts(const std::filesystem::path& sdk) {
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sdk)) {
    const auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".h" && extension != ".inc") continue;
    std::ifstream in(entry.path());
    texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  auto isWordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // Named codes: "kSomethingCode = 23268;".
  std::map<std::string, int64_t> constants;
  for (const auto& text : texts) {
    for (size_t at = text.find("Code = "); at != std::string::npos; at = text.find("Code = ", at + 1)) {
      size_t begin = at;
      while (begin > 0 && isWordCharacter(text[begin - 1])) --begin;
      size_t digits = at + 7, end = digits;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (text[begin] == 'k' && end > digits && text[end] == ';')
        constants[text.substr(begin, at + 4 - begin)] = std::stoll(text.substr(digits, end - digits));
    }
  }
  std::set<int64_t> codes;
  for (const auto& text : texts) {
    for (const std::string name : {"logWithLevel", "logWithLevelContexts", "ZIDMonitorLog", "ZIDMonitorLogSpell"}) {
      for (size_t at = text.find(name + "("); at != std::string::npos; at = text.find(name + "(", at + 1)) {
        if (at > 0 && isWordCharacter(text[at - 1])) continue;
        auto arguments = callArguments(text, at + name.size());
        if (arguments.size() < 4 || arguments[3].empty() || arguments[3] == "{}") continue;
        const std::string& code = arguments[1];
        if (!code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return std::isdigit(c); }))
          codes.insert(std::stoll(code));
        else if (constants.count(code)) codes.insert(constants[code]);
      }
    }
  }
  return codes;
}

// The messages whose contexts were reviewed and carry no user's value: names the developer chose
// (events, parameters, user properties, screen classes, products, audiences, flags), origins, counts,
// sizes and durations, errors and exceptions, and the identifiers and texts of the service, the
// store and the platform.
// The engine's event lines (23051, 23060, 23072, 23073) and the validator's (13000) leave a value
// out themselves while debug mode is off.
const std::set<int64_t> kReviewedWithoutUserValues = {
    1002,   1004,   2002,   6019,   6020,   6021,   6022,   6040,   6041,   6042,   6043,   7007,   7009,   7010,
    7015,   9004,   10001,  10002,  10003,  10004,  10005,  10006,  10007,  10008,  10009,  10011,  11000,  11001,
    11006,  11009,  11010,  11011,  11012,  11013,  11014,  11017,  11018,  11019,  11020,  12002,  12003,  12006,
    12018,  12019,  12047,  13000,  14000,  15000,  15001,  15002,  16005,  16006,  16007,  18015,  21015,  21016,
    21017,  21027,  22003,  22004,  22005,  22006,  23011,  23014,  23015,  23018,  23019,  23023,  23027,  23028,
    23029,  23030,  23036,  23038,  23039,  23040,  23043,  23044,  23045,  23050,  23051,  23052,  23054,  23055,
    23056,  23057,  23060,  23061,  23063,  23064,  23065,  23066,  23067,  23068,  23069,  23071,  23072,  23073,
    23077,  23078,  23082,  23083,  23089,  23091,  23094,  23095,  23096,  23097,  23098,  23099,  23101,  23102,
    23106,  23107,  23108,  23109,  23111,  23112,  23115,  23116,  23117,  23118,  23119,  23120,  23121,  23122,
    23123,  23127,  23128,  23129,  23131,  23133,  23137,  23138,  23139,  23140,  23141,  23142,  23145,  23151,
    23152,  23154,  23156,  23157,  23166,  23172,  23173,  23174,  23181,  23182,  23183,  23184,  23185,  23187,
    23188,  23199,  23202,  23209,  23214,  23219,  23221,  23223,  23224,  23226,  23228,  23241,  23245,  23249,
    23266,  23267,  23268,  23291,  23292,  23293,  23296,  24005,  25000,  25005,  25010,  25011,  25020,  25031,
    25035,  25038,  25058,  26004,  28001,  29005,  29009,  29014,  29016,  29018,  29023,  29024,  29025,  29026,
    29027,  30000,  30003,  31002,  31006,  31007,  31008,  31010,  31015,  32015,  32017,  32018,  33001,  33004,
    34004,  34017,  34018,  34019,  34020,  34021,  39008,  39021,  40020,  40023,  40024,  800002, 800003, 800004,
    800005, 800008, 800009, 800012, 800013, 800014, 800015, 800016, 800017, 800018, 800019, 800021, 800023, 800026,
    800027, 800028, 810000, 810001, 810004, 820001, 820002, 820003, 820006, 820007, 820014, 820017, 820019, 820021,
    820022, 820023, 820026, 820027, 830003, 840000, 840002, 860000, 870001, 870003, 870004, 870006};

}  // namespace

// Every message the SDK logs with a context is walked, not only the table's own: each is in the
// table, whose values the test above shows left out, or among those reviewed as carrying none. A new
// message with a context fails here until it is put in one or the other.
TEST(ZIDMonitorUserValuesTable, EveryMessageTheSDKLogsWithAContextIsInTheTableOrReviewed) {
  const char* source = std::getenv("CORV_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "CORV_SOURCE_DIR names no source folder";
  const std::set<int64_t> codes = codesLoggedWithContexts(std::filesystem::path(source) / "sdk");
  ASSERT_GT(codes.size(), 100u) << "the walk found the SDK's messages";
  std::vector<int64_t> unclassified;
  for (int64_t code : codes) {
    const bool inTable = ZIDMonitorUserValuePositions(code) != 0;
    EXPECT_FALSE(inTable && kReviewedWithoutUserValues.count(code)) << code << " is in both";
    if (!inTable && !kReviewedWithoutUserValues.count(code)) unclassified.push_back(code);
  }
  std::string listed;
  for (int64_t code : unclassified) listed += std::to_string(code) + ", ";
  EXPECT_TRUE(unclassified.empty()) << "messages logged with contexts that are neither in the table nor reviewed: "
                                    << listed;
  // A reviewed message the SDK no longer logs goes from the list.
  for (int64_t code : kReviewedWithoutUserValues) EXPECT_TRUE(codes.count(code)) << code << " is logged no more";
}
