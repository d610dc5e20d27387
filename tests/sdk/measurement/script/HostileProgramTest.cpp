// The hostile programs of bench/ScriptBench.programs, one of each kind the runtime must stop: each
// ends with the bound it is written against (the budget, code 18, or the cap on created events),
// the way the benchmark runs it. Their cost in time is the benchmark's to measure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPProgramText.h"
#include "sdk/measurement/script/ZMPRuntime.h"
#include "sdk/measurement/script/host/ZMPEventEditing.h"

namespace {

std::vector<ZMPProgramText::Listing> hostilePrograms() {
  const char* root = std::getenv("CORV_SOURCE_DIR");
  std::ifstream file(std::string(root ? root : ".") + "/bench/ScriptBench.programs");
  std::stringstream text;
  text << file.rdbuf();
  Error error;
  auto listings = ZMPProgramText::listingsFromText(text.str(), &error);
  EXPECT_TRUE(listings) << error.description();
  return listings ? std::move(*listings) : std::vector<ZMPProgramText::Listing>();
}

// Setup statements as events of their own, then the event body as an edit callback on one event.
Error runListing(const ZMPProgramText::Listing& listing) {
  ZMPEventEditing editing;
  ZMPRuntime& runtime = *editing.runtime();
  for (const auto& statement : listing.setup) {
    runtime.resetInstructionCount();
    Error ignored;
    runtime.executeStatement(statement, &ignored);
    runtime.collectGarbage();
  }
  std::vector<ZMPRuntimeEntity> function;
  function.push_back(ZMPRuntimeEntity::string(""));
  std::vector<ZMPRuntimeEntity> parameter;
  parameter.push_back(ZMPRuntimeEntity::string("event"));
  function.push_back(ZMPRuntimeEntity::statementWith("7", std::move(parameter)));
  for (const auto& statement : listing.event) function.push_back(statement.clone());
  Error error;
  runtime.resetInstructionCount();
  ZMPValueRef callback = runtime.executeStatement(ZMPRuntimeEntity::statementWith("51", std::move(function)), &error);
  EXPECT_TRUE(editing.callbackHandler()->registerWithPriority(1000, callback, "edit", &error)) << listing.name;
  editing.handleEvent(ZMPEvent("e", 0, {}), &error);
  return error;
}

}  // namespace

TEST(ScriptHostileProgramTest, EveryHostileProgramEndsAtItsBound) {
  std::vector<ZMPProgramText::Listing> listings = hostilePrograms();
  EXPECT_GE(listings.size(), 40u);
  for (const auto& listing : listings) {
    Error error = runListing(listing);
    EXPECT_EQ(error.domain(), listing.expected.domain()) << listing.name;
    EXPECT_EQ(error.code(), listing.expected.code()) << listing.name;
  }
}
