/*
 * Tests encoding in four renderings and decoding back into typed records. store keeps declared
 * field order and escapes "/". wire sorts keys at every depth and leaves "/" as it is. cli sorts
 * keys and indents each level by two spaces with " : " after keys. mcp follows store but writes a
 * timestamp as a number. Other tests cover string escaping at every offset of eight-byte words,
 * with invalid UTF-8 replaced by U+FFFD, numbers read back exactly, range checks on integer
 * decoding, and decode errors carrying a key path, a kind and a problem.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <limits>

#include "platform/Json.h"

namespace marlowick::json {
namespace {

enum class Color { red, darkBlue };
// Found for Color by lookup on the argument type, this table maps each enumerator to its JSON
// string, so darkBlue is written "dark_blue" and an unlisted string such as "blue" fails to
// decode.
std::span<const EnumName<Color>> enumNames(Color) {
  static constexpr EnumName<Color> kNames[] = {{Color::red, "red"}, {Color::darkBlue, "dark_blue"}};
  return kNames;
}

// `tags` is left out when empty, which is why `{"path":"m"}` carries no "tags" key in the
// renderings below.
struct Inner {
  std::string path;
  std::vector<std::string> tags;
  bool operator==(const Inner&) const = default;
  template <class Fields>
  void fields(Fields& f) {
    f("path", path);
    f.omitEmpty("tags", tags);
  }
};

// `zeta` is declared first, so store output starts with it while the sorting renderings put it
// last. `note` has no value in `sample()` and so appears in none of the four renderings.
struct Sample {
  std::string zeta;
  std::int64_t count = 0;
  std::optional<std::string> note;
  Color color = Color::red;
  Timestamp at;
  Inner inner;
  std::vector<Inner> more;
  double ratio = 0;
  bool operator==(const Sample&) const = default;
  template <class Fields>
  void fields(Fields& f) {
    f("zeta", zeta);
    f("count", count, 0);
    f("note", note);
    f("color", color, Color::red);
    f("at", at);
    f("inner", inner);
    f("more", more, {});
    f("ratio", ratio, 0.0);
  }
};

// Every field except `note` is set away from its default, so each one shows up in the output.
Sample sample() {
  Sample s;
  s.zeta = "a/b";
  s.count = 3;
  s.color = Color::darkBlue;
  s.at = timestamp::fromUnixSeconds(std::int64_t{978307260});  // 2001-01-01T00:01:00Z
  s.inner = {"x/y", {"t"}};
  s.more = {{"m", {}}};
  s.ratio = 0.5;
  return s;
}

TEST(JsonRenderings, OneValueInEveryForm) {
  Sample s = sample();
  EXPECT_EQ(encode(s, JsonStyle::store()),
            R"({"zeta":"a\/b","count":3,"color":"dark_blue","at":"2001-01-01T00:01:00Z",)"
            R"("inner":{"path":"x\/y","tags":["t"]},"more":[{"path":"m"}],"ratio":0.5})");
  EXPECT_EQ(encode(s, JsonStyle::mcp()), R"({"zeta":"a\/b","count":3,"color":"dark_blue","at":60,)"
                                         R"("inner":{"path":"x\/y","tags":["t"]},"more":[{"path":"m"}],"ratio":0.5})");
  // Besides sorting, wire leaves "/" unescaped in both "a/b" and "x/y".
  EXPECT_EQ(encode(s, JsonStyle::wire()),
            R"({"at":"2001-01-01T00:01:00Z","color":"dark_blue","count":3,)"
            R"("inner":{"path":"x/y","tags":["t"]},"more":[{"path":"m"}],"ratio":0.5,"zeta":"a/b"})");
  // cli sorts keys too but, unlike wire, escapes "/".
  EXPECT_EQ(encode(s, JsonStyle::cli()),
            "{\n"
            "  \"at\" : \"2001-01-01T00:01:00Z\",\n"
            "  \"color\" : \"dark_blue\",\n"
            "  \"count\" : 3,\n"
            "  \"inner\" : {\n"
            "    \"path\" : \"x\\/y\",\n"
            "    \"tags\" : [\n"
            "      \"t\"\n"
            "    ]\n"
            "  },\n"
            "  \"more\" : [\n"
            "    {\n"
            "      \"path\" : \"m\"\n"
            "    }\n"
            "  ],\n"
            "  \"ratio\" : 0.5,\n"
            "  \"zeta\" : \"a\\/b\"\n"
            "}");
}

TEST(JsonRenderings, SlashEscapingBelongsToTheRendering) {
  struct Case {
    JsonStyle style;
    const char* expected;
  };
  // Only wire writes "/" unescaped. The other three styles escape it.
  for (const Case& c : {Case{JsonStyle::store(), R"("a\/b")"}, Case{JsonStyle::cli(), R"("a\/b")"},
                        Case{JsonStyle::mcp(), R"("a\/b")"}, Case{JsonStyle::wire(), R"("a/b")"}}) {
    EXPECT_EQ(encode(std::string("a/b"), c.style), c.expected);
  }
}

// store keeps the parsed member order, while wire and cli sort keys at every depth, including
// inside the array's object. Empty `[]` and `{}` stay on one line even in cli.
TEST(JsonRenderings, SortsKeysAtEveryDepthAndEmptyContainersStayCompact) {
  auto v = parse(R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"a":[],"c":{}})");
  EXPECT_EQ(encode(v, JsonStyle::wire()), R"({"a":[],"b":{"a":[{"x":null,"y":true}],"z":1},"c":{}})");
  EXPECT_EQ(encode(v, JsonStyle::cli()),
            "{\n  \"a\" : [],\n  \"b\" : {\n    \"a\" : [\n      {\n        \"x\" : null,\n"
            "        \"y\" : true\n      }\n    ],\n    \"z\" : 1\n  },\n  \"c\" : {}\n}");
  EXPECT_EQ(encode(v, JsonStyle::store()), R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"a":[],"c":{}})");
}

TEST(JsonRenderings, StringEscapes) {
  EXPECT_EQ(encode(std::string("q\"\\\n\r\t\b\f\x01\x1f é"), JsonStyle::store()), R"("q\"\\\n\r\t\b\f\u0001\u001f é")");
  // Bytes that are not UTF-8 never reach the output as such.
  EXPECT_EQ(encode(std::string("a\xff"
                               "b\xc3"),
                   JsonStyle::store()),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
}

// Strings are scanned in eight-byte words, so every kind of byte that needs
// care is placed at each offset around a word boundary, between plain bytes
// that sit right beside the special ones in value.
TEST(JsonRenderings, StringEscapesAtEveryOffset) {
  // The UTF-8 bytes of U+FFFD, the replacement for each invalid byte.
  const std::string kFFFD = "\xEF\xBF\xBD";
  struct Piece {
    std::string text;
    std::string store;  // the slash escaped
    std::string wire;   // the slash as it is
  };
  // Builds a piece whose escaped form does not depend on the style.
  auto same = [](std::string text, std::string out) { return Piece{text, out, out}; };
  // Each byte of an invalid sequence is replaced separately, so the four-byte sequence past
  // U+10FFFF becomes four replacements.
  const std::vector<Piece> pieces = {
      same("\"", R"(\")"),
      same("\\", R"(\\)"),
      Piece{"/", R"(\/)", "/"},
      same("\n", R"(\n)"),
      same("\t", R"(\t)"),
      same(std::string(1, '\0'), R"(\u0000)"),
      same("\x1f", R"(\u001f)"),
      same("\x7f", "\x7f"),
      same("\xC3\xA9", "\xC3\xA9"),                  // é
      same("\xE2\x82\xAC", "\xE2\x82\xAC"),          // €
      same("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"),  // an emoji
      same("\xEF\xBF\xBF", "\xEF\xBF\xBF"),          // U+FFFF, the last of its length
      same("\xff", kFFFD),
      same("\x80", kFFFD),                                      // a lone continuation byte
      same("\xC3", kFFFD),                                      // cut short
      same("\xE2\x82", kFFFD + kFFFD),                          // cut short
      same("\xC0\x80", kFFFD + kFFFD),                          // overlong
      same("\xED\xA0\x80", kFFFD + kFFFD + kFFFD),              // a surrogate
      same("\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD),  // past U+10FFFF
      Piece{"\"/\xC3\xA9\xff\n\\", "\\\"\\/\xC3\xA9" + kFFFD + "\\n\\\\", "\\\"/\xC3\xA9" + kFFFD + "\\n\\\\"},
  };
  // The filler is 20 bytes long, and its prefixes and suffixes frame each piece.
  const std::string filler = " !#.0[]^~z\x7f!#.0[]^~z";
  for (const Piece& piece : pieces) {
    // Prefixes of 0 to 17 bytes start each piece at every offset within an eight-byte word, and
    // suffixes of 0 to 9 bytes end it at every offset.
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after = 0; after <= 9; ++after) {
        std::string prefix = filler.substr(0, before);
        std::string suffix = filler.substr(filler.size() - after);
        std::string text = prefix + piece.text + suffix;
        EXPECT_EQ(encode(text, JsonStyle::store()), '"' + prefix + piece.store + suffix + '"')
            << "piece " << &piece - pieces.data() << " after " << before << " bytes, " << after << " bytes follow";
        EXPECT_EQ(encode(text, JsonStyle::wire()), '"' + prefix + piece.wire + suffix + '"')
            << "piece " << &piece - pieces.data() << " after " << before << " bytes, " << after << " bytes follow";
      }
    }
  }
}

// Strings far larger than the document's room so far, escaped several times
// over, inside an object whose members are reordered when it closes.
TEST(JsonRenderings, LongStringsGrowTheDocumentMidWay) {
  // Each unit needs a different treatment: a control byte escaped, "/" escaped only outside wire,
  // é passed through and 0xff replaced. Repeating it 20000 times grows the output midway through
  // one string.
  std::string unit = "\x01/\xC3\xA9\xff plain text of some length";
  std::string escapedStore = "\\u0001\\/\xC3\xA9\xEF\xBF\xBD plain text of some length";
  std::string escapedWire = "\\u0001/\xC3\xA9\xEF\xBF\xBD plain text of some length";
  std::string text, store, wire;
  for (int i = 0; i < 20000; ++i) {
    text += unit;
    store += escapedStore;
    wire += escapedWire;
  }
  // The first six bytes are the control byte, "/", the two bytes of é, 0xff and a space.
  std::string shortText = text.substr(0, 6);
  std::string shortStore = "\\u0001\\/\xC3\xA9\xEF\xBF\xBD ";
  std::string shortWire = "\\u0001/\xC3\xA9\xEF\xBF\xBD ";
  // "b" comes first, so store keeps the long member first while wire moves it after "a" when the
  // object closes.
  boost::json::value value = {{"b", text}, {"a", shortText}};
  EXPECT_EQ(encode(value, JsonStyle::store()), "{\"b\":\"" + store + "\",\"a\":\"" + shortStore + "\"}");
  EXPECT_EQ(encode(value, JsonStyle::wire()), "{\"a\":\"" + shortWire + "\",\"b\":\"" + wire + "\"}");
}

// The object has "b" twice, once holding an object and once false, plus a key containing a
// newline.
TEST(JsonRenderings, SortedObjectsKeepTiesInOrderAndEscapeKeys) {
  auto write = [](JsonStyle style) {
    JsonWriter w(style);
    w.beginArray();
    w.beginObject();
    w.key("b");
    w.beginObject();
    w.key("y");
    w.integer(1);
    w.key("x");
    w.string("a/\"b");
    w.endObject();
    w.key("a\n");
    w.null();
    w.key("b");
    w.boolean(false);
    w.endObject();
    w.beginObject();
    w.endObject();
    w.endArray();
    return w.take();
  };
  // The sort keeps the two "b" members in the order they were written, and the keys are escaped in
  // the output.
  EXPECT_EQ(write(JsonStyle::wire()), R"([{"a\n":null,"b":{"x":"a/\"b","y":1},"b":false},{}])");
  EXPECT_EQ(write(JsonStyle::cli()),
            "[\n  {\n    \"a\\n\" : null,\n    \"b\" : {\n      \"x\" : \"a\\/\\\"b\",\n      \"y\" : 1\n    },\n"
            "    \"b\" : false\n  },\n  {}\n]");
  // store writes members exactly as the calls made them.
  EXPECT_EQ(write(JsonStyle::store()), R"([{"b":{"y":1,"x":"a\/\"b"},"a\n":null,"b":false},{}])");
}

TEST(JsonRenderings, DatesOfEveryLength) {
  // Negative and large positive second counts must render exactly as formatISO8601 renders them.
  for (std::int64_t seconds :
       {std::int64_t{978307260}, std::int64_t{-62135769600}, std::int64_t{-62198841600}, std::int64_t{253402300800}}) {
    Timestamp at = timestamp::fromUnixSeconds(seconds);
    EXPECT_EQ(encode(at, JsonStyle::store()), '"' + timestamp::formatISO8601(at) + '"');
  }
  EXPECT_EQ(encode(Timestamp::min(), JsonStyle::store()), R"("-290302-12-10T19:59:05Z")");
  // The default Timestamp renders as the start of Unix time, and cli puts each array element on
  // its own line.
  EXPECT_EQ(encode(std::vector<Timestamp>{Timestamp{}, Timestamp{}}, JsonStyle::cli()),
            "[\n  \"1970-01-01T00:00:00Z\",\n  \"1970-01-01T00:00:00Z\"\n]");
}

// A caller that writes often hands back the last document's storage.
TEST(JsonWriterBuffer, ReusesTheStorageItIsHanded) {
  // The buffer is 1 MiB of 'x'. Its capacity is enough for every encoding, and its contents must
  // not leak into the output.
  std::string buffer(1 << 20, 'x');  // stale text that must not show through
  const char* storage = buffer.data();
  for (JsonStyle style : {JsonStyle::store(), JsonStyle::cli(), JsonStyle::store()}) {
    // The writer takes the buffer by move, and `take` hands it back for the next round.
    JsonWriter w(style, std::move(buffer));
    encode(w, sample());
    buffer = w.take();
    EXPECT_EQ(buffer, encode(sample(), style));
    // The data pointer staying the same shows the writer wrote into the storage it was handed,
    // without reallocating.
    EXPECT_EQ(buffer.data(), storage);
  }
}

TEST(JsonNumbers, IntegersNeverPassThroughADouble) {
  // The extremes of int64 and uint64 must come back as the same digits, which a round trip through
  // double would lose.
  for (const char* text : {"9223372036854775807", "-9223372036854775808", "18446744073709551615", "0"}) {
    EXPECT_EQ(encode(parse(text), JsonStyle::store()), text);
  }
  EXPECT_EQ(decodeText<std::int64_t>("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(decodeText<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonNumbers, DoublesInShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Integral values print without a fraction, and exponents carry a sign and at least two digits,
  // as in "1e-05". The 16-digit integral double switches to exponent form while 787000000 does
  // not. Each text also has to decode back to exactly the same double.
  for (const Case& c : {Case{787000000.0, "787000000"}, Case{0.1, "0.1"}, Case{-2.5, "-2.5"},
                        Case{787000000.123, "787000000.123"}, Case{1e300, "1e+300"}, Case{0.0001, "0.0001"},
                        Case{0.00001, "1e-05"}, Case{9007199254740992.0, "9.007199254740992e+15"}}) {
    EXPECT_EQ(encode(c.value, JsonStyle::mcp()), c.text);
    EXPECT_EQ(decodeText<double>(c.text), c.value);
  }
  // NaN has no JSON form, so encoding it fails with EncodeError.
  EXPECT_THROW(encode(std::numeric_limits<double>::quiet_NaN(), JsonStyle::mcp()), EncodeError);
}

// The tree parser reads the nearest double, so that a number written in
// shortest form reads back as itself; Boost's fast conversion alone misses
// some by a unit in the last place and reads "0e400" as NaN.
TEST(JsonNumbers, TheTreeParserReadsTheNearestDouble) {
  // The inputs are values next to rounding boundaries, the smallest normal and subnormal doubles,
  // and a 30-digit integer too large for uint64, which is read as a double.
  for (const char* text : {"1.111111111111111e+44", "1111111111111111111111", "1.1111111111111111e+21", "0.1",
                           "2.2250738585072014e-308", "5e-324", "123456789012345678901234567890"}) {
    SCOPED_TRACE(text);
    boost::json::value parsed = parse(text);
    ASSERT_TRUE(parsed.is_double());
    // strtod gives the nearest double, so equality here means the parser rounds correctly.
    EXPECT_EQ(parsed.get_double(), std::strtod(text, nullptr));
    // A value written in mcp's shortest form must parse back to the same value.
    EXPECT_EQ(parse(encode(parsed, JsonStyle::mcp())), parsed);
  }
  // A zero mantissa with a huge exponent is zero, not NaN, and comparing bits checks that "-0e400"
  // keeps its sign.
  for (const char* text : {"0e400", "-0e400"}) {
    boost::json::value parsed = parse(text);
    ASSERT_TRUE(parsed.is_double()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(parsed.get_double()),
              std::bit_cast<std::uint64_t>(std::strtod(text, nullptr)))
        << text;
  }
  // Beyond a double's range: an infinity, which no rendering can write.
  EXPECT_EQ(parse("[1e400]").at(0), boost::json::value(std::numeric_limits<double>::infinity()));
}

TEST(JsonNumbers, IntegerFieldsTakeOnlyExactIntegersInRange) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // "2.0", "1e3" and "-0" are exact integers and are accepted. The fractions, strings and booleans
  // are refused, and so is anything one past either end of int64, "1e19" included.
  for (const Case& c : {Case{"2", true}, Case{"2.0", true}, Case{"1e3", true}, Case{"-0", true}, Case{"2.5", false},
                        Case{"\"2\"", false}, Case{"9223372036854775808", false}, Case{"1e19", false},
                        Case{"true", false}, Case{"-9223372036854775808", true}, Case{"-9223372036854775809", false},
                        Case{"-9223372036854775808.5", false}}) {
    SCOPED_TRACE(c.text);
    if (c.accepted) {
      EXPECT_NO_THROW(decodeText<std::int64_t>(c.text));
    } else {
      EXPECT_THROW(decodeText<std::int64_t>(c.text), DecodeError);
    }
  }
  // uint64 refuses negatives.
  EXPECT_THROW(decodeText<std::uint64_t>("-1"), DecodeError);
  // 2147483648 is one past int32's maximum, so the range check depends on the target type.
  EXPECT_THROW(decodeText<std::int32_t>("2147483648"), DecodeError);
}

// A null for a defaulted field gives the default, a null for an optional gives no value, missing
// keys take their defaults, and the unknown "extra" is skipped.
TEST(JsonDecoding, DefaultsOptionalsAndUnknownKeys) {
  auto s = decodeText<Sample>(
      R"({"zeta":"z","count":null,"note":null,"at":"2001-01-01T00:00:00Z","inner":{"path":"p"},"extra":[1]})");
  EXPECT_EQ(s.count, 0);
  EXPECT_FALSE(s.note);
  EXPECT_EQ(s.color, Color::red);
  EXPECT_TRUE(s.more.empty());
  EXPECT_TRUE(s.inner.tags.empty());
  // Decoding the store rendering of `sample()` must give back the same record.
  EXPECT_EQ(decodeText<Sample>(encode(sample(), JsonStyle::store())), sample());
}

TEST(JsonDecoding, FailuresNameTheKeyPath) {
  struct Case {
    const char* text;
    const char* fragment;
  };
  const std::string base = R"("zeta":"z","at":"2001-01-01T00:00:00Z","inner":{"path":"p"})";
  for (const Case& c : {
           // The messages name the key path, with array indexes in brackets and dots between keys
           // as in "more[1].path", followed by the problem.
           Case{R"({"at":"2001-01-01T00:00:00Z","inner":{"path":"p"}})", "zeta: missing required key"},
           Case{R"({"zeta":null,"at":"2001-01-01T00:00:00Z","inner":{"path":"p"}})", "zeta: required value is null"},
           Case{R"({"zeta":1,"at":"2001-01-01T00:00:00Z","inner":{"path":"p"}})", "zeta: expected a string"},
           Case{R"({"zeta":"z","at":"2001-01-01T00:00:00Z","inner":{"path":"p"},"more":[{"path":"m"},{}]})",
                "more[1].path: missing required key"},
           Case{R"({"zeta":"z","at":"2001-01-01T00:00:00Z","inner":{"path":"p"},"color":"blue"})",
                "color: cannot initialize from invalid value \"blue\""},
           Case{R"({"zeta":"z","at":"2001-01-01T00:00:00.5Z","inner":{"path":"p"}})", "at: Expected date string"},
       }) {
    SCOPED_TRACE(c.text);
    try {
      decodeText<Sample>(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& error) {
      EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
    }
  }
}

TEST(JsonDecoding, FailuresTellTheirKind) {
  struct Case {
    const char* text;
    DecodeErrorKind kind;
    const char* path;
  };
  for (const Case& c : {
           // The cases are a missing key, a null in a required field, a wrong JSON type for a
           // timestamp and for a record, and a number that is not an integer.
           Case{R"({"at":"2001-01-01T00:00:00Z","inner":{"path":"p"}})", DecodeErrorKind::keyNotFound, "zeta"},
           Case{R"({"zeta":null,"at":"2001-01-01T00:00:00Z","inner":{"path":"p"}})", DecodeErrorKind::valueNotFound,
                "zeta"},
           Case{R"({"zeta":"z","at":1,"inner":{"path":"p"}})", DecodeErrorKind::typeMismatch, "at"},
           Case{R"({"zeta":"z","at":"2001-01-01T00:00:00Z","inner":[]})", DecodeErrorKind::typeMismatch, "inner"},
           Case{R"({"zeta":"z","at":"2001-01-01T00:00:00Z","inner":{"path":"p"},"count":1.5})",
                DecodeErrorKind::dataCorrupted, "count"},
       }) {
    SCOPED_TRACE(c.text);
    try {
      decodeText<Sample>(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.codingPath(), c.path);
      // The message must end with `problem()`, so the problem text is its suffix.
      EXPECT_EQ(std::string(error.what()).find(error.problem()) + error.problem().size(),
                std::string(error.what()).size());
    }
  }
}

TEST(JsonDecoding, RejectsMalformedText) {
  // These are the same malformed texts that the Document tests give to both parsers.
  for (const char* text : {"", "{", "{\"a\":1,}", "// x\n{}", "{\"a\":\"\xff\"}", "[1] [2]"}) {
    EXPECT_THROW(parse(text), DecodeError) << text;
  }
}

}  // namespace
}  // namespace marlowick::json
