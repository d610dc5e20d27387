// The one inflater: every wrapping, streamed in any pieces, within its bound before anything grows
// past it, and damaged, cut or over-long streams told apart.
#include "platform/foundation/Inflater.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// The bytes deflated by zlib itself with the wrapping's window bits (31 gzip, 15 zlib, -15 bare).
Data deflated(const Data& plain, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Data out(deflateBound(&z, plain.size()) + 32);
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text that deflates to a few percent of itself, with some noise so that it is not one run.
Data sample(size_t size) {
  std::mt19937 random(7);
  Data plain(size);
  for (size_t i = 0; i < size; ++i) plain[i] = random() % 16 == 0 ? uint8_t(random()) : uint8_t('a' + i % 7);
  return plain;
}

struct Fed {
  Inflater::Outcome outcome = Inflater::Outcome::more;
  Data out;
  size_t largestPiece = 0;
};

// Feeds the stream in pieces of `step` bytes until an outcome other than more.
Fed feed(Inflater& inflater, const Data& stream, size_t step) {
  Fed fed;
  for (size_t at = 0; at < stream.size() && fed.outcome == Inflater::Outcome::more; at += step) {
    fed.outcome = inflater.inflate(stream.data() + at, std::min(step, stream.size() - at),
                                   [&](const uint8_t* piece, size_t size) {
                                     fed.out.insert(fed.out.end(), piece, piece + size);
                                     fed.largestPiece = std::max(fed.largestPiece, size);
                                     return true;
                                   });
  }
  return fed;
}

}  // namespace

TEST(Inflater, EveryWrappingInflatesTheSameInAnyPieces) {
  const Data plain = sample(100'000);
  const struct {
    const char* name;
    Inflater::Wrapping wrapping;
    int windowBits;
  } cases[] = {
      {"gzip", Inflater::Wrapping::gzip, 31},
      {"zlib", Inflater::Wrapping::zlib, 15},
      {"bare", Inflater::Wrapping::raw, -15},
      {"gzip, told by its header", Inflater::Wrapping::gzipOrZlib, 31},
      {"zlib, told by its header", Inflater::Wrapping::gzipOrZlib, 15},
  };
  for (const auto& c : cases) {
    const Data stream = deflated(plain, c.windowBits);
    for (size_t step : {size_t(1), size_t(7), stream.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      Inflater inflater(c.wrapping);
      Fed fed = feed(inflater, stream, step);
      EXPECT_EQ(fed.outcome, Inflater::Outcome::ended);
      EXPECT_TRUE(fed.out == plain);
      EXPECT_EQ(inflater.inflated(), plain.size());
      EXPECT_EQ(inflater.trailing(), 0u);
      EXPECT_LE(fed.largestPiece, 16u * 1024);
    }
  }
}

// The bound is held before anything is handed on: a stream one byte over it hands on no more than
// the bound, however much further it would inflate (a small stream of zeros that would make
// 64 MiB stops at the bound).
TEST(Inflater, TheBoundHoldsBeforeTheOutputGrowsPastIt) {
  const Data plain = sample(200'000);
  const Data stream = deflated(plain, 15);
  const struct {
    size_t most;
    Inflater::Outcome outcome;
  } cases[] = {
      {plain.size(), Inflater::Outcome::ended},
      {plain.size() + 1, Inflater::Outcome::ended},
      {plain.size() - 1, Inflater::Outcome::tooLarge},
      {16 * 1024, Inflater::Outcome::tooLarge},
      {1, Inflater::Outcome::tooLarge},
      {0, Inflater::Outcome::tooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("bound " + std::to_string(c.most));
    for (size_t step : {size_t(1), stream.size()}) {
      Inflater inflater(Inflater::Wrapping::zlib, c.most);
      Fed fed = feed(inflater, stream, step);
      EXPECT_EQ(fed.outcome, c.outcome);
      EXPECT_LE(fed.out.size(), c.most);
      EXPECT_TRUE(std::equal(fed.out.begin(), fed.out.end(), plain.begin()));
      if (c.outcome == Inflater::Outcome::tooLarge) {
        EXPECT_EQ(inflater.inflate(stream.data(), 1, [](const uint8_t*, size_t) { return true; }),
                  Inflater::Outcome::tooLarge)
            << "and nothing more is inflated";
      }
    }
  }
  // 64 MiB of zeros in 64 KiB: refused at the bound, having handed on no more.
  Data zeros(64u << 20);
  const Data bomb = deflated(zeros, 31);
  Data out;
  EXPECT_EQ(Inflater::inflateAll(bomb.data(), bomb.size(), Inflater::Wrapping::gzip, 1u << 20, out),
            Inflater::Outcome::tooLarge);
  EXPECT_LE(out.size(), 1u << 20);
}

TEST(Inflater, DamagedCutAndTrailingStreamsAreToldApart) {
  const Data plain = sample(50'000);
  const Data stream = deflated(plain, 31);
  Data out;
  std::string error;
  int status = 0;

  Data damaged = stream;
  damaged[damaged.size() - 6] ^= 0xff;  // the trailer's checksum
  EXPECT_EQ(Inflater::inflateAll(damaged.data(), damaged.size(), Inflater::Wrapping::gzip, Inflater::kUnbounded, out,
                                 nullptr, &error, &status),
            Inflater::Outcome::damaged);
  EXPECT_EQ(status, Z_DATA_ERROR);
  EXPECT_NE(error, "");

  const Data notDeflate = DataUtil::fromString("plainly not a deflate stream");
  EXPECT_EQ(Inflater::inflateAll(notDeflate.data(), notDeflate.size(), Inflater::Wrapping::gzipOrZlib,
                                 Inflater::kUnbounded, out),
            Inflater::Outcome::damaged);

  out.clear();
  EXPECT_EQ(Inflater::inflateAll(stream.data(), stream.size() - 1, Inflater::Wrapping::gzip, Inflater::kUnbounded, out),
            Inflater::Outcome::more)
      << "a cut stream waits for more";

  Data trailed = stream;
  trailed.insert(trailed.end(), {1, 2, 3});
  size_t trailing = 0;
  out.clear();
  EXPECT_EQ(Inflater::inflateAll(trailed.data(), trailed.size(), Inflater::Wrapping::gzip, Inflater::kUnbounded, out,
                                 &trailing),
            Inflater::Outcome::ended);
  EXPECT_EQ(trailing, 3u);
  EXPECT_TRUE(out == plain);

  Inflater ended(Inflater::Wrapping::gzip);
  EXPECT_EQ(feed(ended, stream, stream.size()).outcome, Inflater::Outcome::ended);
  EXPECT_EQ(ended.inflate(stream.data(), 5, [](const uint8_t*, size_t) { return true; }), Inflater::Outcome::ended);
  EXPECT_EQ(ended.trailing(), 5u) << "after the end every byte is trailing";

  Inflater stopped(Inflater::Wrapping::gzip);
  size_t seen = 0;
  EXPECT_EQ(stopped.inflate(stream.data(), stream.size(),
                            [&](const uint8_t*, size_t size) {
                              seen += size;
                              return false;
                            }),
            Inflater::Outcome::stopped);
  EXPECT_GT(seen, 0u);
  EXPECT_LE(seen, 16u * 1024);
}
