// The hostile programs of bench/ScriptBench.programs, one of each kind the runtime must stop: each
// ends with the bound it is written against (the budget, code 18, or the cap on created events),
// the way the benchmark runs it, setup statements included. Their cost in time is the benchmark's to measure.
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
    // Each setup statement ends without an error, or with the one its program says it may end
    // with (the budget, for a setup that fills its data until the budget stops it): a setup
    // stopped short leaves the event body less to work on than the program was written for.
    ZMPListingHost host(listing, ZMPListingHost::kStepByStep);
    for (size_t i = 0; i < listing.setup.size(); ++i) {
      Error setup = host.runSetupStatement(i);
      if (ZMPHasError(&setup)) {
        EXPECT_EQ(setup, listing.setupExpected) << listing.name << " setup " << i + 1 << ": " << setup.description();
      }
    }
    host.registerEventBody();
    Error error = host.handleEvent();
    EXPECT_EQ(error.domain(), listing.expected.domain()) << listing.name;
    EXPECT_EQ(error.code(), listing.expected.code()) << listing.name;
  }
}
