// The hostile programs of bench/ScriptBench.programs, one of each kind the runtime must stop: each
// ends with the bound it is written against (the budget, code 18, or the cap on created events),
// the way the benchmark runs it. Their cost in time is the benchmark's to measure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/measurement/script/ZMPError.h"
#include "tests/support/ZMPListingHost.h"
#include "tests/support/ZMPProgramText.h"

namespace {

std::vector<ZMPProgramText::Listing> hostilePrograms() {
  const char* root = std::getenv("CORV_SOURCE_DIR");
  Error error;
  auto listings =
      ZMPProgramText::listingsFromFile(std::string(root ? root : ".") + "/bench/ScriptBench.programs", &error);
  EXPECT_TRUE(listings) << error.description();
  return listings ? std::move(*listings) : std::vector<ZMPProgramText::Listing>();
}

}  // namespace

TEST(ScriptHostileProgramTest, EveryHostileProgramEndsAtItsBound) {
  std::vector<ZMPProgramText::Listing> listings = hostilePrograms();
  EXPECT_GE(listings.size(), 40u);
  for (const auto& listing : listings) {
    Error error = ZMPListingHost(listing).handleEvent();
    EXPECT_EQ(error.domain(), listing.expected.domain()) << listing.name;
    EXPECT_EQ(error.code(), listing.expected.code()) << listing.name;
  }
}
