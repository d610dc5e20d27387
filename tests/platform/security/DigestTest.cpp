// The digest stand-in against the published test vectors of "abc" and of the empty input.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/security/CommonDigest.h"
#include "tests/support/LoadedImages.h"

namespace {
std::string hex(const Data& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += std::string{digits[b >> 4], digits[b & 15]};
  return out;
}
}  // namespace

TEST(DigestTest, EachDigestMatchesItsTestVectors) {
  const Data abc{'a', 'b', 'c'};
  struct Case {
    Data (*digest)(const Data&);
    const char* ofABC;
    const char* ofNothing;
  } cases[] = {
      {Digest::md5, "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
      {Digest::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Digest::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Digest::sha384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(c.digest(abc)), c.ofABC);
    EXPECT_EQ(hex(c.digest(Data())), c.ofNothing);
  }
  // The raw-buffer forms write the same bytes and hand back the output buffer.
  unsigned char md[CC_SHA384_DIGEST_LENGTH];
  EXPECT_EQ(CC_SHA384(abc.data(), 3, md), md);
  EXPECT_EQ(hex(Data(md, md + sizeof md)), cases[3].ofABC);
  unsigned char md5[CC_MD5_DIGEST_LENGTH];
  EXPECT_EQ(CC_MD5(abc.data(), 3, md5), md5);
  EXPECT_EQ(hex(Data(md5, md5 + sizeof md5)), cases[0].ofABC);
}

namespace {

// libcrypto is mapped with the process's first digest, not at its start.
void digestInAFreshProcess() {
  if (imageIsLoaded("libcrypto.so")) std::_Exit(1);
  bool right = hex(Digest::sha1(Data{'a', 'b', 'c'})) == "a9993e364706816aba3e25717850c26c9cd0d89d";
  std::_Exit(!right ? 2 : imageIsLoaded("libcrypto.so") ? 0 : 3);
}

}  // namespace

TEST(DigestLibrary, IsLoadedAtTheFirstDigest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(digestInAFreshProcess(), ::testing::ExitedWithCode(0), "");
}
