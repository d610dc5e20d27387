// Record file writer output, buffering, append sizes, and the section reader and hex decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "CrashTestSupport.h"
#include "platform/foundation/JSONSerialization.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/capture/RDZMappedLog.h"
#include "sdk/crash/capture/RDZUserLogging.h"

namespace {

std::string writeWith(const std::function<void(RDZFile*)>& body, bool buffered = false) {
  ScratchFolder folder;
  std::string path = folder.file("out.crashrecord");
  RDZFile file;
  EXPECT_TRUE(RDZFileInitWithPathMode(&file, path.c_str(), false, buffered));
  body(&file);
  EXPECT_TRUE(RDZFileClose(&file));
  return readWholeFile(path);
}

}  // namespace

TEST(RDZFile, WritesSectionsInTheRecordGrammar) {
  struct Case {
    const char* name;
    std::function<void(RDZFile*)> body;
    const char* expected;
  };
  const Case cases[] = {
      {"numbers",
       [](RDZFile* f) {
         RDZFileWriteSectionStart(f, "n");
         RDZFileWriteHashStart(f);
         RDZFileWriteHashEntryUint64(f, "zero", 0);
         RDZFileWriteHashEntryInt64(f, "neg", -5);
         RDZFileWriteHashEntryInt64(f, "min", INT64_MIN);
         RDZFileWriteHashEntryUint64(f, "max", UINT64_MAX);
         RDZFileWriteHashEnd(f);
         RDZFileWriteSectionEnd(f);
       },
       "{\"n\":{\"zero\":0,\"neg\":-5,\"min\":-9223372036854775808,\"max\":18446744073709551615}}\n"},
      {"comma after a nested close, none before a first key",
       [](RDZFile* f) {
         RDZFileWriteSectionStart(f, "s");
         RDZFileWriteHashStart(f);
         RDZFileWriteHashKey(f, "a");
         RDZFileWriteArrayStart(f);
         RDZFileWriteArrayEntryUint64(f, 1);
         RDZFileWriteArrayEntryString(f, "x");
         RDZFileWriteArrayEnd(f);
         RDZFileWriteHashKey(f, "o");
         RDZFileWriteHashStart(f);
         RDZFileWriteHashEntryBoolean(f, "t", true);
         RDZFileWriteHashEnd(f);
         RDZFileWriteHashEntryString(f, "null", nullptr);
         RDZFileWriteHashEnd(f);
         RDZFileWriteSectionEnd(f);
       },
       "{\"s\":{\"a\":[1,\"x\"],\"o\":{\"t\":true},\"null\":null}}\n"},
      {"hex, long strings and empty optional strings",
       [](RDZFile* f) {
         RDZFileWriteSectionStart(f, "h");
         RDZFileWriteHashStart(f);
         RDZFileWriteHashEntryNSString(f, "empty", std::string());
         RDZFileWriteHashEntryNSString(f, "absent", std::nullopt);
         RDZFileWriteHashEntryHexEncodedString(f, "hex", "A\xff");
         RDZFileWriteHashEntryString(f, "a-rather-long-key", "a string longer than twelve");
         RDZFileWriteHashKey(f, "list");
         RDZFileWriteArrayStart(f);
         RDZFileWriteArrayEntryHexEncodedString(f, "\"");
         RDZFileWriteArrayEntryHexEncodedString(f, nullptr);
         RDZFileWriteArrayEnd(f);
         RDZFileWriteHashEnd(f);
         RDZFileWriteSectionEnd(f);
       },
       "{\"h\":{\"hex\":\"41ff\",\"a-rather-long-key\":\"a string longer than twelve\",\"list\":[\"22\",null]}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writeWith(c.body), c.expected);
    EXPECT_EQ(writeWith(c.body, true), c.expected);
  }
}

TEST(RDZFile, EscapesEveryWrittenStringIntoValidJSON) {
  struct Case {
    const char* name;
    std::string value;
    const char* escaped;  // as written between the quotes
    std::string parsed;   // as a JSON reader gives it back
  };
  const Case cases[] = {
      {"quote", "say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"backslash", "a\\b", "a\\\\b", "a\\b"},
      {"controls", "l1\nl2\t\r\x01\x1f", "l1\\nl2\\t\\r\\u0001\\u001f", "l1\nl2\t\r\x01\x1f"},
      {"utf-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"malformed utf-8", "a\xff\xc3(\xed\xa0\x80", "a\\ufffd\\ufffd(\\ufffd\\ufffd\\ufffd",
       "a\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"long and plain", std::string(300, 'q'), "", std::string(300, 'q')},
      {"long with quotes", std::string(100, '"'), "", std::string(100, '"')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool buffered : {false, true}) {
      std::string written = writeWith(
          [&](RDZFile* f) {
            RDZFileWriteSectionStart(f, "s");
            RDZFileWriteHashStart(f);
            RDZFileWriteHashEntryString(f, c.value.c_str(), c.value.c_str());
            RDZFileWriteHashKey(f, "list");
            RDZFileWriteArrayStart(f);
            RDZFileWriteArrayEntryString(f, c.value.c_str());
            RDZFileWriteArrayEnd(f);
            RDZFileWriteHashEnd(f);
            RDZFileWriteSectionEnd(f);
          },
          buffered);
      if (*c.escaped != '\0') {
        std::string quoted = std::string("\"") + c.escaped + "\"";
        EXPECT_EQ(written, "{\"s\":{" + quoted + ":" + quoted + ",\"list\":[" + quoted + "]}}\n");
      }
      auto parsed = JSONSerialization::JSONObjectWithString(written.substr(0, written.size() - 1));
      ASSERT_TRUE(parsed) << written;
      EXPECT_EQ((*parsed)["s"][c.parsed].asString(), c.parsed);
      EXPECT_EQ((*parsed)["s"]["list"][0].asString(), c.parsed);
    }
  }
}

TEST(RDZFile, FormatsNumbersInBothBases) {
  char buffer[21];
  EXPECT_STREQ(RDZFileFormatUnsigned(buffer, sizeof buffer, 0, 10), "0");
  EXPECT_STREQ(RDZFileFormatUnsigned(buffer, sizeof buffer, 255, 16), "ff");
  EXPECT_STREQ(RDZFileFormatUnsigned(buffer, sizeof buffer, UINT64_MAX, 10), "18446744073709551615");
}

TEST(RDZFile, BufferedWritesFlushInFullBuffersAndKeepTheRest) {
  ScratchFolder folder;
  std::string path = folder.file("b.crashrecord");
  RDZFile file;
  ASSERT_TRUE(RDZFileInitWithPathMode(&file, path.c_str(), false, true));
  std::string text(2500, 'q');
  RDZFileWriteStringUnquoted(&file, text.c_str());
  EXPECT_EQ(file.writeBufferLength, 502u);
  EXPECT_EQ(file.writtenLength, 1998u);
  EXPECT_EQ(readWholeFile(path).size(), 1998u);
  uint64_t finalSize = 0;
  ASSERT_TRUE(RDZFileCloseWithOffset(&file, &finalSize));
  EXPECT_EQ(finalSize, 2500u);
  EXPECT_EQ(readWholeFile(path), text);
  EXPECT_FALSE(RDZFileIsOpen(&file));
}

TEST(RDZFile, ALentBufferHoldsWritesUntilFlushedAndStaysTheLenders) {
  ScratchFolder folder;
  std::string path = folder.file("lent.crashrecord");
  // The lender's buffer is a static block in the crash handler; here, one on the stack, which
  // close must not free (the sanitizer would stop a free of it).
  char buffer[kRDZFileBufferSize];
  RDZFile file;
  ASSERT_TRUE(RDZFileInitWithPath(&file, path.c_str(), false));
  RDZFileWriteSectionStart(&file, "first");
  RDZFileWriteHashStart(&file);
  RDZFileWriteHashEnd(&file);
  RDZFileWriteSectionEnd(&file);
  RDZFileUseWriteBuffer(&file, buffer);
  RDZFileWriteSectionStart(&file, "second");
  RDZFileWriteArrayStart(&file);
  RDZFileWriteArrayEntryUint64(&file, 7);
  EXPECT_EQ(readWholeFile(path), "{\"first\":{}}\n");
  RDZFileFlush(&file);  // as a fault in the middle of a record does
  EXPECT_EQ(readWholeFile(path), "{\"first\":{}}\n{\"second\":[7");
  RDZFileWriteArrayEnd(&file);
  RDZFileWriteSectionEnd(&file);
  ASSERT_TRUE(RDZFileClose(&file));
  EXPECT_EQ(readWholeFile(path), "{\"first\":{}}\n{\"second\":[7]}\n");
}

TEST(RDZFile, AppendCountsTheExistingSize) {
  ScratchFolder folder;
  std::string path = folder.file("a.crashrecord");
  {
    RDZFile file;
    ASSERT_TRUE(RDZFileInitWithPathMode(&file, path.c_str(), false, false));
    RDZFileWriteStringUnquoted(&file, std::string(100, 'x').c_str());
    RDZFileClose(&file);
  }
  RDZFile file;
  ASSERT_TRUE(RDZFileInitWithPath(&file, path.c_str(), false));
  RDZFileWriteStringUnquoted(&file, "0123456789");
  uint64_t size = 0;
  RDZFileCloseWithOffset(&file, &size);
  EXPECT_EQ(size, 110u);

  // Truncate mode starts from zero.
  ASSERT_TRUE(RDZFileInitWithPathMode(&file, path.c_str(), false, false));
  RDZFileCloseWithOffset(&file, &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(readWholeFile(path), "");

  EXPECT_FALSE(RDZFileInitWithPath(&file, folder.file("missing/dir.crashrecord").c_str(), false));
  EXPECT_FALSE(RDZFileInitWithPath(nullptr, path.c_str(), false));
}

TEST(RDZFile, ReadsCompleteSectionLinesOnly) {
  ScratchFolder folder;
  std::string path = folder.file("r.crashrecord");
  RDZFile file;
  ASSERT_TRUE(RDZFileInitWithPath(&file, path.c_str(), false));
  RDZFileWriteSectionStart(&file, "one");
  RDZFileWriteHashStart(&file);
  RDZFileWriteHashEntryUint64(&file, "v", 1);
  RDZFileWriteHashEnd(&file);
  RDZFileWriteSectionEnd(&file);
  RDZFileWriteSectionStart(&file, "two");
  RDZFileWriteArrayStart(&file);
  RDZFileWriteArrayEntryUint64(&file, 2);
  RDZFileWriteArrayEnd(&file);
  RDZFileWriteSectionEnd(&file);
  RDZFileWriteStringUnquoted(&file, "{\"partial\":{\"v\":");
  RDZFileClose(&file);

  auto sections = RDZFileReadSections(path.c_str(), false);
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 2u);
  EXPECT_EQ(sectionNamed(*sections, "one")["v"].unsignedValue(), 1u);
  EXPECT_EQ(sectionNamed(*sections, "two").asArray().size(), 1u);

  auto mapped = RDZFileReadSections(path.c_str(), false, [](const Value& section) -> std::optional<Value> {
    if (section.asDictionary().contains("one")) return std::nullopt;
    return Value(std::string("kept"));
  });
  ASSERT_TRUE(mapped);
  ASSERT_EQ(mapped->size(), 1u);
  EXPECT_EQ((*mapped)[0].asString(), "kept");

  std::string missing = folder.file("none.crashrecord");
  EXPECT_FALSE(RDZFileReadSections(missing.c_str(), true));
  EXPECT_FALSE(RDZFileReadSections(nullptr, false));
}

TEST(RDZFile, HexEncodesEveryByteOfTextLongerThanOneChunk) {
  // Every non-zero byte value, twice over: the text passes the encoder's chunk of digits more than once.
  std::string text;
  for (int round = 0; round < 2; ++round)
    for (int byte = 1; byte < 256; ++byte) text += static_cast<char>(byte);
  std::string digits;
  const char* hex = "0123456789abcdef";
  for (unsigned char byte : text) {
    digits += hex[byte >> 4];
    digits += hex[byte & 0x0F];
  }
  for (bool buffered : {false, true}) {
    std::string written = writeWith(
        [&](RDZFile* f) {
          RDZFileWriteSectionStart(f, "log");
          RDZFileWriteHashStart(f);
          RDZFileWriteHashEntryHexEncodedString(f, "msg", text.c_str());
          RDZFileWriteHashEnd(f);
          RDZFileWriteSectionEnd(f);
        },
        buffered);
    EXPECT_EQ(written, "{\"log\":{\"msg\":\"" + digits + "\"}}\n") << buffered;
    EXPECT_EQ(RDZFileHexDecodeString(digits.c_str()), text);
  }
}

// A logged line is made whole in memory and written at once: it is the line the section writers
// make, for texts that end inside and at the edge of the encoder's blocks of sixteen and thirty-two
// bytes.
TEST(RDZFile, ALogLineMadeInMemoryIsTheSectionWritersLine) {
  std::string every;
  for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
  for (size_t length : std::initializer_list<size_t>{0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255}) {
    const std::string message = every.substr(every.size() - length);
    const uint64_t time = 1700000000123u + length;
    std::string line = "left over from a longer line before it, which the next one replaces whole";
    RDZUserLoggingFormatLogLine(line, message, time);
    for (bool buffered : {false, true}) {
      std::string written = writeWith(
          [&](RDZFile* f) {
            RDZFileWriteSectionStart(f, "log");
            RDZFileWriteHashStart(f);
            RDZFileWriteHashEntryHexEncodedString(f, "msg", message.c_str());
            RDZFileWriteHashEntryUint64(f, "time", time);
            RDZFileWriteHashEnd(f);
            RDZFileWriteSectionEnd(f);
          },
          buffered);
      EXPECT_EQ(line, written) << length;
    }
  }
  // Written at once after buffered pieces, longer than the buffer: the pieces first, then the line.
  const std::string longLine = std::string(3 * kRDZFileBufferSize, 'x') + "\n";
  std::string written = writeWith(
      [&](RDZFile* f) {
        RDZFileWriteStringUnquoted(f, "before\n");
        RDZFileWriteLineAtOnce(f, longLine.data(), longLine.size());
        RDZFileWriteStringUnquoted(f, "after\n");
        EXPECT_EQ(f->writtenLength, 7 + longLine.size());  // the last piece is still in the buffer
      },
      true);
  EXPECT_EQ(written, "before\n" + longLine + "after\n");
}

// Whole pairs of digits read as text up to a zero byte; anything else is refused whole, never read
// up to the damage.
TEST(RDZFile, HexDecodingReadsWholePairsOfDigitsOrRefuses) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
      {"", ""},
      {"48494a", "HIJ"},
      {"4A4b", "JK"},
      {"41004242", "A"},
      {"c3a9", "\xc3\xa9"},
      {"414z42", std::nullopt},
      {"41zz42", std::nullopt},
      {"4142X", std::nullopt},
      {"41424", std::nullopt},
      {"414", std::nullopt},
      {"4", std::nullopt},
      {" 4142", std::nullopt},
      {"4142 ", std::nullopt},
      {"0x41", std::nullopt},
  };
  for (const auto& [hex, text] : cases) EXPECT_EQ(RDZFileHexDecodeString(hex), text) << hex;
  EXPECT_FALSE(RDZFileHexDecodeString(nullptr));
}

TEST(RDZFile, ARecordCutAnywhereIsClosedIntoValidLinesAndSaysSo) {
  // Lines as the crash handlers write them: nested objects and arrays, escaped and hex strings,
  // numbers, literals and null.
  const std::string lines[] = {
      R"({"signal":{"number":11,"code":1,"address":4096,"name":"SIGSEGV","code_name":null,"errno":0,"time":1700000000}})",
      R"({"threads":[{"registers":{"x0":1,"fp":123456789},"stacktrace":[4198400,4198500,4198600],"crashed":true},{"registers":{"x0":0},"stacktrace":[]}]})",
      R"({"thread_names":["main","say \"hi\"\\",""]})",
      R"({"runtime":{"objc_selector":"","crash_info_entries":["6869"]}})",
  };
  std::string record;
  for (const std::string& line : lines) record += line + "\n";
  ScratchFolder folder;
  std::string path = folder.file("signal.crashrecord");
  for (size_t cut = 0; cut <= record.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    std::string prefix = record.substr(0, cut);
    writeTextFile(path, prefix);
    ASSERT_TRUE(RDZFileEndCutRecord(path.c_str(), "test"));
    std::string ended = readWholeFile(path);
    ASSERT_FALSE(ended.empty());
    ASSERT_EQ(ended.back(), '\n');
    // Every line an object; the last one says why the record ends there.
    std::vector<std::string> out;
    for (size_t start = 0; start < ended.size();) {
      size_t end = ended.find('\n', start);
      out.push_back(ended.substr(start, end - start));
      start = end + 1;
    }
    for (const std::string& line : out) {
      auto parsed = JSONSerialization::JSONObjectWithString(line);
      ASSERT_TRUE(parsed && parsed->isDictionary()) << line;
    }
    auto last = JSONSerialization::JSONObjectWithString(out.back());
    EXPECT_EQ((*last)["truncated"]["reason"].asString(), "test");
    // The lines written whole stay as they were; of the cut one, what is kept is its start, up to
    // a value written whole (a number is never shortened into another).
    size_t whole = static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '\n'));
    for (size_t i = 0; i < whole; ++i) EXPECT_EQ(out[i], lines[i]);
    ASSERT_LE(out.size(), whole + 2);
    if (out.size() == whole + 2) {
      std::string kept = out[whole];
      while (!kept.empty() && (kept.back() == '}' || kept.back() == ']')) kept.pop_back();
      EXPECT_EQ(lines[whole].rfind(kept, 0), 0u) << out[whole];
      std::string name = lines[whole].substr(2, lines[whole].find('"', 2) - 2);
      EXPECT_EQ((*last)["truncated"]["section"].asString(), name);
    }
  }
}

// Lines copied into the mapped room of a log: the file holds them, then zero bytes, while it is open
// (and locked: a launch beside it leaves it alone); closing cuts it back to the lines, across room
// that grew under a line longer than the first reservation, and a reopening appends after them.
TEST(RDZMappedLog, LinesReachTheFileAndClosingGivesBackTheRoom) {
  ScratchFolder folder;
  std::string path = folder.file("log_a.crashrecord");
  const std::string first = "{\"log\":{\"msg\":\"61\",\"time\":1}}\n";
  const std::string longLine = "{\"log\":{\"msg\":\"" + std::string(150000, 'b') + "\",\"time\":2}}\n";
  RDZMappedLog log;
  ASSERT_TRUE(RDZMappedLogOpen(&log, path.c_str()));
  ASSERT_TRUE(RDZMappedLogAppend(&log, first.data(), first.size()));
  std::string open = readWholeFile(path);
  ASSERT_GT(open.size(), first.size());
  EXPECT_EQ(open.substr(0, first.size()), first);
  EXPECT_EQ(open.find_first_not_of('\0', first.size()), std::string::npos);
  EXPECT_FALSE(RDZFileDropReservedTail(path.c_str()));
  EXPECT_FALSE(RDZFileEndCutLastLine(path.c_str(), "unfinished"));
  EXPECT_EQ(readWholeFile(path).size(), open.size());

  ASSERT_TRUE(RDZMappedLogAppend(&log, longLine.data(), longLine.size()));
  RDZMappedLogClose(&log);
  EXPECT_EQ(readWholeFile(path), first + longLine);
  ASSERT_TRUE(RDZMappedLogOpen(&log, path.c_str()));
  ASSERT_TRUE(RDZMappedLogAppend(&log, first.data(), first.size()));
  RDZMappedLogClose(&log);
  EXPECT_EQ(readWholeFile(path), first + longLine + first);
}

// A run that ended without closing its log leaves the room as zero bytes: the next launch drops
// them (a file of nothing else goes), and only a line that was cut short is ended as cut.
TEST(RDZFile, TheNextLaunchDropsAZeroTailAndEndsOnlyACutLine) {
  const std::string line = "{\"log\":{\"msg\":\"61\",\"time\":1}}\n";
  const std::string zeros(5000, '\0');
  struct Case {
    std::string onDisk;
    bool cut;
    std::string kept;  // the file afterwards, up to the ending of a cut line; none when empty
  } cases[] = {
      {line + line + zeros, false, line + line},
      {zeros, false, ""},
      {line + "{\"log\":{\"msg\":\"6" + zeros, true, line},
      {line, false, line},
  };
  ScratchFolder folder;
  std::string path = folder.file("log_a.crashrecord");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onDisk.size());
    writeTextFile(path, c.onDisk);
    EXPECT_EQ(RDZFileEndCutLastLine(path.c_str(), "unfinished"), c.cut);
    EXPECT_EQ(fileExists(path), !c.kept.empty());
    std::string after = readWholeFile(path);
    EXPECT_EQ(after.find('\0'), std::string::npos);
    EXPECT_EQ(after.substr(0, c.kept.size()), c.kept);
    if (!c.cut) EXPECT_EQ(after, c.kept);
    else EXPECT_EQ(readSections(path).back()["truncated"]["reason"].asString(), "unfinished");
  }
}
