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

// MD5 is computed without libcrypto: the lengths around the padding's block boundaries (the length
// field fits in the last block or needs one more), checked against Python's hashlib, and the
// RFC's own 80-digit vector.
TEST(DigestTest, MD5MatchesAcrossBlockBoundaries) {
  struct Case {
    size_t length;
    const char* md5;
  } cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
      {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
      {128, "10b2da1a82f16d99a81a7203fe9f02cb"}, {1000, "10046f077f2082ac19676b8079f1cb1a"},
  };
  for (const auto& c : cases) {
    Data bytes(c.length);
    for (size_t i = 0; i < c.length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(hex(Digest::md5(bytes)), c.md5) << c.length << " bytes";
  }
  std::string digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  EXPECT_EQ(hex(Digest::md5(Data(digits.begin(), digits.end()))), "57edf4a22be3c955ac49da2e2107b67a");
}

namespace {

// libcrypto is mapped with the process's first digest that needs it, not at its start nor for MD5.
void digestInAFreshProcess() {
  if (imageIsLoaded("libcrypto.so")) std::_Exit(1);
  if (hex(Digest::md5(Data{'a', 'b', 'c'})) != "900150983cd24fb0d6963f7d28e17f72") std::_Exit(4);
  if (imageIsLoaded("libcrypto.so")) std::_Exit(5);
  bool right = hex(Digest::sha1(Data{'a', 'b', 'c'})) == "a9993e364706816aba3e25717850c26c9cd0d89d";
  std::_Exit(!right ? 2 : imageIsLoaded("libcrypto.so") ? 0 : 3);
}

}  // namespace

TEST(DigestLibrary, IsLoadedAtTheFirstDigest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(digestInAFreshProcess(), ::testing::ExitedWithCode(0), "");
}
