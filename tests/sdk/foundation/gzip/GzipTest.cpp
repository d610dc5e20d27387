// Tests of gzip compression and inflation: round trips, the error codes, the output limit, and
// agreement with the gzip command-line tool in both directions.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <zlib.h>

#include "platform/foundation/Error.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"

namespace {

// Checks gzip compression and inflation on generated bytes, on streams made directly with zlib and
// on files exchanged with the gzip tool. The byte builders give the same data on every run, so
// sizes and failures are repeatable. gzipped() and inflated() record a failure and hand back empty
// data, while inflationError() expects the failure and returns its error for inspection. Errors
// that start as "untouched" with code 7 reveal whether a call wrote to them. The inflation limit
// is shared by the whole process, so the test that changes it also puts it back.
Data randomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Data data(count);
  for (auto& byte : data) byte = static_cast<uint8_t>(generator());
  return data;
}

// Repeats a ten-character word, and the modulo keeps the index off the terminating zero: 12 bytes
// give "heartbeat he". The repetition makes the data compress well.
Data textBytes(size_t count) {
  Data data(count);
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>("heartbeat "[i % 10]);
  return data;
}

// EXPECT does not stop the test, so after a failure the caller goes on with empty data.
Data gzipped(const Data& input) {
  Error error;
  auto output = zut_dataByGzippingData(input, &error);
  EXPECT_TRUE(output.has_value()) << error.description();
  return output.value_or(Data{});
}

// Produces a zlib header and trailer instead of gzip ones. With a dictionary, the header also says
// that the reader must supply the same dictionary before it can inflate.
Data zlibWrapped(const Data& input, const Data& dictionary = {}) {
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, Z_DEFAULT_COMPRESSION), Z_OK);
  // The dictionary has to be set after deflateInit and before the first deflate call, or it would
  // not be part of the stream.
  if (!dictionary.empty()) deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
  // deflateBound gives an upper limit for the output, so a single deflate call with Z_FINISH can
  // reach Z_STREAM_END. The surplus is trimmed afterwards using total_out.
  Data output(deflateBound(&stream, input.size()));
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

Data rawDeflate(const Data& input) {
  z_stream stream{};
  // Negative window bits make zlib write bare deflate data without header or checksum; 15 is the
  // 32 KiB window.
  EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Data output(deflateBound(&stream, input.size()));
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

// Fails the test with the tool's complaint when inflation fails.
Data inflated(const Data& input) {
  Error error;
  auto output = zut_dataByInflatingGzippedData(input, &error);
  EXPECT_TRUE(output.has_value()) << error.description();
  return output.value_or(Data{});
}

// Starts from a recognisable error, so a failure that reports nothing shows up as the domain
// "untouched" in the caller's checks.
Error inflationError(const Data& input) {
  Error error("untouched", 7);
  EXPECT_FALSE(zut_dataByInflatingGzippedData(input, &error).has_value());
  return error;
}

// Gives each test its own folder, named after the process id and the test, so that parallel runs
// do not overwrite each other's files.
class GzipToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("gzip-test-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void write(const std::string& name, const Data& data) {
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  Data read(const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The cd affects only the child shell, not the test process. A result of 0 means that the folder
  // was entered and the command succeeded.
  int run(const std::string& command) { return std::system(("cd '" + folder_.string() + "' && " + command).c_str()); }

  std::filesystem::path folder_;
};

}  // namespace

TEST(GzipTest, CompressedOutputIsOneGzipMemberThatInflatesBackByteForByte) {
  struct Case {
    const char* name;
    Data input;
  };
  const Case cases[] = {
      {"one byte", Data{0x42}},
      {"text", textBytes(5000)},
      {"random, several scratch buffers of output", randomBytes(70000, 1)},
      {"compressible, output smaller than the scratch buffer", Data(1 << 20, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Data compressed = gzipped(c.input);
    // 18 bytes are the 10-byte gzip header plus the 8-byte trailer. This is an ASSERT because the
    // lines below index into the data.
    ASSERT_GE(compressed.size(), 18u);
    // The first two bytes identify gzip, and the third names deflate as the compression method.
    EXPECT_EQ(compressed[0], 0x1f);
    EXPECT_EQ(compressed[1], 0x8b);
    EXPECT_EQ(compressed[2], 0x08);
    EXPECT_EQ(inflated(compressed), c.input);
  }
}

TEST(GzipTest, EmptyOrNullInputYieldsNothingAndLeavesTheErrorUntouched) {
  Error error("untouched", 7);
  EXPECT_FALSE(zut_dataByGzippingData(Data{}, &error).has_value());
  // The length of 10 makes sure that the null pointer itself is what gets refused, not a zero
  // length.
  EXPECT_FALSE(zut_dataByGzippingBytes(nullptr, 10, &error).has_value());
  EXPECT_FALSE(zut_dataByInflatingGzippedData(Data{}, &error).has_value());
  EXPECT_FALSE(zut_dataByInflatingGzippedBytes(nullptr, 10, &error).has_value());
  EXPECT_EQ(error.domain(), "untouched");
  EXPECT_EQ(error.code(), 7);
  // No out-parameter is fine as well.
  EXPECT_FALSE(zut_dataByGzippingData(Data{}).has_value());
  EXPECT_FALSE(zut_dataByInflatingGzippedData(Data{0x1f}).has_value());
}

TEST(GzipTest, InputOverFourGibibytesIsRefusedBeforeItIsRead) {
  // The length check comes first, so the bytes behind the pointer are never touched.
  const uint8_t byte = 0;
  // One more than a 32-bit length can hold. The size_t operand makes the addition 64 bits wide, so
  // it does not wrap to 0.
  const size_t tooLong = size_t{0xFFFFFFFF} + 1;
  Error error("untouched", 7);
  EXPECT_FALSE(zut_dataByGzippingBytes(&byte, tooLong, &error).has_value());
  EXPECT_EQ(error.domain(), ZUTNSDataZlibErrorDomain);
  EXPECT_EQ(error.code(), ZUTNSDataZlibErrorGreaterThan32BitsToCompress);
  EXPECT_TRUE(error.userInfo().empty());

  Error untouched("untouched", 7);
  // Unlike compression, inflation turns down the oversized length without reporting an error.
  EXPECT_FALSE(zut_dataByInflatingGzippedBytes(&byte, tooLong, &untouched).has_value());
  EXPECT_EQ(untouched.domain(), "untouched");
}

TEST(GzipTest, ZlibWrappedInputInflatesLikeGzip) {
  Data input = textBytes(3000);
  Data wrapped = zlibWrapped(input);
  // 0x78 is the usual first byte of a zlib header, which proves that the input is not gzip.
  ASSERT_EQ(wrapped[0], 0x78);
  EXPECT_EQ(inflated(wrapped), input);
}

TEST(GzipTest, MalformedInputFailsWithTheZlibStatus) {
  Data input = textBytes(4000);
  Data member = gzipped(input);
  struct Case {
    const char* name;
    Data bytes;
    int status;
    const char* message;  // nullptr: no description expected
  };
  // Cutting 10 bytes removes the 8-byte trailer and the last 2 bytes of compressed data, so the
  // input runs out before the stream ends. That gives Z_BUF_ERROR, whereas bytes with a wrong
  // header give Z_DATA_ERROR. The zlib status is carried in the user info, while the error code is
  // the same for all rows.
  const Case cases[] = {
      {"raw deflate without a header", rawDeflate(input), Z_DATA_ERROR, "incorrect header check"},
      {"truncated gzip member", Data(member.begin(), member.end() - 10), Z_BUF_ERROR, nullptr},
      {"header only", Data(member.begin(), member.begin() + 10), Z_BUF_ERROR, nullptr},
      {"not compressed at all", textBytes(64), Z_DATA_ERROR, "incorrect header check"},
      {"stream asking for a preset dictionary", zlibWrapped(input, textBytes(20)), Z_NEED_DICT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error = inflationError(c.bytes);
    EXPECT_EQ(error.domain(), ZUTNSDataZlibErrorDomain);
    EXPECT_EQ(error.code(), ZUTNSDataZlibErrorInternal);
    EXPECT_EQ(error.userInfo()[ZUTNSDataZlibErrorKey], Value(c.status));
    if (c.message) { EXPECT_EQ(error.userInfo()[kLocalizedDescriptionKey], Value(c.message)); }
    EXPECT_FALSE(zut_isInflatedLengthLimitError(error));
  }
}

TEST(GzipTest, DamagedChecksumIsADataError) {
  Data member = gzipped(textBytes(4000));
  // The trailer holds the CRC in its first 4 bytes and the length in its last 4, so size - 6 is
  // the third CRC byte. The XOR with 0xff is certain to change it.
  member[member.size() - 6] ^= 0xff;  // inside the CRC-32 of the trailer
  Error error = inflationError(member);
  EXPECT_EQ(error.code(), ZUTNSDataZlibErrorInternal);
  EXPECT_EQ(error.userInfo()[ZUTNSDataZlibErrorKey], Value(Z_DATA_ERROR));
}

// Only one member is accepted. Whatever follows it is counted and reported rather than inflated or
// dropped, down to a single extra byte.
TEST(GzipTest, TwoMembersFailWithTheLengthOfTheSecond) {
  Data first = gzipped(textBytes(2000));
  Data second = gzipped(randomBytes(300, 2));
  Data both = first;
  both.insert(both.end(), second.begin(), second.end());
  Error error = inflationError(both);
  EXPECT_EQ(error.domain(), ZUTNSDataZlibErrorDomain);
  EXPECT_EQ(error.code(), ZUTNSDataZlibErrorDataRemaining);
  EXPECT_EQ(error.userInfo()[ZUTNSDataZlibRemainingBytesKey], Value(second.size()));

  Data trailingGarbage = first;
  trailingGarbage.push_back(0);
  EXPECT_EQ(inflationError(trailingGarbage).userInfo()[ZUTNSDataZlibRemainingBytesKey], Value(1));
}

TEST(GzipTest, InflationStopsAtTheOutputLimitWithADataError) {
  Data input(100000, 'a');
  Data compressed = gzipped(input);
  ASSERT_LT(compressed.size(), 1000u);

  Error error;
  // The limit is one byte below the real output of 100000. The call below with exactly 100000
  // succeeds, so the limit is inclusive.
  EXPECT_FALSE(zut_dataByInflatingGzippedBytes(compressed.data(), compressed.size(), 99999, &error).has_value());
  EXPECT_EQ(error.code(), ZUTNSDataZlibErrorInternal);
  EXPECT_EQ(error.userInfo()[ZUTNSDataZlibErrorKey], Value(ZUTNSDataZlibStatusDataError));
  EXPECT_NE(error.localizedDescription().find("99999"), std::string::npos);
  // Told apart from corrupt input, which carries the same zlib status.
  EXPECT_TRUE(zut_isInflatedLengthLimitError(error));
  EXPECT_EQ(error.userInfo()[ZUTNSDataZlibMaximumLengthKey], Value(99999));

  auto exact = zut_dataByInflatingGzippedBytes(compressed.data(), compressed.size(), 100000, nullptr);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact, input);

  // The process-wide setting governs the plain call; 0 restores the default.
  zut_setMaximumInflatedLength(50000);
  EXPECT_EQ(zut_maximumInflatedLength(), 50000u);
  EXPECT_FALSE(zut_dataByInflatingGzippedData(compressed).has_value());
  // Without this reset, later tests in the same process would inflate under the 50000 limit, and
  // the 58000 bytes of the tool test would fail.
  zut_setMaximumInflatedLength(0);
  EXPECT_EQ(zut_maximumInflatedLength(), kZUTGzipDefaultMaximumInflatedLength);
  EXPECT_EQ(inflated(compressed), input);
}

TEST_F(GzipToolTest, TheGzipToolInflatesOurOutputAndWeInflateItsOutput) {
  Data input = textBytes(50000);
  // Joins repeating text, a run of one byte and random noise, 50000 + 3000 + 5000 = 58000 bytes,
  // so that one stream covers both well and badly compressible data.
  input.insert(input.end(), 3000, 0xfe);
  Data noise = randomBytes(5000, 3);
  input.insert(input.end(), noise.begin(), noise.end());

  write("ours.gz", gzipped(input));
  ASSERT_EQ(run("gzip -d -c ours.gz > ours.out"), 0);
  EXPECT_EQ(read("ours.out"), input);

  write("plain", input);
  // The -n option leaves the name and time out of the header, so the two files cover a header
  // without these fields and one with them.
  ASSERT_EQ(run("gzip -9 -n -c plain > theirs.gz && gzip -c plain > named.gz"), 0);
  EXPECT_EQ(inflated(read("theirs.gz")), input);
  // The tool's default header carries the file name and time; those fields are skipped.
  EXPECT_EQ(inflated(read("named.gz")), input);
}
