// Property lists: both forms round-trip every kind, the form is detected, bad input is an error.
#include "platform/foundation/PropertyListSerialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <unistd.h>

#include "platform/foundation/ErrorCodes.h"

namespace {

// Holds values that are easily confused or lost: booleans beside numbers, both ends of the integer
// range, a real with no exact binary form, and keys out of alphabetical order. The dates fall on
// whole seconds because the XML form drops fractions, and the same value has to survive both
// forms.
Value everyKind() {
  return Value::dictionary({
      {"yes", true},
      {"no", false},
      {"int", 72},
      {"negative", -5},
      {"min", INT64_MIN},
      {"unsignedMax", 18446744073709551615ull},
      {"real", 72.5},
      {"tiny", 0.1},
      {"text", "caf\u00e9 <&> \U0001F600"},
      {"empty", ""},
      {"data", Data{0, 1, 2, 0xff}},
      {"date", Date::dateWithTimeIntervalSinceReferenceDate(123456789.0)},
      {"before2001", Date(0)},
      {"farFuture", Date::distantFuture()},
      {"array", Value::array({1, "two", Value::array(), Value::dictionary()})},
      {"nested", Value::dictionary({{"z", 1}, {"a", 2}})},
  });
}

// Reads with options 0 and the default limits; an empty result means the input was refused, with
// the reason in `error` if one was passed.
std::optional<Value> read(const Data& data, PropertyListFormat* format = nullptr, Error* error = nullptr) {
  return PropertyListSerialization::propertyListWithData(data, 0, format, error);
}

}  // namespace

TEST(PropertyListSerialization, BothFormsRoundTripEveryKind) {
  for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
    Error error;
    auto data = PropertyListSerialization::dataWithPropertyList(everyKind(), format, 0, &error);
    ASSERT_TRUE(data) << error.description();
    // Starts as a format that the loop never writes, so a match below shows that the reader set
    // it.
    PropertyListFormat detected = PropertyListFormat::OpenStep;
    auto back = read(*data, &detected, &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(detected, format);
    EXPECT_EQ(*back, everyKind()) << back->description();
    // The kinds are asked for directly, so that a number that came back as another kind is
    // noticed.
    EXPECT_TRUE((*back)["int"].isInteger());
    EXPECT_TRUE((*back)["real"].isReal());
    EXPECT_TRUE((*back)["yes"].isBool());
    EXPECT_TRUE((*back)["unsignedMax"].isUnsigned());
    EXPECT_EQ((*back)["negative"].integerValue(), -5);
    // The order of insertion is kept: "z" stays before "a".
    EXPECT_EQ((*back)["nested"].asDictionary().keys(), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ((*back)["farFuture"].asDate(), Date::distantFuture());
  }
  // The binary form keeps fractions of a second; the XML form, like the platform's, does not.
  Value fraction = Value::array({Date(1000000000.25)});
  auto bin = PropertyListSerialization::dataWithPropertyList(fraction, PropertyListFormat::Binary);
  EXPECT_EQ(read(*bin), fraction);
  auto xml = PropertyListSerialization::dataWithPropertyList(fraction, PropertyListFormat::XML);
  EXPECT_EQ(read(*xml), Value::array({Date(1000000000.0)}));
}

TEST(PropertyListSerialization, XMLFormIsThePlatformText) {
  auto data = PropertyListSerialization::dataWithPropertyList(Value::dictionary({{"k", "a<b"}, {"n", -1}}),
                                                              PropertyListFormat::XML);
  ASSERT_TRUE(data);
  std::string text = DataUtil::toString(*data);
  EXPECT_NE(text.find("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""), std::string::npos);
  EXPECT_NE(text.find("<key>k</key>"), std::string::npos);
  EXPECT_NE(text.find("<string>a&lt;b</string>"), std::string::npos);
  EXPECT_NE(text.find("<integer>-1</integer>"), std::string::npos);
  // Reads a hand-written list, top-level scalars included.
  auto scalar = read(DataUtil::fromString("  <?xml version=\"1.0\"?><plist version=\"1.0\"><real>2.5</real></plist>"));
  // The text read here has spaces before its prolog, and they must not hide the form.
  ASSERT_TRUE(scalar);
  EXPECT_EQ(*scalar, Value(2.5));
  // One minute past the reference date of 2001-01-01T00:00:00Z, hence 60. There is no prolog here.
  auto date = read(DataUtil::fromString("<plist version=\"1.0\"><date>2001-01-01T00:01:00Z</date></plist>"));
  ASSERT_TRUE(date);
  EXPECT_EQ(date->asDate().timeIntervalSinceReferenceDate(), 60);
}

// The XML form's text, byte for byte as the lists written on Linux have always been laid out: a
// tab a level, the three reserved characters as entities, reals to seventeen digits, whole seconds,
// data in lines that shorten with their depth, empty containers closed at once.
TEST(PropertyListSerialization, XMLFormKeepsItsLayout) {
  Data bytes(100);
  // The cast keeps the low eight bits, so the bytes wrap: index 36 gives 252 and index 37 gives
  // 259 - 256 = 3.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  Value list = Value::dictionary({
      {"reals", Value::array({72.5, 0.1, 1e20, 0.0, -1.0, NAN, INFINITY, -INFINITY})},
      {"text", "a&b<c>d\"e'f\tg"},
      {"k&<>", ""},
      {"empties", Value::array({Value::array(), Value::dictionary()})},
      {"data", bytes},
      {"date", Date::dateWithTimeIntervalSinceReferenceDate(123456789.5)},
      {"ints", -5},
      {"nested",
       Value::array({Value::dictionary({{"deep", Data(bytes.begin(), bytes.begin() + 60)}, {"no", false}}), true})},
  });
  auto data = PropertyListSerialization::dataWithPropertyList(list, PropertyListFormat::XML);
  ASSERT_TRUE(data);
  // Both data values fit lines of 76 columns with a tab counted as 8. One level deep leaves 68
  // characters, or 51 bytes, so 100 bytes split into 51 and 49. Three levels deep leaves 52
  // characters, or 39 bytes, so 60 bytes split into 39 and 21. The date of 123456789.5 loses its
  // half second and ends in 09.
  EXPECT_EQ(
      DataUtil::toString(*data),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>reals</key>\n"
      "\t<array>\n"
      "\t\t<real>72.5</real>\n"
      "\t\t<real>0.10000000000000001</real>\n"
      "\t\t<real>1e+20</real>\n"
      "\t\t<real>0.0</real>\n"
      "\t\t<real>-1</real>\n"
      "\t\t<real>nan</real>\n"
      "\t\t<real>+infinity</real>\n"
      "\t\t<real>-infinity</real>\n"
      "\t</array>\n"
      "\t<key>text</key>\n"
      "\t<string>a&amp;b&lt;c&gt;d\"e'f\tg</string>\n"
      "\t<key>k&amp;&lt;&gt;</key>\n"
      "\t<string></string>\n"
      "\t<key>empties</key>\n"
      "\t<array>\n"
      "\t\t<array/>\n"
      "\t\t<dict/>\n"
      "\t</array>\n"
      "\t<key>data</key>\n"
      "\t<data>\n"
      "\tAAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0JJUFde\n"
      "\tZWxzeoGIj5adpKuyucDHztXc4+rx+P8GDRQbIikwNz5FTFNaYWhvdn2Ei5KZoKeutQ==\n"
      "\t</data>\n"
      "\t<key>date</key>\n"
      "\t<date>2004-11-29T21:33:09Z</date>\n"
      "\t<key>ints</key>\n"
      "\t<integer>-5</integer>\n"
      "\t<key>nested</key>\n"
      "\t<array>\n"
      "\t\t<dict>\n"
      "\t\t\t<key>deep</key>\n"
      "\t\t\t<data>\n"
      "\t\t\tAAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMK\n"
      "\t\t\tERgfJi00O0JJUFdeZWxzeoGIj5ad\n"
      "\t\t\t</data>\n"
      "\t\t\t<key>no</key>\n"
      "\t\t\t<false/>\n"
      "\t\t</dict>\n"
      "\t\t<true/>\n"
      "\t</array>\n"
      "</dict>\n"
      "</plist>\n");
  // A value at the top level stands at the margin, without a tab. This one is above `INT64_MAX`,
  // so it must be written as unsigned.
  auto unsignedMax =
      PropertyListSerialization::dataWithPropertyList(Value(18446744073709551615ull), PropertyListFormat::XML);
  ASSERT_TRUE(unsignedMax);
  EXPECT_NE(DataUtil::toString(*unsignedMax).find("\n<integer>18446744073709551615</integer>\n</plist>"),
            std::string::npos);
}

// Hand-written XML lists as other writers make them: the prolog, comments, entities, CDATA, empty
// elements, numbers in every spelling the form allows, and data broken over lines.
TEST(PropertyListSerialization, XMLFormReadsWhatOtherWritersWrite) {
  // The text opens with a UTF-8 byte order mark, and its `plist` attribute is in single quotes;
  // both have to be accepted.
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<!-- made by hand -->\n<plist version='1.0'>\n<dict>\n"
      "\t<key>a&amp;b</key> <string> x &lt;&#65;&#x1F600;&gt; </string>\n"
      "\t<key>cdata</key><string><![CDATA[<not a tag> & ]]>tail</string>\n"
      "\t<key>empty</key><string/>\n"
      "\t<key>flags</key><array><true/><false></false><true /></array>\n"
      "\t<key>ints</key><array><integer> 42 </integer><integer>-9223372036854775808</integer>"
      "<integer>0x1F</integer><integer>+7</integer><integer>18446744073709551615</integer></array>\n"
      "\t<key>reals</key><array><real>-0.5</real><real>1e3</real><real>+infinity</real><real>nan</real></array>\n"
      "\t<key>data</key><data>\n\tAAEC\n\t/w==\n\t</data>\n"
      "\t<key>date</key><date>2001-01-01T00:00:10Z</date>\n"
      "\t<key>nested</key><dict><key>in</key><dict/></dict>\n"
      "</dict>\n</plist>\n";
  // Starts as the other form, so that finding XML below is the reader's own answer.
  PropertyListFormat format = PropertyListFormat::Binary;
  Error error;
  auto v = read(DataUtil::fromString(text), &format, &error);
  ASSERT_TRUE(v) << error.description();
  EXPECT_EQ(format, PropertyListFormat::XML);
  // White space inside a string is part of it, so both outer spaces stay, while the spaces around
  // the integer 42 are dropped. `&#65;` is decimal and `&#x1F600;` is hexadecimal.
  EXPECT_EQ((*v)["a&b"], Value(" x <A\U0001F600> "));
  // The CDATA section is taken as it stands, tags and ampersand included, and joined to the plain
  // text that follows it.
  EXPECT_EQ((*v)["cdata"], Value("<not a tag> & tail"));
  EXPECT_EQ((*v)["empty"], Value(""));
  EXPECT_EQ((*v)["flags"], Value::array({true, false, true}));
  // `0x1F` is 31 and a leading plus sign is allowed. The last number does not fit a signed integer
  // and has to stay an exact unsigned one.
  EXPECT_EQ((*v)["ints"], Value::array({42, INT64_MIN, 31, 7, 18446744073709551615ull}));
  EXPECT_TRUE((*v)["ints"].asArray()[4].isUnsigned());
  const auto& reals = (*v)["reals"].asArray();
  ASSERT_EQ(reals.size(), 4u);
  EXPECT_EQ(reals[0], Value(-0.5));
  EXPECT_EQ(reals[1], Value(1000.0));
  // Infinity and NaN are examined by their properties, because NaN is not equal even to itself.
  EXPECT_TRUE(reals[2].isReal() && std::isinf(reals[2].doubleValue()) && reals[2].doubleValue() > 0);
  EXPECT_TRUE(reals[3].isReal() && std::isnan(reals[3].doubleValue()));
  // The white space between the two groups is skipped: `AAEC` gives 0, 1, 2 and `/w==` gives 0xff.
  EXPECT_EQ((*v)["data"], Value(Data{0, 1, 2, 0xff}));
  EXPECT_EQ((*v)["date"].asDate().timeIntervalSinceReferenceDate(), 10);
  EXPECT_EQ((*v)["nested"], Value::dictionary({{"in", Value::dictionary()}}));
  // A bare value, without the plist element around it.
  EXPECT_EQ(read(DataUtil::fromString("<array><string>s</string></array>")), Value::array({"s"}));
}

TEST(PropertyListSerialization, UnwritableValuesGiveWriteError) {
  // No form can hold these: a null at the top, a null inside an array, a native object inside a
  // dictionary, and a string that is not UTF-8.
  const Value bad[] = {Value(), Value::array({Value()}),
                       Value::dictionary({{"o", Value::object(std::make_shared<int>(1))}}), Value("\xff")};
  for (const auto& v : bad) {
    for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary, PropertyListFormat::OpenStep}) {
      // Made anew for each attempt, so that a code left by an earlier failure cannot satisfy the
      // check.
      Error error;
      EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(v, format, 0, &error)) << v.description();
      EXPECT_EQ(error.code(), kPropertyListWriteInvalidError);
      EXPECT_FALSE(PropertyListSerialization::propertyListIsValidForFormat(v, format));
    }
  }
  // Both other forms can hold a plain string, so this failure is due to the format alone: OpenStep
  // lists are not written.
  EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(Value("ok"), PropertyListFormat::OpenStep));
  // The check finds the same faults deep inside, and takes everything the writers take.
  Value deepBad = Value::array({Value::dictionary({{"ok", Value::array({1, Value(Date(INFINITY))})}})});
  // The explicit length of 3 keeps the zero byte in the key; built from the literal alone, the
  // string would end at "a".
  Value badKey = Value::dictionary({{std::string("a\0b", 3), 1}});
  Value tooDeep = Value(1);
  // `<=` runs the loop once more than the limit, so `kMaximumDepth` + 1 arrays surround the
  // number.
  for (size_t i = 0; i <= PropertyListSerialization::kMaximumDepth; ++i) tooDeep = Value::array({tooDeep});
  for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
    EXPECT_TRUE(PropertyListSerialization::propertyListIsValidForFormat(everyKind(), format));
    // The check and the writers must agree on every value, or a caller who asks first would be
    // told the wrong thing.
    for (const auto& v : {deepBad, badKey, tooDeep}) {
      EXPECT_FALSE(PropertyListSerialization::propertyListIsValidForFormat(v, format)) << v.description();
      EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(v, format));
    }
  }
}

TEST(PropertyListSerialization, MalformedInputGivesReadError) {
  // Several cases sit just past a limit: -9223372036854775809 is one below the smallest signed
  // integer, and 18446744073709551616 is one above the largest unsigned one. `&#xD800;` names half
  // of a surrogate pair, which is no character by itself. The two `bplist00` cases are too short
  // to hold the 32-byte trailer, and `{a = b;}` is the OpenStep form, which is not read.
  const char* bad[] = {
      "",
      "not a plist",
      "{a = b;}",
      "<plist><dict><key>a</key></plist>",
      "<plist><integer>x",
      "bplist00",
      "bplist00\xd1\x01\x02",
      // Each element closed by another, unknown or misplaced elements, and values that do not read
      // whole.
      "<plist><string>a</plist></string>",
      "<plist><dict><string>a</string></dict></plist>",
      "<plist><array><key>a</key></array></plist>",
      "<plist><color>red</color></plist>",
      "<plist><true>yes</true></plist>",
      "<plist><integer>12abc</integer></plist>",
      "<plist><integer>-9223372036854775809</integer></plist>",
      "<plist><integer>18446744073709551616</integer></plist>",
      "<plist><real>1.5.2</real></plist>",
      "<plist><date>2001-13-01T00:00:00Z</date></plist>",
      "<plist><data>AA=A</data></plist>",
      "<plist><string>&bogus;</string></plist>",
      "<plist><string>&#xD800;</string></plist>",
      "<plist><string>\xff</string></plist>",
      "<plist><string>a</string><string>b</string></plist>",
      "<plist><string>a</string></plist> trailing",
      "<plist/>",
      "<!-- unterminated <plist><string>a</string></plist>",
      "<plist><string><![CDATA[a</string></plist>",
  };
  for (const char* text : bad) {
    Error error;
    EXPECT_FALSE(read(DataUtil::fromString(text), nullptr, &error)) << text;
    EXPECT_EQ(error.domain(), kCocoaErrorDomain);
    EXPECT_EQ(error.code(), kPropertyListReadCorruptError) << text;
  }
  // A binary list whose only array holds itself.
  std::string cycle = "bplist00";
  // The array marker at offset 8 announces one member, and the next byte refers to object 0, the
  // array itself. The third byte is the offset table, with the single entry 8. The length is given
  // because the text contains a zero byte.
  cycle += std::string("\xa1\x00\x08", 3);
  std::string trailer(32, '\0');
  // Bytes 6 and 7 give one-byte offsets and references, byte 15 gives one object, and byte 31 puts
  // the offset table at 10, after the header of 8 bytes and the array of 2. The bytes left at zero
  // make object 0 the top.
  trailer[6] = 1, trailer[7] = 1, trailer[15] = 1, trailer[31] = 10;
  EXPECT_FALSE(read(DataUtil::fromString(cycle + trailer)));
  // Nesting far past any real list is refused before it is parsed.
  std::string deep = "<plist version=\"1.0\">";
  // A parser that calls itself for each level would run out of stack here, so the refusal has to
  // come from a depth limit.
  for (int i = 0; i < 1000000; ++i) deep += "<array>";
  Error error;
  EXPECT_FALSE(read(DataUtil::fromString(deep), nullptr, &error));
  EXPECT_EQ(error.code(), kPropertyListReadCorruptError);
  std::string fine = "<plist version=\"1.0\">";
  // The counterpart to the case above: 300 elements, but never more than 101 deep, because an
  // element closed at once adds no level for those after it. The depth limit must let this
  // through.
  for (int i = 0; i < 100; ++i) fine += "<array><array/><dict/>";
  for (int i = 0; i < 100; ++i) fine += "</array>";
  EXPECT_TRUE(read(DataUtil::fromString(fine + "</plist>")));
}

// Tags are read whole: a name ends at white space, '/' or '>', attributes are name="value" pairs,
// and a closing tag holds its name alone. Anything else in a tag is refused, never passed over.
TEST(PropertyListSerialization, XMLTagsReadWholeOrAreRefused) {
  // White space, line breaks included, may stand before the closing `>` and around `=`. A `>`
  // inside a quoted value does not end the tag, and an attribute that the reader does not know is
  // accepted.
  const std::pair<const char*, const char*> good[] = {
      {"<plist version=\"1.0\"><string>x</string></plist>", "x"},
      {"<plist version=\"1.0\" ><string >x</string ></plist >", "x"},
      {"<plist\n\tversion = '1.0'\n\tother=\"a>b\"><string>x</string\n></plist>", "x"},
      {"<plist><string/></plist>", ""},
      {"<plist><string  /></plist>", ""},
  };
  for (const auto& [text, expected] : good) {
    Error error;
    // A refused text gives an empty optional, which is unequal to any value, so this one
    // comparison covers failure too.
    EXPECT_EQ(read(DataUtil::fromString(text), nullptr, &error), Value(expected))
        << text << ": " << error.description();
  }
  // Each text is close to one that reads. `<string/ >` fails because the slash must come right
  // before `>`, and a closing tag may have neither a slash at its end nor a second word.
  const char* bad[] = {
      "<plist version=\"1.0\"><string>x</string></plist bogus>",
      "<plist><string!>x</string></plist>",
      "<plist><string>x</string!></plist>",
      "<plist><string>x</string x></plist>",
      "<plist><string>x</string/></plist>",
      "<plist><string>x</string></plist/>",
      "<plist version=\"1.0\"x><string>x</string></plist>",
      "<plist version><string>x</string></plist>",
      "<plist version=1.0><string>x</string></plist>",
      "<plist version=\"1.0><string>x</string></plist>",
      "<plist \"1.0\"><string>x</string></plist>",
      "<plist><string/ ></plist>",
      "<plist><true/x></plist>",
  };
  for (const char* text : bad) {
    Error error;
    EXPECT_FALSE(read(DataUtil::fromString(text), nullptr, &error)) << text;
    EXPECT_EQ(error.code(), kPropertyListReadCorruptError) << text;
  }
}

// A binary list of one string object: marker 0x5 holds ASCII alone, 0x7 UTF-8, 0x6 UTF-16.
TEST(PropertyListSerialization, BinaryTextHoldsWhatItsMarkerSays) {
  // Lays out a whole list around one object: 8 header bytes, the object, a table of one offset,
  // and the trailer. The table starts at 8 plus the object's size, so for the three bytes of "AB"
  // byte 31 is 11.
  auto oneObject = [](const std::string& object) {
    std::string bytes = "bplist00" + object;
    bytes += '\x08';  // the offset of the one object
    std::string trailer(32, '\0');
    trailer[6] = 1, trailer[7] = 1, trailer[15] = 1;
    trailer[31] = static_cast<char>(8 + object.size());
    return DataUtil::fromString(bytes + trailer);
  };
  // The low half of the marker is a length, in bytes for 0x5 and 0x7 but in 16-bit units for 0x6.
  // So `\x72` covers the two bytes of one accented letter, while `\x61` covers the same letter as
  // one unit. Texts with a zero byte are given their length, because the literal alone would end
  // there.
  const std::pair<std::string, std::optional<Value>> cases[] = {
      {"\x52\x41\x42", Value("AB")},     {std::string("\x52\x41\x00", 3), Value(std::string("A\0", 2))},
      {"\x72\xc3\xa9", Value("\u00e9")}, {std::string("\x61\x00\xe9", 3), Value("\u00e9")},
      {"\x52\xc3\xa9", std::nullopt},    {"\x51\xe9", std::nullopt},
      {"\x52\x41\x80", std::nullopt},    {"\x71\xe9", std::nullopt},
  };
  for (const auto& [object, expected] : cases) {
    Error error;
    auto v = read(oneObject(object), nullptr, &error);
    EXPECT_EQ(v, expected) << DataUtil::hexEncode(DataUtil::fromString(object));
    // Only a refused object has an error to look at; the others are settled by the comparison
    // above.
    if (!expected) { EXPECT_EQ(error.code(), kPropertyListReadCorruptError); }
  }
  // The writer keeps 0x5 for ASCII text.
  auto written = PropertyListSerialization::dataWithPropertyList(Value("\u00e9"), PropertyListFormat::Binary);
  ASSERT_TRUE(written);
  // Byte 8 is the first after the header, where the only object begins. 0x61 marks UTF-16 text of
  // one unit, so text outside ASCII does not go under 0x5.
  EXPECT_EQ((*written)[8], 0x61);
  EXPECT_EQ(read(*written), Value("\u00e9"));
}

// Every property list shipped in resources reads.
TEST(PropertyListSerialization, EveryShippedListReads) {
  const char* source = std::getenv("CORV_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "CORV_SOURCE_DIR is set by the test runner";
  // Counted so that a folder without a single list fails at the end instead of passing with
  // nothing read.
  int lists = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(source) + "/resources")) {
    if (entry.path().extension() != ".plist") continue;
    ++lists;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Error error;
    auto v = read(DataUtil::fromString(text), nullptr, &error);
    ASSERT_TRUE(v) << entry.path() << ": " << error.description();
    // An empty dictionary would read without an error, so the content is required as well.
    EXPECT_TRUE(v->isDictionary() && !v->asDictionary().empty()) << entry.path();
  }
  EXPECT_GT(lists, 0);
}

TEST(PropertyListSerialization, MutatedListsNeverCrash) {
  auto xml = *PropertyListSerialization::dataWithPropertyList(everyKind(), PropertyListFormat::XML);
  auto bin = *PropertyListSerialization::dataWithPropertyList(everyKind(), PropertyListFormat::Binary);
  // A fixed seed repeats the same changes on each run with the same C library, so a failure can be
  // reproduced.
  std::srand(7);
  for (int i = 0; i < 3000; ++i) {
    // Odd rounds damage the binary form and even rounds the XML form, 1500 times each.
    Data d = i % 2 ? bin : xml;
    // Overwrites one to four bytes. A position may be picked twice, and a byte may happen to get
    // its old value back.
    for (int k = 0, n = 1 + std::rand() % 4; k < n; ++k) d[std::rand() % d.size()] = static_cast<uint8_t>(std::rand());
    // About one round in four also cuts the list short, possibly down to nothing.
    if (std::rand() % 4 == 0) d.resize(std::rand() % d.size());
    Error error;
    auto v = read(d, nullptr, &error);
    // Some changes leave a list that still reads, such as another letter in a string, so success
    // is allowed. A refusal must carry the usual read error.
    if (!v) { EXPECT_EQ(error.code(), kPropertyListReadCorruptError); }
  }
}

TEST(PropertyListSerialization, SharedReferencesCannotBlowUp) {
  // Object i is an array holding object i+1 twice: 2^40 values if expanded.
  const int levels = 40;
  std::string body = "bplist00";
  std::vector<size_t> offsets;
  // Each array takes three bytes, the marker for two members and the same reference twice, so
  // object i starts at 8 + 3 * i.
  for (int i = 0; i < levels; ++i) {
    offsets.push_back(body.size());
    body += '\xa2';
    body += static_cast<char>(i + 1);
    body += static_cast<char>(i + 1);
  }
  // Object 40 ends the chain with a plain true, the only value that holds no references.
  offsets.push_back(body.size());
  body += '\x09';
  size_t table = body.size();
  // One byte per offset is enough because the whole body is short: the last object is at 128 and
  // the table at 129. More than 82 levels would push the table past 255 and need wider offsets.
  for (size_t o : offsets) body += static_cast<char>(o);
  std::string trailer(32, '\0');
  trailer[6] = 1, trailer[7] = 1, trailer[15] = static_cast<char>(offsets.size()),
  trailer[31] = static_cast<char>(table);
  Error error;
  EXPECT_FALSE(read(DataUtil::fromString(body + trailer), nullptr, &error));
  EXPECT_EQ(error.code(), kPropertyListReadCorruptError);
}

// A list whose references share one string builds it once per reference: past the budget of the
// list's size by default, read whole only when the caller names the unbounded choice. A caller's own
// budget bounds values and strings in both forms.
TEST(PropertyListSerialization, EveryReadHoldsToABudget) {
  const int references = 2000;
  const std::string shared(1000, 'x');
  // The form stores numbers with the high byte first: 2000 becomes 0x07 0xd0.
  auto twoBytes = [](size_t n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xff)}; };
  // Object 0, the top: an array of `references` one-byte references to object 1, a string.
  std::string body = "bplist00\xaf\x11" + twoBytes(references) + std::string(references, '\x01');
  // The header takes 8 bytes, the array's marker and count 4, and its references 2000, so the
  // string starts at 2012.
  size_t stringOffset = body.size();
  // A length of 15 in the marker, as in 0x5f, means that the real length follows as an integer;
  // 0x11 announces one of two bytes.
  body += "\x5f\x11" + twoBytes(shared.size()) + shared;
  size_t table = body.size();
  body += twoBytes(8) + twoBytes(stringOffset);
  std::string trailer(32, '\0');
  // Offsets need two bytes here, because the string's is 2012, while one byte is enough for a
  // reference to either of the two objects.
  trailer[6] = 2, trailer[7] = 1, trailer[15] = 2;
  trailer.replace(30, 2, twoBytes(table));
  Data list = DataUtil::fromString(body + trailer);
  Error error;
  // The list takes 3052 bytes, but building the string for each reference would take 2000 * 1000 =
  // 2000000 bytes.
  EXPECT_FALSE(read(list, nullptr, &error));
  // The text of the error shows that the budget stopped the read, and not a mistake in the bytes
  // put together above.
  EXPECT_NE(error.description().find("bytes of strings and data"), std::string::npos) << error.description();
  auto whole = PropertyListSerialization::propertyListWithData(list, 0, ReadingLimits::unbounded());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->count(), size_t(references));
  EXPECT_EQ((*whole)[size_t{references - 1}], Value(shared));

  Value::Array many(20, Value("member"));
  for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
    auto data = *PropertyListSerialization::dataWithPropertyList(Value(many), format);
    ReadingLimits limits;
    limits.maximumElements = 20;  // the array and 19 members
    EXPECT_FALSE(PropertyListSerialization::propertyListWithData(data, 0, limits, nullptr, &error));
    EXPECT_NE(error.description().find("more than 20 values"), std::string::npos) << error.description();
    // The array and all its 20 members make 21, so a count equal to the limit is still allowed.
    limits.maximumElements = 21;
    EXPECT_TRUE(PropertyListSerialization::propertyListWithData(data, 0, limits));
    // "member" has six characters, one more than is allowed here; the count of 21 still fits, so
    // only the length can fail.
    limits.maximumStringLength = 5;
    EXPECT_FALSE(PropertyListSerialization::propertyListWithData(data, 0, limits, nullptr, &error));
    // Back to the default limits, so that the size of the input is the only thing left to refuse.
    limits = {};
    limits.maximumBytes = data.size() - 1;
    EXPECT_FALSE(PropertyListSerialization::propertyListWithData(data, 0, limits, nullptr, &error));
    EXPECT_EQ(error.code(), kPropertyListReadCorruptError);
  }
}

// The binary form as another reader sees it (Python's plistlib): a list past the sizes where the
// form's counts, references and offsets need more bytes (15 members, 256 objects, 64 KiB).
TEST(PropertyListSerialization, BinaryFormReadsTheSameElsewhere) {
  // 300 members, each different from the others, take the list past 256 objects, so one byte no
  // longer holds every reference.
  Value::Array many;
  for (int i = 0; i < 300; ++i)
    many.push_back(Value(i % 2 ? Value(i * 1000003LL) : Value("member " + std::to_string(i))));
  Value::Dictionary wide;
  // Twenty keys are more than the 15 that fit in a marker, so the count has to be written
  // separately.
  for (int i = 0; i < 20; ++i) wide.set("key " + std::to_string(i), Value(i));
  // The 70000 bytes of `big` push offsets past 65535, the most that two bytes hold. The date lies
  // before 2001 and has a half second, so its stored number is negative and fractional.
  Value list = Value::dictionary({
      {"many", Value(std::move(many))},
      {"wide", Value(std::move(wide))},
      {"big", Data(70000, 7)},
      {"text", "a longer text than fifteen bytes, and caf\u00e9 \U0001F600"},
      {"unsignedMax", 18446744073709551615ull},
      {"negative", -70000},
      {"date", Date::dateWithTimeIntervalSinceReferenceDate(-86400.5)},
  });
  auto data = PropertyListSerialization::dataWithPropertyList(list, PropertyListFormat::Binary);
  ASSERT_TRUE(data);
  EXPECT_EQ(read(*data), list);
  // `mkstemp` writes the chosen name over the X's, so this must be an array that can be changed,
  // not a pointer to a literal.
  char path[] = "/tmp/corv-bplist-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, data->data(), data->size()), static_cast<ssize_t>(data->size()));
  ::close(fd);
  // The script gets the file's path as its only argument and prints one line. It prints the text
  // as hex, so the encoding of its output cannot alter the result.
  std::string command =
      std::string("python3 -c \"import plistlib,sys,datetime\n"
                  "v=plistlib.load(open(sys.argv[1],'rb'))\n"
                  "d=v['date']-datetime.datetime(2001,1,1)\n"
                  "print(len(v['many']),v['many'][299],v['many'][298],len(v['wide']),v['wide']['key 19'],"
                  "len(v['big']),v['text'].encode().hex(),v['unsignedMax'],v['negative'],"
                  "d.total_seconds())\" ") +
      path;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char line[512] = {};
  // Only noted here and asserted after the pipe is closed and the file removed, because a failed
  // `ASSERT` returns at once and would leave both behind.
  bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  ::unlink(path);
  ASSERT_TRUE(got);
  std::string textHex;
  // `unsigned char` keeps bytes from 0x80 up positive, so that each prints as two digits; a
  // negative one would be widened and print as eight.
  for (unsigned char c : list["text"].asString()) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    textHex += two;
  }
  // Member 299 is odd and so a number, 299 * 1000003 = 299000897, while member 298 is a string.
  EXPECT_EQ(std::string(line),
            "300 299000897 member 298 20 19 70000 " + textHex + " 18446744073709551615 -70000 -86400.5\n");
}
