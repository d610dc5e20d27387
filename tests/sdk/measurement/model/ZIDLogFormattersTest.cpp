// Log forms of names and parameter dictionaries, in and out of debug mode.
#include "sdk/measurement/model/log/ZIDLogFormatters.h"

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Checks how internal names and parameter dictionaries are turned into log text. The monitor's
// debug mode decides whether a public name is put in front of the internal one, so the tests
// switch it partway and compare the same input before and after.
class ZIDLogFormattersTest : public ::testing::Test {
 protected:
  ModelTestEnvironment env;
};

TEST_F(ZIDLogFormattersTest, NamesShowTheirPublicFormOnlyInDebugMode) {
  EXPECT_EQ(ZIDEventNameForLog(Value("_vs")), "_vs");
  // Experiment properties are the exception: they show the public form outside debug mode too.
  EXPECT_EQ(ZIDUserPropertyNameForLog(Value("_exp_12")), "experiment_id (_exp_12)");
  env.monitor->setDebugModeEnabled(true);
  EXPECT_EQ(ZIDEventNameForLog(Value("_vs")), "screen_view (_vs)");
  EXPECT_EQ(ZIDEventNameForLog(Value("_cmp")), "za_campaign (_cmp)");
  EXPECT_EQ(ZIDParameterNameForLog(Value("_c")), "za_conversion (_c)");
  EXPECT_EQ(ZIDParameterNameForLog(Value("_ffr")), "zodevozo_feature_rollouts (_ffr)");
  EXPECT_EQ(ZIDUserPropertyNameForLog(Value("_id")), "user_id (_id)");
  EXPECT_EQ(ZIDEventNameForLog(Value("_unknown")), "_unknown");
  EXPECT_EQ(ZIDEventNameForLog(Value("plain")), "plain");
  EXPECT_EQ(ZIDUserPropertyNameForLog(Value("_exp_12")), "experiment_id (_exp_12)");
}

TEST_F(ZIDLogFormattersTest, DictionaryBlocks) {
  // Byte order of the raw keys would give A, _err, b, c. The expected text has _err last, where
  // its public name za_error belongs.
  Value params = Value::dictionary(
      {{"b", Value(1)}, {"A", Value("x")}, {"c", Value(2)}, {"_err", ZIDValue::wrap(ZIDValue::initWithInt64(5))}});
  EXPECT_EQ(ZIDDescriptionForLog(Value("text")), "text");
  env.monitor->setDebugModeEnabled(true);
  EXPECT_EQ(ZIDDescriptionForLog(params),
            "{\n    A = x;\n    b = 1;\n    c = 2;\n    za_error (_err) = ParameterLimitReached (5);\n}");
  // Error code 5 has a name and prints it with the number; 25 has none here, so the number stands
  // alone.
  Value unnamed = Value::dictionary({{"_err", ZIDValue::wrap(ZIDValue::initWithInt64(25))}});
  EXPECT_EQ(ZIDDescriptionForLog(unnamed), "{\n    za_error (_err) = 25;\n}");
  Value items = Value::dictionary(
      {{"items", ZIDValue::wrap(ZIDValue::initWithArray(Value::array({Value::dictionary({{"k", Value("v")}})})))}});
  EXPECT_EQ(ZIDDescriptionForLog(items), "{\n    items = [\n    {\n        k = v;\n    }\n    ];\n}");
}

}  // namespace
